// Rescoring by the user's dynamic language models: one rescoring LM that
// asks every model for each word (multi-dynamic-rescoring-lm.h), and a
// weight combiner that folds their weights into the search's cost.
//
// Each model takes part with the parameters of its kind (its type key) from
// the FST model's parameters, adjusted by the adaptation learner's entry for
// that key. Words only the user's models know (label class 2) are priced by
// the best model's weight plus that model's out-of-vocabulary offset.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_DYNAMIC_LM_RESCORING_MODEL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_DYNAMIC_LM_RESCORING_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "proto/decoder-adaptation.pb.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace keyboard {
namespace decoder {

// The weights are one per user model, possibly followed by the entries a
// subword wrapper appends (entry N: the cost the wrapper carries for the
// word, entry N + 1: the base cost to combine with).
class KeyboardWeightCombiner : public speech_decoder::WeightCombiner {
 public:
  KeyboardWeightCombiner(std::vector<std::string> identifiers,
                         std::vector<speech_decoder::WeightCombinationParams> params,
                         std::vector<float> oov_offsets, int32_t lm_type);

  speech_decoder::CombinedCost Combine(float cost, const speech_decoder::RescoringWeights& weights,
                                       int32_t label_class) const override;

  const std::vector<float>& oov_offsets() const { return oov_offsets_; }

 private:
  // The first smallest of w[i] + OOV offset i over the models.
  speech_decoder::CombinedCost BestOovCandidate(
      const speech_decoder::RescoringWeights& weights) const;

  const std::vector<float> oov_offsets_;
};

class DynamicLmRescoringModel : public speech_decoder::keyboard::RescoringModel {
 public:
  // Everything is borrowed and must outlive the model; `adaptation` and
  // `bise_symbols` may be null, `model` must not (fatal check).
  DynamicLmRescoringModel(std::vector<lm::DynamicLm*> dynamic_lms,
                          AugmentedSymbolTable* word_symbols, const fst::FstModel* model,
                          const DecoderAdaptationParams* adaptation,
                          const BiseSymbols* bise_symbols);
  ~DynamicLmRescoringModel() override;

  // Sets up the per-model parameters, the rescoring LM and the combiner;
  // false, with the reason logged, when one cannot be used.
  bool Init(const speech_decoder::RescoringLmParams& params) override;
  speech_decoder::RescoringComponents* GetRescoringComponents() override { return &components_; }
  void SetContextLabels(const std::vector<int32_t>& labels, bool sentence_start) override;
  int32_t HistoryForLabels(const std::vector<int32_t>& labels, bool sentence_start) override;
  bool OffersNextWordPredictions() const override;
  std::unordered_map<int32_t, float> NextWordPredictions(const std::vector<int32_t>& labels,
                                                         bool sentence_start) override;

  // The words the rescoring must be able to label that the word symbols
  // lack: "<S>", "<UNK>" and the words of every user model.
  std::unordered_set<std::string> CollectOovWords() const;
  // A model learned the word of `label`: it may have a score now.
  void ClearUnscoredLabel(int32_t label);

  // Per user model, in order (after Init): its type key, the LM scale the
  // adaptation learner works on, its out-of-vocabulary offset and the
  // combination parameters.
  const std::vector<int32_t>& lm_keys() const { return lm_keys_; }
  const std::vector<float>& lm_scales() const { return lm_scales_; }
  const std::vector<float>& oov_offsets() const { return oov_offsets_; }
  const std::vector<speech_decoder::WeightCombinationParams>& combination_params() const {
    return combination_params_;
  }

 private:
  void SetUpLmParams();

  const std::vector<lm::DynamicLm*> dynamic_lms_;
  std::unique_ptr<speech_decoder::keyboard::KeyboardRescoringLm> rescoring_lm_;
  std::unique_ptr<KeyboardWeightCombiner> combiner_;
  speech_decoder::RescoringComponents components_;
  std::vector<int32_t> lm_keys_;
  std::vector<std::string> identifiers_;
  std::vector<speech_decoder::WeightCombinationParams> combination_params_;
  std::vector<float> oov_offsets_;
  std::vector<float> lm_scales_;
  AugmentedSymbolTable* const word_symbols_;
  const fst::FstModel* const model_;
  const fst::FstModelParams params_;
  const DecoderAdaptationParams adaptation_;
  const BiseSymbols* const bise_symbols_;
  int32_t reserved_word_label_ = -1;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_DYNAMIC_LM_RESCORING_MODEL_H_
