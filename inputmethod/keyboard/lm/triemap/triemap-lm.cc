/*
 * Keeps, scores, prunes and checks n-gram counts held as nested levels of one trie map, where the
 * path of ids leads to an entry and that entry's next level holds its continuations. Updates write
 * the n-gram and its suffixes, then raise prefixes from the longest down, and adjust a running
 * unigram total that serves as the denominator for unigram scores. Lookups share the same path
 * walk and back off by dropping the oldest id. After Read, InitializeAfterRead must run before
 * scoring, because it validates the levels and builds the total. Recursive walks share one entry
 * counter, which bounds the work on damaged data.
 */
#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"
#include "lexorim/utils/byte_array_utils.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

// The level whose entries are the unigrams; path lookups and full walks start here.
constexpr int kNgramTopLevel = lexorim::TrieMap::kRootBitmapEntryIndex;
// Removals and prunings descend no deeper than this many levels.
constexpr int kMaxRemovalDepth = 10;
// Validation descends below levels shallower than this.
constexpr int kMaxValidationDepth = 9;
constexpr int kNgramIdSlack = 2000;

// Clamps only at the top, which suffices for sums of non-negative counts: 3000000000 becomes
// 2147483647.
int SaturatedInt(int64_t value) {
  return static_cast<int>(std::min<int64_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

TrieMapLm::TrieMapLm() : TrieMapLm(std::make_unique<lexorim::TrieMap>()) {}

TrieMapLm::TrieMapLm(std::unique_ptr<lexorim::TrieMap> trie) : trie_(std::move(trie)) {}

TrieMapLm::~TrieMapLm() = default;

std::unique_ptr<TrieMapLm> TrieMapLm::Read(uint8_t* buffer, size_t size, size_t* position) {
  // Widened to 64 bits so that the addition cannot wrap where size_t has 32 bits.
  if (static_cast<uint64_t>(*position) + 4 > size) {
    LOG(ERROR) << "Cannot read TrieMapLm, buffer too small.";
    return nullptr;
  }
  const uint64_t length = lexorim::readUint(buffer, 4, static_cast<int>(*position));
  // The length must also fit an int, the type the map's constructor is given. On either failure
  // *position stays where it was.
  if (static_cast<uint64_t>(*position) + 4 + length > size || length > 0x7FFFFFFF) {
    LOG(ERROR) << "Cannot read TrieMapLm, buffer too small.";
    return nullptr;
  }
  auto trie =
      std::make_unique<lexorim::TrieMap>(buffer + *position + 4, static_cast<int>(length));
  *position += 4 + length;
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<TrieMapLm>(new TrieMapLm(std::move(trie)));
}

// Clamping first keeps the count inside its 24 bits, so Decode gets back what was stored. Count 5
// at time 100 becomes (5 << 32) | 100 = 21474836580; count -3 is stored as 0.
uint64_t TrieMapLm::Encode(int64_t count, uint32_t time) {
  const int64_t stored = std::min<int64_t>(std::max<int64_t>(count, 0), kMaxCount);
  return (static_cast<uint64_t>(stored) << 32) | time;
}

float TrieMapLm::Score(int count, int denominator, int order) const {
  return MutableLm::ComputeLogProbability(count, denominator, order, min_unigram_denominator_,
                                          min_ngram_denominator_);
}

// For ids {7, 8, 9} with from 0 and to 2, it finds 7 in the top level, then 8 in the level below
// 7, and returns the level below 8, where 9 would be. *last then holds the value of {7, 8}, which
// scoring uses as the context count.
int TrieMapLm::FindPath(const std::vector<int>& ids, size_t from, size_t to, Value* last) {
  int level = kNgramTopLevel;
  if (last != nullptr) *last = Value();
  for (size_t i = from; i < to; ++i) {
    const lexorim::TrieMapResult result = trie_->Get(ids[i], level);
    // An entry without a next level has no continuations, so it breaks the path just as a missing
    // id does.
    if (!result.mIsValid || result.mNextLevelBitmapEntryIndex < 0) return -1;
    if (last != nullptr) *last = Decode(result.mValue);
    level = result.mNextLevelBitmapEntryIndex;
  }
  return level;
}

// Ids already on the path keep their count and time. A missing one takes the count of the n-gram
// being stored, so a new prefix starts out no smaller than its continuation. If a put fails
// midway, the prefixes already added remain.
int TrieMapLm::EnsurePath(const std::vector<int>& ids, size_t from, size_t to, int64_t count,
                          uint32_t time) {
  int level = kNgramTopLevel;
  for (size_t i = from; i < to; ++i) {
    if (!trie_->Get(ids[i], level).mIsValid && !trie_->Put(ids[i], Encode(count, time), level)) {
      return -1;
    }
    level = trie_->GetNextLevelBitmapEntryIndex(ids[i], level);
    if (level < 0) return -1;
  }
  return level;
}

// The sum needs 64 bits: 129 entries at kMaxCount already exceed the int range.
int64_t TrieMapLm::SumChildCounts(int level) {
  int64_t sum = 0;
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) sum += Decode(result.mValue).count;
  return sum;
}

// Restores the rule that an entry counts at least the sum of its continuations. It goes from the
// longest prefix to the shortest, because a raise at one level enlarges the sum seen one level up.
// If {1, 2} counts 4 but its continuations sum to 6, it becomes 6, and only then is {1} compared
// with a sum that includes that 6. The last-use time is kept.
void TrieMapLm::RaisePrefixCounts(const std::vector<int>& ids, size_t from, size_t to) {
  for (size_t end = to; end > from; --end) {
    const size_t e = end - 1;
    const int level = FindPath(ids, from, e, nullptr);
    if (level < 0) continue;
    const lexorim::TrieMapResult result = trie_->Get(ids[e], level);
    if (!result.mIsValid || result.mNextLevelBitmapEntryIndex < 0) continue;
    const Value value = Decode(result.mValue);
    const int64_t sum = SumChildCounts(result.mNextLevelBitmapEntryIndex);
    // A saturated entry may stay below its continuations' sum; Encode would clamp a higher value
    // back to kMaxCount anyway.
    if (sum > value.count && value.count < kMaxCount) {
      trie_->Put(ids[e], Encode(sum, value.time), level);
    }
  }
}

void TrieMapLm::RecomputeTotalCount() { total_count_ = SumChildCounts(kNgramTopLevel); }

int TrieMapLm::TotalCount() const { return SaturatedInt(total_count_); }

// Repeated ids must count once, or the difference taken in UpdateTotalCount would be too large.
// For {5, 5, 7} with counts 3 and 2 the sum is 5, not 8.
int64_t TrieMapLm::UnigramSum(const std::vector<int>& ids) {
  int64_t sum = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (std::find(ids.begin(), ids.begin() + i, ids[i]) != ids.begin() + i) continue;
    const lexorim::TrieMapResult result = trie_->Get(ids[i], kNgramTopLevel);
    if (result.mIsValid) sum += Decode(result.mValue).count;
  }
  return sum;
}

