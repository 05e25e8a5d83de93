/*
 * Keeps n-gram counts and last-use days in a mutable trie, where the path from the root to a node
 * spells an n-gram, and computes backed-off log probabilities from them. Public calls turn ids
 * into 16-bit values and times into whole days before they touch the trie. Updates raise a context
 * to at least the sum of its continuations. The sum of the unigram counts is cached: single
 * updates adjust it, while pruning, removal and loading compute it again. After Read,
 * InitializeAfterRead has to accept the data before the counts are used.
 */
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

// The largest id accepted, equal to the lexicon's kMaxTermId; 65535 would fit 16 bits but is
// refused.
constexpr int kMaxLmTermId = 0xFFFE;
constexpr uint32_t kSecondsPerDay = 86400;
// The budget of one whole removal or validation, shared by all levels of its recursion, so that a
// damaged trie cannot keep the walk going without end.
constexpr int kMaxVisitedNodes = 1000000;
// Removal does not descend below nodes of this order; validation refuses
// nodes with children above kMaxValidOrder.
constexpr int kMaxRemovalOrder = 11;
constexpr int kMaxValidOrder = 9;
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Clamps a 64-bit sum to int32 instead of letting it wrap: 3000000000 becomes 2147483647.
int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(value, std::numeric_limits<int32_t>::min()),
      std::numeric_limits<int32_t>::max()));
}

// Rounds down to whole days: 86399 gives 0 and 86400 gives 1. The largest uint32 time gives 49710,
// so the cast to 16 bits loses nothing.
uint16_t DayOf(uint32_t time) { return static_cast<uint16_t>(time / kSecondsPerDay); }

// Gives the first second of the day, so a time does not survive the round trip: 100000 is stored
// as day 1 and comes back as 86400.
int32_t TimeOfDay(uint16_t day) {
  // After 2038 the product passes int32: it wraps as a uint32 time does.
  return static_cast<int32_t>(static_cast<uint32_t>(day) * kSecondsPerDay);
}

}  // namespace

MutableLm::MutableLm() : MutableLm(std::make_unique<MutableNgramTrie>()) {}

MutableLm::MutableLm(std::unique_ptr<MutableNgramTrie> trie)
    : trie_(std::move(trie)) {
  // A null trie ends the process here, so the other methods use trie_ without checking it.
  CHECK(trie_ != nullptr);
  RecomputeTotalCount();
}

// The natural log of count over denominator, where the denominator is raised to a floor so that
// small samples do not score too high. A count of 2 out of 5 with a floor of 10 gives ln(0.2),
// about -1.61, instead of ln(0.4). A count of 0 gives negative infinity, which LogProbability
// takes as no match.
float MutableLm::ComputeLogProbability(int count, int denominator, int order,
                                       int min_unigram_denominator,
                                       int min_ngram_denominator) {
  const int floor = order == 1 ? min_unigram_denominator : min_ngram_denominator;
  const float quotient =
      static_cast<float>(count) / static_cast<float>(std::max(denominator, floor));
  return static_cast<float>(std::log(static_cast<double>(quotient)));
}

std::unique_ptr<MutableLm> MutableLm::Read(const uint8_t* buffer, size_t size,
                                           size_t* position) {
  std::unique_ptr<MutableNgramTrie> trie =
      MutableNgramTrie::ReadBlock(buffer, size, position);
  // Success here means only that the block could be read; term ids, counts and depth are checked
  // later by InitializeAfterRead.
  if (trie == nullptr) return nullptr;
  return std::make_unique<MutableLm>(std::move(trie));
}

