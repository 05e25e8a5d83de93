/*
 * Keeps words and their term ids in a trie and mirrors it in memory for the opposite lookup.
 * Finding the id of a word walks the trie, while finding the word of an id uses words_, so adding
 * and removing must change both. Ids come from free_ids_ first and from highest_id_ after that. A
 * lexicon from Read has only its trie: InitializeAfterRead must check it and rebuild words_,
 * free_ids_ and highest_id_ before words are looked up by id or added. Removal and the node walk
 * climb from a level to the one above through the parent links that adding writes.
 */
#include "inputmethod/keyboard/lm/triemap/triemap-lexicon.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/base/constants.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "lexorim/utils/byte_array_utils.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

constexpr int kWordTopLevel = lexorim::TrieMap::kRootBitmapEntryIndex;
// Depth 0 is the top level. The same bound ends the recursive walks downwards and the climbs along
// parent links, which could otherwise loop in a damaged map.
constexpr int kMaxDepth = 100;
constexpr int kValidationIterationLimit = 10000;

// Level 5 with code point 0x61 gives 0x0000006100000005. The casts through uint32_t keep a
// negative level from sign-extending over the code point half, and let the root's code point -1
// fill just the high half.
int64_t NodeId(int level, int32_t codepoint) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(codepoint)) << 32) |
                              static_cast<uint32_t>(level));
}
int NodeLevel(int64_t node_id) { return static_cast<int32_t>(static_cast<uint64_t>(node_id)); }
int32_t NodeCodepoint(int64_t node_id) {
  return static_cast<int32_t>(static_cast<uint64_t>(node_id) >> 32);
}
// Same layout as NodeId but unsigned, since it is stored as a map value. The pair names the entry
// in the parent level, not the level holding the link.
uint64_t ParentLinkValue(int level, int32_t codepoint) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(codepoint)) << 32) |
         static_cast<uint32_t>(level);
}

}  // namespace

// Invalid UTF-8 and an empty word both give an empty vector, which FindEntry and AddTerm treat as
// no word.
std::vector<char32> WordCodepoints(StringPiece word) {
  std::vector<char32> codepoints;
  if (!IsStructurallyValidUTF8Piece(word)) return codepoints;
  UTF8ToCodepoints(word.data(), static_cast<int>(word.size()), &codepoints);
  return codepoints;
}

// Walks words_ itself, not a copy, in the hash map's unspecified order. Adding or removing a term
// while one is in use can invalidate it, so collect the words first and change the lexicon
// afterwards. Value and Next need Done to be false.
class TrieMapLexicon::Iterator : public MutableLexiconInterface::LexiconIterator {
 public:
  explicit Iterator(const std::unordered_map<int, std::string>* words)
      : it_(words->begin()), end_(words->end()) {}
  std::pair<int, std::string> Value() const override { return {it_->first, it_->second}; }
  void Next() override { ++it_; }
  bool Done() const override { return it_ == end_; }

 private:
  std::unordered_map<int, std::string>::const_iterator it_;
  const std::unordered_map<int, std::string>::const_iterator end_;
};

TrieMapLexicon::TrieMapLexicon() : TrieMapLexicon(std::make_unique<lexorim::TrieMap>()) {}

TrieMapLexicon::TrieMapLexicon(std::unique_ptr<lexorim::TrieMap> trie)
    : trie_(std::move(trie)) {
  words_.max_load_factor(1.0f);
}

TrieMapLexicon::~TrieMapLexicon() = default;

// Takes only the block's bounds from the buffer and leaves the contents to InitializeAfterRead. On
// failure *position is unchanged. With size 20 and *position 6, the length field ends at 10, so a
// length of 10 fits and 11 is refused.
std::unique_ptr<TrieMapLexicon> TrieMapLexicon::Read(uint8_t* buffer, size_t size,
                                                     size_t* position) {
  // 64-bit sums: the length comes from the file.
  if (static_cast<uint64_t>(*position) + 4 > size) {
    LOG(ERROR) << "Cannot read TrieMapLexicon, buffer too small.";
    return nullptr;
  }
  const uint64_t length = lexorim::readUint(buffer, 4, static_cast<int>(*position));
  // The second test matters even when the buffer is large enough, because the map takes its size
  // as an int.
  if (static_cast<uint64_t>(*position) + 4 + length > size || length > 0x7FFFFFFF) {
    LOG(ERROR) << "Cannot read TrieMapLexicon, buffer too small.";
    return nullptr;
  }
  auto trie = std::make_unique<lexorim::TrieMap>(buffer + *position + 4,
                                                 static_cast<int>(length));
  *position += 4 + length;
  return std::unique_ptr<TrieMapLexicon>(new TrieMapLexicon(std::move(trie)));
}