void TrieMapLm::UpdateTotalCount(const std::vector<int>& ids, int64_t before) {
  // A tainted map answers no lookup: the walk gives what it always gave.
  if (trie_->IsTainted()) {
    RecomputeTotalCount();
  } else {
    // The caller must take `before` ahead of its first put or removal. With a total of 100, a sum
    // of 5 before and 7 after gives 102.
    total_count_ += UnigramSum(ids) - before;
  }
}

// Changes the one entry spelled by ids[start] to the end, and returns its new count, or 0 when it
// was removed or could not be stored. ids must not be empty.
int TrieMapLm::IncrementSuffix(const std::vector<int>& ids, size_t start, int increment, int cap,
                               uint32_t time) {
  const size_t last = ids.size() - 1;
  // Only a positive increment may create the path. A zero or negative one has nothing to change
  // when the path is absent.
  const int level = increment > 0 ? EnsurePath(ids, start, last, increment, time)
                                  : FindPath(ids, start, last, nullptr);
  if (level < 0) return 0;
  const lexorim::TrieMapResult found = trie_->Get(ids[last], level);
  // Added in 64 bits so that a large increment cannot overflow before the cap and kMaxCount apply.
  int64_t count = (found.mIsValid ? Decode(found.mValue).count : 0) + int64_t{increment};
  // A cap of 0 or less means no cap.
  if (cap > 0 && count > cap) {
    // A cap never takes a count below its continuations' sum: the next
    // load would refuse the whole file for it.
    count = cap;
    if (increment >= 0 && found.mIsValid && found.mNextLevelBitmapEntryIndex >= 0) {
      // The result may therefore stay above the cap: with cap 10 and continuations summing to 11,
      // the count is 11.
      count = std::max(count, SumChildCounts(found.mNextLevelBitmapEntryIndex));
    }
  } else if (count < 1) {
    // A count that drops below 1 removes the entry together with its continuations, rather than
    // storing a zero.
    if (found.mIsValid) trie_->Remove(ids[last], level);
    return 0;
  }
  // A decrease can leave the continuations summing to more than the entry. They are then dropped
  // by removing the entry, and the put below stores it again without them. For example, count 5
  // over continuations 3 and 2, decremented by 1, ends as a bare entry of 4.
  if (increment < 0 && found.mIsValid && found.mNextLevelBitmapEntryIndex >= 0 &&
      SumChildCounts(found.mNextLevelBitmapEntryIndex) > count) {
    trie_->Remove(ids[last], level);
  }
  // Encode clamps as well; doing it here makes the returned count agree with the value put.
  count = std::min<int64_t>(count, kMaxCount);
  if (!trie_->Put(ids[last], Encode(count, time), level)) return 0;
  // Only growth can push a continuation sum past a prefix's count, so decreases skip this step.
  if (last > start && increment > 0) RaisePrefixCounts(ids, start, ids.size());
  return static_cast<int>(count);
}

