// The decoding interface the decoder wrapper calls for every decode,
// language-model and user-model request. The streaming decoder is its one
// implementation; tests put fakes in its place.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_INTERFACE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/touch-points.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// A candidate text with the paths of the models that contain it (never
// null). The candidates of a decode share a few such lists: each item points
// to one that outlives the call it is passed to, rather than own a copy, and
// the paths view the loaded models' descriptors, which outlive it too.
using CandidateModels = std::pair<std::string, const std::vector<std::string_view>*>;
// A key string predicted by the decode, with its probability.
using KeyPredictionEntry = std::pair<std::string, float>;

class AndroidDecoderInterface {
 public:
  virtual ~AndroidDecoderInterface() = default;

  // Loads a language's main model from `path` (a packed file or a model
  // directory) into a new per-language decoder; `value` is kept for the
  // callers' sake and not used.
  virtual bool LoadLanguageModel(const std::string& path, const std::string& locale,
                                 int32_t value) = 0;
  virtual bool DecodeWithFirstDecoder(const TouchData& touch_data,
                                      const std::string& context,
                                      std::vector<DecoderResult>* results) = 0;
  // Decodes typed text; an empty text asks for predictions.
  virtual bool DecodeText(const std::string& text, const std::string& context,
                          std::vector<DecoderResult>* results) = 0;
  virtual bool LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool create) = 0;
  virtual void UnloadDynamicLm(const LanguageModelDescriptor& descriptor) = 0;
  virtual void SetKeyboardLayout(const KeyboardLayout& layout) = 0;
  // Calls `visit` with the name of each model that contains `term` (per
  // language: the main model's path, then its user models). The names are
  // lent for the call only: asked for every candidate of every decode, they
  // are compared rather than kept.
  virtual void ForEachLanguageModelContaining(
      const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) = 0;
  std::vector<std::string> GetLanguageModelsContainingTerms(const std::string& term) {
    std::vector<std::string> models;
    ForEachLanguageModelContaining(term,
                                   [&models](const std::string& name) { models.push_back(name); });
    return models;
  }
  // The items' scores one after another: negative infinity once per model
  // path of each item, in the items' order.
  virtual std::vector<float> InitCandidateScores(
      const std::string& left_context, const std::vector<CandidateModels>& items) = 0;
  // `decoder_id` names the per-language decoder (1-based).
  virtual void AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                                  const std::string& context, int32_t count_change,
                                  int32_t time, int32_t decoder_id) = 0;
  virtual bool FlushDynamicLm(const std::string& lm_name) = 0;
  virtual bool RemoveTerm(const std::string& lm_name, const std::string& term) = 0;
  virtual int32_t GetNgramCount(const std::string& lm_name, const std::string& term,
                                const std::string& context) = 0;
  // Ids (ascending) of the decoders that know `word` (`known_only`) or know
  // or added it.
  virtual std::vector<int32_t> DecodersMatching(const std::string& word,
                                                bool known_only) = 0;
  // Safe without the decoder's lock.
  virtual void SetDropFilteredResults(bool drop) = 0;
  virtual bool ReturnsTrue() = 0;
  // The streaming decode of the composing region. Null outputs are allowed.
  virtual bool DecodeTouchInput(InputContext* context, std::vector<DecoderResult>* results,
                                std::vector<KeyPredictionEntry>* key_predictions) = 0;
  // Writes a chosen candidate into the spans [first_span, end_span).
  virtual void ApplyCandidateToInputContext(InputContext* context,
                                            const std::string& candidate,
                                            int32_t first_span, int32_t end_span,
                                            int32_t span_type, bool literal,
                                            int32_t decoder_id) = 0;
  // 1-based id of the first decoder of `locale`; 0 when none.
  virtual int32_t DecoderIdForLocale(const std::string& locale) = 0;
  virtual void ResetPrimaryDecoder() = 0;
  virtual DecoderDebugState GetDebugState() = 0;
  // Whether results are fresh: set by a decode, cleared by a change of
  // models, user models or layout.
  virtual bool GetActiveFlag() = 0;
  // Whether a candidate text must not be offered.
  virtual bool ShouldFilterResult(const std::string& text, bool text_given) = 0;
  // The first language's spatial-model version; empty without languages.
  virtual std::string GetSpatialModelVersion() = 0;
  virtual void SetDecoderExperimentParams(const DecoderExperimentParams& params) = 0;
  // For a single code point: the first non-zero answer of the languages'
  // punctuation models; else 0.
  virtual int32_t ClassifyCharacter(const std::string& text) = 0;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_INTERFACE_H_
