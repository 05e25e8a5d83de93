// The n-grams of the mutable counts LM: a trie keyed by 16-bit term ids in
// which every node is an n-gram with an NgramValue.
//
// Its bulk is a static LoudsNgramTrie read in place from the model file;
// what changed since that trie was built lives in three overlays:
//   updated values  LOUDS node id -> the value that replaces the stored one
//   deleted nodes   LOUDS node ids that no longer exist (with all their
//                   LOUDS descendants)
//   added subtries  LOUDS node id -> a SimpleTrie whose root stands for that
//                   node and whose descendants are new n-grams
// Compact() folds the overlays into a new LOUDS trie.
//
// Nodes are addressed by NgramNode handles, which stay valid until the node
// or one of its ancestors is deleted. Not thread-safe.
//
// Block (framing in block-framing.h): the LoudsNgramTrie, then a uint64
// length and a serialized MutableNgramTrieMetadata (the overlays).

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_NGRAM_TRIE_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_NGRAM_TRIE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/louds-ngram-trie.h"
#include "inputmethod/keyboard/lm/triemap/ngram-records.h"

namespace keyboard {
namespace lm {
namespace triemap {

// A node of an added subtrie; its child map exists only while it has
// children.
struct SimpleNode {
  using ChildMap = std::unordered_map<uint16_t, std::unique_ptr<SimpleNode>>;
  NgramValue value;
  std::unique_ptr<ChildMap> children;
};

class SimpleTrie {
 public:
  SimpleTrie() = default;
  virtual ~SimpleTrie() = default;
  SimpleTrie(const SimpleTrie&) = delete;
  SimpleTrie& operator=(const SimpleTrie&) = delete;

  SimpleNode* root() { return &root_; }

 private:
  SimpleNode root_;
};

// A handle of a node: a LOUDS node (louds_id >= 0) or a node of an added
// subtrie. Invalid when it is neither.
struct NgramNode {
  int32_t louds_id = -1;
  SimpleTrie* simple_trie = nullptr;
  SimpleNode* simple_node = nullptr;
  uint16_t term_id = 2;

  static NgramNode Louds(int32_t id, uint16_t term_id);
  static NgramNode Simple(SimpleTrie* trie, SimpleNode* node, uint16_t term_id);
  bool IsValid() const { return louds_id >= 0 || simple_node != nullptr; }
  bool IsLouds() const { return louds_id >= 0; }
};

class MutableNgramTrie;

// The children of one node: first its live LOUDS children in label order,
// then those of its added subtrie in map order. The trie must not change
// while a walk is under way. A walk ends after 65534 steps (the 65535th
// records status 37).
class NgramIterator {
 public:
  NgramIterator(MutableNgramTrie* trie, const NgramNode& parent);
  virtual ~NgramIterator() = default;

  bool Done() const { return done_; }
  NgramNode Value() const;
  void Next();

 private:
  // Moves to the first live child at or after the current position.
  void Settle();

  MutableNgramTrie* trie_;
  NgramNode parent_;
  std::unique_ptr<LoudsNgramTrie::KeySet::ChildIterator> louds_;
  SimpleNode::ChildMap::iterator simple_;
  SimpleNode::ChildMap::iterator simple_end_;
  bool in_simple_ = false;
  bool done_ = false;
  int steps_ = 0;
};

class MutableNgramTrie {
 public:
  // An empty trie: the root alone, no overlays.
  MutableNgramTrie();
  virtual ~MutableNgramTrie() = default;
  MutableNgramTrie(const MutableNgramTrie&) = delete;
  MutableNgramTrie& operator=(const MutableNgramTrie&) = delete;

  NgramNode Root() const { return NgramNode::Louds(0, 2); }
  // The child with this term id, or an invalid handle.
  NgramNode GetChild(const NgramNode& node, uint16_t term_id) const;
  // {0, 0} for an invalid handle.
  NgramValue GetValue(const NgramNode& node) const;
  // Sets the value of the child with this term id, creating it (childless)
  // when absent; false for an invalid node.
  bool SetChild(const NgramNode& node, uint16_t term_id, const NgramValue& value);
  // Deletes the child with this term id and its subtree; true when it
  // existed.
  bool DeleteChild(const NgramNode& node, uint16_t term_id);
  bool HasChildren(const NgramNode& node) const;
  // Advances with every SetChild and DeleteChild call: what a walk yields,
  // kept by a caller, holds while the revision is unchanged.
  uint64_t revision() const { return revision_; }

  // The trie with the overlays folded in and none left.
  std::unique_ptr<MutableNgramTrie> Compact();
  // A trie of the records; null when a record's prefix is missing.
  static std::unique_ptr<MutableNgramTrie> FromRecords(
      const std::vector<NgramTrieRecord>& records);
  // Appends (path + child id, value) of every node below `node`, depth
  // first, pre-order, children in iteration order.
  void CollectRecords(const NgramNode& node, std::vector<uint16_t>* path,
                      std::vector<NgramTrieRecord>* records);

  // Writes the block at the file's position; false (an error logged) when
  // a write fails.
  bool WriteBlock(FILE* file);
  // Reads the block at *position of a buffer that must stay alive and
  // unchanged while the trie is used, and advances *position past it. Null
  // (an error logged, a status recorded) for a damaged block.
  static std::unique_ptr<MutableNgramTrie> ReadBlock(const uint8_t* buffer,
                                                     size_t size,
                                                     size_t* position);

  const LoudsNgramTrie& louds() const { return *louds_; }
  size_t num_added_subtries() const { return added_.size(); }
  size_t num_updated_values() const { return updated_.size(); }
  size_t num_deleted_nodes() const { return deleted_.size(); }

 private:
  friend class NgramIterator;

  explicit MutableNgramTrie(std::unique_ptr<LoudsNgramTrie> louds);

  bool IsDeleted(int32_t louds_id) const { return deleted_.count(louds_id) != 0; }
  // Marks a LOUDS node and its LOUDS descendants deleted and drops their
  // overlays; false when it was deleted already.
  bool MarkDeleted(int32_t louds_id);
  SimpleTrie* AddedSubtrie(int32_t louds_id) const;
  // Reads the overlays of the metadata; false for metadata that names no
  // node of the LOUDS part, an id above 65534, or a child the LOUDS part
  // already has.
  bool ReadMetadata(const uint8_t* bytes, size_t size);

  std::unique_ptr<LoudsNgramTrie> louds_;
  std::unordered_map<int32_t, std::unique_ptr<SimpleTrie>> added_;
  std::unordered_map<int32_t, NgramValue> updated_;
  std::unordered_set<int32_t> deleted_;
  uint64_t revision_ = 0;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_NGRAM_TRIE_H_
