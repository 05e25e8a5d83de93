/*
 * Turns a history and a label into one cost per dynamic model and the history that follows. A
 * history is an opaque state of a MultiDynamicRescoringHistories store, which maps it back to the
 * labels that still matter; Score makes the state current, spells its labels as words for the
 * models, and lets the longest match decide how many labels the next state keeps. The two stores
 * differ in how states arise: one hashes labels, the other numbers distinct contexts.
 * SetContextLabels and HistoryForLabels build histories by running labels through the same Score,
 * so their states agree with those of a search.
 */
#include "inputmethod/keyboard/decoder/fst/multi-dynamic-rescoring-lm.h"

#include <fst/bi-table.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {

using speech_decoder::kNoOpinion;

// The history store: states and the labels each stands for.
class MultiDynamicRescoringHistories {
 public:
  virtual ~MultiDynamicRescoringHistories() = default;
  virtual bool IsExact() const = 0;
  // Invalidates the states handed out so far; callers must fetch InitialState again afterwards.
  virtual void Clear() = 0;
  virtual int32_t InitialState() = 0;
  // The next state without the labels it stands for; false when the store
  // cannot step without them.
  virtual bool QuickStep(int32_t state, int32_t label, int32_t* next) = 0;
  // Must precede CurrentLabels and NextState, which both work on the state chosen here.
  virtual void MakeCurrent(int32_t state) = 0;
  // The labels of the current state, oldest first.
  virtual const std::vector<int32_t>& CurrentLabels() const = 0;
  // The state after `label` from the current one, keeping `order` labels
  // (the label and order - 1 before it); false when it keeps none.
  virtual bool NextState(int32_t label, int32_t order, int32_t* next) = 0;
};

namespace {

// The last `count` labels of `labels` (all when there are fewer).
std::vector<int32_t> LastLabels(const std::vector<int32_t>& labels, int32_t count) {
  // A negative count is raised to 0 before the conversion, since it would otherwise become a huge
  // size_t and keep everything. From {4, 5, 6} a count of 2 keeps {5, 6}.
  const size_t keep = std::min(labels.size(), static_cast<size_t>(std::max(count, 0)));
  return std::vector<int32_t>(labels.end() - keep, labels.end());
}

// States are 30-bit hashes of the labels scored; collisions share a state.
class LabelHashHistories : public MultiDynamicRescoringHistories {
 public:
  explicit LabelHashHistories(int32_t max_order) : max_order_(max_order) {}

  bool IsExact() const override { return false; }
  void Clear() override {
    labels_.clear();
    current_ = 0;
    current_labels_.clear();
  }
  int32_t InitialState() override { return 0; }
  // Needs no lookup, as the hash depends on the state and the label alone. No labels are stored
  // for the new state, so unless it already has an entry the next word starts from an empty
  // context.
  bool QuickStep(int32_t state, int32_t label, int32_t* next) override {
    *next = Step(state, label);
    return true;
  }
  void MakeCurrent(int32_t state) override {
    current_ = state;
    // States reached with order 0 or by QuickStep may have no entry; they count as an empty
    // context.
    const auto it = labels_.find(state);
    if (it == labels_.end()) {
      current_labels_.clear();
    } else {
      current_labels_ = it->second;
    }
  }
  const std::vector<int32_t>& CurrentLabels() const override { return current_labels_; }
  bool NextState(int32_t label, int32_t order, int32_t* next) override {
    *next = Step(current_, label);
    // With order 0 the hash still advances but nothing is stored. A state that already has labels
    // gets them replaced, so on a collision the latest context wins.
    if (order > 0) {
      std::vector<int32_t> labels = LastLabels(current_labels_, order - 1);
      labels.push_back(label);
      CHECK_LE(static_cast<int32_t>(labels.size()), max_order_);
      labels_[*next] = std::move(labels);
    }
    return true;
  }

 private:
  // Each step shifts the older labels up one bit, so a label's influence is gone after 30 steps.
  // From state 0, label 5 gives 5, and label 7 then gives 7 ^ 10 = 13. The mask also keeps the
  // result non-negative as an int32.
  static int32_t Step(int32_t state, int32_t label) {
    return static_cast<int32_t>(
        (static_cast<uint32_t>(label) ^ (static_cast<uint32_t>(state) << 1)) & 0x3FFFFFFFu);
  }

  const int32_t max_order_;
  std::unordered_map<int32_t, std::vector<int32_t>> labels_;
  int32_t current_ = 0;
  std::vector<int32_t> current_labels_;
};

// Order-sensitive hash for the table of contexts: {3} gives 1 * 7853 + 3 = 7856. Equal hashes do
// no harm there, because the table compares the vectors themselves.
struct LabelVectorHash {
  size_t operator()(const std::vector<int32_t>& labels) const {
    size_t hash = labels.size();
    for (const int32_t label : labels) hash = hash * 7853 + static_cast<uint32_t>(label);
    return hash;
  }
};

// Every distinct context is one state: max-order labels padded with -1.
class PartialHistories : public MultiDynamicRescoringHistories {
 public:
  // Without models the max order is 0; raising it to 1 keeps the vectors non-empty. Clear
  // registers the all -1 context, so the initial state exists from the start.
  explicit PartialHistories(int32_t max_order) : max_order_(std::max(max_order, 1)) { Clear(); }