int TrieMapLm::IncrementNgram(int term_id, const std::vector<int>& preceding, int increment,
                              int cap, uint32_t time) {
  std::vector<int> ids = preceding;
  ids.push_back(term_id);
  // Only the unigrams of the n-gram's own ids can change.
  const int64_t before = UnigramSum(ids);
  // Updates suffixes from the shortest up: preceding {1, 2} and term 3 change {3}, then {2, 3},
  // then {1, 2, 3}. Counting down to start > 0 and passing start - 1 keeps the unsigned index from
  // wrapping.
  for (size_t start = ids.size(); start > 0; --start) {
    IncrementSuffix(ids, start - 1, increment, cap, time);
  }
  UpdateTotalCount(ids, before);
  // Read afresh, because a longer suffix can raise this unigram again when term_id also occurs in
  // `preceding`.
  return GetCount({term_id});
}

// Overwrites the count of ids from start on, raises its prefixes, then recurses into the next
// shorter suffix. Setting {1, 2, 3} to 5 also lifts {2, 3} to 5 if it counted 3, and then looks at
// {3}.
void TrieMapLm::SetNgramFrom(const std::vector<int>& ids, size_t start, int count,
                             uint32_t time) {
  const size_t last = ids.size() - 1;
  const int level = EnsurePath(ids, start, last, count, time);
  if (level < 0 || !trie_->Put(ids[last], Encode(count, time), level)) return;
  std::vector<int> ngram(ids.begin() + start, ids.end());
  RaisePrefixCounts(ngram, 0, ngram.size());
  if (last > start) {
    // The count as stored, raised to its continuations where they sum to
    // more: every suffix counts at least that much.
    const int stored = GetCount(ngram);
    std::vector<int> suffix(ids.begin() + start + 1, ids.end());
    // Suffixes are only raised, not lowered. The first one that already counts enough ends the
    // chain, and shorter ones are not looked at.
    if (GetCount(suffix) < stored) SetNgramFrom(ids, start + 1, stored, time);
  }
}

void TrieMapLm::SetNgram(const std::vector<int>& term_ids, int count, uint32_t time) {
  // An empty list must stop here, since SetNgramFrom computes ids.size() - 1. A count of 0 is
  // accepted and stores an entry.
  if (term_ids.empty() || count < 0) return;
  const int64_t before = UnigramSum(term_ids);
  SetNgramFrom(term_ids, 0, count, time);
  UpdateTotalCount(term_ids, before);
}

