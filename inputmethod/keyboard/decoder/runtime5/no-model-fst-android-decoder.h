// The per-language decoder the library builds until the FST keyboard
// decoder can load models: it knows its locale and answers every operation
// as a decoder without a model. Loading a model fails with "Failed to load
// fst model from " and the path, so the streaming decoder never keeps one.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_NO_MODEL_FST_ANDROID_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_NO_MODEL_FST_ANDROID_DECODER_H_

#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder-interface.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class NoModelFstAndroidDecoder : public FstAndroidDecoderInterface {
 public:
  explicit NoModelFstAndroidDecoder(const std::string& locale);

  void ApplyAdaptationParams(const DecoderAdaptationParams& params) override;
  bool LoadLanguageModel(const std::string& path) override;
  bool SetFstModel(const std::string& path, std::unique_ptr<fst::FstModel> model) override;
  bool SetKeyboardLayout(const KeyboardLayout& layout) override;
  bool Decode(const TouchData& touch_data, const std::string& context, bool is_primary,
              std::unique_ptr<FstDecoderResultInterface>* result) override;
  bool DecodeText(const std::string& text, const std::string& context, bool is_primary,
                  std::unique_ptr<FstDecoderResultInterface>* result) override;
  std::vector<Prediction> GetPunctuationPredictions(
      const std::string& context, const std::vector<Prediction>& word_predictions,
      int32_t count) override;
  void AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                          const std::string& context, int32_t count_change,
                          int32_t time) override;
  int32_t GetNgramCount(const std::string& lm_name, const std::string& term,
                        const std::string& context) override;
  int32_t NumFrames() override;
  bool LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool create) override;
  bool UnloadDynamicLm(const LanguageModelDescriptor& descriptor) override;
  bool FlushDynamicLm(const std::string& lm_name) override;
  bool RemoveTerm(const std::string& lm_name, const std::string& term) override;
  const fst::FstModelParams& GetFstModelParams() override;
  DecoderAdaptationParams GetDecoderAdaptationParams() override;
  bool IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                   std::vector<bool>* marks) override;
  bool IsKnownWord(const std::string& word) override;
  bool IsKnownOrAddedWord(const std::string& word) override;
  std::string GetLocale() const override;
  void GetLanguageModelsContainingTerms(const std::string& term,
                                        std::vector<std::string>* models) override;
  void FixPrefix() override;
  int32_t NumFixedPrefixLabels() override;
  bool GetUnigramCost(const std::string& word, float* cost) override;
  DecoderDebugStatePerLocale GetDebugStatePerLocale() override;
  void ProcessPendingOovWords() override;
  std::string GetSpatialModelVersion() override;
  int32_t TouchPointCountAtFrame(int32_t frame) override;
  int32_t ClassifyCharacter(int32_t code_point) override;
  void SetExperimentParams(const DecoderExperimentParams& params) override;

 private:
  const std::string locale_;
};

// The decoder factory createOrResetDecoderNative hands to the streaming
// decoder: one NoModelFstAndroidDecoder per language.
std::unique_ptr<FstAndroidDecoderInterface> CreateNoModelFstAndroidDecoder(
    const android::AndroidDecoderParams& params, int32_t decoder_id, const std::string& locale,
    bool use_second_search_params, const DecoderExperimentParams& experiment_params);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_NO_MODEL_FST_ANDROID_DECODER_H_