std::unique_ptr<MutableLm> MutableLm::FromLm(MutableLmInterface* source) {
  std::vector<NgramRecord> records;
  source->GetAllNgrams(&records);
  std::vector<NgramTrieRecord> converted;
  converted.reserve(records.size());
  for (const NgramRecord& record : records) {
    NgramTrieRecord out;
    out.count = record.count;
    // The cast undoes the wrap of TimeOfDay: a day after 2038 arrives as a negative int and
    // becomes the original uint32 time again.
    out.day = DayOf(static_cast<uint32_t>(record.time));
    // One id out of range drops the whole n-gram, as a shortened one would be a different n-gram.
    // The other records are still converted.
    bool fits = true;
    for (int id : record.term_ids) {
      if (id < 0 || id > kMaxLmTermId) {
        fits = false;
        break;
      }
      out.term_ids.push_back(static_cast<uint16_t>(id));
    }
    if (!fits) {
      LOG(ERROR) << "termid too large.";
      RecordLmStatus(kStatusConversionSkippedNgram);
      continue;
    }
    converted.push_back(std::move(out));
  }
  std::unique_ptr<MutableNgramTrie> trie = MutableNgramTrie::FromRecords(converted);
  if (trie == nullptr) return nullptr;
  return std::make_unique<MutableLm>(std::move(trie));
}

// On false, *ids holds only the ids before the bad one and must not be used. An empty list
// succeeds, so callers that need at least one id check for that themselves.
bool MutableLm::ToIds(const std::vector<int>& term_ids, Ids* ids) {
  ids->clear();
  ids->reserve(term_ids.size());
  for (int id : term_ids) {
    if (id < 0 || id > kMaxLmTermId) return false;
    ids->push_back(static_cast<uint16_t>(id));
  }
  return true;
}

// Follows ids[begin] up to but not including ids[end] from the root. An empty range gives the root
// itself, and a missing step gives an invalid node.
NgramNode MutableLm::Walk(const Ids& ids, size_t begin, size_t end) const {
  NgramNode node = trie_->Root();
  for (size_t i = begin; i < end && node.IsValid(); ++i) {
    node = trie_->GetChild(node, ids[i]);
  }
  return node;
}

// Adds up the direct children only, not deeper descendants. The 64-bit sum cannot overflow from
// many large int32 counts.
int64_t MutableLm::SumOfChildren(const NgramNode& node) {
  int64_t sum = 0;
  for (NgramIterator it(trie_.get(), node); !it.Done(); it.Next()) {
    sum += trie_->GetValue(it.Value()).count;
  }
  return sum;
}

// The combined count of the distinct unigrams among the ids. Callers take it before and after an
// update and add the difference to the total, which avoids a walk over all unigrams.
int64_t MutableLm::UnigramSum(const Ids& ids) const {
  int64_t sum = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Skips an id that occurred earlier in the list. For {5, 7, 5}, raising unigram 5 by one would
    // otherwise raise the total by two.
    if (std::find(ids.begin(), ids.begin() + i, ids[i]) != ids.begin() + i) {
      continue;
    }
    sum += trie_->GetValue(trie_->GetChild(trie_->Root(), ids[i])).count;
  }
  return sum;
}

void MutableLm::RecomputeTotalCount() {
  total_count_ = SumOfChildren(trie_->Root());
}

// The cached total stays in 64 bits and is clamped only for the caller, so later decrements start
// from the exact sum.
int MutableLm::TotalCount() const { return Saturate(total_count_); }

int MutableLm::IncrementNgram(int term_id, const std::vector<int>& preceding,
                              int increment, int cap, uint32_t time) {
  std::vector<int> all = preceding;
  all.push_back(term_id);
  Ids ids;
  // An id out of range refuses the whole update before anything is changed.
  if (!ToIds(all, &ids)) return 0;
  const uint16_t day = DayOf(time);
  // Only the unigrams of the n-gram's own ids can change.
  const int64_t before = UnigramSum(ids);
  // Runs from the shortest suffix to the whole n-gram: for preceding {1, 2} and term 3 it updates
  // {3}, {2, 3} and {1, 2, 3}. Testing before the decrement lets the unsigned index stop after 0.
  for (size_t start = ids.size(); start-- > 0;) {
    IncrementSuffix(ids, start, increment, cap, day);
  }
  total_count_ += UnigramSum(ids) - before;
  // Read again at the end, because a later step can also change this unigram when its id occurs in
  // the context too.
  return trie_->GetValue(trie_->GetChild(trie_->Root(), ids.back())).count;
}

