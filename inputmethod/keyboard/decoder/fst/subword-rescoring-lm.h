// Rescoring by the user's word models for decoders that emit subword units.
//
// The user's models (MultiDynamicRescoringLm) score whole words; a subword
// rescoring LM sits between them and the search. Its histories remember the
// unfinished word spelled so far (interned in a compact trie, so that a
// history stays a small record) and the cost gathered inside it; a finished
// word goes to the wrapped LM. Contexts of unit labels become word contexts.
//
// CharSubwordRescoringLm serves character-unit models, whose words end with
// the word-boundary unit; BiseSubwordRescoringLm serves BISE models, whose
// words end with a unit carrying the end flag (bise-symbols.h).
//
// A history is identified by a hash of the labels that led to it: two label
// paths with one hash are one history. Histories only grow until
// ResetHistories, which keeps the initial one.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_RESCORING_LM_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_RESCORING_LM_H_

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/multi-dynamic-rescoring-lm.h"
#include "inputmethod/keyboard/decoder/fst/subword-next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "speech/decoder2/rescoring/rescoring.h"
#include "util/gtl/compacttrie.h"

namespace keyboard {
namespace decoder {

struct BiseSubwordHistoryState {
  int32_t wrapped_history;
  // The unfinished word's id in the trie.
  int32_t word_id;
  uint32_t hash;
  // The costs gathered since the word began.
  float cost;
};

struct CharSubwordHistoryState : BiseSubwordHistoryState {
  // The character LM's state at the start of the word; -1 when unknown.
  int32_t lm_state = -1;
};

// The hash of a history one label after `hash`.
uint32_t SubwordHistoryHash(uint32_t hash, int32_t label);
// The hash of a context of unit labels.
uint32_t SubwordContextHash(const std::vector<int32_t>& labels, bool sentence_start);

template <typename State>
class AbstractSubwordRescoringLm : public speech_decoder::keyboard::KeyboardRescoringLm {
 public:
  ~AbstractSubwordRescoringLm() override = default;

  bool HasExactHistories() const override { return false; }
  // A new trie and the wrapped LM's reset; keeps only the empty history (0)
  // and the initial one, which becomes history 1.
  void ResetHistories() override;
  std::vector<std::string> Names() const override { return rescoring_lm_->Names(); }
  int32_t InitialHistory() const override { return initial_history_; }
  int32_t EmptyHistory() const override { return 0; }
  int32_t NumScores() const override { return rescoring_lm_->NumScores(); }

  void SetContextLabels(const std::vector<int32_t>& labels, bool sentence_start) override;
  int32_t HistoryForLabels(const std::vector<int32_t>& labels, bool sentence_start) override;
  bool OffersNextWordPredictions() const override {
    return rescoring_lm_->OffersNextWordPredictions();
  }
  std::unordered_map<int32_t, float> NextWordPredictions(const std::vector<int32_t>& labels,
                                                         bool sentence_start) override;
  void ClearUnscoredLabel(int32_t label) override { rescoring_lm_->ClearUnscoredLabel(label); }

  // The word labels of the finished words of `labels`, and the spelling of
  // the unfinished one.
  virtual void SplitContext(const std::vector<int32_t>& labels, std::vector<int32_t>* word_labels,
                            std::string* partial_text) const = 0;
  // Stores in `history` the state its context leaves the unit LM in.
  virtual void UpdateUnitLmState(const std::vector<int32_t>& labels, bool sentence_start,
                                 int32_t history) = 0;
  // The weights this LM appends after the wrapped LM's.
  virtual int32_t NumOwnScores() const = 0;

  const State& history_state(int32_t history) const { return histories_[history]; }
  int32_t num_histories() const { return static_cast<int32_t>(histories_.size()); }
  MultiDynamicRescoringLm* wrapped_lm() const { return rescoring_lm_.get(); }

