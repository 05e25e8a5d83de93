// The next-word predictor a model asks for, by the kind of its LM.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_NEXT_WORD_PREDICTOR_FACTORY_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_NEXT_WORD_PREDICTOR_FACTORY_H_

#include <memory>

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "proto/fst-model-params.pb.h"
#include "proto/precomputed-predictions.pb.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/rescoring/rescoring.h"

namespace keyboard {
namespace decoder {

// The predictor for `params.lm_type()`: word LMs get a compound predictor
// when the parameters ask for compound rewriting, else a plain one. Null
// when `lm_fst` or `word_symbols` is null, and (logged) for an LM type
// without a predictor. `added_words` (the table of words added to
// `word_symbols`), `rescoring_model` and `weight_discounter` may be null;
// `bise_symbols` must be given for BISE LMs (fatal). Models of content
// version 20170515 or lower stored their unigram state's predictions
// without the backoff penalty, which is added here. Every pointer must
// outlive the predictor.
std::unique_ptr<NextWordPredictorInterface> CreateNextWordPredictor(
    const fst::FstModelParams& params, const ::fst::Fst<::fst::StdArc>* lm_fst,
    const ::fst::SymbolTable* word_symbols,
    const ::fst::SymbolTable* added_words,
    ::speech_decoder::keyboard::RescoringModel* rescoring_model,
    const WeightDiscounter* weight_discounter,
    const fst::PrecomputedPredictionsData& predictions,
    const BiseSymbols* bise_symbols);

// The completion factory of a keyboard decoder over a model of
// `params.lm_type()`: character-unit and BISE models complete words through
// `predictor`, the next-word predictor CreateNextWordPredictor made for the
// same params (and character units also through `weight_discounter`, which
// may be null); word models, and any model when `predictor` is null or of
// another kind, through the default word completion predictor. `predictor` and
// `weight_discounter` must outlive every completion predictor made.
::speech_decoder::keyboard::CompletionPredictorFactory CompletionFactoryFor(
    const fst::FstModelParams& params, NextWordPredictorInterface* predictor,
    const WeightDiscounter* weight_discounter);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_NEXT_WORD_PREDICTOR_FACTORY_H_
