/*
 * Looks up, changes, walks, compacts and stores a trie whose bulk is a fixed LOUDS part with the
 * changes kept beside it. Lookups and walks try the live LOUDS children first and then the subtrie
 * added for that node; SetChild and DeleteChild choose their target in the same order. This rests
 * on one rule: a term id is not both a live LOUDS child and an added child of one node, which
 * SetChild upholds and ReadMetadata checks. WriteBlock stores the LOUDS part before the overlays,
 * and ReadBlock takes them back in that order.
 */
#include "inputmethod/keyboard/lm/triemap/mutable-ngram-trie.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/triemap/block-framing.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "proto/dynamic-lm.pb.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using decoder::lm::dynamic::AddedNgram;
using decoder::lm::dynamic::MutableNgramTrieMetadata;
using decoder::lm::dynamic::MutableTrieNode;
using decoder::lm::dynamic::UpdatedNgram;

// Counts calls of Next(), not the deleted nodes that Settle() skips. Ids 0 to 65534 give at most
// 65535 children, and 65534 steps are enough to reach the last of them.
constexpr int kMaxIterationSteps = 65535;
constexpr uint32_t kMaxTrieTermId = 0xFFFE;

// Writes only what hangs below `node`: the caller fills in the fields of `out` itself. Each
// recursion writes the values of one level and descends with the child's own message.
void ToProto(const SimpleNode& node, MutableTrieNode* out) {
  if (node.children == nullptr) return;
  for (const auto& [term_id, child] : *node.children) {
    MutableTrieNode* message = out->add_child();
    message->set_term_id(term_id);
    // A negative count travels as its unsigned bit pattern, -1 as 4294967295, and FromProto casts
    // it back.
    message->set_count(static_cast<uint32_t>(child->value.count));
    message->set_day(child->value.day);
    ToProto(*child, message);
  }
}

// Adds the children of `message` below `node`; of repeated ids the first
// counts. False for an id above 65534.
bool FromProto(const MutableTrieNode& message, SimpleNode* node) {
  for (const MutableTrieNode& child : message.child()) {
    if (child.term_id() > kMaxTrieTermId) {
      LOG(ERROR) << "Invalid lm proto: termid " << child.term_id();
      return false;
    }
    // The map is made only once there is a child to put in it, because a null map is how the rest
    // of the code recognizes a childless node.
    if (node->children == nullptr) {
      node->children = std::make_unique<SimpleNode::ChildMap>();
    }
    const uint16_t term_id = static_cast<uint16_t>(child.term_id());
    // Skipped before descending, so the subtree of a repeated id is neither merged nor checked.
    if (node->children->count(term_id) != 0) continue;
    auto added = std::make_unique<SimpleNode>();
    added->value.count = static_cast<int32_t>(child.count());
    added->value.day = static_cast<uint16_t>(child.day());
    // The child is attached only after its whole subtree has been read; on failure `added` frees
    // what was built so far.
    if (!FromProto(child, added.get())) return false;
    node->children->emplace(term_id, std::move(added));
  }
  return true;
}

}  // namespace

NgramNode NgramNode::Louds(int32_t id, uint16_t term_id) {
  NgramNode node;
  node.louds_id = id;
  node.term_id = term_id;
  return node;
}

NgramNode NgramNode::Simple(SimpleTrie* trie, SimpleNode* simple_node,
                            uint16_t term_id) {
  // louds_id keeps its default of -1, which is what makes IsLouds() false for this handle.
  NgramNode node;
  node.simple_trie = trie;
  node.simple_node = simple_node;
  node.term_id = term_id;
  CHECK(node.louds_id < 0 ||
        (node.simple_trie == nullptr && node.simple_node == nullptr))
      << "louds_node_id_ < 0 || (simple_trie_ == nullptr && simple_node_ == "
         "nullptr)";
  return node;
}

