#include "proto/default_android_decoder_params.h"

namespace keyboard {
namespace decoder {
namespace android {

const AndroidDecoderParams& DefaultAndroidDecoderParams() {
  // Never freed: a replaced decoder is destroyed on a detached thread that
  // may still be reading it while the process exits.
  static const AndroidDecoderParams* const params = [] {
    auto* p = new AndroidDecoderParams;
    p->mutable_dynamic_lm_params()->set_unlearning_rate(2);
    return p;
  }();
  return *params;
}

}  // namespace android
}  // namespace decoder
}  // namespace keyboard
