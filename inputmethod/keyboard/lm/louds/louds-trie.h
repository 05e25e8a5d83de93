// Static tries in level-order unary degree sequence (LOUDS) form, read in
// place from model files.
//
// Node ids are breadth-first: the root is 0, then the root's children in
// increasing label order, then the children of node 1, and so on. The LOUDS
// bits start with "10" (a virtual node above the root); then, for every node
// in id order, one 1 bit per child and one 0 bit. The node whose 1 bit is at
// position p has id rank1(p). labels[x] is the label of the edge into node x
// (0 for the root). Without explicit terminals every node but the root ends a
// key and the value of node x is values[x - 1]; with them, a terminal bit per
// node marks the keys and the value of a terminal node x is
// values[rank1 of the terminal bits before x].
//
// Region image (see region-io.h for vectors, bit-vector.h for bit vectors):
// LOUDS bits, labels, terminal bits, values, one byte holding the
// has-explicit-terminals flag, seven zero bytes.

#ifndef INPUTMETHOD_KEYBOARD_LM_LOUDS_LOUDS_TRIE_H_
#define INPUTMETHOD_KEYBOARD_LM_LOUDS_LOUDS_TRIE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/louds/bit-vector.h"
#include "inputmethod/keyboard/lm/louds/region-io.h"
#include "inputmethod/keyboard/lm/louds/region-vector.h"

namespace keyboard {
namespace lm {
namespace louds {

// Labels are ordered as unsigned values whatever their type's signedness.
template <typename K>
inline auto UnsignedLabel(K label) {
  return static_cast<std::make_unsigned_t<K>>(label);
}

template <typename K, typename V, typename Container = std::vector<K>>
class LoudsTrieBase {
  static_assert(std::is_integral_v<K>, "labels are integers");

 public:
  virtual ~LoudsTrieBase() = default;

  LoudsTrieBase(const LoudsTrieBase&) = delete;
  LoudsTrieBase& operator=(const LoudsTrieBase&) = delete;

  // The children of one node in label order.
  class ChildIterator {
   public:
    virtual ~ChildIterator() = default;

    bool Done() const {
      return !trie_->louds_[position_] ||
             static_cast<size_t>(child_id_) >= trie_->labels_.size();
    }
    // (child id, label); (-1, 0) after Done.
    std::pair<int, K> Value() const {
      if (Done()) {
        LOG(ERROR) << "Calling Value() after Done()";
        return {-1, K{0}};
      }
      return {child_id_, trie_->labels_[child_id_]};
    }
    void Next() {
      if (Done()) {
        LOG(ERROR) << "Calling Next() after Done()";
        return;
      }
      ++position_;
      ++child_id_;
    }

   private:
    friend class LoudsTrieBase;
    ChildIterator(const LoudsTrieBase* trie, size_t position)
        : trie_(trie),
          position_(position),
          child_id_(static_cast<int>(BitVectorRank1(trie->louds_, position))) {}

    const LoudsTrieBase* trie_;
    size_t position_;
    int child_id_;
  };

  int NumNodes() const { return static_cast<int>(labels_.size()); }
  bool has_explicit_terminals() const { return has_explicit_terminals_; }
  K Label(int node_id) const { return labels_[node_id]; }

  // The child of `node_id` reached by `label`, or -1.
  int FindChild(int node_id, K label) const {
    if (node_id < 0 || node_id >= NumNodes()) return -1;
    size_t bit_index = BitVectorSelect0(louds_, node_id) + 1;
    if (!BitVectorGet(louds_, bit_index)) return -1;
    // The children's run ends before the next 0 bit, select0(node_id + 1):
    // found by a scan, as runs are short.
    const size_t end = louds_.NextZero(bit_index) - 1;
    CHECK(louds_[bit_index]);
    size_t lo = BitVectorRank1(louds_, bit_index);
    size_t hi = lo + (end - bit_index) + 1;
    const auto wanted = UnsignedLabel(label);
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const auto found = UnsignedLabel(labels_[mid]);
      if (found == wanted) return static_cast<int>(mid);
      if (found < wanted) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return -1;
  }

  // Whether a key ends at the node: without explicit terminals every node
  // but the root (the empty key is never stored).
  bool IsTerminal(int id) const {
    if (!has_explicit_terminals_) return id > 0 && id < NumNodes();
    const size_t node_id = static_cast<size_t>(id);  // -1 is out of range too
    CHECK_LT(node_id, terminals_.size());
    return terminals_[node_id];
  }

  // The index of the node's value among the values, or -1 for a node that
  // ends no key.
  int ValueIndex(int node_id) const {
    if (!has_explicit_terminals_) {
      return node_id > 0 && node_id < NumNodes() ? node_id - 1 : -1;
    }
    if (node_id < 0 || static_cast<size_t>(node_id) >= terminals_.size() ||
        !terminals_[node_id]) {
      return -1;
    }
    return static_cast<int>(BitVectorRank1(terminals_, node_id));
  }