NgramIterator::NgramIterator(MutableNgramTrie* trie, const NgramNode& parent)
    : trie_(trie), parent_(parent) {
  // An invalid parent gives an empty walk, so callers may pass the result of a failed GetChild
  // directly.
  if (!parent.IsValid()) {
    done_ = true;
    return;
  }
  if (parent.IsLouds()) {
    // Without stored children louds_ stays null. Settle() treats that like an exhausted iterator
    // and goes on to the added subtrie.
    if (trie->louds_->key_set().HasChildren(parent.louds_id)) {
      louds_ = trie->louds_->key_set().GetChildIterator(parent.louds_id);
    }
  } else {
    in_simple_ = true;
    if (parent.simple_node->children == nullptr) {
      done_ = true;
      return;
    }
    simple_ = parent.simple_node->children->begin();
    simple_end_ = parent.simple_node->children->end();
  }
  Settle();
}

// Called after construction and after each step. It leaves the iterator on a live child or sets
// done_, and makes the switch from LOUDS children to added ones at most once, since in_simple_ is
// never cleared.
void NgramIterator::Settle() {
  if (!in_simple_) {
    while (louds_ != nullptr && !louds_->Done() &&
           trie_->IsDeleted(louds_->Value().first)) {
      louds_->Next();
    }
    if (louds_ != nullptr && !louds_->Done()) return;
    louds_.reset();
    // Needs the LOUDS id of the parent, so this lookup must come before parent_ is replaced below.
    SimpleTrie* subtrie = trie_->AddedSubtrie(parent_.louds_id);
    // A subtrie without children can exist: ReadMetadata keeps an added entry whose subtree is
    // empty.
    if (subtrie == nullptr || subtrie->root()->children == nullptr) {
      done_ = true;
      return;
    }
    in_simple_ = true;
    // From here on parent_ is the root of the subtrie, from which Value() takes the simple_trie of
    // the handles it returns.
    parent_ = NgramNode::Simple(subtrie, subtrie->root(), parent_.term_id);
    simple_ = subtrie->root()->children->begin();
    simple_end_ = subtrie->root()->children->end();
  }
  if (simple_ == simple_end_) done_ = true;
}

NgramNode NgramIterator::Value() const {
  if (done_) return NgramNode();
  if (!in_simple_) {
    const auto [child, label] = louds_->Value();
    return NgramNode::Louds(child, label);
  }
  return NgramNode::Simple(parent_.simple_trie, simple_->second.get(),
                           simple_->first);
}

void NgramIterator::Next() {
  if (done_) return;
  // Reaching the limit ends the walk and records the status even if no further child was left.
  if (++steps_ >= kMaxIterationSteps) {
    RecordLmStatus(kStatusIterationTooLong);
    done_ = true;
    return;
  }
  if (!in_simple_) {
    louds_->Next();
  } else {
    ++simple_;
  }
  Settle();
}

// Built from an empty record list, so there is a LOUDS root for Root() to name and for added
// subtries to hang from.
MutableNgramTrie::MutableNgramTrie()
    : MutableNgramTrie(LoudsNgramTrie::Build({})) {}

// The CHECK makes a null part fatal; FromRecords and ReadBlock therefore test for null before they
// come here.
MutableNgramTrie::MutableNgramTrie(std::unique_ptr<LoudsNgramTrie> louds)
    : louds_(std::move(louds)) {
  CHECK(louds_ != nullptr);
}

// A pure lookup that creates nothing. SetChild goes to added_ directly when it needs a new entry.
SimpleTrie* MutableNgramTrie::AddedSubtrie(int32_t louds_id) const {
  auto it = added_.find(louds_id);
  return it == added_.end() ? nullptr : it->second.get();
}

NgramNode MutableNgramTrie::GetChild(const NgramNode& node,
                                     uint16_t term_id) const {
  if (!node.IsValid()) return NgramNode();
  const SimpleNode* parent = node.simple_node;
  SimpleTrie* trie = node.simple_trie;
  if (node.IsLouds()) {
    const int child = louds_->key_set().FindChild(node.louds_id, term_id);
    // A deleted stored child does not end the search: the same term id may have been set again
    // since and then lives in the added subtrie.
    if (child >= 0 && !IsDeleted(child)) return NgramNode::Louds(child, term_id);
    trie = AddedSubtrie(node.louds_id);
    if (trie == nullptr) return NgramNode();
    parent = trie->root();
  }
  if (parent->children == nullptr) return NgramNode();
  auto it = parent->children->find(term_id);
  if (it == parent->children->end()) return NgramNode();
  return NgramNode::Simple(trie, it->second.get(), term_id);
}

