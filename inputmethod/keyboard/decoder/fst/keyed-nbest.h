// A bounded best-N list with at most one entry per key.
//
// KeyedNBest keeps the best `capacity` entries by an ordering of their
// values, one per key. It is a binary heap whose top is the worst entry (the
// one that would be dropped first), over an entry array with tables between
// entry slots and heap positions, plus a hash map from key to slot.
//
// Callers drain a list by taking Top() and PopWorst() until it is empty,
// which yields the entries worst first; a caller that returns a ranking
// reverses that sequence. Entries that compare equal leave in no fixed
// order.
//
// The instances used by prediction and completion are named at the end of
// this file. Not thread-safe.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_KEYED_NBEST_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_KEYED_NBEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "base/logging.h"

namespace keyboard {
namespace decoder {

// Hash of a sequence over all its elements.
template <typename T>
struct VectorHash {
  size_t operator()(const std::vector<T>& v) const {
    size_t h = v.size();
    const std::hash<T> element_hash;
    for (const T& x : v) {
      h ^= element_hash(x) + 0x9E3779B9u + (h << 6) + (h >> 2);
    }
    return h;
  }
};

// Hash of a pair of int32 values.
struct Int32PairHash {
  size_t operator()(const std::pair<int32_t, int32_t>& p) const {
    const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(p.first)) << 32) |
                       static_cast<uint32_t>(p.second);
    return std::hash<uint64_t>()(v * 0x9E3779B97F4A7C15ull);
  }
};

// `Worse` is a function object: Worse()(a, b) is true when values a would be
// dropped before values b. It must be a strict weak ordering for the list to
// keep the best entries.
template <typename Key, typename Value, typename Worse,
          typename Hash = std::hash<Key>>
class KeyedNBest {
 public:
  struct Entry {
    Key key;
    Value value;
  };

  // A list keeping at most `capacity` entries; a capacity of 0 or less keeps
  // none.
  explicit KeyedNBest(int capacity) : capacity_(capacity) {}

  KeyedNBest(const KeyedNBest&) = default;
  KeyedNBest& operator=(const KeyedNBest&) = default;
  KeyedNBest(KeyedNBest&&) = default;
  KeyedNBest& operator=(KeyedNBest&&) = default;

  // Offers `value` for `key`. True when the list changed: the key was new and
  // the list had room or held a worse entry (which is dropped), or the key's
  // stored value was worse than `value` (which replaces it).
  bool Insert(const Key& key, const Value& value) {
    if (capacity_ <= 0) return false;
    if (count_ >= capacity_ && !Better(value, entries_[position_to_slot_[0]].value)) {
      return false;
    }
    return Admit(key, value);
  }

  // Removes the worst entry and its key. The list must not be empty.
  void PopWorst() {
    CHECK_GT(count_, 0);
    const int top_slot = position_to_slot_[0];
    --count_;
    Swap(0, count_);
    MoveDown(0);
    key_to_slot_.erase(entries_[top_slot].key);
  }

  // The worst entry. The list must not be empty.
  const Entry& Top() const {
    CHECK_GT(count_, 0);
    return entries_[position_to_slot_[0]];
  }

  int Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  int Capacity() const { return capacity_; }
  bool Contains(const Key& key) const {
    return key_to_slot_.find(key) != key_to_slot_.end();
  }

  // The completion layout's names: (key, cost, second cost).
  bool InsertCostPair(const Key& key, float cost, float second_cost) {
    return Insert(key, Value{cost, second_cost});
  }
  void PopWorstCostPair() { PopWorst(); }

 private:
  // Insert past the test against the worst entry. Out of line: most offers
  // to a full list fail that test, and Insert stays small enough to inline
  // into the loops that make them.
  __attribute__((noinline)) bool Admit(const Key& key, const Value& value) {
    auto inserted = key_to_slot_.emplace(key, -1);
    if (!inserted.second) {
      const int slot = inserted.first->second;
      Value& stored = entries_[slot].value;
      if (!Better(value, stored)) return false;
      stored = value;
      const int position = slot_to_position_[slot];
      if (position > 0 &&
          Worse()(value, entries_[position_to_slot_[(position - 1) / 2]].value)) {
        MoveUp(position);
      } else {
        MoveDown(position);
      }
      return true;
    }
    const int position = count_;
    int slot;
    if (static_cast<size_t>(count_) < entries_.size()) {
      // The slot parked past the live heap is free.
      slot = position_to_slot_[position];
      entries_[slot] = Entry{key, value};
    } else {
      slot = static_cast<int>(entries_.size());
      entries_.push_back(Entry{key, value});
      slot_to_position_.push_back(position);
      position_to_slot_.push_back(slot);
    }
    slot_to_position_[slot] = position;
    position_to_slot_[position] = slot;
    inserted.first->second = slot;
    ++count_;
    MoveUp(position);
    if (count_ > capacity_) PopWorst();
    return true;
  }

