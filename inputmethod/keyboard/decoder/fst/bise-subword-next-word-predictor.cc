/*
 * Turns a context into ranked next words. Both public prediction calls reduce their context to a
 * unit lattice plus LM word labels and meet in Predict, which collects candidates, adds those of
 * the rescoring model and turns unit keys into distinct texts. PredictFromLattice chooses the LM
 * states to search, asks ReadResultCache about each, and runs NbestSearch and StoreResult only on
 * a miss. NBest lists give up their costliest entry first, so code that needs best-first order
 * drains a list and reads it backwards.
 */
#include "inputmethod/keyboard/decoder/fst/bise-subword-next-word-predictor.h"

#include <fst/compose.h>
#include <fst/shortest-distance.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_set>
#include <utility>

#include "base/logging.h"
#include "speech/portable/fst/mutable_start_fst.h"
#include "speech/portable/fst/ngram_fst_state.h"

namespace keyboard {
namespace decoder {

namespace {

// An entry is evicted only when its priority is below the newcomer's. No uint32_t exceeds this
// value, so an entry stored with it stays.
constexpr uint32_t kNeverEvicted = std::numeric_limits<uint32_t>::max();
// Path costs from this value up are dropped although a float still holds them, so a prohibitive
// arc weight counts as no path at all.
constexpr float kImpossibleCost = 1e20f;

// Only a full list gives a pruning bound. Its Top() is then the cost a newcomer has to beat, while
// a list with free places still takes costlier words.
bool IsFullList(const BiseSubwordNextWordPredictor::NBest& nbest) {
  return nbest.Size() >= nbest.Capacity();
}

}  // namespace

std::unique_ptr<BiseSubwordNextWordPredictor> BiseSubwordNextWordPredictor::Create(
    float dynamic_base_cost, float backoff_penalty, const Lm* lm,
    const ::fst::SymbolTable* lm_symbols, const BiseSymbols* bise_symbols,
    RescoringModel* rescoring_model, const fst::FstModelParams& params,
    const fst::PrecomputedPredictionsData& precomputed) {
  CHECK(lm != nullptr) << "'main_lm' Must be non NULL";
  CHECK(lm_symbols != nullptr) << "'lm_symbols' Must be non NULL";
  CHECK(bise_symbols != nullptr) << "'bise_symbols' Must be non NULL";
  // Null arguments end the process above, but an LM without the needed states gives a null result,
  // which the caller has to test for.
  const ::speech::NgramFstState state(*lm, 0);
  if (!state.IsValid()) return nullptr;
  // The context lattices are read from the start state's backoff arc: an LM
  // whose start state has none has no unigram state to back off to.
  bool found_epsilon = false;
  if (lm->Start() == ::fst::kNoStateId ||
      FindBackoffState(*lm, lm->Start(), &found_epsilon) < 0) {
    return nullptr;
  }
  std::unique_ptr<BiseSubwordNextWordPredictor> predictor(
      new BiseSubwordNextWordPredictor(dynamic_base_cost, backoff_penalty, lm,
                                       lm_symbols, bise_symbols, rescoring_model,
                                       params, state.unigram_state()));
  // Loading may run searches, and these need the members the constructor sets, so it follows
  // construction.
  predictor->LoadPrecomputedPredictions(precomputed);
  return predictor;
}

// The LM, the symbol tables and the rescoring model are borrowed, while the two context helpers
// are owned. Find() gives -1 for a symbol the table lacks, so unknown_label_ is negative when the
// LM has no unknown word.
BiseSubwordNextWordPredictor::BiseSubwordNextWordPredictor(
    float dynamic_base_cost, float backoff_penalty, const Lm* lm,
    const ::fst::SymbolTable* lm_symbols, const BiseSymbols* bise_symbols,
    RescoringModel* rescoring_model, const fst::FstModelParams& params,
    int32_t unigram_state)
    : dynamic_base_cost_(dynamic_base_cost),
      backoff_penalty_(backoff_penalty),
      lm_(lm),
      lm_symbols_(lm_symbols),
      bise_symbols_(bise_symbols),
      rescoring_model_(rescoring_model),
      max_units_per_word_(params.bise_max_units_per_word()),
      bise_context_(std::make_unique<BiseSubwordContext>(lm_symbols, lm, params,
                                                         nullptr)),
      lm_word_context_(std::make_unique<LmWordContext>(lm_symbols, *lm, nullptr)),
      start_state_(lm->Start()),
      unigram_state_(unigram_state),
      unknown_label_(static_cast<int32_t>(lm_symbols->Find("<UNK>"))),
      result_order_(kCacheStates),
      arc_order_(kCacheStates) {
  result_cache_.max_load_factor(1.0f);
  arc_cache_.max_load_factor(1.0f);
}

BiseSubwordNextWordPredictor::~BiseSubwordNextWordPredictor() = default;

// Gives all or nothing: callers that get a non-null result use the rescoring LM and the weight
// combiner without testing them again.
const ::speech_decoder::RescoringComponents*
BiseSubwordNextWordPredictor::Components() const {
  if (rescoring_model_ == nullptr) return nullptr;
  const ::speech_decoder::RescoringComponents* components =
      rescoring_model_->GetRescoringComponents();
  if (components == nullptr || components->rescoring_lm == nullptr ||
      components->weight_combiner == nullptr) {
    return nullptr;
  }
  return components;
}

// A label outside the flag table counts as unflagged. For the search it is then a unit that
// neither begins nor ends a word, not an out-of-range read.
bool BiseSubwordNextWordPredictor::IsFlagged(const std::vector<bool>& flags,
                                             int32_t label) const {
  return label >= 0 && static_cast<size_t>(label) < flags.size() && flags[label];
}

// Fills the result cache from the model's lists first, so that the two empty-context predictions
// at the end can be answered from them. The first list for a state wins, and later ones for the
// same state are skipped.
void BiseSubwordNextWordPredictor::LoadPrecomputedPredictions(
    const fst::PrecomputedPredictionsData& precomputed) {
  for (const fst::PredictionsForState& for_state :
       precomputed.predictions_for_state()) {
    CachedList list;
    for (const fst::Prediction& p : for_state.prediction()) {
      list.emplace_back(std::vector<int32_t>(p.label().begin(), p.label().end()),
                        static_cast<float>(p.cost()));
    }
    if (result_cache_.count(for_state.state()) != 0) continue;
    // Loaded entries are never evicted, so once they fill the order no further list can find a
    // place.
    if (result_order_.Size() >= result_order_.Capacity()) break;
    result_cache_[for_state.state()] = std::move(list);
    result_order_.Insert(for_state.state(), kNeverEvicted);
  }
  // A lattice without states stands for the empty context. The lists are thrown away; the calls
  // are made for what they leave in the cache under the start and unigram states.
  const ::fst::StdVectorFst empty;
  for (const bool sentence_start : {true, false}) {
    NBest nbest(kPrecomputedPredictions);
    PredictFromLattice(empty, sentence_start, nullptr, &nbest);
  }
}

PredictionList BiseSubwordNextWordPredictor::PredictNextWords(
    const std::vector<std::string>& context_words, int max_predictions) {
  ::fst::StdVectorFst lattice;
  bise_context_->BuildSegmentationLattice(context_words, &lattice);
  // The words are used twice: as a unit lattice for composition with the LM, and as joined text
  // from which the word context derives the labels for rescoring.
  std::string text;
  for (const std::string& word : context_words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  lm_word_context_->SetText(text);
  return Predict(lattice, lm_word_context_->GetLmLabels(), true,
                 max_predictions);
}

PredictionList BiseSubwordNextWordPredictor::PredictNextWords(
    WordContextInterface* context, int max_predictions) {
  if (context == nullptr) return {};
  lm_word_context_->SetText(context->GetText());
  return Predict(context->GetContextLattice(), lm_word_context_->GetLmLabels(),
                 context->AtSentenceStart(), max_predictions);
}

// Units with a spelling contribute that spelling, without the markers of their symbol. Any other
// label falls back to its LM symbol. Pieces are joined without a separator, since together they
// form one word.
std::string BiseSubwordNextWordPredictor::Text(
    const std::vector<int32_t>& labels) const {
  std::string text;
  for (const int32_t label : labels) {
    if (label >= 0 && label <= bise_symbols_->last_label() &&
        bise_symbols_->slot_width() > 0) {
      const std::string_view spelling = bise_symbols_->GetSpelling(label);
      if (!spelling.empty()) {
        text.append(spelling.data(), spelling.size());
        continue;
      }
    }
    text += lm_symbols_->Find(label);
  }
  return text;
}

// The history pointer stays null without a rescoring model, and that null switches rescoring off
// in the cache reads and searches below. The result can be shorter than max_predictions, because
// different unit paths may spell the same text.
PredictionList BiseSubwordNextWordPredictor::Predict(
    const ::fst::StdVectorFst& lattice, const std::vector<int32_t>& word_labels,
    bool sentence_start, int max_predictions) {
  if (max_predictions <= 0) return {};
  int32_t history = 0;
  const int32_t* history_pointer = nullptr;
  if (rescoring_model_ != nullptr) {
    history = rescoring_model_->HistoryForLabels(word_labels, sentence_start);
    history_pointer = &history;
  }
  NBest nbest(max_predictions);
  PredictFromLattice(lattice, sentence_start, history_pointer, &nbest);
  const ::speech_decoder::RescoringComponents* components = Components();
  if (components != nullptr && rescoring_model_->OffersNextWordPredictions()) {
    for (const auto& [label, unused_cost] :
         rescoring_model_->NextWordPredictions(word_labels, sentence_start)) {
      // Words offered by the rescoring model have no LM path cost, so each starts from the fixed
      // base cost and enters the list only if Rescore succeeds. They compete with the searched
      // words for the same places.
      float cost = dynamic_base_cost_;
      int32_t next = history;
      if (::speech_decoder::RescoringComponents::Rescore(*components, history,
                                                         label, &cost, &next)) {
        nbest.Insert({label}, CandidateValue{cost, cost, -1, -1});
      }
    }
  }
  // Popping yields the costliest entry first, hence the reverse walk below.
  std::vector<NBest::Entry> entries;
  while (!nbest.Empty()) {
    entries.push_back(nbest.Top());
    nbest.PopWorst();
  }
  PredictionList result;
  // Walking from the cheapest entry means the first spelling of a text keeps its cost, and later,
  // costlier spellings are dropped.
  std::unordered_set<std::string> seen;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string text = Text(it->key);
    if (text.empty() || text == "<UNK>" || !seen.insert(text).second) continue;
    result.emplace_back(std::move(text), it->value.cost);
  }
  return result;
}

// Finds the LM states the context can end in and merges the words of each into one list. The list
// may already hold words of earlier states, and its costliest entry then limits which later states
// are worth visiting.
void BiseSubwordNextWordPredictor::PredictFromLattice(
    const ::fst::StdVectorFst& lattice, bool sentence_start,
    const int32_t* history, NBest* nbest) {
  CHECK(lm_ != nullptr) << "NULL LM in BiseSubwordNextWordPredictor";
  CHECK(unigram_state_ != ::fst::kNoStateId) << "unigram state not initialized";
  StartRecord word_start;
  // Without a second state the lattice has no unit to read, so the context ends where it began and
  // no composition is needed. This result is stored for good, unlike those of longer contexts.
  if (lattice.NumStates() < 2) {
    const int32_t state = sentence_start ? start_state_ : unigram_state_;
    if (ReadResultCache(state, 0.0f, history, nbest)) return;
    NbestSearch(state, CostRecord{}, false, history, word_start, nbest);
    StoreResult(state, kNeverEvicted, *nbest);
    return;
  }
  // A context inside a sentence is read from the unigram state, so no sentence-start history
  // influences its costs.
  const ::speech::MutableStartFst lm(*lm_, sentence_start ? start_state_
                                                          : unigram_state_);
  using Matcher = ::fst::Matcher<::fst::Fst<::fst::StdArc>>;
  using Filter = ::fst::SequenceComposeFilter<Matcher>;
  using StateTable =
      ::fst::GenericComposeStateTable<::fst::StdArc, Filter::FilterState>;
  // The table records which lattice state and LM state each composed state pairs. It lives outside
  // the composition, which must not own it, so that the pairs can be looked up afterwards.
  StateTable table(lattice, lm);
  ::fst::ComposeFstImplOptions<Matcher, Matcher, Filter, StateTable> options;
  options.matcher1 = new Matcher(lattice, ::fst::MATCH_OUTPUT);
  options.matcher2 = new Matcher(lm, ::fst::MATCH_INPUT);
  options.state_table = &table;
  options.own_state_table = false;
  // ComposeFst does not trim, so the copied states keep the numbers the table uses. Trimming would
  // renumber them and break the Tuple() lookups below.
  const ::fst::StdVectorFst composed(
      ::fst::ComposeFst<::fst::StdArc>(lattice, lm, options));
  std::vector<::fst::TropicalWeight> distance;
  ::fst::ShortestDistance(composed, &distance, false, 1.0f / 1024);
  for (int32_t s = 0; s < composed.NumStates(); ++s) {
    // The distance vector can be shorter than the state count; states past its end were not
    // reached from the start.
    if (static_cast<size_t>(s) >= distance.size()) break;
    const auto& tuple = table.Tuple(s);
    const int32_t lattice_state = tuple.StateId1();
    CHECK(lattice_state >= 0 && lattice_state < lattice.NumStates())
        << "Bad lattice state.";
    // Only the lattice side has to be final, meaning that the whole context was read. The LM state
    // need not be final, since a word is still to follow.
    if (lattice.Final(lattice_state) == ::fst::TropicalWeight::Zero()) continue;
    const float d = distance[s].Value();
    if (!std::isfinite(d)) continue;
    // Words from this state start at cost d. When the full list's costliest entry is no higher
    // than that, further nonnegative costs cannot bring one in.
    if (IsFullList(*nbest) && !HigherCostValue(nbest->Top().value.cost, d)) {
      continue;
    }
    const int32_t lm_state = tuple.StateId2();
    if (ReadResultCache(lm_state, d, history, nbest)) continue;
    // A separate list holds this state's words alone, so that words of other states do not end up
    // in its cache entry.
    NBest fresh(nbest->Capacity());
    const uint32_t work = NbestSearch(lm_state, CostRecord{d, d, -1, -1}, true,
                                      history, word_start, &fresh);
    StoreResult(lm_state, work, fresh);
    while (!fresh.Empty()) {
      nbest->Insert(fresh.Top().key, fresh.Top().value);
      fresh.PopWorst();
    }
  }
}

// A cached list answers only when it is at least as long as the capacity asked for: 20 stored
// words serve a request for 4, but 3 do not, even if the state has no more.
bool BiseSubwordNextWordPredictor::ReadResultCache(int32_t state, float cost,
                                                   const int32_t* history,
                                                   NBest* nbest) {
  ++cache_lookups_;
  const auto found = result_cache_.find(state);
  if (found == result_cache_.end() ||
      found->second.size() < static_cast<size_t>(nbest->Capacity())) {
    return false;
  }
  const ::speech_decoder::RescoringComponents* components = Components();
  // Only the start and unigram states have their cached words rescored here, with the history of
  // the current request.
  const bool rescore = history != nullptr && components != nullptr &&
                       (state == start_state_ || state == unigram_state_);
  for (const auto& [labels, cached_cost] : found->second) {
    float c = cost;
    if (rescore && !labels.empty()) {
      // The weights of the whole word, folded into the cost once.
      ::speech_decoder::RescoringWeights sum;
      int32_t current = *history;
      bool scored = true;
      // The history advances label by label through the word. If one label cannot be scored, the
      // partial sum is discarded and the word keeps its cost without rescoring.
      for (const int32_t label : labels) {
        ::speech_decoder::RescoringWeights weights;
        int32_t next = current;
        if (!components->rescoring_lm->Score(current, label, c, &weights, &next)) {
          scored = false;
          break;
        }
        if (sum.size() < weights.size()) sum.resize(weights.size(), 0.0f);
        for (size_t i = 0; i < weights.size(); ++i) sum[i] += weights[i];
        current = next;
      }
      if (scored) {
        c = components->weight_combiner->CombineInto(
            c, sum, components->rescoring_lm->LabelClass(labels.back()));
      }
    }
    const float total = c + cached_cost;
    nbest->Insert(labels, CandidateValue{total, total, -1, -1});
  }
  ++cache_hits_;
  return true;
}

// An empty list is not stored, and a state that already has an entry keeps it. In a full cache the
// newcomer needs a strictly higher priority than the least entry: against 40, a search that
// examined 40 arcs is not kept, one that examined 41 is.
void BiseSubwordNextWordPredictor::StoreResult(int32_t state, uint32_t priority,
                                               const NBest& nbest) {
  if (nbest.Empty() || result_cache_.count(state) != 0) return;
  if (result_order_.Size() >= result_order_.Capacity()) {
    const StateCacheOrder::Entry& least = result_order_.Top();
    if (least.value >= priority) return;
    CHECK(least.key != state) << "evicted_state != state_id";
    // The key is read through a reference into the order, so the cache entry has to go before
    // PopWorst removes what it refers to. Both containers must always hold the same states.
    result_cache_.erase(least.key);
    result_order_.PopWorst();
  }
  CachedList& entry = result_cache_[state];
  CHECK_EQ(0u, entry.size());
  // Reading a list empties it and the caller still needs its own, so a copy is drained. The
  // reversal leaves the entry cheapest first.
  NBest copy = nbest;
  while (!copy.Empty()) {
    entry.emplace_back(copy.Top().key, copy.Top().value.cost);
    copy.PopWorst();
  }
  std::reverse(entry.begin(), entry.end());
  result_order_.Insert(state, priority);
}

// The returned reference lasts only until the next call, which may evict the state or overwrite
// uncached_arcs_.
const std::vector<BiseSubwordNextWordPredictor::ArcCandidate>&
BiseSubwordNextWordPredictor::ArcCandidates(int32_t state) {
  const auto found = arc_cache_.find(state);
  if (found != arc_cache_.end()) return found->second;
  std::vector<ArcCandidate> candidates;
  int32_t position = 0;
  // The position advances for skipped arcs too, because Seek() below counts every arc of the
  // state.
  for (::fst::ArcIterator<Lm> it(*lm_, state); !it.Done(); it.Next(), ++position) {
    const ::fst::StdArc& arc = it.Value();
    // Without the test for a positive label, an unknown label of 0 would remove the backoff arcs.
    if (arc.ilabel == unknown_label_ && unknown_label_ > 0) continue;
    float cost = arc.weight.Value();
    if (arc.ilabel == 0) cost += backoff_penalty_;
    candidates.push_back({arc.ilabel, cost, position, arc.nextstate});
  }
  // At exactly 50 candidates nothing is dropped, but the arcs come out sorted by cost; shorter
  // lists keep the LM's arc order. A backoff arc competes with its penalty included.
  if (candidates.size() >= kMaxArcCandidates) {
    ArcCandidateNBest best(kMaxArcCandidates);
    for (size_t i = 0; i < candidates.size(); ++i) {
      // The position is part of the key, so two arcs with the same label remain separate
      // candidates. It also leads back to the arc's target, which the list does not carry.
      best.Insert({candidates[i].label, candidates[i].position},
                  ArcCost{candidates[i].cost});
    }
    std::vector<ArcCandidate> kept;
    while (!best.Empty()) {
      const auto& top = best.Top();
      ::fst::ArcIterator<Lm> it(*lm_, state);
      it.Seek(top.key.second);
      kept.push_back({top.key.first, top.value.cost, top.key.second,
                      it.Value().nextstate});
      best.PopWorst();
    }
    std::reverse(kept.begin(), kept.end());
    candidates = std::move(kept);
  }
  const uint32_t priority = static_cast<uint32_t>(candidates.size());
  if (arc_order_.Size() >= arc_order_.Capacity()) {
    const StateCacheOrder::Entry& least = arc_order_.Top();
    // On a tie the cached state stays. The newcomer's arcs are then served from the single spare
    // slot and computed again next time.
    if (least.value >= priority) {
      uncached_arcs_ = std::move(candidates);
      return uncached_arcs_;
    }
    arc_cache_.erase(least.key);
    arc_order_.PopWorst();
  }
  arc_order_.Insert(state, priority);
  return arc_cache_[state] = std::move(candidates);
}

// Expands the cheapest partial word first. No set of visited states is kept, because two items at
// one LM state can carry different units. Inserted words join whatever the list already holds, and
// those entries prune from the start.
uint32_t BiseSubwordNextWordPredictor::NbestSearch(
    int32_t state, const CostRecord& costs, bool rescore, const int32_t* history,
    const StartRecord& start, NBest* nbest) {
  struct Item {
    std::vector<int32_t> path;
    int32_t state;
    float cost;
    int32_t history;
  };
  struct Costlier {
    bool operator()(const Item& a, const Item& b) const { return a.cost > b.cost; }
  };
  if (state < 0) return 0;
  // The queue counts in second_cost terms while the list is ordered by cost; the offset converts.
  // With cost 4 and second_cost 3 the offset is 1, so a path at 5 is inserted with cost 4 + (5 -
  // 3) = 6 and second value 5.
  const float offset = costs.cost - costs.second_cost;
  const int32_t no_history = 0;
  const int32_t first_history = history != nullptr ? *history : no_history;
  const ::speech_decoder::RescoringComponents* components =
      rescore && history != nullptr ? Components() : nullptr;
  std::priority_queue<Item, std::vector<Item>, Costlier> queue;
  if (start.items.empty()) {
    queue.push({{}, state, costs.second_cost, first_history});
  } else {
    // Each typed beginning becomes a one-unit path, so a single queue ranks the continuations of
    // all of them together.
    for (const StartItem& item : start.items) {
      queue.push({{item.label}, item.state, item.cost, first_history});
    }
  }
  const std::vector<bool>& begins = bise_symbols_->begin_flags();
  const std::vector<bool>& ends = bise_symbols_->end_flags();
  uint32_t work = 0;
  for (int taken = 0; !queue.empty() && taken < kMaxSearchItems; ++taken) {
    Item item = queue.top();
    queue.pop();
    // With nonnegative weights, everything left in the queue costs at least as much as this item,
    // so the search can end. Equal cost goes on, as the comparison is strict.
    if (IsFullList(*nbest) && offset + item.cost > nbest->Top().value.cost) break;
    if (item.state < 0) continue;
    // A copy: the arc cache may drop the state while this item is expanded.
    const std::vector<ArcCandidate> candidates = ArcCandidates(item.state);
    work += static_cast<uint32_t>(candidates.size());
    // Paths grown here are queued only while below the limit, so this holds for a starting path
    // already at it. Such a path may take an ending unit but follows no backoff arc.
    const bool full_word =
        static_cast<int32_t>(item.path.size()) >= max_units_per_word_;
    for (const ArcCandidate& candidate : candidates) {
      const int32_t label = candidate.label;
      // A backoff arc to its own state would queue the same path again and use up the item budget.
      if (label == 0 && candidate.target == item.state) continue;
      if (label != 0) {
        const bool begins_word = IsFlagged(begins, label);
        bool allowed;
        // A beginning unit fits only as the first unit of a new word. Any other unit needs a word
        // under way, either on the path or continued from the caller.
        if (begins_word) {
          allowed = item.path.empty() && start.at_word_start;
        } else {
          allowed = !start.at_word_start || !item.path.empty();
        }
        if (full_word && !IsFlagged(ends, label)) allowed = false;
        if (!allowed) continue;
      }
      float weight = candidate.cost;
      int32_t next_history = item.history;
      if (label != 0 && components != nullptr) {
        ::speech_decoder::RescoringComponents::Rescore(
            *components, item.history, label, &weight, &next_history);
      }
      const float cost = item.cost + weight;
      if (!std::isfinite(cost) || cost >= kImpossibleCost) continue;
      if (IsFullList(*nbest) && cost + offset > nbest->Top().value.cost) continue;
      if (label == 0) {
        // Backing off changes the LM state but adds no unit, so it does not count towards the
        // word's length.
        if (!full_word) queue.push({item.path, candidate.target, cost, next_history});
        continue;
      }
      // The item's path is extended in place and restored by the pop below. Leaving the loop body
      // between the two would pass this label on to the next candidates.
      item.path.push_back(label);
      // A word is complete at its first ending unit and is not extended further. An unfinished
      // path that has reached the limit is dropped: with a limit of 3, a third unit that does not
      // end the word leads nowhere.
      if (IsFlagged(ends, label)) {
        const CandidateValue value{costs.cost + (cost - costs.second_cost), cost, costs.index,
                                   costs.state};
        if (start.prefix.empty()) {
          nbest->Insert(item.path, value);
        } else {
          // The typed units enter only the key. They were not on the path, so they did not count
          // against the unit limit.
          std::vector<int32_t> key = start.prefix;
          key.insert(key.end(), item.path.begin(), item.path.end());
          nbest->Insert(key, value);
        }
      } else if (static_cast<int32_t>(item.path.size()) < max_units_per_word_) {
        queue.push({item.path, candidate.target, cost, next_history});
      }
      item.path.pop_back();
    }
  }
  return work;
}

// Runs the same empty-context predictions as loading does, so the lists may come straight from the
// cache. No history is passed, which keeps the exported costs free of any request's rescoring.
fst::PrecomputedPredictionsData
BiseSubwordNextWordPredictor::GetPrecomputedPredictionsData() {
  fst::PrecomputedPredictionsData data;
  const ::fst::StdVectorFst empty;
  for (const bool sentence_start : {true, false}) {
    NBest nbest(kPrecomputedPredictions);
    PredictFromLattice(empty, sentence_start, nullptr, &nbest);
    fst::PredictionsForState* for_state = data.add_predictions_for_state();
    for_state->set_state(sentence_start ? start_state_ : unigram_state_);
    std::vector<NBest::Entry> entries;
    while (!nbest.Empty()) {
      entries.push_back(nbest.Top());
      nbest.PopWorst();
    }
    // Predictions are written cheapest first, the order in which loading puts them back into the
    // cache.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      fst::Prediction* p = for_state->add_prediction();
      for (const int32_t label : it->key) p->add_label(label);
      p->set_cost(it->value.cost);
    }
  }
  return data;
}

}  // namespace decoder
}  // namespace keyboard