// Returns 0 both for an absent n-gram and for one stored with count 0.
int TrieMapLm::GetCount(const std::vector<int>& term_ids) {
  if (term_ids.empty()) return 0;
  const int level = FindPath(term_ids, 0, term_ids.size() - 1, nullptr);
  if (level < 0) return 0;
  const lexorim::TrieMapResult result = trie_->Get(term_ids.back(), level);
  return result.mIsValid ? Decode(result.mValue).count : 0;
}

std::pair<int, int> TrieMapLm::GetUnigram(int term_id) {
  const lexorim::TrieMapResult result = trie_->Get(term_id, kNgramTopLevel);
  if (!result.mIsValid) return {0, 0};
  const Value value = Decode(result.mValue);
  return {value.count, static_cast<int>(value.time)};
}

// Scores exactly one order, without backing off; negative infinity tells LogProbability to try a
// shorter n-gram.
float TrieMapLm::NgramLogProbability(const std::vector<int>& ids, size_t start) {
  const float kNegInf = -std::numeric_limits<float>::infinity();
  const size_t last = ids.size() - 1;
  Value context;
  const int level = FindPath(ids, start, last, &context);
  if (level < 0) return kNegInf;
  const lexorim::TrieMapResult result = trie_->Get(ids[last], level);
  if (!result.mIsValid) return kNegInf;
  const int order = static_cast<int>(ids.size() - start);
  // A unigram has no context entry, so the total of all unigrams stands in for it. For {1, 2} the
  // denominator is the count of {1}.
  const int denominator = order == 1 ? TotalCount() : context.count;
  return Score(Decode(result.mValue).count, denominator, order);
}

// Tries the longest n-gram first and drops the oldest id on each miss. If {1, 2, 3} is absent but
// {2, 3} is found, the result is its score plus one backoff_penalty_, and *matched_order is 2.
// Empty input gives order 0 and negative infinity.
float TrieMapLm::LogProbability(const std::vector<int>& term_ids, int* matched_order) {
  for (size_t start = 0; start < term_ids.size(); ++start) {
    const float lp = NgramLogProbability(term_ids, start);
    if (std::isfinite(lp)) {
      *matched_order = static_cast<int>(term_ids.size() - start);
      return lp + static_cast<float>(start) * backoff_penalty_;
    }
  }
  *matched_order = 0;
  return -std::numeric_limits<float>::infinity();
}

// Collects continuations of the full context and of each shorter suffix of it. The top level
// itself is not used, so an empty context adds nothing.
void TrieMapLm::GetPredictions(const std::vector<int>& context, std::map<int, float>* predictions) {
  for (size_t start = 0; start < context.size(); ++start) {
    Value history;
    const int level = FindPath(context, start, context.size(), &history);
    if (level < 0) continue;
    // One more than the context's length, for the predicted term.
    const int order = static_cast<int>(context.size() - start) + 1;
    const float penalty = static_cast<float>(start) * backoff_penalty_;
    lexorim::TrieMapIterator it(trie_.get(), level);
    int32_t key;
    lexorim::TrieMapResult result;
    while (it.Next(&key, &result)) {
      const float score = Score(Decode(result.mValue).count, history.count, order) + penalty;
      auto inserted = predictions->emplace(key, score);
      // A term reached through several contexts keeps its best score, as does one the caller had
      // already put in the map: -2.0 stays when a shorter context yields -3.5.
      if (!inserted.second && inserted.first->second < score) inserted.first->second = score;
    }
  }
}

bool TrieMapLm::Write(FILE* file, bool compact) {
  if (!compact) {
    stored_checksum_ = trie_->GetBuffer()->ComputeCrc();
    return trie_->Save(file);
  }
  // Compacting works on a clone, so the live map and the level indexes in it stay as they are.
  std::unique_ptr<lexorim::TrieMap> copy = trie_->Clone();
  if (copy == nullptr) return false;
  // Taken from the clone, since that is the buffer being saved.
  stored_checksum_ = copy->GetBuffer()->ComputeCrc();
  return copy->Save(file);
}