  bool IsExact() const override { return true; }
  void Clear() override {
    histories_.Clear();
    initial_ = histories_.FindId(std::vector<int32_t>(max_order_, -1), true);
    current_labels_.clear();
  }
  int32_t InitialState() override { return initial_; }
  // An id can be found only through its labels, so Score always takes its long way with this store
  // and asks the models even for labels remembered as unscored.
  bool QuickStep(int32_t, int32_t, int32_t*) override { return false; }
  void MakeCurrent(int32_t state) override {
    current_labels_.clear();
    // An id the table does not hold, such as one from before Clear, is read as an empty context
    // instead of indexing out of range.
    if (state < 0 || state >= histories_.Size()) return;
    for (const int32_t label : histories_.FindEntry(state)) {
      // Padding stands only at the end, so the first -1 ends the context: {7, -1, -1} yields {7}.
      if (label == -1) break;
      current_labels_.push_back(label);
    }
  }
  const std::vector<int32_t>& CurrentLabels() const override { return current_labels_; }
  bool NextState(int32_t label, int32_t order, int32_t* next) override {
    // The caller gets a usable state along with the false: the empty context.
    if (order < 1) {
      *next = initial_;
      return false;
    }
    // With max order 3, current labels {4, 5}, label 6 and order 2, this keeps {5}, appends 6 and
    // pads to {5, 6, -1}. The fixed length makes equal contexts equal keys, so they share an id.
    std::vector<int32_t> buffer = LastLabels(current_labels_, order - 1);
    buffer.push_back(label);
    CHECK_LE(static_cast<int32_t>(buffer.size()), max_order_);
    buffer.resize(max_order_, -1);
    *next = histories_.FindId(buffer, true);
    return true;
  }

 private:
  const int32_t max_order_;
  ::fst::CompactHashBiTable<int32_t, std::vector<int32_t>, LabelVectorHash> histories_;
  int32_t initial_ = 0;
  std::vector<int32_t> current_labels_;
};

}  // namespace

MultiDynamicRescoringLm::MultiDynamicRescoringLm(std::vector<lm::DynamicLm*> dynamic_lms,
                                                 const AugmentedSymbolTable* word_symbols,
                                                 int32_t prediction_threshold, bool bise,
                                                 bool exact_histories)
    : dynamic_lms_(std::move(dynamic_lms)),
      word_symbols_(word_symbols),
      unscored_labels_(std::min<int64_t>(word_symbols->NumSymbols(), kMaxCachedLabels), false),
      prediction_threshold_(prediction_threshold),
      bise_(bise) {
  // The largest order must be known before the store is made, since it fixes how many labels a
  // state can hold.
  for (lm::DynamicLm* lm : dynamic_lms_) max_order_ = std::max(max_order_, lm->max_order());
  if (exact_histories) {
    histories_ = std::make_unique<PartialHistories>(max_order_);
  } else {
    histories_ = std::make_unique<LabelHashHistories>(max_order_);
  }
  empty_history_ = histories_->InitialState();
  initial_history_ = empty_history_;
}

MultiDynamicRescoringLm::~MultiDynamicRescoringLm() = default;

bool MultiDynamicRescoringLm::HasExactHistories() const { return histories_->IsExact(); }

// The order of steps counts: the empty state must be fetched anew before HistoryForLabels starts
// from it. The saved context is already trimmed and carries its start label if it had one, hence
// the false. The unscored bits are not reset here.
void MultiDynamicRescoringLm::ResetHistories() {
  histories_->Clear();
  empty_history_ = histories_->InitialState();
  initial_history_ = HistoryForLabels(context_labels_, false);
}

std::string MultiDynamicRescoringLm::WordOf(int32_t label) const {
  return word_symbols_->Find(label);
}

int32_t MultiDynamicRescoringLm::SentenceStartLabel() const {
  const int64_t label = word_symbols_->Find(kSentenceStart);
  return label < 0 ? -1 : static_cast<int32_t>(label);
}