// Updates the one n-gram ids[start..last] and returns its new count, or 0 when it was removed or
// never existed.
int MutableLm::IncrementSuffix(const Ids& ids, size_t start, int increment,
                               int cap, uint16_t day) {
  const size_t last = ids.size() - 1;
  NgramNode parent = trie_->Root();
  for (size_t k = start; k < last; ++k) {
    NgramNode child = trie_->GetChild(parent, ids[k]);
    if (!child.IsValid()) {
      // Under a missing context there is nothing to lower or cap, so only a positive increment
      // creates the path, giving each new context the increment as its count.
      if (increment < 1) return 0;
      trie_->SetChild(parent, ids[k], NgramValue{increment, day});
      child = trie_->GetChild(parent, ids[k]);
    }
    parent = child;
  }
  const NgramNode node = trie_->GetChild(parent, ids[last]);
  // Added in 64 bits, since a count near the int32 limit plus the increment would overflow.
  const int64_t sum = int64_t{trie_->GetValue(node).count} + increment;
  int32_t count;
  // With a count of 9, an increment of 3 and a cap of 10, the sum 12 is stored as 10. A cap below
  // 1 means no cap.
  if (cap >= 1 && sum > cap) {
    count = cap;
  } else if (sum < 1) {
    if (node.IsValid()) trie_->DeleteChild(parent, ids[last]);
    return 0;
  } else {
    count = Saturate(sum);
  }
  // The count is below the sum only when the cap or the int32 limit cut it. If the continuations
  // add up to 15 and the cap is 10, the n-gram stays at 15.
  if (increment >= 0 && count < sum && trie_->HasChildren(node)) {
    // A cap below the continuations' sum would break the invariant that
    // the next read validates (the n-gram counts at least that sum), and
    // the whole file would be refused. A zero increment only applies the
    // cap, so it is held to the same floor.
    count = std::max(count, Saturate(SumOfChildren(node)));
  }
  // For example, a count of 10 lowered by 3 gives 7, which no longer covers continuations adding
  // up to 8.
  if (increment < 0 && trie_->HasChildren(node) && count < SumOfChildren(node)) {
    // Its continuations can no longer be covered: they go.
    trie_->DeleteChild(parent, ids[last]);
  }
  // Puts the n-gram back without continuations if it was just deleted; otherwise it updates or
  // creates the node.
  trie_->SetChild(parent, ids[last], NgramValue{count, day});
  // Only growth can push an n-gram past its context, and a unigram has no context to raise.
  if (start < last && increment > 0) FixAncestors(ids, start, last);
  return count;
}

// Raises each prefix of ids[start..end) that counts less than its continuations together. It works
// from the longest prefix to the shortest, because raising {1, 2} can in turn make {1} too small;
// the other direction would miss that.
void MutableLm::FixAncestors(const Ids& ids, size_t start, size_t end) {
  for (size_t k = end; k > start; --k) {
    const NgramNode parent = Walk(ids, start, k - 1);
    const NgramNode node = trie_->GetChild(parent, ids[k - 1]);
    if (!node.IsValid() || !trie_->HasChildren(node)) continue;
    NgramValue value = trie_->GetValue(node);
    const int64_t sum = SumOfChildren(node);
    if (value.count < sum) {
      // Only the count changes; the prefix keeps its own last-use day.
      value.count = Saturate(sum);
      trie_->SetChild(parent, ids[k - 1], value);
    }
  }
}

void MutableLm::SetNgram(const std::vector<int>& term_ids, int count,
                         uint32_t time) {
  Ids ids;
  // An empty n-gram, a negative count or an id out of range is ignored without a report; a count
  // of 0 is let through.
  if (term_ids.empty() || count < 0 || !ToIds(term_ids, &ids)) return;
  const int64_t before = UnigramSum(ids);
  SetNgramIds(ids, count, DayOf(time));
  total_count_ += UnigramSum(ids) - before;
}

