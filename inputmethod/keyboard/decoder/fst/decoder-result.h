// The candidate record that crosses from decoding to the runtime: what a
// per-language decoder proposes for the composing text, with its scores.
// The keyboard decoder's hypotheses carry the same fields followed by their
// word segments.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_DECODER_RESULT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_DECODER_RESULT_H_

#include <cstdint>
#include <string>

namespace keyboard {
namespace decoder {

struct DecoderResult {
  // UTF-8; the pieces of a candidate spanning several spans are joined by
  // U+200B (zero-width space).
  std::string text;
  // Touch (spatial) part of the score; higher is better. Context
  // adjustments are added here.
  float score = 0;
  // Language-model part (a negated cost); per-language offsets are
  // subtracted from it when results of several languages are merged.
  float lm_score = 0;
  // 1-based id of the per-language decoder that produced it; 0 when unset.
  uint8_t decoder_id = 0;
  // A third score, adjusted together with `score`; next-character
  // prediction subtracts it from the total.
  float aux_score = 0;
  // Leading bytes of `text` the user has already typed.
  uint8_t typed_prefix_bytes = 0;
  // Only such candidates may autocorrect.
  bool may_autocorrect = true;
  // The typed text and the candidate differ only at neighbouring keys.
  bool neighbour_key_match = false;
  // Low 8 bits, read unsigned: when non-zero, the number of code points
  // after which applying the candidate splits its span.
  uint16_t extra = 0;

  // Every ranking and threshold uses the total.
  float total_score() const { return score + lm_score; }
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_DECODER_RESULT_H_