bool MultiDynamicRescoringLm::Score(int32_t history, int32_t label, float /*cost*/,
                                    speech_decoder::RescoringWeights* weights,
                                    int32_t* next_history) {
  if (IsUnscoredLabel(label) && histories_->QuickStep(history, label, next_history)) {
    // Weights are appended, never cleared, so a caller reusing the vector must empty it first.
    weights->insert(weights->end(), dynamic_lms_.size(), kNoOpinion);
    return true;
  }
  histories_->MakeCurrent(history);
  history_words_.clear();
  for (const int32_t context : histories_->CurrentLabels()) {
    history_words_.push_back(WordOf(context));
  }
  history_words_.push_back(WordOf(label));
  int32_t order = 0;
  for (lm::DynamicLm* lm : dynamic_lms_) {
    int matched = 0;
    const float logp = lm->LogProbability(history_words_, &matched);
    // Also false for NaN.
    if (logp >= -kNoOpinion) {
      weights->push_back(-logp);
    } else {
      weights->push_back(kNoOpinion);
    }
    // Each model's match is capped at one less than its order, as no longer context can help it
    // with the next word. With orders 3 and 2 and matches 3 and 2, the caps give 2 and 1, so the
    // next state keeps 2 labels. This cap also keeps the stores' CHECK_LE from firing.
    order = std::max(order, std::min(matched, lm->max_order() - 1));
  }
  if (order == 0 && InCache(label)) unscored_labels_[label] = true;
  // When this is false the weights have been appended all the same, and next_history holds the
  // empty context.
  return histories_->NextState(label, order, next_history);
}

int32_t MultiDynamicRescoringLm::LabelClass(int32_t label) const {
  if (bise_) {
    // A label beyond the table comes from a model that does not match its
    // symbols; it is not the user's word.
    if (label >= word_symbols_->AvailableKey()) return 1;
    return word_symbols_->IsMarkedAsAdded(label) ? 2 : 1;
  }
  // Without bise, growth of the table decides: if the base symbols end at key 14, label 15 is the
  // first of class 2.
  return label < word_symbols_->BaseAvailableKey() ? 1 : 2;
}

std::vector<int32_t> MultiDynamicRescoringLm::Trim(const std::vector<int32_t>& labels,
                                                   bool sentence_start) const {
  std::vector<int32_t> trimmed = LastLabels(labels, max_order_);
  // The full length is tested, not the trimmed one, so the start label never precedes a context
  // that was cut. With max order 3, two labels become "<S>" plus two, while three stay as they
  // are.
  if (sentence_start && static_cast<int32_t>(labels.size()) < max_order_) {
    const int32_t start = SentenceStartLabel();
    if (start >= 0) trimmed.insert(trimmed.begin(), start);
  }
  return trimmed;
}

void MultiDynamicRescoringLm::SetContextLabels(const std::vector<int32_t>& labels,
                                               bool sentence_start) {
  // Kept so that ResetHistories can rebuild the initial history after the store is emptied.
  context_labels_ = Trim(labels, sentence_start);
  initial_history_ = HistoryForLabels(context_labels_, false);
}

int32_t MultiDynamicRescoringLm::HistoryForLabels(const std::vector<int32_t>& labels,
                                                  bool sentence_start) {
  int32_t history = empty_history_;
  for (const int32_t label : Trim(labels, sentence_start)) {
    speech_decoder::RescoringWeights weights;
    // Only the resulting state is wanted, so the weights are dropped. The current history is
    // passed by value, which lets the same variable receive the next one. A false result restarts
    // from the empty history; the hashing store never returns it.
    if (!Score(history, label, 0.0f, &weights, &history)) history = empty_history_;
  }
  return history;
}

std::unordered_map<int32_t, float> MultiDynamicRescoringLm::NextWordPredictions(
    const std::vector<int32_t>& labels, bool sentence_start) {
  const std::vector<int32_t> trimmed = Trim(labels, sentence_start);
  std::vector<std::string> words;
  words.reserve(trimmed.size());
  for (const int32_t label : trimmed) words.push_back(WordOf(label));
  const bool at_start = trimmed.empty() || trimmed.back() == SentenceStartLabel();
  std::map<std::string, float> scores;
  for (lm::DynamicLm* lm : dynamic_lms_) {
    // A model with exactly the threshold's number of words is skipped too: with threshold 3 it
    // takes 4 words to predict here.
    if (at_start && lm->NumWords() <= prediction_threshold_) continue;
    lm->AddNextWordPredictions(words, &scores);
  }
  std::unordered_map<int32_t, float> predictions;
  for (const auto& [word, score] : scores) {
    const int64_t label = word_symbols_->Find(word);
    // Words without a label all share the key -1, so the last of them in alphabetical order sets
    // its cost and the result can be smaller than scores. The sign turns a score into a cost.
    predictions[label < 0 ? -1 : static_cast<int32_t>(label)] = -score;
  }
  return predictions;
}

void MultiDynamicRescoringLm::ClearUnscoredLabel(int32_t label) {
  // Must be called once a model learns the word; otherwise the hashing store keeps answering
  // kNoOpinion for it. Labels outside the cache have no bit to clear.
  if (InCache(label)) unscored_labels_[label] = false;
}

}  // namespace decoder
}  // namespace keyboard