// The three reserved words are answered before the trie is touched. A prefix such as "te" of "tea"
// does have an entry, but its value is kUnknownTermId, so it comes back as unknown without a
// special case.
int TrieMapLexicon::GetTermId(StringPiece word) {
  if (word == kUnknownTerm) return kUnknownTermId;
  if (word == kSentenceStartTerm) return kSentenceStartTermId;
  if (word == kSentenceEndTerm) return kSentenceEndTermId;
  const std::vector<char32> codepoints = WordCodepoints(word);
  const Entry entry = FindEntry(codepoints);
  if (entry.level < 0) return kUnknownTermId;
  const lexorim::TrieMapResult result = trie_->Get(entry.codepoint, entry.level);
  // The stored value is 64 bits wide. Anything above the int range would turn into some other id
  // in the cast, so it counts as unknown.
  if (!result.mIsValid || result.mValue > 0x7FFFFFFF) return kUnknownTermId;
  return static_cast<int>(result.mValue);
}

// Ids without a word, negative ones included, give kUnknownTerm, so a caller can't tell a freed id
// from the unknown term by the result.
std::string TrieMapLexicon::GetTerm(int term_id) {
  if (term_id == kSentenceStartTermId) return kSentenceStartTerm;
  if (term_id == kSentenceEndTermId) return kSentenceEndTerm;
  if (term_id == kUnknownTermId) return kUnknownTerm;
  const auto it = words_.find(term_id);
  return it == words_.end() ? kUnknownTerm : it->second;
}

// Finds a path, not necessarily a word: the entry may hold kUnknownTermId, and callers have to
// look at its value. The level returned is the one containing the last code point, which is what
// Put and Remove need. Empty input skips the loop and gives level -1.
TrieMapLexicon::Entry TrieMapLexicon::FindEntry(const std::vector<char32>& codepoints) {
  Entry entry;
  int level = kWordTopLevel;
  for (size_t i = 0; i < codepoints.size(); ++i) {
    const lexorim::TrieMapResult result = trie_->Get(codepoints[i], level);
    if (!result.mIsValid) return Entry();
    if (i + 1 == codepoints.size()) {
      entry.level = level;
      entry.codepoint = codepoints[i];
      return entry;
    }
    // Code points remain but the path has no deeper level, so the word is absent.
    if (result.mNextLevelBitmapEntryIndex < 0) return Entry();
    level = result.mNextLevelBitmapEntryIndex;
  }
  return Entry();
}

// Last freed, first reused. highest_id_ moves only when no freed id is left, so ids stay dense and
// MaxTermId does not grow while words are merely replaced.
int TrieMapLexicon::TakeId() {
  if (!free_ids_.empty()) {
    const int id = free_ids_.back();
    free_ids_.pop_back();
    return id;
  }
  return ++highest_id_;
}

int TrieMapLexicon::AddTerm(StringPiece word) {
  const int reserved = ReservedTermId(word);
  // A reserved word returns its fixed id here and is never stored, so it doesn't show up in
  // NumTerms or the iterator.
  if (reserved < kFirstRegularTermId) return reserved;
  const std::vector<char32> codepoints = WordCodepoints(word);
  if (static_cast<int>(codepoints.size()) > kMaxCodepoints) {
    RecordLmStatus(kStatusWordTooLong);
    return kUnknownTermId;
  }
  if (codepoints.empty()) return kUnknownTermId;
  // The text is encoded again from the code points, just as CollectTerms does, so words_ holds the
  // same string before writing and after reading back.
  return CreateEntryForCodes(codepoints, CodepointsToUTF8(codepoints));
}

