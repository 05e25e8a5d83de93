// Merges dictation updates into the input context: the spans of the last
// update that were not final are replaced, final ones are committed, the
// text is cased as the capitalisation mode asks, and the recognizer's
// alternates stay on the span for the suggestion strip.
//
// The update arrives as bytes from the application; bytes that do not parse
// are logged and change nothing.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_VOICE_TRANSFORMER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_VOICE_TRANSFORMER_H_

#include <string>

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext;
class LanguageUtilsInterface;

class VoiceTransformerInterface {
 public:
  virtual ~VoiceTransformerInterface() = default;
  // `transcription` is a serialized StreamingInputContext. The context must
  // be valid.
  virtual void ApplyVoiceTranscription(InputContext* input_context,
                                       const std::string& transcription) = 0;
  // Selects the word around a cursor that sits inside it.
  virtual void SelectWordAtCursor(InputContext* input_context) = 0;
  virtual void CollapseSelectionToEnd(InputContext* input_context) = 0;
};

class VoiceTransformer : public VoiceTransformerInterface {
 public:
  // Neither is owned.
  VoiceTransformer(const LanguageUtilsInterface* language_utils,
                   const DecodingContext* decoding_context);
  void ApplyVoiceTranscription(InputContext* input_context,
                               const std::string& transcription) override;
  void SelectWordAtCursor(InputContext* input_context) override;
  void CollapseSelectionToEnd(InputContext* input_context) override;

 private:
  void CommitVoiceSpan(InputContext* context, int index) const;
  void UpdateVoiceSpanFlags(InputContext* context, int index) const;
  void CommitBeforeCursor(InputContext* context) const;
  void CommitAfterCursor(InputContext* context) const;
  std::string CaseVoiceText(const std::string& text, bool sentence_start,
                            const InputContext& context) const;

  const LanguageUtilsInterface* const language_utils_;
  const DecodingContext* const decoding_context_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_VOICE_TRANSFORMER_H_
