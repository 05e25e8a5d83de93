// What the decoder's ranked results say about the next character the user
// will type.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_RESULT_UTILS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_RESULT_UTILS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// A distribution over the next code point: each result's weight
// exp(score + lm_score - aux_score) goes to the code point after its typed
// prefix (letters lower-cased), or to the space when the whole text is typed
// or, while something is composed, when no typed prefix is known. Natural
// log probabilities; empty without results. Weights are normalised in log
// space, so totals far below the float range still give finite values. A
// result whose text is not valid UTF-8 after its prefix is logged and left
// out.
std::map<int32_t, float> PredictNextCode(const std::vector<DecoderResult>& results,
                                         bool composing_text_is_empty);

// For results that do not say how much of them is typed (0 while
// `composing_text` is not empty): the byte length of their first n code
// points, n being the code points of `composing_text`, capped at the text's
// length and at 255.
void FillMissingTypedPrefixBytes(StringPiece composing_text, std::vector<DecoderResult>* results);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_RESULT_UTILS_H_