NgramValue MutableNgramTrie::GetValue(const NgramNode& node) const {
  if (!node.IsValid()) return NgramValue();
  if (!node.IsLouds()) return node.simple_node->value;
  // An overlay value hides the stored one completely; count and day are replaced together.
  auto it = updated_.find(node.louds_id);
  if (it != updated_.end()) return it->second;
  return louds_->GetValue(node.louds_id);
}

bool MutableNgramTrie::SetChild(const NgramNode& node, uint16_t term_id,
                                const NgramValue& value) {
  // Advances even when the call then fails, so a changed revision does not prove a changed trie.
  ++revision_;
  if (!node.IsValid()) return false;
  SimpleNode* parent = node.simple_node;
  if (node.IsLouds()) {
    const int child = louds_->key_set().FindChild(node.louds_id, term_id);
    if (child >= 0 && !IsDeleted(child)) {
      // The node itself stays in the LOUDS part, so its children and any subtrie added below it
      // are kept.
      updated_[child] = value;
      return true;
    }
    // operator[] makes an empty slot on first use, which the next line fills. A deleted stored
    // child also ends up here: its LOUDS node stays deleted and a new node takes over the id.
    std::unique_ptr<SimpleTrie>& subtrie = added_[node.louds_id];
    if (subtrie == nullptr) subtrie = std::make_unique<SimpleTrie>();
    parent = subtrie->root();
  }
  if (parent->children == nullptr) {
    parent->children = std::make_unique<SimpleNode::ChildMap>();
  }
  // An existing added child only gets a new value; its own children remain.
  std::unique_ptr<SimpleNode>& child = (*parent->children)[term_id];
  if (child == nullptr) child = std::make_unique<SimpleNode>();
  child->value = value;
  return true;
}

bool MutableNgramTrie::DeleteChild(const NgramNode& node, uint16_t term_id) {
  ++revision_;
  if (!node.IsValid()) return false;
  SimpleNode* parent = node.simple_node;
  if (node.IsLouds()) {
    const int child = louds_->key_set().FindChild(node.louds_id, term_id);
    // MarkDeleted returns false for a node deleted earlier. The id may then belong to an added
    // child, so the search goes on in the subtrie.
    if (child >= 0 && MarkDeleted(child)) return true;
    SimpleTrie* subtrie = AddedSubtrie(node.louds_id);
    if (subtrie == nullptr) return false;
    parent = subtrie->root();
  }
  if (parent->children == nullptr || parent->children->erase(term_id) == 0) {
    return false;
  }
  // Dropping the emptied map restores the rule that a non-null map has children. Under a LOUDS
  // node the whole subtrie entry goes too; `parent` points into it and must not be used after the
  // erase.
  if (parent->children->empty()) {
    parent->children.reset();
    if (node.IsLouds()) added_.erase(node.louds_id);
  }
  return true;
}

bool MutableNgramTrie::MarkDeleted(int32_t louds_id) {
  if (IsDeleted(louds_id)) return false;
  // An explicit stack: a LOUDS part may be as deep as it has nodes.
  std::vector<int32_t> pending = {louds_id};
  while (!pending.empty()) {
    const int32_t id = pending.back();
    pending.pop_back();
    // An id that is already in the set is not expanded again.
    if (!deleted_.insert(id).second) continue;
    // A deleted node can no longer be reached by lookups or walks, so an added subtrie or changed
    // value left here would only be carried along into the written block.
    added_.erase(id);
    updated_.erase(id);
    if (!louds_->key_set().HasChildren(id)) continue;
    auto children = louds_->key_set().GetChildIterator(id);
    for (; !children->Done(); children->Next()) {
      pending.push_back(children->Value().first);
    }
  }
  return true;
}