  // Whether the node has a child; false for an id that names no node.
  bool HasChildren(int node_id) const {
    if (node_id < 0 || node_id >= NumNodes()) return false;
    return BitVectorGet(louds_, BitVectorSelect0(louds_, node_id) + 1);
  }

  // An iterator over the children of `node_id`; null (and an error logged)
  // for an id that names no node.
  std::unique_ptr<ChildIterator> GetChildIterator(int node_id) const {
    if (node_id < 0 || node_id >= NumNodes()) {
      LOG(ERROR) << "Calling GetChildIterator with invalid id";
      return nullptr;
    }
    return std::unique_ptr<ChildIterator>(
        new ChildIterator(this, BitVectorSelect0(louds_, node_id) + 1));
  }

  // Writes the region image; false when the writer failed.
  bool Write(Writer* writer) const {
    louds_.Write(writer);
    labels_.Write(writer);
    terminals_.Write(writer);
    values_.Write(writer);
    writer->WriteValue(static_cast<uint8_t>(has_explicit_terminals_ ? 1 : 0));
    writer->WriteZeros(7);
    return writer->ok();
  }

 protected:
  LoudsTrieBase() = default;

  // Binds the trie in place to a region image at the mapper's position and
  // checks that every query stays inside it. `has_values`: whether the image
  // must hold one value per key (else none). False, with an empty trie left
  // behind, for an image that is not a well-formed trie.
  bool MapImage(Mapper* mapper, bool has_values) {
    uint8_t flag = 0;
    bool ok = louds_.Map(mapper) && labels_.Map(mapper) &&
              terminals_.Map(mapper) && values_.Map(mapper) &&
              mapper->TakeValue(&flag) && mapper->Skip(7) && flag <= 1;
    has_explicit_terminals_ = flag == 1;
    const size_t n = labels_.size();
    // n nodes: n 1 bits, n + 1 0 bits, starting with "10". Every select and
    // rank that the queries make then stays inside the bits.
    ok = ok && n >= 1 && n < (size_t{1} << 30) && louds_.indexed() &&
         louds_.size() == 2 * n + 1 && louds_.num_1s() == n && louds_[0] &&
         !louds_[1];
    // Node ids are breadth-first: every child comes after its parent, so
    // walks down from the root end. A child at bit p has id rank1(p) and
    // parent select0^-1: its id exceeds the parent's exactly when at least
    // as many 1 bits as 0 bits come before p.
    size_t ones = 0, zeros = 0;
    for (size_t p = 0; ok && p < louds_.size(); ++p) {
      if (louds_[p]) {
        ok = ones >= zeros;
        ++ones;
      } else {
        ++zeros;
      }
    }
    if (ok && has_explicit_terminals_) {
      ok = terminals_.size() == n && terminals_.indexed() &&
           values_.size() == (has_values ? terminals_.num_1s() : 0);
    } else if (ok) {
      ok = terminals_.size() == 0 && values_.size() == (has_values ? n - 1 : 0);
    }
    if (!ok) Clear();
    return ok;
  }

  void Clear() {
    has_explicit_terminals_ = false;
    louds_ = BitVector();
    terminals_ = BitVector();
    labels_ = RegionVector<K>();
    values_ = RegionVector<V>();
  }

  bool has_explicit_terminals_ = false;
  BitVector louds_;
  BitVector terminals_;
  RegionVector<K> labels_;
  RegionVector<V> values_;
};

// Keys without values; every node but the root ends a key.
template <typename K, typename Container = std::vector<K>>
class LoudsKeySet : public LoudsTrieBase<K, char, Container> {
 public:
  explicit LoudsKeySet(bool has_explicit_terminals = false) {
    this->has_explicit_terminals_ = has_explicit_terminals;
  }

  // Builds the set from keys sorted by length, then label by label. Every
  // prefix of a key must be a key too. Key k becomes node k + 1. False (an
  // error logged) when the keys are not such a set.
  bool Build(const std::vector<Container>& keys) {
    CHECK(!this->has_explicit_terminals_)
        << "LoudsKeySet does not support has_explicit_terminals_ == true";
    for (size_t k = 1; k < keys.size(); ++k) {
      if (!ShorterOrLess(keys[k - 1], keys[k])) {
        LOG(ERROR) << "LoudsKeySet build error: keys must be distinct and "
                      "sorted by length and label.";
        return false;
      }
    }
    this->Clear();
    BitVector& louds = this->louds_;
    louds.PushBack(true);
    louds.PushBack(false);
    this->labels_.push_back(K{0});
    const Container root;
    long parent = -1;  // index of the parent's key; -1 for the root
    size_t j = 0;
    while (j < keys.size()) {
      const Container& parent_key = parent < 0 ? root : keys[parent];
      if (IsChild(parent_key, keys[j])) {
        louds.PushBack(true);
        this->labels_.push_back(keys[j].back());
        ++j;
      } else if (static_cast<size_t>(parent + 1) >= j) {
        LOG(ERROR) << "LoudsKeySet build error: the keyset must contains all "
                      "internal nodes of the trie.";
        this->Clear();
        return false;
      } else {
        louds.PushBack(false);
        ++parent;
      }
    }
    for (long k = parent; k < static_cast<long>(keys.size()); ++k) {
      louds.PushBack(false);
    }
    louds.BuildIndex();
    return true;
  }