 protected:
  AbstractSubwordRescoringLm(const ::fst::SymbolTable* unit_symbols,
                             const ::fst::SymbolTable* word_symbols,
                             std::unique_ptr<MultiDynamicRescoringLm> rescoring_lm,
                             const State& first);

  // Initialises the wrapped LM, then resets the histories.
  speech::Status InitImpl(const speech_decoder::RescoringLmParams& params) override;

  // The history of `hash`, appended as a copy of `fresh` when new;
  // `*existed` tells which.
  int32_t FindOrAddHistory(uint32_t hash, const State& fresh, bool* existed);
  // The label's word in the word symbols, else in the unit symbols; -1.
  int32_t WordLabel(const std::string& text, bool units_too) const;
  void FillNoScores(speech_decoder::RescoringWeights* weights) const;
  std::string PartialText(const State& state) const { return trie_->GetKey(state.word_id); }

  const ::fst::SymbolTable* const unit_symbols_;
  const ::fst::SymbolTable* const word_symbols_;
  const std::unique_ptr<MultiDynamicRescoringLm> rescoring_lm_;
  std::unique_ptr<gtl::CompactTrie> trie_;
  int32_t empty_word_id_ = 0;
  std::unordered_map<uint32_t, int32_t> history_index_;
  std::vector<State> histories_;
  int32_t initial_history_ = 0;
};

class CharSubwordRescoringLm : public AbstractSubwordRescoringLm<CharSubwordHistoryState> {
 public:
  // All borrowed; `discounter` may be null, `rescoring_lm` must not be.
  CharSubwordRescoringLm(int32_t boundary_key, const ::fst::SymbolTable* unit_symbols,
                         const ::fst::SymbolTable* word_symbols,
                         const ::fst::Fst<::fst::StdArc>& char_lm,
                         const WeightDiscounter* discounter,
                         std::unique_ptr<MultiDynamicRescoringLm> rescoring_lm);

  int32_t LabelClass(int32_t) const override { return 0; }
  // Weights: the wrapped LM's (less the word's discount), then the costs
  // gathered inside the word and the character LM's cost of its units.
  bool Score(int32_t history, int32_t label, float cost, speech_decoder::RescoringWeights* weights,
             int32_t* next_history) override;
  void SplitContext(const std::vector<int32_t>& labels, std::vector<int32_t>* word_labels,
                    std::string* partial_text) const override;
  void UpdateUnitLmState(const std::vector<int32_t>& labels, bool sentence_start,
                         int32_t history) override;
  int32_t NumOwnScores() const override { return 2; }

 private:
  const int32_t boundary_key_;
  const WeightDiscounter* const discounter_;
  std::unique_ptr<SubwordLmFstState> lm_state_;
};

class BiseSubwordRescoringLm : public AbstractSubwordRescoringLm<BiseSubwordHistoryState> {
 public:
  // All borrowed; `bise_symbols` and `rescoring_lm` must not be null.
  BiseSubwordRescoringLm(const BiseSymbols* bise_symbols, const ::fst::SymbolTable* unit_symbols,
                         const ::fst::SymbolTable* word_symbols,
                         std::unique_ptr<MultiDynamicRescoringLm> rescoring_lm);

  int32_t LabelClass(int32_t label) const override { return rescoring_lm_->LabelClass(label); }
  // Weights: the wrapped LM's, then the costs gathered inside the word.
  bool Score(int32_t history, int32_t label, float cost, speech_decoder::RescoringWeights* weights,
             int32_t* next_history) override;
  void SplitContext(const std::vector<int32_t>& labels, std::vector<int32_t>* word_labels,
                    std::string* partial_text) const override;
  void UpdateUnitLmState(const std::vector<int32_t>&, bool, int32_t) override {}
  int32_t NumOwnScores() const override { return 1; }

 private:
  bool IsUnit(int32_t label) const;

  const BiseSymbols* const bise_symbols_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_RESCORING_LM_H_