bool MutableNgramTrie::HasChildren(const NgramNode& node) const {
  if (!node.IsValid()) return false;
  // Enough because DeleteChild resets a map when its last child goes.
  if (!node.IsLouds()) return node.simple_node->children != nullptr;
  if (louds_->key_set().HasChildren(node.louds_id)) return true;
  SimpleTrie* subtrie = AddedSubtrie(node.louds_id);
  return subtrie != nullptr && subtrie->root()->children != nullptr;
}

void MutableNgramTrie::CollectRecords(const NgramNode& node,
                                      std::vector<uint16_t>* path,
                                      std::vector<NgramTrieRecord>* records) {
  // `path` must hold the ids leading to `node`, empty for the root, and is the same again on
  // return. Every prefix is recorded before its extensions; the value of `node` itself is not
  // recorded.
  for (NgramIterator it(this, node); !it.Done(); it.Next()) {
    const NgramNode child = it.Value();
    path->push_back(child.term_id);
    const NgramValue value = GetValue(child);
    records->push_back({*path, value.count, value.day});
    CollectRecords(child, path, records);
    path->pop_back();
  }
}

// Leaves this trie as it is. The result has its own node ids and a revision starting at 0, so
// handles and revisions kept for this trie mean nothing there.
std::unique_ptr<MutableNgramTrie> MutableNgramTrie::Compact() {
  std::vector<NgramTrieRecord> records;
  std::vector<uint16_t> path;
  CollectRecords(Root(), &path, &records);
  return FromRecords(records);
}

std::unique_ptr<MutableNgramTrie> MutableNgramTrie::FromRecords(
    const std::vector<NgramTrieRecord>& records) {
  std::unique_ptr<LoudsNgramTrie> louds = LoudsNgramTrie::Build(records);
  if (louds == nullptr) return nullptr;
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<MutableNgramTrie>(new MutableNgramTrie(std::move(louds)));
}

bool MutableNgramTrie::WriteBlock(FILE* file) {
  BlockBodyWriter body;
  louds_->Write(&body);
  MutableNgramTrieMetadata metadata;
  // The overlays are hash containers, so their order in the block is unspecified and equal tries
  // may give different bytes.
  for (const auto& [node_id, subtrie] : added_) {
    AddedNgram* added = metadata.add_added_ngram();
    added->set_node_id(static_cast<uint32_t>(node_id));
    MutableTrieNode* root = added->mutable_subtree();
    // Placeholders: node_id names the node this root stands for, and FromProto reads only the
    // children.
    root->set_term_id(0);
    root->set_count(0);
    root->set_day(0);
    ToProto(*subtrie->root(), root);
  }
  for (const auto& [node_id, value] : updated_) {
    UpdatedNgram* updated = metadata.add_updated_ngram();
    updated->set_node_id(static_cast<uint32_t>(node_id));
    updated->set_count(static_cast<uint32_t>(value.count));
    updated->set_day(value.day);
  }
  for (int32_t node_id : deleted_) {
    metadata.add_deleted_node_id(static_cast<uint32_t>(node_id));
  }
  // Without overlays the message serializes to nothing and the length is 0, which ReadBlock
  // accepts.
  body.AppendLengthPrefixed(metadata.SerializeAsString());
  // Qualified because the member of the same name hides the free function.
  return triemap::WriteBlock(file, body.body(),
                             {"Failed to write lm checksum",
                              "Failed to write lm size", "Failed to write lm"});
}