int TrieMapLm::NextTermId(int term_id, uint32_t time) {
  // A tainted map yields nothing to a walk.
  if (trie_->IsTainted()) return -1;
  // The index receives the map's revision, a walk that lists the top-level ids, and a test that
  // passes ids last used at `time` or later.
  const int next = unigram_index_.Next(
      trie_->GetRevision(), term_id,
      [&](std::vector<int>* ids) {
        lexorim::TrieMapIterator it(trie_.get(), kNgramTopLevel);
        int32_t key;
        lexorim::TrieMapResult result;
        while (it.Next(&key, &result)) ids->push_back(key);
      },
      [&](int id) {
        const lexorim::TrieMapResult result = trie_->Get(id, kNgramTopLevel);
        return result.mIsValid && Decode(result.mValue).time >= time;
      });
  // The callbacks read the map and can uncover damage while they run, so the answer is checked
  // again.
  return trie_->IsTainted() ? -1 : next;
}

bool TrieMapLm::HasEntries(int level) {
  if (level < 0) return false;
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  return it.Next(&key, &result);
}

bool TrieMapLm::WithinWalkBudget(int* visited) {
  // The counter is shared through the whole recursion: entry 1000000 still passes, and the next
  // one marks the model corrupt.
  if (++*visited <= kMaxEntries) return true;
  corrupt_ = true;
  return false;
}

// Depth 1 is the top level. Entries down to depth kMaxRemovalDepth are counted, and running out of
// budget returns the partial count.
int TrieMapLm::CountEntries(int level, int depth, int* visited) {
  int count = 0;
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) {
    if (!WithinWalkBudget(visited)) return count;
    ++count;
    if (result.mNextLevelBitmapEntryIndex >= 0 && depth < kMaxRemovalDepth) {
      count += CountEntries(result.mNextLevelBitmapEntryIndex, depth + 1, visited);
    }
  }
  return count;
}

int TrieMapLm::NumNgrams() {
  int visited = 0;
  return CountEntries(kNgramTopLevel, 1, &visited);
}

// Walks depth first, with *path holding the ids from the top level to the current entry. Each
// record goes in ahead of its continuations.
void TrieMapLm::CollectNgrams(int level, uint32_t time, int depth, std::vector<int>* path,
                              std::vector<NgramRecord>* records, int* visited) {
  if (depth > kMaxRemovalDepth) return;
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) {
    if (!WithinWalkBudget(visited)) return;
    const Value value = Decode(result.mValue);
    // Skipping an entry also skips everything below it, whatever the times there.
    if (value.time < time) continue;
    path->push_back(key);
    NgramRecord record;
    record.term_ids = *path;
    record.count = value.count;
    record.time = static_cast<int32_t>(value.time);
    records->push_back(std::move(record));
    if (result.mNextLevelBitmapEntryIndex >= 0) {
      CollectNgrams(result.mNextLevelBitmapEntryIndex, time, depth + 1, path, records, visited);
    }
    // Restores the path for the next sibling; each push in this loop is matched here, even when
    // the recursion stopped early.
    path->pop_back();
  }
}

// Yields the n-grams that begin with term_id, not those that merely contain it. A unigram older
// than `time` yields nothing at all.
void TrieMapLm::GetNgramsOfTerm(int term_id, uint32_t time, std::vector<NgramRecord>* records) {
  const lexorim::TrieMapResult result = trie_->Get(term_id, kNgramTopLevel);
  if (!result.mIsValid) return;
  const Value value = Decode(result.mValue);
  if (value.time < time) return;
  NgramRecord record;
  record.term_ids = {term_id};
  record.count = value.count;
  record.time = static_cast<int32_t>(value.time);
  records->push_back(record);
  if (result.mNextLevelBitmapEntryIndex >= 0) {
    std::vector<int> path = {term_id};
    int visited = 0;
    // Starts at depth 2 because the path already holds one id.
    CollectNgrams(result.mNextLevelBitmapEntryIndex, time, 2, &path, records, &visited);
  }
}

void TrieMapLm::GetAllNgrams(std::vector<NgramRecord>* records) {
  std::vector<int> path;
  int visited = 0;
  // Time 0 lets every entry through, as no unsigned time is smaller.
  CollectNgrams(kNgramTopLevel, 0, 1, &path, records, &visited);
}

std::vector<std::pair<int, int>> TrieMapLm::GetUnigramCounts() {
  std::vector<std::pair<int, int>> counts;
  lexorim::TrieMapIterator it(trie_.get(), kNgramTopLevel);
  int32_t key;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) counts.emplace_back(key, Decode(result.mValue).count);
  return counts;
}

