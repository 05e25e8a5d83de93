/*
 * Turns a stream of subword labels and costs into word-level scores by spelling words out and
 * handing each finished one to a wrapped word LM. Score moves one label ahead: it hashes the label
 * onto the history's hash, finds or appends the record for that hash, then either stores the
 * longer spelling and cost or looks the finished word up and scores it. HistoryForLabels reaches
 * the same records from a whole label list, because it folds the labels with the same hash.
 * Records, hash index and trie are shared state that must change together, since records hold trie
 * ids and the index holds record positions.
 */
#include "inputmethod/keyboard/decoder/fst/subword-rescoring-lm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"

namespace keyboard {
namespace decoder {

using speech_decoder::kNoOpinion;
using speech_decoder::RescoringWeights;

namespace {

constexpr uint32_t kSentenceStartHash = 1769447075u;
constexpr uint32_t kNoSentenceStartHash = 362847187u;

// Valid for bits from 1 to 31, because a shift of a 32-bit value by 32 is undefined; the one
// caller passes 19.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

}  // namespace

// Unsigned arithmetic wraps modulo 2^32, so overflow is well defined. The label is added after the
// mixing, so two different labels following the same hash always give different results, while
// longer paths may still collide.
uint32_t SubwordHistoryHash(uint32_t hash, int32_t label) {
  return static_cast<uint32_t>(label) + 1487992067u + RotateLeft((hash + 83u) * 4171975827u, 19);
}

// Folds the labels from left to right, exactly as repeated Score calls do, so a context and a
// walked path with equal labels and seed meet in one history. The two seeds keep a sentence start
// apart from the same labels in mid-sentence; an empty list returns the bare seed.
uint32_t SubwordContextHash(const std::vector<int32_t>& labels, bool sentence_start) {
  uint32_t hash = sentence_start ? kSentenceStartHash : kNoSentenceStartHash;
  for (const int32_t label : labels) hash = SubwordHistoryHash(hash, label);
  return hash;
}

template <typename State>
AbstractSubwordRescoringLm<State>::AbstractSubwordRescoringLm(
    const ::fst::SymbolTable* unit_symbols, const ::fst::SymbolTable* word_symbols,
    std::unique_ptr<MultiDynamicRescoringLm> rescoring_lm, const State& first)
    : unit_symbols_(unit_symbols),
      word_symbols_(word_symbols),
      rescoring_lm_(std::move(rescoring_lm)),
      trie_(std::make_unique<gtl::CompactTrie>()) {
  // Must come before the first use of the wrapped LM, which is dereferenced a few lines below to
  // get its empty history.
  CHECK(rescoring_lm_ != nullptr);
  history_index_.max_load_factor(1.0f);
  empty_word_id_ = trie_->AddKeyValue("");
  // Starts from the caller's record so that fields this template does not know, such as the
  // character LM state, survive; the four common fields are then overwritten.
  State record = first;
  record.wrapped_history = rescoring_lm_->EmptyHistory();
  record.word_id = empty_word_id_;
  // History 0 carries the hash of no labels at a sentence start, so paths scored from it match
  // HistoryForLabels with sentence_start true.
  record.hash = SubwordContextHash({}, true);
  record.cost = 0.0f;
  histories_.push_back(record);
  history_index_[record.hash] = 0;
  initial_history_ = 0;
}

// Only a negative code counts as failure, and it leaves the histories as they were. Otherwise the
// histories are rebuilt and a default Status is returned in place of the wrapped LM's own.
template <typename State>
speech::Status AbstractSubwordRescoringLm<State>::InitImpl(
    const speech_decoder::RescoringLmParams& params) {
  const speech::Status status = rescoring_lm_->Init(params);
  if (status.code() < 0) return status;
  ResetHistories();
  return speech::Status();
}

// Every history id other than 0 and the initial one becomes meaningless here, so callers must not
// keep ids across this call.
template <typename State>
void AbstractSubwordRescoringLm<State>::ResetHistories() {
  State empty = histories_[0];
  State initial = histories_[initial_history_];
  // The spelling has to be read before the trie is replaced, because word_id means something only
  // in the trie that issued it. It is interned again below under a new id.
  const std::string initial_text = PartialText(initial);
  trie_ = std::make_unique<gtl::CompactTrie>();
  empty_word_id_ = trie_->AddKeyValue("");
  rescoring_lm_->ResetHistories();
  empty.word_id = empty_word_id_;
  initial.word_id = trie_->AddKeyValue(initial_text);
  histories_.clear();
  histories_.push_back(empty);
  histories_.push_back(initial);
  history_index_.clear();
  history_index_[empty.hash] = 0;
  // If the initial history was 0, both records share one hash and this later write wins: lookups
  // then give 1, while EmptyHistory still gives 0.
  history_index_[initial.hash] = 1;
  initial_history_ = 1;
}

// A new id is the record's position in the vector, so records are never removed singly. Appending
// may reallocate, which invalidates references into histories_ taken before the call. The hash in
// `fresh` is ignored and replaced by the argument.
template <typename State>
int32_t AbstractSubwordRescoringLm<State>::FindOrAddHistory(uint32_t hash, const State& fresh,
                                                            bool* existed) {
  const auto it = history_index_.find(hash);
  *existed = it != history_index_.end();
  if (*existed) return it->second;
  const int32_t id = static_cast<int32_t>(histories_.size());
  histories_.push_back(fresh);
  histories_.back().hash = hash;
  history_index_[hash] = id;
  return id;
}

// The word symbols win over the unit symbols when both hold the text. Empty text, a missing symbol
// and a label too large for int32_t all come back as -1, so callers need one test.
template <typename State>
int32_t AbstractSubwordRescoringLm<State>::WordLabel(const std::string& text,
                                                     bool units_too) const {
  if (text.empty()) return -1;
  int64_t label = word_symbols_->Find(text);
  if (label < 0 && units_too) label = unit_symbols_->Find(text);
  return label < 0 || label > std::numeric_limits<int32_t>::max() ? -1
                                                                  : static_cast<int32_t>(label);
}

// Appends as many entries as a scored word does, so the weight positions stay aligned. With one
// wrapped score, the character LM appends 1 + 2 = 3 and the BISE LM 1 + 1 = 2.
template <typename State>
void AbstractSubwordRescoringLm<State>::FillNoScores(RescoringWeights* weights) const {
  weights->insert(weights->end(), NumScores() + NumOwnScores(), kNoOpinion);
}

template <typename State>
void AbstractSubwordRescoringLm<State>::SetContextLabels(const std::vector<int32_t>& labels,
                                                         bool sentence_start) {
  std::vector<int32_t> word_labels;
  std::string partial;
  SplitContext(labels, &word_labels, &partial);
  rescoring_lm_->SetContextLabels(word_labels, sentence_start);
  initial_history_ = HistoryForLabels(labels, sentence_start);
}

template <typename State>
int32_t AbstractSubwordRescoringLm<State>::HistoryForLabels(const std::vector<int32_t>& labels,
                                                            bool sentence_start) {
  const uint32_t hash = SubwordContextHash(labels, sentence_start);
  const auto it = history_index_.find(hash);
  if (it != history_index_.end()) return it->second;
  std::vector<int32_t> word_labels;
  std::string partial;
  SplitContext(labels, &word_labels, &partial);
  // Copying history 0 gives the unit LM state a starting value, which UpdateUnitLmState may
  // replace once the record has an id.
  State record = histories_[0];
  record.wrapped_history = rescoring_lm_->HistoryForLabels(word_labels, sentence_start);
  record.word_id = trie_->AddKeyValue(partial);
  record.cost = 0.0f;
  bool existed = false;
  const int32_t id = FindOrAddHistory(hash, record, &existed);
  UpdateUnitLmState(labels, sentence_start, id);
  return id;
}

// Only the finished words are passed on; the spelling of an unfinished word is split off and does
// not narrow the predictions.
template <typename State>
std::unordered_map<int32_t, float> AbstractSubwordRescoringLm<State>::NextWordPredictions(
    const std::vector<int32_t>& labels, bool sentence_start) {
  std::vector<int32_t> word_labels;
  std::string partial;
  SplitContext(labels, &word_labels, &partial);
  return rescoring_lm_->NextWordPredictions(word_labels, sentence_start);
}

// The template's members are defined in this source file, so each state type used elsewhere needs
// an explicit instantiation here.
template class AbstractSubwordRescoringLm<CharSubwordHistoryState>;
template class AbstractSubwordRescoringLm<BiseSubwordHistoryState>;

namespace {

// Supplies the start state through the base constructor, which runs before the derived class's own
// members exist.
CharSubwordHistoryState FirstCharHistory(const ::fst::Fst<::fst::StdArc>& char_lm) {
  CharSubwordHistoryState state{};
  state.lm_state = char_lm.Start();
  return state;
}

}  // namespace

CharSubwordRescoringLm::CharSubwordRescoringLm(
    int32_t boundary_key, const ::fst::SymbolTable* unit_symbols,
    const ::fst::SymbolTable* word_symbols, const ::fst::Fst<::fst::StdArc>& char_lm,
    const WeightDiscounter* discounter, std::unique_ptr<MultiDynamicRescoringLm> rescoring_lm)
    : AbstractSubwordRescoringLm(unit_symbols, word_symbols, std::move(rescoring_lm),
                                 FirstCharHistory(char_lm)),
      boundary_key_(boundary_key),
      discounter_(discounter),
      lm_state_(std::make_unique<SubwordLmFstState>(char_lm)) {}

bool CharSubwordRescoringLm::Score(int32_t history, int32_t label, float cost,
                                   RescoringWeights* weights, int32_t* next_history) {
  // An id outside the known range is treated as the empty history instead of being used as an
  // index.
  if (history < 0 || history >= num_histories()) history = 0;
  // Copied: appending a history may move the records.
  const CharSubwordHistoryState from = histories_[history];
  std::string text = PartialText(from);
  float gathered = from.cost + cost;
  // The copy keeps lm_state, the state before the current word, since the whole word is walked
  // from there at its end. The other fields are set as for a word that gets no score, which is
  // what a new record keeps if scoring stops early.
  CharSubwordHistoryState fresh = from;
  fresh.wrapped_history = rescoring_lm_->EmptyHistory();
  fresh.word_id = empty_word_id_;
  fresh.cost = 0.0f;
  bool existed = false;
  const int32_t next = FindOrAddHistory(SubwordHistoryHash(from.hash, label), fresh, &existed);
  *next_history = next;
  // Paths that meet in one history keep the cheaper cost: with 3.0 stored, an arrival at 2.5
  // leaves 2.5 and one at 4.0 leaves 3.0.
  if (existed && label != boundary_key_) gathered = std::min(gathered, histories_[next].cost);
  if (label != boundary_key_) {
    text += unit_symbols_->Find(label);
    CharSubwordHistoryState& record = histories_[next];
    record.wrapped_history = from.wrapped_history;
    record.word_id = trie_->AddKeyValue(text);
    record.cost = gathered;
    FillNoScores(weights);
    return true;
  }
  // The unit symbols are left out, so a one-letter spelling is not taken for a word merely because
  // it is a unit.
  const int32_t word = WordLabel(text, false);
  RescoringWeights wrapped;
  int32_t wrapped_next = rescoring_lm_->EmptyHistory();
  if (word < 0 ||
      !rescoring_lm_->Score(from.wrapped_history, word, cost, &wrapped, &wrapped_next)) {
    // Returning true keeps the search path alive; it just gets no opinion on this word.
    FillNoScores(weights);
    return true;
  }
  const std::vector<int32_t> units = CharacterLabels(text, *unit_symbols_);
  const SubwordLmFstState::WalkResult walk = lm_state_->Walk(from.lm_state, units);
  float discount = 0.0f;
  // A walk without a finite cost gets no discount and reports kNoOpinion below.
  if (std::isfinite(walk.total_cost) && discounter_ != nullptr) {
    std::string bytes;
    // The discounter takes a string, so each unit label contributes its low eight bits as one
    // byte.
    for (const int32_t unit : units) bytes.push_back(static_cast<char>(unit & 0xFF));
    discount = discounter_->GetDiscount(bytes);
  }
  CharSubwordHistoryState& record = histories_[next];
  record.wrapped_history = wrapped_next;
  record.lm_state = walk.state;
  for (const float weight : wrapped) {
    // kNoOpinion must pass through unchanged, as subtracting from it would make it look like a
    // real weight. An ordinary 5.0 with a discount of 0.5 becomes 4.5.
    weights->push_back(weight == kNoOpinion ? kNoOpinion : weight - discount);
  }
  weights->push_back(gathered);
  weights->push_back(std::isfinite(walk.total_cost) ? walk.total_cost : kNoOpinion);
  return true;
}

// Appends to both outputs, so they should be empty on entry. Two boundaries in a row end an empty
// word, which has no label and therefore also clears the words collected so far.
void CharSubwordRescoringLm::SplitContext(const std::vector<int32_t>& labels,
                                          std::vector<int32_t>* word_labels,
                                          std::string* partial_text) const {
  for (const int32_t label : labels) {
    if (label != boundary_key_) {
      *partial_text += unit_symbols_->Find(label);
      continue;
    }
    const int32_t word = WordLabel(*partial_text, false);
    if (word >= 0) {
      word_labels->push_back(word);
    } else {
      // The wrapped LM cannot follow a context through a word it lacks.
      word_labels->clear();
    }
    partial_text->clear();
  }
}

void CharSubwordRescoringLm::UpdateUnitLmState(const std::vector<int32_t>& labels,
                                               bool sentence_start, int32_t history) {
  // base() of the reverse iterator points just past the last boundary, so `finished` includes that
  // boundary; for c, a, t, boundary, s it holds the first four labels. Without a boundary it is
  // empty.
  const auto last = std::find(labels.rbegin(), labels.rend(), boundary_key_);
  const std::vector<int32_t> finished(labels.begin(), last.base());
  histories_[history].lm_state = lm_state_->GetState(finished, !sentence_start);
}

BiseSubwordRescoringLm::BiseSubwordRescoringLm(
    const BiseSymbols* bise_symbols, const ::fst::SymbolTable* unit_symbols,
    const ::fst::SymbolTable* word_symbols, std::unique_ptr<MultiDynamicRescoringLm> rescoring_lm)
    : AbstractSubwordRescoringLm(unit_symbols, word_symbols, std::move(rescoring_lm),
                                 BiseSubwordHistoryState{}),
      bise_symbols_(bise_symbols) {
  CHECK(bise_symbols_ != nullptr) << "'bise_symbols' Must be non NULL";
}

bool BiseSubwordRescoringLm::IsUnit(int32_t label) const {
  // The range test guards the flag lookups, which are indexed by label; last_label() itself is a
  // valid index.
  if (label < 0 || label > bise_symbols_->last_label()) return false;
  return bise_symbols_->begin_flags()[label] || bise_symbols_->end_flags()[label] ||
         bise_symbols_->inside_flags()[label];
}

bool BiseSubwordRescoringLm::Score(int32_t history, int32_t label, float cost,
                                   RescoringWeights* weights, int32_t* next_history) {
  if (history < 0 || history >= num_histories()) history = 0;
  const BiseSubwordHistoryState from = histories_[history];
  std::string text = PartialText(from);
  const float gathered = from.cost + cost;
  // The zero hash is a placeholder that FindOrAddHistory overwrites when it appends the record.
  BiseSubwordHistoryState fresh{rescoring_lm_->EmptyHistory(), empty_word_id_, 0, 0.0f};
  bool existed = false;
  const int32_t next = FindOrAddHistory(SubwordHistoryHash(from.hash, label), fresh, &existed);
  *next_history = next;
  if (!IsUnit(label)) {
    // A whole word. A label beyond the word symbols comes from a model
    // that does not match them: it has no word to score.
    if (label < 0 || label >= word_symbols_->AvailableKey()) return false;
    RescoringWeights wrapped;
    int32_t wrapped_next = rescoring_lm_->EmptyHistory();
    if (!rescoring_lm_->Score(from.wrapped_history, label, cost, &wrapped, &wrapped_next)) {
      return false;
    }
    histories_[next].wrapped_history = wrapped_next;
    weights->insert(weights->end(), wrapped.begin(), wrapped.end());
    // A whole word gathered no costs from units, so its own score slot holds kNoOpinion to keep
    // the length fixed.
    weights->push_back(kNoOpinion);
    return true;
  }
  text.append(bise_symbols_->GetSpelling(label));
  if (!bise_symbols_->end_flags()[label]) {
    BiseSubwordHistoryState& record = histories_[next];
    // The wrapped LM has not seen the unfinished word, so its history moves along unchanged until
    // an end unit arrives.
    record.wrapped_history = from.wrapped_history;
    record.word_id = trie_->AddKeyValue(text);
    record.cost = gathered;
    FillNoScores(weights);
    return true;
  }
  // Unlike the character LM, this also accepts a word that is listed only among the unit symbols.
  const int32_t word = WordLabel(text, true);
  RescoringWeights wrapped;
  int32_t wrapped_next = rescoring_lm_->EmptyHistory();
  if (word < 0 ||
      !rescoring_lm_->Score(from.wrapped_history, word, cost, &wrapped, &wrapped_next)) {
    FillNoScores(weights);
    return true;
  }
  histories_[next].wrapped_history = wrapped_next;
  weights->insert(weights->end(), wrapped.begin(), wrapped.end());
  weights->push_back(gathered);
  return true;
}

void BiseSubwordRescoringLm::SplitContext(const std::vector<int32_t>& labels,
                                          std::vector<int32_t>* word_labels,
                                          std::string* partial_text) const {
  for (const int32_t label : labels) {
    if (label < 0 || label > bise_symbols_->last_label()) {
      if (word_symbols_->Find(label).empty()) {
        LOG(ERROR) << "Unexpected label: " << label;
        continue;
      }
      word_labels->push_back(label);
      // A whole word label discards any unfinished spelling before it, so those units do not leak
      // into the next word.
      partial_text->clear();
      continue;
    }
    if (!IsUnit(label)) continue;
    partial_text->append(bise_symbols_->GetSpelling(label));
    if (!bise_symbols_->end_flags()[label]) continue;
    const int32_t word = WordLabel(*partial_text, true);
    if (word >= 0) {
      word_labels->push_back(word);
    } else {
      // As in the character version, an unknown word cuts the context, and only words after it are
      // kept.
      word_labels->clear();
    }
    partial_text->clear();
  }
}

}  // namespace decoder
}  // namespace keyboard
