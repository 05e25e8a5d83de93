#include "proto/default_android_decoder_params.h"

#include "base/call_once.h"

namespace keyboard {
namespace decoder {
namespace android {

namespace {

base::OnceControl default_params_once;
// Never freed: a replaced decoder is destroyed on a detached thread that
// may still be reading it while the process exits.
const AndroidDecoderParams* default_params = nullptr;

}  // namespace

const AndroidDecoderParams& DefaultAndroidDecoderParams() {
  base::CallOnce(&default_params_once, [] {
    auto* params = new AndroidDecoderParams;
    params->mutable_dynamic_lm_params()->set_unlearning_rate(2);
    default_params = params;
  });
  return *default_params;
}

}  // namespace android
}  // namespace decoder
}  // namespace keyboard