  // Binds the set in place to a region image; false for an image that is
  // not a key set.
  bool Map(Mapper* mapper) {
    if (!this->MapImage(mapper, /*has_values=*/false)) return false;
    if (this->has_explicit_terminals_) {
      this->Clear();
      return false;
    }
    return true;
  }

 private:
  static bool ShorterOrLess(const Container& a, const Container& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](K x, K y) { return UnsignedLabel(x) < UnsignedLabel(y); });
  }
  static bool IsChild(const Container& parent, const Container& key) {
    return key.size() == parent.size() + 1 &&
           std::equal(parent.begin(), parent.end(), key.begin());
  }
};

// Keys with one value each.
template <typename K, typename V, typename Container = std::vector<K>>
class LoudsTrie : public LoudsTrieBase<K, V, Container> {
 public:
  explicit LoudsTrie(bool has_explicit_terminals = true) {
    this->has_explicit_terminals_ = has_explicit_terminals;
  }

  // Builds the trie from (key, value) entries in any order; of equal keys
  // the first counts. Without explicit terminals every prefix of a key must
  // be a key too, and the empty key cannot be stored. False (an error
  // logged) otherwise.
  bool Build(std::vector<std::pair<Container, V>> entries) {
    const bool explicit_terminals = this->has_explicit_terminals_;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) {
                       return Less(a.first, b.first);
                     });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const auto& a, const auto& b) {
                                return a.first == b.first;
                              }),
                  entries.end());
    this->Clear();
    this->has_explicit_terminals_ = explicit_terminals;
    BitVector& louds = this->louds_;
    louds.PushBack(true);
    louds.PushBack(false);
    this->labels_.push_back(K{0});
    // Each node is the range of entries whose keys start with its path; the
    // queue holds them in id order.
    struct Range {
      size_t begin, end, depth;
    };
    std::deque<Range> queue = {{0, entries.size(), 0}};
    bool root = true;
    while (!queue.empty()) {
      Range node = queue.front();
      queue.pop_front();
      // Sorted keys put the one that ends here first.
      const bool terminal =
          node.begin < node.end && entries[node.begin].first.size() == node.depth;
      if (explicit_terminals) {
        this->terminals_.PushBack(terminal);
      } else if (!terminal && !root) {
        LOG(ERROR) << "LoudsTrie build error: has_explicit_terminals is false, "
                      "so all (internal and leaf) nodes in the trie must have "
                      "an associated value.";
        this->Clear();
        return false;
      } else if (terminal && root) {
        LOG(ERROR) << "LoudsTrie build error: the empty key needs "
                      "has_explicit_terminals.";
        this->Clear();
        return false;
      }
      if (terminal) {
        this->values_.push_back(entries[node.begin].second);
        ++node.begin;
      }
      root = false;
      for (size_t i = node.begin; i < node.end;) {
        const K label = entries[i].first[node.depth];
        size_t next = i + 1;
        while (next < node.end && entries[next].first[node.depth] == label) {
          ++next;
        }
        louds.PushBack(true);
        this->labels_.push_back(label);
        queue.push_back({i, next, node.depth + 1});
        i = next;
      }
      louds.PushBack(false);
    }
    louds.BuildIndex();
    if (explicit_terminals) this->terminals_.BuildIndex();
    return true;
  }

  // The value of a key's node.
  const V& GetValue(int node_id) const {
    // -1 (no key ends here) is out of range too.
    const size_t terminal_id = static_cast<size_t>(this->ValueIndex(node_id));
    CHECK_LT(terminal_id, this->values_.size());
    return this->values_[terminal_id];
  }

  // Binds the trie in place to a region image; false for an image that is
  // not a trie with one value per key.
  bool Map(Mapper* mapper) {
    return this->MapImage(mapper, /*has_values=*/true);
  }

 private:
  static bool Less(const Container& a, const Container& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](K x, K y) { return UnsignedLabel(x) < UnsignedLabel(y); });
  }
};

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_LOUDS_LOUDS_TRIE_H_
