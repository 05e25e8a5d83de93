// The Android decoder parameters the runtime builds its decoders with.

#ifndef PROTO_DEFAULT_ANDROID_DECODER_PARAMS_H_
#define PROTO_DEFAULT_ANDROID_DECODER_PARAMS_H_

#include "proto/android-decoder-params.pb.h"

namespace keyboard {
namespace decoder {
namespace android {

// The process-wide default: schema defaults everywhere except that
// dynamic_lm_params is present with unlearning_rate 2 (its only set field);
// decoder_params is absent. Built on the first call, from any thread, and
// never freed.
const AndroidDecoderParams& DefaultAndroidDecoderParams();

}  // namespace android
}  // namespace decoder
}  // namespace keyboard

#endif  // PROTO_DEFAULT_ANDROID_DECODER_PARAMS_H_