// Writes the n-gram, then restores the order of counts around it: first against its continuations,
// then for its prefixes, and last for its suffixes by recursion.
void MutableLm::SetNgramIds(const Ids& ids, int count, uint16_t day) {
  const size_t n = ids.size();
  NgramNode parent = trie_->Root();
  for (size_t k = 0; k + 1 < n; ++k) {
    NgramNode child = trie_->GetChild(parent, ids[k]);
    if (!child.IsValid()) {
      // A missing prefix starts with the n-gram's own count and day. An existing one is left alone
      // here and raised by FixAncestors if needed.
      trie_->SetChild(parent, ids[k], NgramValue{count, day});
      child = trie_->GetChild(parent, ids[k]);
    }
    parent = child;
  }
  trie_->SetChild(parent, ids[n - 1], NgramValue{count, day});
  // A count below its continuations would break the invariant that the
  // next read validates; the n-gram counts at least their sum.
  int32_t effective = count;
  const NgramNode node = trie_->GetChild(parent, ids[n - 1]);
  if (trie_->HasChildren(node)) {
    const int64_t sum = SumOfChildren(node);
    if (sum > count) {
      effective = Saturate(sum);
      trie_->SetChild(parent, ids[n - 1], NgramValue{effective, day});
    }
  }
  FixAncestors(ids, 0, n - 1);
  if (n >= 2) {
    const Ids suffix(ids.begin() + 1, ids.end());
    // Uses the raised count, not the requested one. If {1, 2, 3} ends up at 5 and {2, 3} has 2,
    // then {2, 3} is set to 5 and {3} is looked at next; the recursion stops at the first suffix
    // that already counts enough, and that one keeps its day.
    if (trie_->GetValue(Walk(suffix, 0, suffix.size())).count < effective) {
      SetNgramIds(suffix, effective, day);
    }
  }
}

int MutableLm::GetCount(const std::vector<int>& term_ids) {
  Ids ids;
  // An empty list is refused because the walk would end at the root, which is not an n-gram.
  if (term_ids.empty() || !ToIds(term_ids, &ids)) return 0;
  return trie_->GetValue(Walk(ids, 0, ids.size())).count;
}

std::pair<int, int> MutableLm::GetUnigram(int term_id) {
  if (term_id < 0 || term_id > kMaxLmTermId) return {0, 0};
  const NgramNode node =
      trie_->GetChild(trie_->Root(), static_cast<uint16_t>(term_id));
  if (!node.IsValid()) return {0, 0};
  const NgramValue value = trie_->GetValue(node);
  return {value.count, TimeOfDay(value.day)};
}

// Scores ids[start..] without backing off; `start` must be below the number of ids. A missing
// context or last id gives negative infinity.
float MutableLm::LogProbabilityOfSuffix(const Ids& ids, size_t start) const {
  const size_t n = ids.size();
  const int order = static_cast<int>(n - start);
  const NgramNode context = Walk(ids, start, n - 1);
  if (!context.IsValid()) return kNegativeInfinity;
  const NgramNode node = trie_->GetChild(context, ids[n - 1]);
  if (!node.IsValid()) return kNegativeInfinity;
  // A unigram's context is the root, so the total of all unigrams stands in for the context's
  // count.
  const int denominator =
      order == 1 ? TotalCount() : trie_->GetValue(context).count;
  return Score(trie_->GetValue(node).count, denominator, order);
}

float MutableLm::LogProbability(const std::vector<int>& term_ids,
                                int* matched_order) {
  Ids ids;
  if (!ToIds(term_ids, &ids)) return kNegativeInfinity;
  const size_t n = ids.size();
  // Tries the longest n-gram first. For {1, 2, 3} the trigram is scored as it is, {2, 3} with one
  // backoff penalty added and {3} with two; the first finite score wins.
  for (size_t start = 0; start < n; ++start) {
    const float lp = LogProbabilityOfSuffix(ids, start);
    // Passes over a stored n-gram with a count of 0 as well, since its log is not finite.
    if (std::isfinite(lp)) {
      *matched_order = static_cast<int>(n - start);
      return lp + static_cast<float>(start) * backoff_penalty_;
    }
  }
  *matched_order = 0;
  return kNegativeInfinity;
}

