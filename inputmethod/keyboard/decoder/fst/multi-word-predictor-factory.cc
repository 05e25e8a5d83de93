/*
 * Wraps a next-word predictor in a MultiWordPredictor for models with a word LM, passing on the
 * caller's limits and taking the number of predictions per step from the model's parameters.
 */
#include "inputmethod/keyboard/decoder/fst/multi-word-predictor-factory.h"

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/multi-word-predictor.h"

namespace keyboard {
namespace decoder {

std::unique_ptr<MultiWordPredictorInterface> CreateMultiWordPredictor(
    NextWordPredictorInterface* predictor, const ::fst::SymbolTable* word_symbols,
    const fst::FstModelParams& params, int32_t min_words, int32_t max_words,
    int32_t branching_limit, float cost_limit) {
  // Tested before construction, since the MultiWordPredictor constructor aborts on either null.
  if (predictor == nullptr || word_symbols == nullptr) return nullptr;
  if (params.lm_type() != fst::WORD) {
    LOG(ERROR) << "Unable to create multi-word predictor. LM not supported: "
               << static_cast<int>(params.lm_type());
    return nullptr;
  }
  return std::make_unique<MultiWordPredictor>(
      predictor, word_symbols, min_words, max_words, branching_limit,
      params.prediction_params().max_predictions(), cost_limit);
}

}  // namespace decoder
}  // namespace keyboard