// Walks down from the top, creating what is missing. For "ab" it puts 'a' with kUnknownTermId in
// the top level, opens the level below, links that level to (top, 'a') and puts 'b' there with the
// new id.
int TrieMapLexicon::CreateEntryForCodes(const std::vector<char32>& codepoints,
                                        const std::string& word) {
  int level = kWordTopLevel;
  int parent_level = -1;
  int32_t parent_codepoint = 0;
  for (size_t i = 0; i < codepoints.size(); ++i) {
    const char32 c = codepoints[i];
    // The link goes in before the level's own entry, so an entry added here can be climbed from.
    // Rewriting it on a level that already exists stores the same value again.
    if (level != kWordTopLevel &&
        !trie_->Put(kParentLinkKey, ParentLinkValue(parent_level, parent_codepoint), level)) {
      return kUnknownTermId;
    }
    const lexorim::TrieMapResult result = trie_->Get(c, level);
    if (i + 1 == codepoints.size()) {
      // The word is already stored: its id is returned and neither the trie nor words_ changes. An
      // entry holding kUnknownTermId is just a prefix so far and gets an id below.
      if (result.mIsValid && result.mValue != static_cast<uint64_t>(kUnknownTermId)) {
        return static_cast<int>(result.mValue);
      }
      const int id = TakeId();
      if (!trie_->Put(c, static_cast<uint64_t>(id), level)) {
        // Refused (the map has no room or is damaged): the id stays free.
        free_ids_.push_back(id);
        return kUnknownTermId;
      }
      words_[id] = word;
      return id;
    }
    // Only a missing entry is written. Adding "ab" when "a" is a word must leave the id of "a" in
    // place.
    if (!result.mIsValid && !trie_->Put(c, kUnknownTermId, level)) return kUnknownTermId;
    const int next = trie_->GetNextLevelBitmapEntryIndex(c, level);
    if (next < 0) return kUnknownTermId;
    parent_level = level;
    parent_codepoint = c;
    level = next;
  }
  LOG(ERROR) << "CreateEntryForCodes failed";
  return kUnknownTermId;
}

// A level emptied of words still holds its parent link, so having a next level does not by itself
// mean that an entry has continuations.
bool TrieMapLexicon::LevelHasKeys(int level) {
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) {
    if (key != kParentLinkKey) return true;
  }
  return false;
}

// Returns the freed id, or kUnknownTermId if nothing was stored. The entry first loses its id and
// is then dropped if nothing continues from it, and the same test moves up the path. Removing "ab"
// when "a" is no word drops 'b', finds the level below 'a' holding just its link, and drops 'a'
// too.
int TrieMapLexicon::RemoveTerm(StringPiece word) {
  const std::vector<char32> codepoints = WordCodepoints(word);
  Entry entry = FindEntry(codepoints);
  if (entry.level < 0) return kUnknownTermId;
  const lexorim::TrieMapResult found = trie_->Get(entry.codepoint, entry.level);
  if (!found.mIsValid || found.mValue > 0x7FFFFFFF) return kUnknownTermId;
  const int id = static_cast<int>(found.mValue);
  trie_->Put(entry.codepoint, kUnknownTermId, entry.level);
  // Reached when the text is only a prefix of stored words, as its entry holds kUnknownTermId. A
  // reserved id must not enter free_ids_, or TakeId would hand it to a new word.
  if (id < kFirstRegularTermId) {
    RecordLmStatus(kStatusReservedIdRemoved);
    MarkCorrupt();
  } else {
    free_ids_.push_back(id);
  }
  // Drops the entries left without a word or a continuation, upwards.
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    const lexorim::TrieMapResult here = trie_->Get(entry.codepoint, entry.level);
    if (!here.mIsValid || here.mValue != static_cast<uint64_t>(kUnknownTermId)) break;
    // Longer words still run through this entry, so it and everything above it must stay.
    if (here.mNextLevelBitmapEntryIndex >= 0 && LevelHasKeys(here.mNextLevelBitmapEntryIndex)) {
      break;
    }
    trie_->Remove(entry.codepoint, entry.level);
    if (entry.level == kWordTopLevel) break;
    // The link is its own key in the level, so it can still be read after the code point's entry
    // was removed.
    const lexorim::TrieMapResult parent = trie_->Get(kParentLinkKey, entry.level);
    if (!parent.mIsValid) {
      // Only a damaged map has a level without its parent link.
      LOG(ERROR) << "Missing parent link of level " << entry.level;
      MarkCorrupt();
      break;
    }
    entry.level = static_cast<int>(static_cast<uint32_t>(parent.mValue));
    entry.codepoint = static_cast<int32_t>(parent.mValue >> 32);
  }
  words_.erase(id);
  return id;
}

// Checks structure and id range without touching words_ or the free ids, so it can also run on a
// lexicon in use. The limit is summed in 64 bits so a large max_words can't overflow: 13000 words
// allow ids up to 15000. A failure marks the lexicon corrupt.
bool TrieMapLexicon::Validate(int max_words, MutableLmInterface* /*lm*/) {
  trie_->SetIterationLimit(kValidationIterationLimit);
  int entries = 0;
  const int64_t limit = int64_t{max_words} + kIdSlack;
  const bool ok = ValidateLevel(kWordTopLevel, -1, 0, 0, limit, &entries) && !trie_->IsTainted();
  if (!ok) MarkCorrupt();
  return ok;
}