void MutableLm::GetPredictions(const std::vector<int>& context,
                               std::map<int, float>* predictions) {
  Ids ids;
  if (!ToIds(context, &ids)) return;
  const size_t n = ids.size();
  // Does not stop at the first match as LogProbability does: each suffix of the context adds its
  // continuations. For {1, 2}, the ids after {1, 2} are scored first, then those after {2} with
  // one penalty. An empty context adds nothing.
  for (size_t start = 0; start < n; ++start) {
    const NgramNode node = Walk(ids, start, n);
    if (!node.IsValid()) continue;
    const int context_count = trie_->GetValue(node).count;
    // The order of the predicted n-gram, one more than the context's length and so at least 2; the
    // n-gram floor applies, not the unigram one.
    const int order = static_cast<int>(n - start + 1);
    for (NgramIterator it(trie_.get(), node); !it.Done(); it.Next()) {
      const NgramNode child = it.Value();
      const float score =
          Score(trie_->GetValue(child).count, context_count, order) +
          static_cast<float>(start) * backoff_penalty_;
      // emplace leaves an existing entry untouched, so the larger score is chosen in the next
      // step.
      auto [entry, added] = predictions->emplace(child.term_id, score);
      if (!added && score > entry->second) entry->second = score;
    }
  }
}

bool MutableLm::Write(FILE* file, bool compact) {
  if (!compact) return trie_->WriteBlock(file);
  // The compacted trie is a separate object used only for this write; this LM goes on with its
  // own.
  std::unique_ptr<MutableNgramTrie> compacted = trie_->Compact();
  if (compacted == nullptr) {
    LOG(ERROR) << "Cannot compact lm";
    return false;
  }
  return compacted->WriteBlock(file);
}

int MutableLm::NextTermId(int term_id, uint32_t time) {
  if (term_id > kMaxLmTermId) return -1;
  const uint16_t day = DayOf(time);
  const NgramNode root = trie_->Root();
  return unigram_index_.Next(
      trie_->revision(), term_id,
      [&](std::vector<int>* ids) {
        for (NgramIterator it(trie_.get(), root); !it.Done(); it.Next()) {
          ids->push_back(it.Value().term_id);
        }
      },
      [&](int id) {
        // The day is looked up in the trie for each candidate, as the list filled above holds ids
        // only. Whole days are compared, so for a time of 100000 a unigram last used at 90000
        // still passes.
        return trie_->GetValue(trie_->GetChild(root, static_cast<uint16_t>(id))).day >= day;
      });
}

int MutableLm::NumNgrams() {
  int64_t count = 0;
  // Every node except the root is one n-gram. A list of pending nodes replaces recursion, so a
  // deep trie does not use up the call stack.
  std::vector<NgramNode> pending = {trie_->Root()};
  while (!pending.empty()) {
    const NgramNode node = pending.back();
    pending.pop_back();
    for (NgramIterator it(trie_.get(), node); !it.Done(); it.Next()) {
      ++count;
      pending.push_back(it.Value());
    }
  }
  return Saturate(count);
}

// Appends the n-grams below a node, each before its own continuations. `path` holds the ids
// leading to the node and is back to that state on return.
void MutableLm::CollectNgrams(const NgramNode& node, uint16_t min_day, Ids* path,
                              std::vector<NgramRecord>* records) {
  for (NgramIterator it(trie_.get(), node); !it.Done(); it.Next()) {
    const NgramNode child = it.Value();
    const NgramValue value = trie_->GetValue(child);
    // Skips the whole subtree: a continuation is not reported when its prefix is too old, even if
    // it was used later itself.
    if (value.day < min_day) continue;
    path->push_back(child.term_id);
    NgramRecord record;
    record.term_ids.assign(path->begin(), path->end());
    record.count = value.count;
    record.time = TimeOfDay(value.day);
    records->push_back(std::move(record));
    CollectNgrams(child, min_day, path, records);
    path->pop_back();
  }
}