// Works in two passes per level: the keys are gathered first and removed only once the iterator is
// gone, so the table does not change under it. When the budget runs out, this level loses nothing,
// but removals already made in other levels stand.
template <typename Doomed>
bool TrieMapLm::PruneLevel(int level, int depth, const Doomed& doomed, int* visited,
                           std::vector<int>* removed) {
  std::vector<int> doomed_keys;
  std::vector<int> below;
  {
    lexorim::TrieMapIterator it(trie_.get(), level);
    int32_t key;
    lexorim::TrieMapResult result;
    while (it.Next(&key, &result)) {
      if (!WithinWalkBudget(visited)) {
        RecordLmStatus(kStatusTrieMapRemovalTooManyEntries);
        return false;
      }
      if (doomed(Decode(result.mValue))) {
        doomed_keys.push_back(key);
      } else if (result.mNextLevelBitmapEntryIndex >= 0) {
        below.push_back(result.mNextLevelBitmapEntryIndex);
      }
    }
  }
  for (int key : doomed_keys) trie_->Remove(key, level);
  // Only the outermost call passes a list, so the caller learns which unigrams went, not which
  // longer n-grams.
  if (removed != nullptr) *removed = std::move(doomed_keys);
  if (depth < kMaxRemovalDepth) {
    for (int next : below) {
      if (!PruneLevel(next, depth + 1, doomed, visited, nullptr)) return false;
    }
  }
  return true;
}

// Entries used exactly at `time` stay. Returns the term ids that lost their unigram.
std::vector<int> TrieMapLm::PruneOlderThan(uint32_t time) {
  std::vector<int> removed;
  int visited = 0;
  PruneLevel(kNgramTopLevel, 1, [time](const Value& value) { return value.time < time; },
             &visited, &removed);
  // The pruning may have touched any unigram, so the difference method used by updates does not
  // apply.
  RecomputeTotalCount();
  return removed;
}

// A min_count of 3 removes counts 1 and 2 and keeps 3. Since a prefix counts at least as much as
// each continuation, the subtree removed with it would have fallen below the limit too.
std::vector<int> TrieMapLm::PruneBelowCount(int min_count) {
  std::vector<int> removed;
  int visited = 0;
  PruneLevel(kNgramTopLevel, 1, [min_count](const Value& value) { return value.count < min_count; },
             &visited, &removed);
  RecomputeTotalCount();
  return removed;
}

// Removes the ids at each position of an n-gram, not just the first. Removing 2 takes {2} and {2,
// 5} away at the top level, and {1, 2} in the level below 1.
bool TrieMapLm::RemoveTermsInLevel(int level, int depth, const std::unordered_set<int>& ids,
                                   int* visited) {
  std::vector<int> removed;
  std::vector<int> below;
  {
    lexorim::TrieMapIterator it(trie_.get(), level);
    int32_t key;
    lexorim::TrieMapResult result;
    while (it.Next(&key, &result)) {
      if (++*visited > kMaxEntries) {
        RecordLmStatus(kStatusTrieMapRemovalTooManyEntries);
        corrupt_ = true;
        return false;
      }
      if (ids.count(key) != 0) {
        removed.push_back(key);
      } else if (result.mNextLevelBitmapEntryIndex >= 0) {
        below.push_back(result.mNextLevelBitmapEntryIndex);
      }
    }
  }
  for (int key : removed) trie_->Remove(key, level);
  for (int next : below) {
    // Unlike pruning, stopping at the depth limit counts as failure here, because a deeper level
    // could still hold a removed id.
    if (depth + 1 > kMaxRemovalDepth) {
      RecordLmStatus(kStatusTrieMapRemovalTooDeep);
      corrupt_ = true;
      return false;
    }
    if (!RemoveTermsInLevel(next, depth + 1, ids, visited)) return false;
  }
  return true;
}

