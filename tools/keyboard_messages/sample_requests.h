#ifndef TOOLS_KEYBOARD_MESSAGES_SAMPLE_REQUESTS_H_
#define TOOLS_KEYBOARD_MESSAGES_SAMPLE_REQUESTS_H_

#include "proto/keyboard-decoder.pb.h"

namespace keyboard_messages {

// A decode request for a gesture of `gesture_points` points (at least 2)
// typed after a context of `context_spans` spans (at least 1): words and
// separators, the last span composing with three candidates. Every value
// is derived from the indices alone, so a peer in another language builds
// the same message and serializes it to the same bytes.
keyboard::decoder::KeyboardDecoderRequest MakeGestureDecodeRequest(
    int gesture_points, int context_spans);

}  // namespace keyboard_messages

#endif  // TOOLS_KEYBOARD_MESSAGES_SAMPLE_REQUESTS_H_
