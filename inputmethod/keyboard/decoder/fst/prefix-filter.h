// Rescoring by a model's word filter: words whose spelling leaves the
// filter's trie, or that end on a node no filter word ends on, pay a
// penalty.
//
// PrefixFilterRescoringLm walks the trie along the spelling of each label:
// byte by byte when the model has no BISE units (a label is one byte, the
// reserved word ends a word), unit by unit otherwise (a unit with the end
// flag ends a word). Its histories are trie nodes, 0 the root and -1 for
// "unconstrained". PrefixFilterRescoringModel wraps it in a
// PaddingRescoringLm, as different label sequences reach one node, and adds
// the returned weight to the search cost.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_PREFIX_FILTER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_PREFIX_FILTER_H_

#include <fst/symbol-table.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/word-filter.h"
#include "proto/fst-model-params.pb.h"
#include "speech/decoder2/rescoring/padding_rescoring_lm.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace keyboard {
namespace decoder {

// The penalty weight of `params`: prefix_filter_penalty when it is at least
// 0, else 1e20.
double PrefixFilterPenalty(const fst::FstModelParams& params);

template <typename Trie>
class PrefixFilterRescoringLm : public speech_decoder::RescoringLm {
 public:
  static constexpr int32_t kUnconstrained = -1;

  // Borrows `word_symbols` only while constructing; `trie` and `literals`
  // (may be null) must outlive the LM.
  PrefixFilterRescoringLm(const fst::FstModelParams& params, const ::fst::SymbolTable& word_symbols,
                          const Trie* trie, const LiteralSymbols* literals)
      : reserved_word_label_(ReservedWordLabel(params, word_symbols)),
        trie_(trie),
        penalty_(PrefixFilterPenalty(params)),
        bise_symbols_(std::make_unique<BiseSymbols>(word_symbols, params)),
        literals_(literals) {}

  bool HasExactHistories() const override { return true; }
  int32_t InitialHistory() const override { return 0; }
  bool Score(int32_t history, int32_t label, float cost, speech_decoder::RescoringWeights* weights,
             int32_t* next_history) override;

  float penalty() const { return static_cast<float>(penalty_); }
  int32_t reserved_word_label() const { return reserved_word_label_; }

 protected:
  speech::Status InitImpl(const speech_decoder::RescoringLmParams&) override {
    return speech::Status();
  }

 private:
  static int32_t ReservedWordLabel(const fst::FstModelParams& params,
                                   const ::fst::SymbolTable& symbols) {
    if (params.word_terminator_symbol().empty()) return -1;
    const int64_t label = symbols.Find(params.word_terminator_symbol());
    return label < 0 ? -1 : static_cast<int32_t>(label);
  }

  // Only nodes of the trie can end a word; a history from elsewhere does not.
  bool IsWordEnd(int32_t node) const {
    return node >= 0 && node < trie_->NumNodes() && trie_->IsTerminal(node);
  }

  bool IsLiteral(int32_t label) const {
    if (literals_ == nullptr) return false;
    return label == literals_->oov_begin_label() || label == literals_->oov_end_label() ||
           literals_->literal_labels().count(label) != 0;
  }

  void ScoreUnit(int32_t history, int32_t label, float* weight, int32_t* next) const;

  const int32_t reserved_word_label_;
  const Trie* const trie_;
  const double penalty_;
  const std::unique_ptr<BiseSymbols> bise_symbols_;
  const LiteralSymbols* const literals_;
};

template <typename Trie>
bool PrefixFilterRescoringLm<Trie>::Score(int32_t history, int32_t label, float /*cost*/,
                                          speech_decoder::RescoringWeights* weights,
                                          int32_t* next_history) {
  float weight = 0.0f;
  int32_t next = 0;
  if (reserved_word_label_ >= 0 && label == reserved_word_label_) {
    if (history != kUnconstrained && !IsWordEnd(history)) weight = penalty();
  } else if (label == 0) {
    next = history;
  } else if (IsLiteral(label)) {
    // Typed-as-is text is the user's own: never filtered.
  } else if (bise_symbols_->symbol_spelling().empty()) {
    if (history == kUnconstrained) {
      next = kUnconstrained;
    } else {
      next = trie_->FindChild(history, static_cast<char>(label & 0xFF));
      if (next < 0) {
        next = history;
        weight = penalty();
      }
    }
  } else {
    ScoreUnit(history, label, &weight, &next);
  }
  weights->push_back(weight);
  *next_history = next;
  return true;
}

template <typename Trie>
void PrefixFilterRescoringLm<Trie>::ScoreUnit(int32_t history, int32_t label, float* weight,
                                              int32_t* next) const {
  *next = 0;
  if (label < 0 || label > bise_symbols_->last_label()) return;
  const bool ends_word = bise_symbols_->end_flags()[label];
  if (history == kUnconstrained) {
    *next = ends_word ? 0 : kUnconstrained;
    return;
  }
  const std::string_view spelling = bise_symbols_->GetSpelling(label);
  if (spelling.empty()) return;
  int32_t node = history;
  for (const char byte : spelling) {
    node = trie_->FindChild(node, byte);
    if (node < 0) {
      *weight = penalty();
      // A finished word starts the next one at the root; an unfinished one
      // leaves the rest of its word unconstrained.
      *next = ends_word ? 0 : kUnconstrained;
      return;
    }
  }
  if (!ends_word) {
    *next = node;
  } else if (!IsWordEnd(node)) {
    *weight = penalty();
  }
}

using WordFilterRescoringLm = PrefixFilterRescoringLm<WordFilter::Trie>;

class PrefixFilterRescoringModel : public speech_decoder::keyboard::RescoringModel {
 public:
  // `word_filter` and `literals` (may be null) must outlive the model.
  PrefixFilterRescoringModel(const fst::FstModelParams& params,
                             const ::fst::SymbolTable& word_symbols, const WordFilter& word_filter,
                             const LiteralSymbols* literals);
  ~PrefixFilterRescoringModel() override;

  // Initialises the LM; false (the status logged) when that fails.
  bool Init(const speech_decoder::RescoringLmParams& params) override;
  speech_decoder::RescoringComponents* GetRescoringComponents() override { return &components_; }
  void SetContextLabels(const std::vector<int32_t>&, bool) override {}
  // The history after `labels`, from the initial history or, without
  // `from_initial`, from the empty one.
  int32_t HistoryForLabels(const std::vector<int32_t>& labels, bool from_initial) override;
  bool OffersNextWordPredictions() const override { return false; }
  std::unordered_map<int32_t, float> NextWordPredictions(const std::vector<int32_t>&,
                                                         bool) override {
    return {};
  }

 private:
  std::unique_ptr<speech_decoder::PaddingRescoringLm> lm_;
  std::unique_ptr<speech_decoder::keyboard::SimpleWeightCombiner> combiner_;
  speech_decoder::RescoringComponents components_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_PREFIX_FILTER_H_