// Fills the overlays in a fixed order: deletions must be known before the added subtries are
// checked against the live LOUDS children. On failure the overlays may be half filled, so
// ReadBlock discards the trie.
bool MutableNgramTrie::ReadMetadata(const uint8_t* bytes, size_t size) {
  MutableNgramTrieMetadata metadata;
  if (!metadata.ParseFromArray(bytes, static_cast<int>(size))) {
    LOG(ERROR) << "Error parsing lm proto.";
    return false;
  }
  const int num_nodes = louds_->NumNodes();
  auto is_node = [num_nodes](uint32_t id) {
    // Compared as unsigned before any cast: 4294967295 would turn into -1 as an int32_t and pass a
    // signed test.
    return id < static_cast<uint32_t>(num_nodes);
  };
  for (const UpdatedNgram& updated : metadata.updated_ngram()) {
    if (!is_node(updated.node_id())) {
      LOG(ERROR) << "Invalid lm proto: node id " << updated.node_id();
      return false;
    }
    NgramValue value;
    value.count = static_cast<int32_t>(updated.count());
    value.day = static_cast<uint16_t>(updated.day());
    // emplace keeps the first value of a repeated node id.
    updated_.emplace(static_cast<int32_t>(updated.node_id()), value);
  }
  for (uint32_t node_id : metadata.deleted_node_id()) {
    if (!is_node(node_id)) {
      LOG(ERROR) << "Invalid lm proto: node id " << node_id;
      return false;
    }
    deleted_.insert(static_cast<int32_t>(node_id));
  }
  for (const AddedNgram& added : metadata.added_ngram()) {
    if (!is_node(added.node_id())) {
      LOG(ERROR) << "Invalid lm proto: node id " << added.node_id();
      return false;
    }
    const int32_t node_id = static_cast<int32_t>(added.node_id());
    if (added_.count(node_id) != 0) continue;
    auto subtrie = std::make_unique<SimpleTrie>();
    if (!FromProto(added.subtree(), subtrie->root())) return false;
    // A live LOUDS child and an added child of the same id would both be
    // listed, and the trie could never be compacted again.
    if (subtrie->root()->children != nullptr) {
      for (const auto& entry : *subtrie->root()->children) {
        const int child = louds_->key_set().FindChild(node_id, entry.first);
        // A stored child that is marked deleted may share its id with an added one; that is what
        // deleting an n-gram and setting it again leaves behind.
        if (child >= 0 && !IsDeleted(child)) {
          LOG(ERROR) << "Invalid lm proto: node " << node_id
                     << " has a stored child " << entry.first;
          return false;
        }
      }
    }
    added_.emplace(node_id, std::move(subtrie));
  }
  return true;
}

// Checks from the outside in: frame, LOUDS part, metadata length, metadata, then the end of the
// body. Each failure records the status of its stage and leaves *position unchanged.
std::unique_ptr<MutableNgramTrie> MutableNgramTrie::ReadBlock(
    const uint8_t* buffer, size_t size, size_t* position) {
  const uint8_t* body = nullptr;
  size_t body_size = 0;
  switch (ReadFrame(buffer, size, *position, &body, &body_size)) {
    case FrameResult::kTooSmall:
      LOG(ERROR) << "Cannot read lm, buffer too small";
      RecordLmStatus(kStatusLmBlock);
      return nullptr;
    case FrameResult::kChecksumMismatch:
      LOG(ERROR) << "Cannot read lm, checksums do not match";
      RecordLmStatus(kStatusLmBlock);
      return nullptr;
    case FrameResult::kOk:
      break;
  }
  BlockBodyReader reader(body, body_size);
  std::unique_ptr<LoudsNgramTrie> louds = LoudsNgramTrie::Read(&reader);
  if (louds == nullptr) {
    RecordLmStatus(kStatusLoudsPart);
    return nullptr;
  }
  std::unique_ptr<MutableNgramTrie> trie(new MutableNgramTrie(std::move(louds)));
  uint64_t length = 0;
  // The length is checked before any byte is taken: a length of 17 with 16 bytes left is refused
  // here. Zero means no overlays and skips the metadata.
  if (!reader.TakeUint64(&length) ||
      (length != 0 && (length > 0xFFFFFFFFu || !reader.Fits(length)))) {
    LOG(ERROR) << "Cannot read lm proto, buffer too small.";
    RecordLmStatus(kStatusLmMetadata);
    return nullptr;
  }
  if (length != 0 &&
      !trie->ReadMetadata(reader.TakePadded(length), static_cast<size_t>(length))) {
    RecordLmStatus(kStatusLmMetadata);
    return nullptr;
  }
  // A body longer than its parts is refused even though its checksum matched.
  if (!reader.AtEnd()) {
    LOG(ERROR) << "Cannot read lm, buffer not fully read";
    RecordLmStatus(kStatusLmBlock);
    return nullptr;
  }
  *position += kBlockHeaderSize + body_size;
  return trie;
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
