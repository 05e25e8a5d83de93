// Closes the composing spans when a word ends: a separator was typed, a
// gesture ended, or the text was committed. Committed spans get their
// commit ids, the pending autocorrection is applied, an unfinished
// gesture's best candidate is typed, the next empty span is opened and the
// sentence-start flags are kept right.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_COMMIT_TRANSFORMER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_COMMIT_TRANSFORMER_H_

#include "proto/keyboard-decoder.pb.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class AndroidDecoderInterface;
class DecodingContext;
class LanguageUtilsInterface;
class SegmentationTransformersInterface;

class CommitTransformerInterface {
 public:
  virtual ~CommitTransformerInterface() = default;
  // The context must be valid.
  virtual void CommitComposingSpans(InputContext* input_context) = 0;
  // Applies the autocorrection candidate of the last typed word of the
  // composing range that has one.
  virtual void AutocorrectLastWord(InputContext* input_context) = 0;
  virtual bool IsStandalone(char32 c) const = 0;
  virtual bool IsSentenceEndingCharacter(char32 c) const = 0;
  // A separator, an empty span, or a span whose text is not word-like.
  virtual bool IsExemptSpan(const TextSpan& span) const = 0;
  virtual void SetDecoder(AndroidDecoderInterface* decoder) = 0;
};

class CommitTransformer : public CommitTransformerInterface {
 public:
  // None of the pointers is owned; `decoder` and `segmentation` may be
  // null (no candidate is then written, nothing re-aligned).
  CommitTransformer(const LanguageUtilsInterface* language_utils,
                    const DecodingContext* decoding_context, AndroidDecoderInterface* decoder,
                    SegmentationTransformersInterface* segmentation);

  void CommitComposingSpans(InputContext* input_context) override;
  void AutocorrectLastWord(InputContext* input_context) override;
  bool IsStandalone(char32 c) const override;
  bool IsSentenceEndingCharacter(char32 c) const override;
  bool IsExemptSpan(const TextSpan& span) const override;
  void SetDecoder(AndroidDecoderInterface* decoder) override { decoder_ = decoder; }

 private:
  void CommitGesture(InputContext* context);
  void CapitalizeAtSentenceStart(InputContext* context);
  void OpenSpanAfterSeparator(InputContext* context);

  const LanguageUtilsInterface* const language_utils_;
  const DecodingContext* const decoding_context_;
  AndroidDecoderInterface* decoder_;
  SegmentationTransformersInterface* const segmentation_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_COMMIT_TRANSFORMER_H_
