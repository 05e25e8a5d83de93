// Undoes the last autocorrection or edit of a committed span by restoring
// its original span.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_REVERT_TRANSFORMER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_REVERT_TRANSFORMER_H_

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext;

class RevertTransformerInterface {
 public:
  virtual ~RevertTransformerInterface() = default;
  // True when a revert happened. The context must be valid.
  virtual bool Revert(InputContext* input_context) = 0;
};

class RevertTransformer : public RevertTransformerInterface {
 public:
  // Not owned.
  explicit RevertTransformer(const DecodingContext* decoding_context);
  bool Revert(InputContext* input_context) override;

 private:
  const DecodingContext* const decoding_context_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_REVERT_TRANSFORMER_H_
