/*
 * Turns a decoder operation into the text used for it in log lines. A switch returns a fixed
 * string for each named enumerator, and a value that matches no case falls out of the switch to a
 * formatted fallback carrying its number. The function keeps no state, so it can be called from
 * several threads at once.
 */
#include "inputmethod/keyboard/decoder/runtime5/decoder_operation.h"

#include <cstdio>

namespace keyboard {
namespace decoder {
namespace runtime5 {

std::string DecoderOperationName(DecoderOperation operation) {
  // There is no default label, so compilers that check enum switches can report an enumerator
  // added without a case here. Unused values such as 22 match no case and go on to the code below.
  switch (operation) {
    case DecoderOperation::kCreateOrResetDecoder: return "CreateOrResetDecoder";
    case DecoderOperation::kSetRuntimeParams: return "SetRuntimeParams";
    case DecoderOperation::kSetKeyboardLayout: return "SetKeyboardLayout";
    case DecoderOperation::kGetLoudsLmContentVersion: return "GetLoudsLmContentVersion";
    case DecoderOperation::kLoadShortcutMap: return "LoadShortcutMap";
    case DecoderOperation::kLoadLanguageModel: return "LoadLanguageModel";
    case DecoderOperation::kUnloadLanguageModel: return "UnloadLanguageModel";
    case DecoderOperation::kFlushPersonalizedData: return "FlushPersonalizedData";
    case DecoderOperation::kDecodeTouch: return "DecodeTouch";
    case DecoderOperation::kDecodeGesture: return "DecodeGesture";
    case DecoderOperation::kCheckSpelling: return "CheckSpelling";
    case DecoderOperation::kFetchSuggestions: return "FetchSuggestions";
    case DecoderOperation::kSearchForTerm: return "SearchForTerm";
    case DecoderOperation::kSelectTextCandidate: return "SelectTextCandidate";
    case DecoderOperation::kForgetTextCandidate: return "ForgetTextCandidate";
    case DecoderOperation::kParseInputContext: return "ParseInputContext";
    case DecoderOperation::kPruneInputContext: return "PruneInputContext";
    case DecoderOperation::kScrubDeleteStart: return "ScrubDeleteStart";
    case DecoderOperation::kScrubDeleteFinish: return "ScrubDeleteFinish";
    case DecoderOperation::kRecapitalizeSelection: return "RecapitalizeSelection";
    case DecoderOperation::kProcessVoiceTranscription: return "ProcessVoiceTranscription";
    case DecoderOperation::kAbortComposing: return "AbortComposing";
    case DecoderOperation::kOverrideDecodedCandidates: return "OverrideDecodedCandidates";
    case DecoderOperation::kDecodeGestureEnd: return "DecodeGestureEnd";
    case DecoderOperation::kLoadEmojiShortcutMap: return "LoadEmojiShortcutMap";
  }
  // The longest result fits: 27 characters up to the parenthesis, 11 for -2147483648, the closing
  // parenthesis and the terminator make 40 of the 48 bytes.
  char name[48];
  // A scoped enum does not convert to int by itself, and %d needs an int, hence the cast.
  snprintf(name, sizeof(name), "UNKNOWN_DECODER_OPERATIONS(%d)", static_cast<int>(operation));
  return name;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
