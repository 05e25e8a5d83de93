// The adaptation learner as the wrapper and the streaming decoder see it:
// per loaded language, it tunes a few decoder parameters from what the user
// does with the decoder's output and keeps the learned state in files.
//
// Its operations are called from any thread, by the wrapper and (LoadLocale)
// by the streaming decoder under its mutex: an implementation serialises
// them itself, with a lock taken after the streaming decoder's mutex and
// before the per-language decoders' locks (reached through the callbacks).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_LEARNER_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_LEARNER_INTERFACE_H_

#include <cstdint>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-callback-interface.h"
#include "proto/decoder-adaptation.pb.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

class AdaptationLearnerInterface {
 public:
  virtual ~AdaptationLearnerInterface() = default;

  virtual void SetAdaptationSettings(const AdaptationSettings& settings) = 0;

  // A per-language decoder loaded its model: `base_params` are the
  // decoder's own parameters, `callback` (not owned) receives adapted ones.
  // The answer is whether the language's stored state could be loaded.
  virtual bool LoadLocale(const std::string& locale, int32_t decoder_id,
                          const DecoderAdaptationParams& base_params,
                          AdaptationCallbackInterface* callback) = 0;

  // Writes the changed states; true when every save made succeeded.
  virtual bool FlushToDisk() = 0;

  // Judges the spans that changed; the new context's spans receive their
  // updated adaptation records.
  virtual AdaptationStats LearnFromContextChange(const InputContext& old_context,
                                                 InputContext* new_context) = 0;

  virtual int32_t ActiveModuleFlags() const = 0;

  virtual AdaptationDebugState GetDebugState() const = 0;
};

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_ADAPTATION_LEARNER_INTERFACE_H_
