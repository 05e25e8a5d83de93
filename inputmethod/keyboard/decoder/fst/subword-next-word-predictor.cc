/*
 * Turns a context of unit labels into a ranked list of words. PredictFromLabels gathers unit paths
 * in an N-best list, adds the rescoring model's own words when it offers any, and joins the
 * surviving paths into text. AddLmPredictions does the LM part: it finds the state after the
 * context, expands it and then the states it backs off to, and stops early at a state whose cached
 * list is long enough. LM costs stay in a local list and in the cache, while rescored costs go
 * only to the caller's list, so one cached answer can serve different rescoring histories.
 */
#include "inputmethod/keyboard/decoder/fst/subword-next-word-predictor.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/subword-vocabulary.h"

namespace keyboard {
namespace decoder {

namespace {

constexpr float kWalkInfinity = std::numeric_limits<float>::infinity();

}  // namespace

SubwordLmFstState::SubwordLmFstState(const ::fst::Fst<Arc>& lm)
    : ::speech::NgramFstState(lm, 0),
      arc_matcher_(CreateMatcher(this->lm(), ::fst::MATCH_INPUT)) {}

// Scans the arcs and does not ask the matcher, because an OpenFst matcher searched for label 0
// also reports an implicit self-loop that is no arc of the state. Without a backoff arc `backoff`
// stays as it was.
bool SubwordLmFstState::FindBackoffArc(StateId state, Arc* backoff) const {
  for (::fst::ArcIterator<::fst::Fst<Arc>> it(lm(), state); !it.Done(); it.Next()) {
    const Arc& arc = it.Value();
    if (arc.ilabel == 0 && arc.olabel == 0) {
      *backoff = arc;
      return true;
    }
  }
  return false;
}

// `total` holds the cost settled up to the checkpoint plus the backoffs taken, `pending` the arcs
// walked since. With "a" costing 1 in the unigram state and a backoff of 1 from the state after
// it, the labels 4 0 4 cost 1 for the first "a", 1 for the backoff and 1 for the second: total 3,
// backoff cost 1.
SubwordLmFstState::WalkResult SubwordLmFstState::Walk(
    StateId state, const std::vector<int32_t>& labels) {
  const StateId unigram = unigram_state();
  if (state < 0 || unigram < 0 || arc_matcher_ == nullptr) {
    return {::fst::kNoStateId, 0.0f, kWalkInfinity};
  }
  // The first state serves as a checkpoint even without a backoff arc; a miss there then ends in
  // the infinite cost below.
  StateId checkpoint = state;
  size_t checkpoint_index = 0;
  StateId current = state;
  float backoff_cost = 0;
  float total = 0;
  float pending = 0;
  // Each failure backs off at least once; a chain longer than this loops.
  int backoffs_left = kMaxBackoffSteps;
  size_t i = 0;
  while (i < labels.size()) {
    const int32_t label = labels[i];
    if (label == 0) {
      ++i;
      continue;
    }
    arc_matcher_->SetState(current);
    if (arc_matcher_->Find(label)) {
      const Arc& arc = arc_matcher_->Value();
      pending += arc.weight.Value();
      current = arc.nextstate;
      ++i;
      Arc backoff;
      // A state without a backoff arc offers no way on after a miss, so the checkpoint stays
      // behind it and its arc stays in `pending`.
      if (FindBackoffArc(current, &backoff)) {
        checkpoint = current;
        checkpoint_index = i;
        total += pending;
        pending = 0;
      }
      continue;
    }
    // The first label after the checkpoint.
    size_t first = checkpoint_index;
    while (first < labels.size() && labels[first] == 0) ++first;
    current = checkpoint;
    for (;;) {
      Arc backoff;
      // The budget is shared by all misses of one walk, so a cycle of backoff arcs ends here just
      // like a label that the unigram state lacks.
      if (backoffs_left-- <= 0 || !FindBackoffArc(current, &backoff)) {
        return {unigram, backoff_cost, kWalkInfinity};
      }
      backoff_cost += backoff.weight.Value();
      total += backoff.weight.Value();
      current = backoff.nextstate;
      arc_matcher_->SetState(current);
      if (first >= labels.size() || arc_matcher_->Find(labels[first])) break;
    }
    checkpoint = current;
    // The labels after the checkpoint are read again from the backed-off state. Keeping `pending`
    // would charge their arcs twice.
    i = checkpoint_index;
    pending = 0;
  }
  return {current, backoff_cost, total + pending};
}

SubwordLmFstState::StateId SubwordLmFstState::GetState(
    const std::vector<int32_t>& labels, bool from_unigram, float* weight) {
  const StateId from = from_unigram ? unigram_state() : lm().Start();
  const WalkResult result = Walk(from, labels);
  // Only the backoff arcs are reported, not the cost of the matched labels, and a walk that failed
  // reports them too.
  if (weight != nullptr) *weight = result.backoff_cost;
  return result.state;
}

const PredictionCache::List* PredictionCache::Lookup(int32_t state) {
  const auto found = index_.find(state);
  if (found == index_.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so `index_` needs no update. The
  // returned pointer holds until an Insert replaces or evicts this state's node.
  nodes_.splice(nodes_.begin(), nodes_, found->second);
  return &found->second->second;
}

void PredictionCache::Insert(int32_t state, const List& list) {
  // The copy is made before the old node is erased, so `list` may be the very list that Lookup
  // returned for this state.
  nodes_.emplace_front(state, list);
  const auto found = index_.find(state);
  if (found != index_.end()) {
    nodes_.erase(found->second);
    found->second = nodes_.begin();
    return;
  }
  index_[state] = nodes_.begin();
  // Only a new state can exceed the capacity, since a replacement returned above. The key is read
  // from the last node before that node goes.
  if (static_cast<int>(index_.size()) > capacity_) {
    index_.erase(nodes_.back().first);
    nodes_.pop_back();
  }
}

LabelSequenceNextWordPredictor::LabelSequenceNextWordPredictor(
    const Lm* lm, const ::fst::SymbolTable* word_symbols,
    RescoringModel* rescoring_model, const WeightDiscounter* discounter,
    std::unique_ptr<WordLabelSequenceMapping> mapping, float backoff_penalty,
    std::unique_ptr<::speech::NgramFstState> state)
    : BaseNextWordPredictor(lm, word_symbols, rescoring_model, std::move(state)),
      rescoring_base_cost_(kWalkInfinity),
      discounter_(discounter),
      mapping_(std::move(mapping)),
      cache_(kCacheStates),
      backoff_penalty_(backoff_penalty) {}

void LabelSequenceNextWordPredictor::LoadPrecomputedPredictions(
    const fst::PrecomputedPredictionsData& precomputed) {
  for (const fst::PredictionsForState& for_state :
       precomputed.predictions_for_state()) {
    PredictionCache::List list;
    for (const fst::Prediction& p : for_state.prediction()) {
      list.emplace_back(std::vector<int32_t>(p.label().begin(), p.label().end()),
                        static_cast<float>(p.cost()));
    }
    cache_.Insert(for_state.state(), list);
  }
  // These runs matter for what they leave in the cache; `nbest` is thrown away. The unigram state
  // comes first, so that the run from the start state can use its list on backing off. A run that
  // finds fewer than kPrecomputedPredictions paths stores nothing.
  for (const bool sentence_start : {false, true}) {
    NBest nbest(kPrecomputedPredictions);
    AddLmPredictions({}, sentence_start, nullptr, &nbest);
  }
}

// May return fewer than `max_predictions` words, because duplicates are dropped after the N-best
// list was cut: the three paths "a" at 1.5 and "aba" at 2.4 and 2.7 give two words.
PredictionList LabelSequenceNextWordPredictor::PredictFromLabels(
    const std::vector<int32_t>& labels, bool sentence_start,
    int max_predictions) {
  if (max_predictions <= 0) return {};
  int32_t history = 0;
  NBest nbest = WalkContext(labels, sentence_start, max_predictions, &history);
  if (rescoring_model_ != nullptr &&
      rescoring_model_->OffersNextWordPredictions()) {
    AddRescoringCandidates(labels, sentence_start, history, &nbest);
  }
  // Two unit paths may spell one word: the cheaper stays.
  std::vector<NBest::Entry> entries = WorstFirst(std::move(nbest));
  PredictionList result;
  std::unordered_set<std::string> seen;
  // Entries are stored worst first, so reading backwards puts the cheapest in front and lets
  // `seen` reject the dearer spelling.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string text = mapping_->LabelsToWord(it->key);
    if (text.empty() || !seen.insert(text).second) continue;
    result.emplace_back(std::move(text), it->value.cost);
  }
  return result;
}

// `acc` is the backoff cost and penalty paid on the way to the current state, and is added to each
// word found there. A null `history` leaves plain LM costs in `nbest`.
void LabelSequenceNextWordPredictor::AddLmPredictions(
    const std::vector<int32_t>& labels, bool sentence_start,
    const int32_t* history, NBest* nbest) {
  NBest local(nbest->Capacity());
  const int32_t s0 = ngram_state_->GetState(labels, !sentence_start);
  const int32_t unigram = ngram_state_->unigram_state();
  float acc = 0;
  bool may_cache = true;
  int32_t state = s0;
  for (int step = 0; state >= 0 && step < kMaxBackoffSteps; ++step) {
    // Words from here on start at `acc`. Once that alone is above the worst entry of a full list,
    // the rest of the chain is left out.
    if (IsFull(local) && acc > local.Top().value.cost) break;
    const PredictionCache::List* cached = cache_.Lookup(state);
    // A list answers requests up to its own length. A shorter one is passed over and the state
    // expanded afresh.
    if (cached != nullptr &&
        cached->size() >= static_cast<size_t>(local.Capacity())) {
      // The unigram state's lists hold the penalty of a walk that starts
      // there; a walk that backed off to it has paid it already.
      const float offset =
          state == unigram && state != s0 ? acc - backoff_penalty_ : acc;
      // With a penalty of 10, the unigram state's list holds "a" at 11.5. After a backoff of 1,
      // `acc` is 11 and the offset 1, so "a" enters at 12.5, the same as 11 + 1.5 by expansion.
      for (const auto& [sequence, cost] : *cached) {
        local.Insert(sequence, CandidateValue{offset + cost, offset + cost, -1, -1});
      }
      // The list came from `s0` itself; storing it again could cut it down to this request's
      // capacity.
      if (state == s0) may_cache = false;
      break;
    }
    // A backoff step adds the penalty below. A walk that begins at the unigram state takes no such
    // step, so it pays here.
    if (state == s0 && s0 == unigram) acc += backoff_penalty_;
    std::vector<int32_t> prefix;
    ExpandWords(state, &prefix, acc, acc, &local);
    int32_t next = -1;
    for (::fst::ArcIterator<Lm> it(*lm_, state); !it.Done(); it.Next()) {
      const ::fst::StdArc& arc = it.Value();
      if (arc.ilabel == 0) {
        acc += arc.weight.Value() + backoff_penalty_;
        next = arc.nextstate;
        break;
      }
    }
    state = next;
  }
  const std::vector<NBest::Entry> entries = WorstFirst(std::move(local));
  // A list shorter than the request would fail the length test above when asked for again, so it
  // is not stored. Since a long enough list clears `may_cache`, an Insert here replaces only a
  // shorter one.
  if (s0 >= 0 && may_cache && !entries.empty() &&
      static_cast<int>(entries.size()) >= nbest->Capacity()) {
    PredictionCache::List list;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      list.emplace_back(it->key, it->value.cost);
    }
    cache_.Insert(s0, list);
  }
  for (const NBest::Entry& entry : entries) {
    float cost = entry.value.cost;
    if (history != nullptr) {
      // The LM cost already contains the discount and RescoreLabels adds it again, so it is taken
      // off first.
      cost = RescoreLabels(entry.key, *history, cost - Discount(entry.key));
    }
    nbest->Insert(entry.key, CandidateValue{cost, cost, -1, -1});
  }
}

void LabelSequenceNextWordPredictor::ExpandWords(int32_t state,
                                                 std::vector<int32_t>* prefix,
                                                 float cost, float second_cost,
                                                 NBest* nbest) {
  ExpandFromState(state, prefix, cost, second_cost, DiscountCursor(discounter_),
                  nbest);
}

void LabelSequenceNextWordPredictor::ExpandFromState(
    int32_t state, std::vector<int32_t>* prefix, float cost, float second_cost,
    DiscountCursor cursor, NBest* nbest, int32_t index) {
  // The arc budget is refilled on each call, so every expanded state of the backoff chain gets a
  // full one.
  expansion_arcs_left_ = kMaxExpansionArcs;
  Expand(state, prefix, cost, second_cost, cursor, nbest, index);
}

// All levels of the recursion share `prefix`: each adds one slot, overwrites it for every arc and
// removes it before returning. A word can have up to 64 labels, the boundary included.
void LabelSequenceNextWordPredictor::Expand(int32_t state,
                                            std::vector<int32_t>* prefix,
                                            float cost, float second_cost,
                                            DiscountCursor cursor, NBest* nbest,
                                            int32_t index) {
  // Cost prunes only once the list is full; until then the length and arc bounds alone limit the
  // search.
  if (IsFull(*nbest) && !HigherCostValue(nbest->Top().value.cost, cost)) return;
  if (static_cast<int>(prefix->size()) >= kMaxUnitsPerWord) return;
  prefix->push_back(0);
  for (::fst::ArcIterator<Lm> it(*lm_, state); !it.Done(); it.Next()) {
    // Recursive calls draw on the same count. When it runs out, each level breaks at its next arc,
    // still pops its slot, and the words found so far stay in `nbest`.
    if (--expansion_arcs_left_ < 0) break;
    const ::fst::StdArc& arc = it.Value();
    // Backing off is left to AddLmPredictions, which charges the penalty for it.
    if (arc.ilabel == 0) continue;
    prefix->back() = arc.ilabel;
    const WordLabelSequenceMapping::Class kind = mapping_->Classify(*prefix);
    if (kind == WordLabelSequenceMapping::kInvalid) continue;
    // Copied for each arc, so that sibling units all continue from the cursor of the shared
    // prefix.
    DiscountCursor advanced = cursor;
    advanced.Advance(static_cast<unsigned char>(arc.ilabel & 0xFF));
    const float discount = advanced.Weight();
    const float next_cost = cost + arc.weight.Value() + discount;
    const float next_second = second_cost + arc.weight.Value() + discount;
    if (kind == WordLabelSequenceMapping::kUnfinished) {
      Expand(arc.nextstate, prefix, next_cost, next_second, advanced, nbest, index);
    } else {
      nbest->Insert(*prefix, CandidateValue{next_cost, next_second, index, -1});
    }
  }
  prefix->pop_back();
}

float LabelSequenceNextWordPredictor::Discount(
    const std::vector<int32_t>& labels) const {
  if (discounter_ == nullptr) return 0.0f;
  std::string bytes;
  // Only the low byte of a label counts, as in Expand, so labels 4 and 260 add the same byte.
  for (const int32_t label : labels) bytes.push_back(static_cast<char>(label & 0xFF));
  return discounter_->GetDiscount(bytes);
}

// The base cost covers the whole sequence, so only the last label carries it: three labels with a
// base of 2.4 go in with 0, 0 and 2.4. If one label has no score, the partial sum is dropped for
// the plain base.
float LabelSequenceNextWordPredictor::RescoreLabels(
    const std::vector<int32_t>& labels, int32_t history,
    float base_cost) const {
  const float discount = Discount(labels);
  // An infinite base, from a failed walk or the default rescoring_base_cost_, becomes the largest
  // finite float before it enters the sums.
  const float base = std::min(base_cost, std::numeric_limits<float>::max());
  const ::speech_decoder::RescoringComponents* components = Components();
  if (components == nullptr || labels.empty()) return base + discount;
  float sum = 0;
  int32_t current = history;
  for (size_t i = 0; i < labels.size(); ++i) {
    float cost = i + 1 == labels.size() ? base : 0.0f;
    int32_t next = current;
    if (!::speech_decoder::RescoringComponents::Rescore(*components, current,
                                                        labels[i], &cost, &next)) {
      return base + discount;
    }
    sum += cost;
    current = next;
  }
  return sum + discount;
}

void LabelSequenceNextWordPredictor::ResetRescoringHistories() {
  const ::speech_decoder::RescoringComponents* components = Components();
  if (components != nullptr) components->rescoring_lm->ResetHistories();
}

void LabelSequenceNextWordPredictor::AddRescoringCandidates(
    const std::vector<int32_t>& labels, bool sentence_start, int32_t history,
    NBest* nbest) {
  for (const auto& [label, unused_cost] :
       rescoring_model_->NextWordPredictions(labels, sentence_start)) {
    const std::string text = word_symbols_->Find(label);
    std::vector<int32_t> sequence;
    // A mapping may return true and still append nothing, so the empty sequence is tested as well.
    if (text.empty() || !mapping_->WordToLabels(text, &sequence) ||
        sequence.empty()) {
      continue;
    }
    const float cost = RescoreLabels(sequence, history, rescoring_base_cost_);
    nbest->Insert(sequence, CandidateValue{cost, cost, -1, -1});
  }
}

std::vector<int32_t> LabelSequenceNextWordPredictor::WordsToLabels(
    const std::vector<std::string>& words) {
  std::vector<int32_t> labels;
  for (const std::string& word : words) mapping_->WordToLabels(word, &labels);
  return labels;
}

SubwordWordLabelSequenceMapping::SubwordWordLabelSequenceMapping(
    const ::fst::SymbolTable* word_symbols, int32_t boundary_label)
    : word_symbols_(word_symbols), boundary_label_(boundary_label) {}

// Checking the first and last label is enough while a sequence grows one label at a time and stops
// at its boundary, as in Expand. With boundary 7, {4} is unfinished, {4, 7} a word and {7}
// invalid.
SubwordWordLabelSequenceMapping::Class SubwordWordLabelSequenceMapping::Classify(
    const std::vector<int32_t>& labels) const {
  if (labels.empty()) return kUnfinished;
  // A boundary first would predict the empty word.
  if (labels.back() == 0 || labels.front() == boundary_label_) return kInvalid;
  return labels.back() == boundary_label_ ? kWord : kUnfinished;
}

// Unit borders vanish in the text: with the test LM's units, 8 4 7 and 4 5 4 7 both give "aba".
// This is why PredictFromLabels has to remove duplicates.
std::string SubwordWordLabelSequenceMapping::LabelsToWord(
    const std::vector<int32_t>& labels) const {
  std::string word;
  for (const int32_t label : labels) {
    if (label != boundary_label_) word += word_symbols_->Find(label);
  }
  return word;
}

bool SubwordWordLabelSequenceMapping::WordToLabels(
    const std::string& word, std::vector<int32_t>* labels) const {
  // Collected apart from `labels`, so that an unknown character halfway leaves the caller's vector
  // unchanged.
  std::vector<int32_t> keys;
  const char* const begin = word.data();
  const int length = static_cast<int>(word.size());
  int offset = 0;
  while (offset < length) {
    const int end = static_cast<int>(
        Utf8AdvanceCodepoints(begin, length, offset, 1) - begin);
    // Looks up single characters, so a longer unit is not chosen: "ab" becomes 4 5 and not 8 in
    // the test LM. The two bytes of "é" are one lookup.
    const int64_t key = word_symbols_->Find(word.substr(offset, end - offset));
    if (key < 0) return true;
    keys.push_back(static_cast<int32_t>(key));
    offset = end;
  }
  // Without this an empty word would append a lone boundary.
  if (keys.empty()) return true;
  labels->insert(labels->end(), keys.begin(), keys.end());
  labels->push_back(boundary_label_);
  return true;
}

SubwordNextWordPredictor::SubwordNextWordPredictor(
    const Lm* lm, const ::fst::SymbolTable* word_symbols, int32_t boundary_label,
    RescoringModel* rescoring_model, const WeightDiscounter* discounter,
    float backoff_penalty, const fst::PrecomputedPredictionsData& precomputed)
    : LabelSequenceNextWordPredictor(
          lm, word_symbols, rescoring_model, discounter,
          std::make_unique<SubwordWordLabelSequenceMapping>(word_symbols,
                                                            boundary_label),
          backoff_penalty,
          lm != nullptr ? std::make_unique<SubwordLmFstState>(*lm) : nullptr) {
  // The base class receives its state as an NgramFstState; this second one gives access to Walk.
  rescoring_state_ = std::make_unique<SubwordLmFstState>(*lm);
  LoadPrecomputedPredictions(precomputed);
}

PredictionList SubwordNextWordPredictor::PredictFromLabels(
    const std::vector<int32_t>& labels, bool sentence_start,
    int max_predictions) {
  PredictionList result = LabelSequenceNextWordPredictor::PredictFromLabels(
      labels, sentence_start, max_predictions);
  // Runs once `result` holds plain texts and costs. A history obtained during this call must not
  // be carried into the next.
  if (rescoring_model_ != nullptr) ResetRescoringHistories();
  return result;
}

// Unlike the base version, gives each word its real LM cost by walking its units from the state
// after the context. The walk includes backoff arcs but not the backoff penalty.
void SubwordNextWordPredictor::AddRescoringCandidates(
    const std::vector<int32_t>& labels, bool sentence_start, int32_t history,
    NBest* nbest) {
  const std::unordered_map<int32_t, float> words =
      rescoring_model_->NextWordPredictions(labels, sentence_start);
  if (words.empty()) return;
  const int32_t state = rescoring_state_->GetState(labels, !sentence_start);
  for (const auto& [label, unused_cost] : words) {
    const std::string text = word_symbols_->Find(label);
    std::vector<int32_t> sequence;
    if (text.empty() || !mapping().WordToLabels(text, &sequence) ||
        sequence.empty()) {
      continue;
    }
    // Each word starts again from the same `state`. A unit unknown to the LM makes the cost
    // infinite, which RescoreLabels then caps.
    const float walked = rescoring_state_->Walk(state, sequence).total_cost;
    const float cost = RescoreLabels(sequence, history, walked);
    nbest->Insert(sequence, CandidateValue{cost, cost, -1, -1});
  }
}

}  // namespace decoder
}  // namespace keyboard
