// The kind of client request the decoder wrapper is serving when it hands the
// client's input context to the input-context store. Numbered apart from the
// native operation numbers of the crash record.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODER_OPERATION_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODER_OPERATION_H_

#include <cstdint>
#include <string>

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Values 22 and 24 to 26 are unused.
enum class DecoderOperation : int32_t {
  kCreateOrResetDecoder = 0,
  kSetRuntimeParams = 1,
  kSetKeyboardLayout = 2,
  kGetLoudsLmContentVersion = 3,
  kLoadShortcutMap = 4,
  kLoadLanguageModel = 5,
  kUnloadLanguageModel = 6,
  kFlushPersonalizedData = 7,
  kDecodeTouch = 8,
  kDecodeGesture = 9,
  kCheckSpelling = 10,
  kFetchSuggestions = 11,
  kSearchForTerm = 12,
  kSelectTextCandidate = 13,
  kForgetTextCandidate = 14,
  kParseInputContext = 15,
  kPruneInputContext = 16,
  kScrubDeleteStart = 17,
  kScrubDeleteFinish = 18,
  kRecapitalizeSelection = 19,
  kProcessVoiceTranscription = 20,
  kAbortComposing = 21,
  kOverrideDecodedCandidates = 23,
  kDecodeGestureEnd = 27,
  kLoadEmojiShortcutMap = 28,
};

// The name written into log lines ("DecodeTouch"); a value without a name
// gives "UNKNOWN_DECODER_OPERATIONS(<value>)".
std::string DecoderOperationName(DecoderOperation operation);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODER_OPERATION_H_