// Checks one level and recurses into those below. Each level must be linked to the entry it was
// reached from, so a linked level shared by two entries fails on the second visit.
bool TrieMapLexicon::ValidateLevel(int level, int parent_level, int32_t parent_codepoint,
                                   int depth, int64_t limit, int* entries) {
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) {
    // The counter is shared by the whole recursion and includes parent links, which bounds the
    // total work even if levels refer to each other in a loop.
    if (++*entries > kMaxEntries) {
      LOG(ERROR) << "Exceeded max entries " << kMaxEntries;
      RecordLmStatus(kStatusLexiconTooManyEntries);
      return false;
    }
    if (key == kParentLinkKey) {
      if (level == kWordTopLevel) continue;
      if (result.mValue != ParentLinkValue(parent_level, parent_codepoint)) {
        LOG(ERROR) << "Invalid parent link";
        return false;
      }
      continue;
    }
    // The link key was handled above, so any other negative key can't be a code point.
    if (key < 0) return false;
    const int64_t value = static_cast<uint32_t>(result.mValue);
    if (value > limit) {
      RecordLmStatus(kStatusLexiconIdOutOfRange);
      return false;
    }
    if (result.mNextLevelBitmapEntryIndex >= 0) {
      // A level past the depth limit is tolerated if it holds no more than its parent link, since
      // no word runs through it.
      if (depth + 1 > kMaxDepth && LevelHasKeys(result.mNextLevelBitmapEntryIndex)) {
        LOG(ERROR) << "Exceeded max depth.";
        RecordLmStatus(kStatusLexiconTooDeep);
        return false;
      }
      if (!ValidateLevel(result.mNextLevelBitmapEntryIndex, level, key, depth + 1, limit,
                         entries)) {
        return false;
      }
    }
  }
  return !trie_->IsTainted();
}

// Rebuilds words_ by a depth-first walk, with path holding the code points from the top to the
// current entry. Each key is pushed before its sublevel is visited and popped afterwards. After a
// failure path and words_ are left half-filled, and InitializeAfterRead discards them.
bool TrieMapLexicon::CollectTerms(int level, int64_t limit, std::vector<char32>* path) {
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) {
    if (key == kParentLinkKey) continue;
    path->push_back(key);
    if (static_cast<int>(path->size()) > kMaxCodepoints) {
      RecordLmStatus(kStatusCollectedWordTooLong);
      return false;
    }
    if (result.mValue > static_cast<uint64_t>(limit)) {
      RecordLmStatus(kStatusCollectedIdOutOfRange);
      return false;
    }
    const int id = static_cast<int>(result.mValue);
    if (id != kUnknownTermId) {
      // Two words under one id would share (and free) each other's n-grams.
      if (static_cast<int64_t>(words_.size()) >= limit || words_.count(id) != 0) {
        RecordLmStatus(kStatusCollectedIdOutOfRange);
        return false;
      }
      words_[id] = CodepointsToUTF8(*path);
    }
    if (result.mNextLevelBitmapEntryIndex >= 0 &&
        !CollectTerms(result.mNextLevelBitmapEntryIndex, limit, path)) {
      return false;
    }
    path->pop_back();
  }
  return !trie_->IsTainted();
}

bool TrieMapLexicon::InitializeAfterRead(int max_words) {
  if (!Validate(max_words, nullptr)) return false;
  // CollectTerms rejects an id already in words_, so a second call would fail on its first word
  // without this.
  words_.clear();
  std::vector<char32> path;
  if (!CollectTerms(kWordTopLevel, int64_t{max_words} + kIdSlack, &path)) {
    words_.clear();
    MarkCorrupt();
    return false;
  }
  // Seeding with the reserved ids gives the gap search a start even for an empty lexicon. With
  // words at 4, 6, 8 and 9 the gaps are 5 and 7, pushed in that order, so TakeId hands out 7, then
  // 5, then 10.
  std::vector<int> ids = {0, 1, 2, 3};
  for (const auto& word : words_) ids.push_back(word.first);
  std::sort(ids.begin(), ids.end());
  free_ids_.clear();
  for (size_t i = 1; i < ids.size(); ++i) {
    for (int id = std::max(ids[i - 1] + 1, kFirstRegularTermId); id < ids[i]; ++id) {
      free_ids_.push_back(id);
    }
  }
  highest_id_ = std::max(ids.back(), kNoneTermId);
  return true;
}

