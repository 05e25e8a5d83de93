/*
 * Ranks the words likely to follow a context by walking a word LM from the context's state down
 * its backoff arcs. AddLmPredictions does the walk, takes a cached list in place of a state's arcs
 * where it is long enough, and stores new answers before rescoring them. PredictFromLabels then
 * adds words priced by the rescoring model, puts the cheapest first, settles ties by shorter
 * histories and turns labels into text. Requests share the cache and one matcher that lookups
 * reposition, with no lock here, so even a prediction changes the object.
 */
#include "inputmethod/keyboard/decoder/fst/next-word-predictor.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"

namespace keyboard {
namespace decoder {

NextWordPredictor::NextWordPredictor(
    const Lm* lm, const ::fst::SymbolTable* word_symbols,
    const ::fst::SymbolTable* added_words, RescoringModel* rescoring_model,
    float dynamic_base_cost, float backoff_penalty,
    const fst::PrecomputedPredictionsData& precomputed)
    : NextWordPredictor(lm, word_symbols, added_words, rescoring_model,
                        dynamic_base_cost, backoff_penalty) {
  // Virtual calls made here stop at this class even while a derived object is being built, so the
  // walks would use the filter that lets every label through. CompoundNextWordPredictor therefore
  // goes through the constructor below.
  LoadPrecomputedPredictions(precomputed);
}

NextWordPredictor::NextWordPredictor(const Lm* lm,
                                     const ::fst::SymbolTable* word_symbols,
                                     const ::fst::SymbolTable* added_words,
                                     RescoringModel* rescoring_model,
                                     float dynamic_base_cost,
                                     float backoff_penalty)
    : BaseNextWordPredictor<int32_t>(lm, word_symbols, rescoring_model),
      added_words_(added_words),
      dynamic_base_cost_(dynamic_base_cost),
      backoff_penalty_(backoff_penalty),
      unknown_label_(static_cast<int32_t>(word_symbols->Find("<UNK>"))),
      cache_order_(kComputedCacheStates),
      matcher_(std::make_unique<::fst::Matcher<Lm>>(*lm, ::fst::MATCH_INPUT)) {
  cache_.max_load_factor(1.0f);
}

NextWordPredictor::~NextWordPredictor() = default;

void NextWordPredictor::LoadPrecomputedPredictions(
    const fst::PrecomputedPredictionsData& precomputed) {
  int skipped = 0;
  for (const fst::PredictionsForState& for_state :
       precomputed.predictions_for_state()) {
    CachedList& list = cache_[for_state.state()];
    precomputed_states_.insert(for_state.state());
    for (const fst::Prediction& p : for_state.prediction()) {
      if (p.label_size() != 1) {
        ++skipped;
        continue;
      }
      list.emplace_back(p.label(0), static_cast<float>(p.cost()));
    }
  }
  if (skipped > 0) {
    LOG(ERROR) << "Skipped " << skipped
               << " precomputed predictions that do not hold one word";
  }
  // The n-best lists are dropped; the walks are run for what they leave in the cache, and they
  // leave a list only when it fills up.
  for (const bool sentence_start : {false, true}) {
    NBest nbest(kPrecomputedPredictions);
    AddLmPredictions({}, sentence_start, nullptr, &nbest);
  }
}

PredictionList NextWordPredictor::PredictFromLabels(
    const std::vector<int32_t>& labels, bool sentence_start,
    int max_predictions) {
  if (max_predictions <= 0) return {};
  int32_t history = 0;
  NBest nbest = WalkContext(labels, sentence_start, max_predictions, &history);
  if (rescoring_model_ != nullptr) {
    if (rescoring_model_->OffersNextWordPredictions()) {
      AddDynamicCandidates(labels, sentence_start, history, &nbest);
    } else {
      AddAddedWordCandidates(history, &nbest);
    }
  }
  std::vector<NBest::Entry> entries = WorstFirst(std::move(nbest));
  std::reverse(entries.begin(), entries.end());
  // Words of equal cost (a history seen a few times gives each of its
  // followers the same) in the order the history one word shorter ranks
  // them.
  // Most answers hold no such run, and cost nothing more: the shorter
  // history's state is found only at the first run.
  int32_t s0 = -1;
  // A separate flag is needed because a negative state is also a possible result of the lookup.
  // BackedOffCost gives infinity for such a state, and the run keeps its order.
  bool s0_found = false;
  for (size_t begin = 0; begin < entries.size();) {
    size_t end = begin + 1;
    while (end < entries.size() && entries[end].value.cost == entries[begin].value.cost) ++end;
    if (end - begin > 1) {
      if (!s0_found) {
        s0 = ngram_state_->GetState(labels, !sentence_start);
        s0_found = true;
      }
      std::vector<std::pair<float, NBest::Entry>> run;
      for (size_t i = begin; i < end; ++i) {
        run.emplace_back(BackedOffCost(s0, entries[i].key), entries[i]);
      }
      // Words that no shorter history has cost infinity and go last. Positions change inside the
      // run alone, so the list stays sorted by cost.
      std::stable_sort(run.begin(), run.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = begin; i < end; ++i) entries[i] = run[i - begin].second;
    }
    begin = end;
  }
  PredictionList result;
  for (const NBest::Entry& entry : entries) {
    std::string text = word_symbols_->Find(entry.key);
    // A label the symbols lack (a damaged model) has no word to show.
    if (text.empty()) continue;
    result.emplace_back(std::move(text), entry.value.cost);
  }
  return result;
}

// Takes just the backoff arc of `state` and starts matching one state further down: a backoff of
// 0.5 to a state where the label costs 2 gives 2.5. backoff_penalty_ is left out, so the result
// orders ties and is not comparable with an entry's cost.
float NextWordPredictor::BackedOffCost(int32_t state, int32_t label) {
  // Sorted arcs put the backoff arc first: no state's other arcs are read.
  const bool sorted = lm_->Properties(::fst::kILabelSorted, false) != 0;
  float acc = 0;
  for (int step = 0; state >= 0 && step < kMaxBackoffSteps; ++step) {
    if (step > 0) {
      matcher_->SetState(state);
      if (matcher_->Find(label)) return acc + matcher_->Value().weight.Value();
    }
    int32_t next = -1;
    // An LM not already known to be sorted has its arcs searched. In a sorted one, a first arc
    // with a nonzero label means there is no backoff arc.
    for (::fst::ArcIterator<Lm> it(*lm_, state); !it.Done(); it.Next()) {
      if (it.Value().ilabel != 0) {
        if (sorted) break;
        continue;
      }
      acc += it.Value().weight.Value();
      next = it.Value().nextstate;
      break;
    }
    state = next;
  }
  return std::numeric_limits<float>::infinity();
}

void NextWordPredictor::AddLmPredictions(const std::vector<int32_t>& labels,
                                         bool sentence_start,
                                         const int32_t* history, NBest* nbest) {
  ++walks_;
  // A list apart from nbest keeps rescored costs out of both the stop test and the cache.
  NBest walked(nbest->Capacity());
  const int32_t s0 = ngram_state_->GetState(labels, !sentence_start);
  const int32_t unigram = ngram_state_->unigram_state();
  int32_t state = s0;
  float acc = 0;
  uint32_t work = 0;
  bool may_cache = true;
  // The states walked before the current one.
  std::vector<int32_t> chain;
  // The step limit ends the walk even if backoff arcs form a cycle. The cost test rests on weights
  // not being negative: with acc 6.5 and a worst kept cost of 6, no later word could enter.
  for (int step = 0; state >= 0 && step < kMaxBackoffSteps; ++step) {
    if (IsFull(walked) && acc > walked.Top().value.cost) break;
    const auto cached = cache_.find(state);
    if (cached != cache_.end() &&
        cached->second.size() >= static_cast<size_t>(walked.Capacity())) {
      // The unigram state's lists hold the penalty of a walk that starts
      // there; a walk that backed off to it has paid the penalty already.
      const float offset =
          state == unigram && state != s0 ? acc - backoff_penalty_ : acc;
      // With a penalty of 10, a word of unigram weight 3 is cached at 13. A walk that backed off
      // at 0.5 arrives with acc 10.5, so offset is 0.5 and the total 13.5, the same as 10.5 + 3
      // from the arc.
      for (const auto& [label, cost] : cached->second) {
        const float total = offset + cost;
        if (label <= 0 || !Improves(walked, label, total) || label == unknown_label_ ||
            !IsAllowedPrediction(label) || FoundEarlier(label, chain)) {
          continue;
        }
        walked.Insert(label, CandidateValue{total, total, -1, -1});
      }
      // Storing after a hit here would shrink the cache: a list of 20 that answered a request for
      // 3 would be replaced by those 3. After a hit further down the chain, the answer for s0 may
      // still be stored.
      if (state == s0) {
        may_cache = false;
        ++cache_hits_;
      }
      break;
    }
    // A walk that starts at the unigram state pays as though it had backed off to it, so the list
    // cached for that state includes the penalty.
    if (state == s0 && s0 == unigram) acc += backoff_penalty_;
    int32_t next = -1;
    float backoff = 0;
    bool found_backoff = false;
    for (::fst::ArcIterator<Lm> it(*lm_, state); !it.Done(); it.Next()) {
      ++work;
      const ::fst::StdArc& arc = it.Value();
      // Label 0 is epsilon and marks the backoff arc. Words may follow it, so the loop goes on.
      if (arc.ilabel == 0) {
        if (!found_backoff) {
          found_backoff = true;
          backoff = arc.weight.Value() + backoff_penalty_;
          next = arc.nextstate;
        }
        continue;
      }
      const float cost = acc + arc.weight.Value();
      if (!Improves(walked, arc.ilabel, cost) || arc.ilabel == unknown_label_ ||
          !IsAllowedPrediction(arc.ilabel) || FoundEarlier(arc.ilabel, chain)) {
        continue;
      }
      walked.Insert(arc.ilabel, CandidateValue{cost, cost, -1, -1});
    }
    // Added after its arcs are read, so that FoundEarlier asks about longer histories and not
    // about this state itself. Without a backoff arc, next is -1 and the loop ends.
    chain.push_back(state);
    acc += backoff;
    state = next;
  }
  // A list that is not full would be too short for the same request next time, so it is not
  // stored. This has to come before walked is moved from below.
  if (s0 >= 0 && may_cache && IsFull(walked)) StoreInCache(s0, work, walked);
  for (const NBest::Entry& entry : WorstFirst(std::move(walked))) {
    float cost = entry.value.cost;
    if (history != nullptr) cost = RescoreLabel(*history, entry.key, cost);
    nbest->Insert(entry.key, CandidateValue{cost, cost, -1, -1});
  }
}

bool NextWordPredictor::Improves(const NBest& walked, int32_t label,
                                 float cost) {
  if (walked.Contains(label)) return false;
  return !IsFull(walked) || HigherCostValue(walked.Top().value.cost, cost);
}

// A word turned down at cost 7 after the longer history must not return at 4 from a shorter one.
// Callers pass nonzero labels, since OpenFst matchers answer Find(0) with an implicit epsilon loop
// at any state.
bool NextWordPredictor::FoundEarlier(int32_t label,
                                     const std::vector<int32_t>& chain) {
  for (const int32_t state : chain) {
    matcher_->SetState(state);
    if (matcher_->Find(label)) return true;
  }
  return false;
}

void NextWordPredictor::StoreInCache(int32_t state, uint32_t work,
                                     const NBest& walked) {
  // The model's lists stay as the model made them.
  if (precomputed_states_.count(state) != 0) return;
  // A state already ranked needs no new room. Otherwise, with the ranking full and its least entry
  // at 500 arcs, a walk of 500 is not stored and one of 501 takes that place.
  if (!cache_order_.Contains(state) &&
      cache_order_.Size() >= cache_order_.Capacity()) {
    const StateCacheOrder::Entry& least = cache_order_.Top();
    if (work <= least.value) return;
    // `least` refers into the ranking, so its key is used before PopWorst removes the entry. Both
    // containers must lose the state together.
    cache_.erase(least.key);
    cache_order_.PopWorst();
  }
  CachedList list;
  for (const NBest::Entry& entry : WorstFirst(walked)) {
    list.emplace_back(entry.key, entry.value.cost);
  }
  std::reverse(list.begin(), list.end());
  cache_[state] = std::move(list);
  cache_order_.Insert(state, work);
}

// `*cost` stays unset when there are no components, so callers test the result before reading it.
// The advanced history is dropped because candidates are scored from the same context.
bool NextWordPredictor::DynamicCost(int32_t history, int32_t label,
                                    float* cost) const {
  const ::speech_decoder::RescoringComponents* components = Components();
  if (components == nullptr) return false;
  *cost = dynamic_base_cost_;
  int32_t next_history = history;
  return ::speech_decoder::RescoringComponents::Rescore(
      *components, history, label, cost, &next_history);
}

void NextWordPredictor::AddDynamicCandidates(const std::vector<int32_t>& labels,
                                             bool sentence_start,
                                             int32_t history, NBest* nbest) {
  for (const auto& [label, unused_cost] :
       rescoring_model_->NextWordPredictions(labels, sentence_start)) {
    if (label <= 0 || label == unknown_label_) continue;
    float cost;
    if (!DynamicCost(history, label, &cost)) continue;
    nbest->Insert(label, CandidateValue{cost, cost, -1, -1});
  }
}

void NextWordPredictor::AddAddedWordCandidates(int32_t history, NBest* nbest) {
  if (added_words_ == nullptr) return;
  for (const auto& item : *added_words_) {
    const int64_t key = item.Label();
    // Key 0 is epsilon, and a key above the int32 range would be cut by the casts.
    // PredictFromLabels looks the text up in word_symbols_, so a key must stand for the same word
    // in both tables.
    if (key == 0 || key > std::numeric_limits<int32_t>::max()) continue;
    float cost;
    if (!DynamicCost(history, static_cast<int32_t>(key), &cost)) continue;
    nbest->Insert(static_cast<int32_t>(key), CandidateValue{cost, cost, -1, -1});
  }
}

std::vector<int32_t> NextWordPredictor::WordsToLabels(
    const std::vector<std::string>& words) {
  std::vector<int32_t> labels;
  for (const std::string& word : words) {
    if (!word.empty()) labels.push_back(WordToLabel(word));
  }
  return labels;
}

bool NextWordPredictor::IsAllowedPrediction(int32_t) const { return true; }

int32_t NextWordPredictor::WordToLabel(const std::string& word) const {
  // Find gives -1 for an absent word; a key too large for int32 is treated alike rather than cut
  // down to some other label.
  const int64_t key = word_symbols_->Find(word);
  if (key < 0 || key > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(key);
}

CompoundNextWordPredictor::CompoundNextWordPredictor(
    const Lm* lm, const ::fst::SymbolTable* word_symbols,
    const ::fst::SymbolTable* added_words, RescoringModel* rescoring_model,
    float dynamic_base_cost, float backoff_penalty,
    const fst::PrecomputedPredictionsData& precomputed,
    std::unique_ptr<SubwordRewriter> rewriter)
    : NextWordPredictor(lm, word_symbols, added_words, rescoring_model,
                        dynamic_base_cost, backoff_penalty),
      rewriter_(std::move(rewriter)) {
  // Loading runs walks that call IsAllowedPrediction, which needs rewriter_.
  CHECK(rewriter_ != nullptr);
  LoadPrecomputedPredictions(precomputed);
}

// Two zeros mean the symbol binds on neither side; with the marker "+", "haus+" binds and is left
// out.
bool CompoundNextWordPredictor::IsAllowedPrediction(int32_t label) const {
  return rewriter_->binding_type_decoder().GetBindingTypes(
             word_symbols_->Find(label)) == std::make_pair(0, 0);
}

int32_t CompoundNextWordPredictor::WordToLabel(const std::string& word) const {
  const TokenBindingTypeDecoderInterface& decoder =
      rewriter_->binding_type_decoder();
  const std::string form = decoder.AddBindingMarkers(word, {0, 0});
  // A word that still reads as bound is treated as unknown rather than looked up as a compound
  // part.
  if (form.empty() || decoder.GetBindingTypes(form) != std::make_pair(0, 0)) {
    return -1;
  }
  return NextWordPredictor::WordToLabel(form);
}

}  // namespace decoder
}  // namespace keyboard