// Collects the n-grams that begin with the term, not those in which it comes later.
void MutableLm::GetNgramsOfTerm(int term_id, uint32_t time,
                                std::vector<NgramRecord>* records) {
  if (term_id < 0 || term_id > kMaxLmTermId) return;
  const uint16_t day = DayOf(time);
  const uint16_t id = static_cast<uint16_t>(term_id);
  const NgramNode node = trie_->GetChild(trie_->Root(), id);
  if (!node.IsValid()) return;
  const NgramValue value = trie_->GetValue(node);
  if (value.day < day) return;
  // CollectNgrams reports only what lies below a node, so the unigram gets its record here.
  NgramRecord record;
  record.term_ids = {term_id};
  record.count = value.count;
  record.time = TimeOfDay(value.day);
  records->push_back(std::move(record));
  Ids path = {id};
  CollectNgrams(node, day, &path, records);
}

void MutableLm::GetAllNgrams(std::vector<NgramRecord>* records) {
  Ids path;
  // No day is below 0, so nothing is filtered out.
  CollectNgrams(trie_->Root(), 0, &path, records);
}

std::vector<std::pair<int, int>> MutableLm::GetUnigramCounts() {
  std::vector<std::pair<int, int>> counts;
  for (NgramIterator it(trie_.get(), trie_->Root()); !it.Done(); it.Next()) {
    const NgramNode child = it.Value();
    counts.emplace_back(child.term_id, trie_->GetValue(child).count);
  }
  return counts;
}

// Removes the doomed descendants of a node and returns the ids of its own removed children; what
// the deeper calls return is dropped. Called on the root, it thus returns just the removed
// unigrams. A doomed child is not descended into, because deleting it takes its continuations
// along.
template <typename Doomed>
std::vector<int> MutableLm::PruneBelow(const NgramNode& node,
                                       const Doomed& doomed) {
  std::vector<int> removed;
  for (NgramIterator it(trie_.get(), node); !it.Done(); it.Next()) {
    const NgramNode child = it.Value();
    if (doomed(trie_->GetValue(child))) {
      removed.push_back(child.term_id);
    } else {
      PruneBelow(child, doomed);
    }
  }
  // Deleted after the walk: a walk must not see its level change.
  for (int id : removed) trie_->DeleteChild(node, static_cast<uint16_t>(id));
  return removed;
}

std::vector<int> MutableLm::PruneOlderThan(uint32_t time) {
  const uint16_t day = DayOf(time);
  std::vector<int> removed = PruneBelow(
      trie_->Root(), [day](const NgramValue& value) { return value.day < day; });
  RecomputeTotalCount();
  return removed;
}

std::vector<int> MutableLm::PruneBelowCount(int min_count) {
  std::vector<int> removed =
      PruneBelow(trie_->Root(), [min_count](const NgramValue& value) {
        // A count equal to the minimum stays: with min_count 3, n-grams counted once or twice are
        // removed.
        return value.count < min_count;
      });
  RecomputeTotalCount();
  return removed;
}

// Records why a walk gave up and marks the LM corrupt. The walks return false right after it, and
// their callers pass that on without calling it again, so one failure records one status.
void MutableLm::Fail(int status) {
  RecordLmStatus(static_cast<LmStatus>(status));
  corrupt_ = true;
}

// Removes every n-gram below `node` that contains one of the ids; `order` is the node's own order,
// 0 for the root. A matching child goes with its subtree, so only the others are searched. On
// failure this level deletes nothing, while subtrees already finished keep their removals.
bool MutableLm::RemoveTermsBelow(const NgramNode& node, int order,
                                 const std::unordered_set<int>& ids,
                                 int* visited) {
  std::vector<uint16_t> doomed;
  for (NgramIterator it(trie_.get(), node); !it.Done(); it.Next()) {
    if (++*visited > kMaxVisitedNodes) {
      Fail(kStatusRemovalTooManyNodes);
      return false;
    }
    const NgramNode child = it.Value();
    if (ids.count(child.term_id) != 0) {
      doomed.push_back(child.term_id);
    } else if (trie_->HasChildren(child)) {
      // The child is of order `order` + 1.
      if (order + 1 >= kMaxRemovalOrder) {
        Fail(kStatusRemovalTooDeep);
        return false;
      }
      if (!RemoveTermsBelow(child, order + 1, ids, visited)) return false;
    }
  }
  // As in PruneBelow, deletion waits until the walk over this level is over.
  for (uint16_t id : doomed) trie_->DeleteChild(node, id);
  return true;
}

