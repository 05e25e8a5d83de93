/*
 * Pins the exact log text for the values 0 to 29 and for two negative ones, so that a renamed,
 * renumbered or added operation shows up as a failure.
 */
#include "inputmethod/keyboard/decoder/runtime5/decoder_operation.h"

#include <climits>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

TEST(DecoderOperationTest, NamesEveryValue) {
  // The position in the table is the enum value, so the gaps at 22 and 24 to 26 need their
  // fallback text to keep later names aligned. Entry 29 is the first value past the last
  // enumerator.
  const char* const kNames[] = {
      "CreateOrResetDecoder", "SetRuntimeParams", "SetKeyboardLayout",
      "GetLoudsLmContentVersion", "LoadShortcutMap", "LoadLanguageModel",
      "UnloadLanguageModel", "FlushPersonalizedData", "DecodeTouch", "DecodeGesture",
      "CheckSpelling", "FetchSuggestions", "SearchForTerm", "SelectTextCandidate",
      "ForgetTextCandidate", "ParseInputContext", "PruneInputContext",
      "ScrubDeleteStart", "ScrubDeleteFinish", "RecapitalizeSelection",
      "ProcessVoiceTranscription", "AbortComposing", "UNKNOWN_DECODER_OPERATIONS(22)",
      "OverrideDecodedCandidates", "UNKNOWN_DECODER_OPERATIONS(24)",
      "UNKNOWN_DECODER_OPERATIONS(25)", "UNKNOWN_DECODER_OPERATIONS(26)",
      "DecodeGestureEnd", "LoadEmojiShortcutMap", "UNKNOWN_DECODER_OPERATIONS(29)"};
  // The bound must equal the number of table entries, here 30; a larger one would read past the
  // table.
  for (int value = 0; value < 30; ++value) {
    EXPECT_EQ(DecoderOperationName(static_cast<DecoderOperation>(value)), kNames[value])
        << value;
  }
  EXPECT_EQ(DecoderOperationName(static_cast<DecoderOperation>(-1)),
            "UNKNOWN_DECODER_OPERATIONS(-1)");
  // INT_MIN gives the longest number an int32_t can print, so this case would expose a name buffer
  // that cuts the text short.
  EXPECT_EQ(DecoderOperationName(static_cast<DecoderOperation>(INT_MIN)),
            "UNKNOWN_DECODER_OPERATIONS(-2147483648)");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