void TrieMapLm::RemoveTerms(const std::vector<int>& term_ids) {
  if (!term_ids.empty()) {
    // A set, as membership is tested once for each entry visited.
    const std::unordered_set<int> ids(term_ids.begin(), term_ids.end());
    int visited = 0;
    RemoveTermsInLevel(kNgramTopLevel, 1, ids, &visited);
  }
  // Runs even when the walk broke off, because the removals made before that still changed the
  // total.
  RecomputeTotalCount();
}

void TrieMapLm::SetMinUnigramDenominator(int min_denominator) {
  // A failed CHECK ends the process, so callers must pass at least 1.
  CHECK(min_denominator > 0) << "min_denominator > 0";
  min_unigram_denominator_ = min_denominator;
}

void TrieMapLm::SetMinNgramDenominator(int min_denominator) {
  CHECK(min_denominator > 0) << "min_denominator > 0";
  min_ngram_denominator_ = min_denominator;
}

// Checks a level and, recursively, those below it. `entries` runs across the whole walk, while
// in_level restarts for each level.
bool TrieMapLm::ValidateLevel(int level, int depth, int parent_count, int max_term_id,
                              int* entries) {
  lexorim::TrieMapIterator it(trie_.get(), level);
  int32_t key;
  lexorim::TrieMapResult result;
  int in_level = 0;
  while (it.Next(&key, &result)) {
    if (++*entries > kMaxEntries) {
      LOG(ERROR) << "Exceeded max entries: " << kMaxEntries;
      RecordLmStatus(kStatusTrieMapValidationTooManyEntries);
      return false;
    }
    if (++in_level > max_term_id) return false;
    if (key < 0 || key > max_term_id) {
      LOG(ERROR) << "Invalid termid " << key;
      RecordLmStatus(kStatusTrieMapInvalidTermId);
      return false;
    }
    const Value value = Decode(result.mValue);
    // A parent_count of 0, as passed for the top level, turns the upper limit off. Each entry is
    // compared with its parent singly: under a parent of 5, a 6 is refused, while 4 and 4 both
    // pass.
    if (value.count < 0 || (parent_count > 0 && value.count > parent_count)) {
      LOG(ERROR) << "Invalid count " << value.count;
      RecordLmStatus(kStatusTrieMapInvalidCount);
      return false;
    }
    // Every entry holding a large value reports a next level, often an
    // empty one: only levels with entries count as depth.
    if (HasEntries(result.mNextLevelBitmapEntryIndex)) {
      // N-grams of up to kMaxValidationDepth ids pass; an entry at that depth with continuations
      // fails.
      if (depth >= kMaxValidationDepth) {
        LOG(ERROR) << "Exceeded max depth.";
        RecordLmStatus(kStatusTrieMapValidationTooDeep);
        return false;
      }
      if (!ValidateLevel(result.mNextLevelBitmapEntryIndex, depth + 1, value.count, max_term_id,
                         entries)) {
        return false;
      }
    }
  }
  // Damage can make the iterator end early, which looks like a completed level, so the taint is
  // checked before reporting success.
  return !trie_->IsTainted();
}

bool TrieMapLm::Validate(int max_term_id, int max_words) {
  // Bounds iteration before the first walk: max_words 10000 gives a limit of 12000, and a negative
  // value gives 2000.
  trie_->SetIterationLimit(std::max(max_words, 0) + kNgramIdSlack);
  int entries = 0;
  const bool ok = ValidateLevel(kNgramTopLevel, 1, 0, max_term_id, &entries) && !trie_->IsTainted();
  // The mark stays: a later successful validation does not clear it.
  if (!ok) corrupt_ = true;
  return ok;
}

// Read leaves the total at 0, so it must be built here before unigrams are scored or updates add
// their differences to it.
bool TrieMapLm::InitializeAfterRead(int max_term_id, int max_words) {
  if (!Validate(max_term_id, max_words)) return false;
  RecomputeTotalCount();
  return true;
}

bool TrieMapLm::IsCorrupt() const { return corrupt_ || trie_->IsTainted(); }

// Covers the live buffer as it is now, whereas StoredChecksum keeps the value from the last Write.
uint32_t TrieMapLm::ComputeChecksum() const { return trie_->GetBuffer()->ComputeCrc(); }

int TrieMapLm::StorageSize() const {
  return trie_->GetBuffer()->getBaseSize() + trie_->GetBuffer()->getExtensionAreaSize();
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