void MutableLm::RemoveTerms(const std::vector<int>& term_ids) {
  // The set makes repeated ids harmless and keeps the test for each node cheap.
  const std::unordered_set<int> ids(term_ids.begin(), term_ids.end());
  int visited = 0;
  RemoveTermsBelow(trie_->Root(), 0, ids, &visited);
  // Runs after a failed walk too, since part of the trie may have changed; the failure itself
  // shows through IsCorrupt.
  RecomputeTotalCount();
}

void MutableLm::SetMinUnigramDenominator(int min_denominator) {
  // The floor keeps the divisor in ComputeLogProbability above zero when the total is 0; any other
  // value ends the process.
  CHECK(min_denominator > 0) << "min_denominator > 0";
  min_unigram_denominator_ = min_denominator;
}

void MutableLm::SetMinNgramDenominator(int min_denominator) {
  CHECK(min_denominator > 0) << "min_denominator > 0";
  min_ngram_denominator_ = min_denominator;
}

// Checks the children of `node` and, depth first, all that lies below them, and stops at the first
// fault. `order` is the node's own order and `parent_count` its count.
bool MutableLm::ValidateBelow(const NgramNode& node, int order,
                              int64_t parent_count, int max_term_id,
                              int* visited) {
  int children = 0;
  for (NgramIterator it(trie_.get(), node); !it.Done(); it.Next()) {
    const NgramNode child = it.Value();
    if (++*visited > kMaxVisitedNodes) {
      LOG(ERROR) << "Exceeded max entries: " << kMaxVisitedNodes;
      Fail(kStatusValidationTooManyNodes);
      return false;
    }
    if (child.term_id > max_term_id) {
      LOG(ERROR) << "Invalid termid " << child.term_id;
      Fail(kStatusValidationInvalidTermId);
      return false;
    }
    const int32_t count = trie_->GetValue(child).count;
    // Each child is compared by itself: under a count of 5, a child with 6 fails. The root has no
    // count, so unigrams are only checked for being negative.
    if (count < 0 || (order > 0 && count > parent_count)) {
      LOG(ERROR) << "Invalid count " << count;
      Fail(kStatusValidationInvalidCount);
      return false;
    }
    const bool has_children = trie_->HasChildren(child);
    // A node of order 9 may still have children, one of order 10 may not.
    if (has_children && order + 1 > kMaxValidOrder) {
      LOG(ERROR) << "Exceeded max depth.";
      Fail(kStatusValidationTooDeep);
      return false;
    }
    // Counts the children of this node alone, unlike `visited`; with a max_term_id of 8, a ninth
    // child fails.
    if (++children > max_term_id) {
      LOG(ERROR) << "Exceeded max allocated termid.";
      Fail(kStatusValidationTooManyChildren);
      return false;
    }
    if (has_children &&
        !ValidateBelow(child, order + 1, count, max_term_id, visited)) {
      return false;
    }
  }
  return true;
}

bool MutableLm::Validate(int max_term_id, int /*max_words*/) {
  int visited = 0;
  // The parent count of 0 is a placeholder that the check skips at order 0. Each call starts with
  // a fresh node budget.
  return ValidateBelow(trie_->Root(), 0, 0, max_term_id, &visited);
}

bool MutableLm::InitializeAfterRead(int max_term_id, int max_words) {
  // The total is computed again only from counts that passed; after a failure the LM stays marked
  // corrupt.
  if (!Validate(max_term_id, max_words)) return false;
  RecomputeTotalCount();
  return true;
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