  static bool Better(const Value& a, const Value& b) { return Worse()(b, a); }

  void Swap(int a, int b) {
    const int slot_a = position_to_slot_[a];
    const int slot_b = position_to_slot_[b];
    position_to_slot_[a] = slot_b;
    position_to_slot_[b] = slot_a;
    slot_to_position_[slot_a] = b;
    slot_to_position_[slot_b] = a;
  }

  const Value& At(int position) const {
    return entries_[position_to_slot_[position]].value;
  }

  // Ties move up, so the newest of equal entries is dropped first.
  void MoveUp(int position) {
    while (position > 0) {
      const int parent = (position - 1) / 2;
      if (Better(At(position), At(parent))) break;
      Swap(position, parent);
      position = parent;
    }
  }

  void MoveDown(int position) {
    for (;;) {
      const int left = 2 * position + 1;
      if (left >= count_) break;
      int worse = left;
      const int right = left + 1;
      if (right < count_ && Worse()(At(right), At(left))) worse = right;
      if (!Worse()(At(worse), At(position))) break;
      Swap(position, worse);
      position = worse;
    }
  }

  int capacity_;
  std::vector<int> slot_to_position_;
  std::vector<int> position_to_slot_;
  std::vector<Entry> entries_;
  int count_ = 0;
  // `Hash`'s value mixed again: open addressing takes its probe start and
  // its tag from different bits, which std::hash of an integer leaves
  // unmixed.
  struct MixedHash {
    size_t operator()(const Key& key) const {
      return absl::Hash<size_t>()(Hash()(key));
    }
  };

  // Open addressing: most offers that pass the test against the worst entry
  // insert a key and drop another, and a node-based map paid an allocation
  // and a free for each.
  absl::flat_hash_map<Key, int, MixedHash> key_to_slot_;
};

// Cost a ranks below cost b. A NaN cost ranks below every number, so that one
// bad cost cannot block a full list.
inline bool HigherCostValue(float a, float b) {
  return a > b || (a != a && b == b);
}

// Values of candidate lists: two costs and two int32 values the list carries
// unchanged (a token index and an LM state in completion lists; -1 where a
// caller has none).
struct CandidateValue {
  float cost;
  float second_cost;
  int32_t index;
  int32_t state;
};
struct HigherCost {
  bool operator()(const CandidateValue& a, const CandidateValue& b) const {
    return HigherCostValue(a.cost, b.cost);
  }
};

// Values of the completion lists of words and next keys.
struct CostPair {
  float cost;
  float second_cost;
};
struct HigherCostThenSecond {
  bool operator()(const CostPair& a, const CostPair& b) const {
    if (HigherCostValue(a.cost, b.cost)) return true;
    if (HigherCostValue(b.cost, a.cost)) return false;
    return HigherCostValue(a.second_cost, b.second_cost);
  }
};

// Values of arc candidates.
struct ArcCost {
  float cost;
};
struct HigherArcCost {
  bool operator()(const ArcCost& a, const ArcCost& b) const {
    return HigherCostValue(a.cost, b.cost);
  }
};

// The state cache ranks states by work count; the least worked is dropped
// first.
struct SmallerWorkCount {
  bool operator()(uint32_t a, uint32_t b) const { return a < b; }
};

// Word labels with their candidate values.
using WordCandidateNBest = KeyedNBest<int32_t, CandidateValue, HigherCost>;
// Label sequences with their candidate values.
using LabelSequenceCandidateNBest =
    KeyedNBest<std::vector<int32_t>, CandidateValue, HigherCost,
               VectorHash<int32_t>>;
// Completion words or next keys (a label or a graph state) with two costs.
using CompletionNBest = KeyedNBest<int32_t, CostPair, HigherCostThenSecond>;
// (label, arc position) pairs with a cost.
using ArcCandidateNBest =
    KeyedNBest<std::pair<int32_t, int32_t>, ArcCost, HigherArcCost, Int32PairHash>;
// LM states with their work counts.
using StateCacheOrder = KeyedNBest<int32_t, uint32_t, SmallerWorkCount>;

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_KEYED_NBEST_H_
