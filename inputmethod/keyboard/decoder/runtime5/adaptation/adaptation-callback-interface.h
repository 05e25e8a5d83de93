// How the adaptation learner hands adapted parameters to the per-language
// decoder it tunes.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_CALLBACK_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_CALLBACK_INTERFACE_H_

#include "proto/decoder-adaptation.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

class AdaptationCallbackInterface {
 public:
  virtual ~AdaptationCallbackInterface() = default;

  // Called on the learner's caller's thread whenever the adapted
  // parameters of the callback's language change.
  virtual void ApplyAdaptationParams(const DecoderAdaptationParams& params) = 0;
};

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_CALLBACK_INTERFACE_H_
