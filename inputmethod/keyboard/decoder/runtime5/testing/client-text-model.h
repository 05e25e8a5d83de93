// A model of the keyboard application's text field for tests of the client
// diff: the text before the composing region, the composing text (or the
// selected text when nothing is composed) and the text after it, as the
// application shows them for an input context, and the application's way of
// applying a ClientDiff to them. Written apart from the library's diff code
// so that the two check each other.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_CLIENT_TEXT_MODEL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_CLIENT_TEXT_MODEL_H_

#include <string>

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

struct ClientText {
  std::string before;
  std::string middle;  // composing text, or the selection when not composing
  std::string after;

  bool operator==(const ClientText& other) const {
    return before == other.before && middle == other.middle && after == other.after;
  }
};

// What the application shows for the context. The composing text is shown
// as composing when the selection is empty, hide_composing_text is off and
// no composing span skips decoding without candidates; otherwise it is plain
// text before and after the selection.
ClientText VisibleClientText(const InputContext& context);

// Applies the diff as an editor would: the replaced tail of `before` and
// head of `after` are swapped for their replacements, and the middle becomes
// the new composing text around the new selected text. False with *error set
// when the diff names text the application does not hold.
bool ApplyClientDiff(const ClientDiff& diff, ClientText* text, std::string* error);

// Expects that applying the diff to what old_context shows gives what
// new_context shows.
void ExpectClientModelReaches(const InputContext& old_context, const InputContext& new_context,
                              const ClientDiff& diff);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_CLIENT_TEXT_MODEL_H_
