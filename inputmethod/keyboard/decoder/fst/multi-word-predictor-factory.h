// The multi-word predictor of a model: only word LMs have one.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_WORD_PREDICTOR_FACTORY_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_WORD_PREDICTOR_FACTORY_H_

#include <cstdint>
#include <memory>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"
#include "proto/fst-model-params.pb.h"

namespace keyboard {
namespace decoder {

// Null when `predictor` or `word_symbols` is null, and (logged) when the
// model's LM is not a word LM. The predictions per step are the model's
// number of next-word predictions.
std::unique_ptr<MultiWordPredictorInterface> CreateMultiWordPredictor(
    NextWordPredictorInterface* predictor, const ::fst::SymbolTable* word_symbols,
    const fst::FstModelParams& params, int32_t min_words, int32_t max_words,
    int32_t branching_limit, float cost_limit);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_MULTI_WORD_PREDICTOR_FACTORY_H_
