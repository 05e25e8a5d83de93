// Writes a candidate picked from the suggestion strip into the composing
// spans: a word, a punctuation mark, or one syllable of a transliteration.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SUGGESTION_TRANSFORMER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SUGGESTION_TRANSFORMER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class AndroidDecoderInterface;
class DecodingContext;
class LanguageUtilsInterface;
class SegmentationTransformersInterface;

class SuggestionTransformerInterface {
 public:
  virtual ~SuggestionTransformerInterface() = default;
  // `candidate_type` is a CandidateType value, `decoder_id` the 1-based
  // decoder of the candidate. The context must be valid.
  virtual void ApplySuggestion(InputContext* input_context, int32_t candidate_type,
                               int32_t candidate_id, const std::string& text,
                               int32_t decoder_id) = 0;
  // Appends the language's suggested punctuation, one result per character.
  virtual void GetPunctuationSuggestions(std::vector<DecoderResult>* results) const = 0;
  virtual void SetDecoder(AndroidDecoderInterface* decoder) = 0;
};

class SuggestionTransformer : public SuggestionTransformerInterface {
 public:
  // None of the pointers is owned; `decoder` and `segmentation` may be
  // null. `punctuation` holds the suggested punctuation characters.
  SuggestionTransformer(const LanguageUtilsInterface* language_utils,
                        AndroidDecoderInterface* decoder,
                        SegmentationTransformersInterface* segmentation,
                        const DecodingContext* decoding_context,
                        const std::string& punctuation);

  void ApplySuggestion(InputContext* input_context, int32_t candidate_type, int32_t candidate_id,
                       const std::string& text, int32_t decoder_id) override;
  void GetPunctuationSuggestions(std::vector<DecoderResult>* results) const override;
  void SetDecoder(AndroidDecoderInterface* decoder) override { decoder_ = decoder; }

 private:
  void ApplySyllable(InputContext* context, const DecodedCandidate& candidate);
  void ApplyPunctuation(InputContext* context, const std::string& text, int32_t decoder_id);
  void ReplaceComposing(InputContext* context, const std::string& text, int32_t type,
                        int32_t decoder_id);
  void SplitFinalPunctuation(InputContext* context, int32_t decoder_id);

  const LanguageUtilsInterface* const language_utils_;
  std::vector<DecoderResult> punctuation_;
  AndroidDecoderInterface* decoder_;
  SegmentationTransformersInterface* const segmentation_;
  const DecodingContext* const decoding_context_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SUGGESTION_TRANSFORMER_H_