// Levels are named by index within one map, so links carried into a copy need not fit the levels
// of that copy. They are set again from the top down.
bool TrieMapLexicon::AddParentLinks(lexorim::TrieMap* trie, int level, int depth) {
  if (depth > kMaxDepth) return false;
  // The sublevels are gathered first and the iterator is gone before the first Put, so the map
  // isn't changed while it is being walked.
  std::vector<std::pair<int32_t, int>> children;
  {
    lexorim::TrieMapIterator it(trie, level);
    int32_t key;
    lexorim::TrieMapResult result;
    while (it.Next(&key, &result)) {
      if (key != kParentLinkKey && result.mNextLevelBitmapEntryIndex >= 0) {
        children.emplace_back(key, result.mNextLevelBitmapEntryIndex);
      }
    }
  }
  for (const auto& child : children) {
    if (!trie->Put(kParentLinkKey, ParentLinkValue(level, child.first), child.second) ||
        !AddParentLinks(trie, child.second, depth + 1)) {
      return false;
    }
  }
  return !trie->IsTainted();
}

// The checksum kept is that of the bytes being saved. A compact write saves a copy and leaves
// trie_ as it is, so StoredChecksum may then differ from ComputeChecksum on this lexicon.
bool TrieMapLexicon::Write(FILE* file, bool compact) {
  if (!compact) {
    stored_checksum_ = trie_->GetBuffer()->ComputeCrc();
    return trie_->Save(file);
  }
  std::unique_ptr<lexorim::TrieMap> copy = trie_->Clone();
  if (copy == nullptr || !AddParentLinks(copy.get(), kWordTopLevel, 0)) return false;
  stored_checksum_ = copy->GetBuffer()->ComputeCrc();
  return copy->Save(file);
}

uint32_t TrieMapLexicon::ComputeChecksum() const {
  return trie_ == nullptr ? 0 : trie_->GetBuffer()->ComputeCrc();
}

// Two sources: corrupt_, set by this class and not reset by any method, and the taint the map
// keeps for itself.
bool TrieMapLexicon::IsCorrupt() const { return corrupt_ || trie_->IsTainted(); }

std::unique_ptr<MutableLexiconInterface::LexiconIterator> TrieMapLexicon::CreateIterator() {
  return std::make_unique<Iterator>(&words_);
}

int64_t TrieMapLexicon::GetRootNodeId() { return NodeId(kWordTopLevel, -1); }

// Appends to *children without clearing it. A child's id names the level the child sits in, not
// the one below it, so another lookup is needed to go deeper. An entry that is gone or has no next
// level adds nothing.
void TrieMapLexicon::GetChildren(int64_t node_id, std::vector<int64_t>* children) {
  int level = kWordTopLevel;
  if (node_id != GetRootNodeId()) {
    const lexorim::TrieMapResult result = trie_->Get(NodeCodepoint(node_id), NodeLevel(node_id));
    if (!result.mIsValid || result.mNextLevelBitmapEntryIndex < 0) return;
    level = result.mNextLevelBitmapEntryIndex;
  }
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) {
    if (key != kParentLinkKey) children->push_back(NodeId(level, key));
  }
}

int TrieMapLexicon::NodeIdToTermId(int64_t node_id) {
  if (node_id == GetRootNodeId()) return kUnknownTermId;
  const lexorim::TrieMapResult result = trie_->Get(NodeCodepoint(node_id), NodeLevel(node_id));
  if (!result.mIsValid || result.mValue > 0x7FFFFFFF) return kUnknownTermId;
  return static_cast<int>(result.mValue);
}

// Climbs the parent links and collects code points last to first. For "to" it starts with 'o', the
// link adds 't', and the reversal restores the order. The root gives an empty string, as does a
// broken chain, which also marks the lexicon corrupt.
std::string TrieMapLexicon::NodeIdToTerm(int64_t node_id) {
  if (node_id == GetRootNodeId()) return std::string();
  std::vector<char32> codepoints = {NodeCodepoint(node_id)};
  int level = NodeLevel(node_id);
  while (level != kWordTopLevel) {
    const lexorim::TrieMapResult parent = trie_->Get(kParentLinkKey, level);
    if (!parent.mIsValid || static_cast<int>(codepoints.size()) > kMaxDepth) {
      // Only a damaged map lacks a parent link (or links in a loop).
      LOG(ERROR) << "Missing parent link of level " << level;
      MarkCorrupt();
      return std::string();
    }
    level = static_cast<int>(static_cast<uint32_t>(parent.mValue));
    codepoints.push_back(static_cast<int32_t>(parent.mValue >> 32));
  }
  std::reverse(codepoints.begin(), codepoints.end());
  return CodepointsToUTF8(codepoints);
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
