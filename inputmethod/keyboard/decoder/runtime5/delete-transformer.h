// Removes code points before the cursor (backspace, scrub delete), or the
// selection when there is one, stepping through a transliteration key by
// key.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DELETE_TRANSFORMER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DELETE_TRANSFORMER_H_

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext;

class DeleteTransformerInterface {
 public:
  virtual ~DeleteTransformerInterface() = default;
  // The context must be valid; 0 <= num_codepoints_to_delete <= the code
  // points of the context (unless the cursor ends a transliteration).
  virtual void DeleteCodepoints(InputContext* input_context, int num_codepoints_to_delete) = 0;
};

class DeleteTransformer : public DeleteTransformerInterface {
 public:
  // Not owned.
  explicit DeleteTransformer(const DecodingContext* decoding_context);
  void DeleteCodepoints(InputContext* input_context, int num_codepoints_to_delete) override;

 private:
  const DecodingContext* const decoding_context_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DELETE_TRANSFORMER_H_
