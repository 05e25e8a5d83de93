// The per-language decoder as the streaming decoder sees it: one language's
// FST model, user language models and keyboard decoder. The streaming
// decoder owns one per loaded language and creates them through a factory,
// so that tests can put scripted decoders in their place.
//
// Implementations lock themselves: exclusively for changes and decodes,
// shared for queries. The streaming decoder calls in with its own mutex
// held, and its per-language threads call Decode and DecodeText on
// different decoders at the same time, never on the same one.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_FST_ANDROID_DECODER_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_FST_ANDROID_DECODER_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-callback-interface.h"
#include "proto/android-decoder-params.pb.h"
#include "proto/decoder-adaptation.pb.h"
#include "proto/fst-model-params.pb.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/touch-points.pb.h"

namespace keyboard {
namespace decoder {

class FstDecoderResultInterface;

namespace runtime5 {

// A predicted word or symbol with its cost; lists are ordered by ascending
// cost.
using Prediction = std::pair<std::string, float>;

class FstAndroidDecoderInterface : public adaptation::AdaptationCallbackInterface {
 public:
  ~FstAndroidDecoderInterface() override = default;

  // ApplyAdaptationParams (the adaptation learner's callback) comes first.

  // Loads the language's FST model from a packed file (decompressing a
  // ".dict" file in place) or a model directory.
  virtual bool LoadLanguageModel(const std::string& path) = 0;
  // Installs `model` (null: none) as loaded from `path`.
  virtual bool SetFstModel(const std::string& path,
                           std::unique_ptr<fst::FstModel> model) = 0;
  // Always true; an unchanged layout changes nothing.
  virtual bool SetKeyboardLayout(const KeyboardLayout& layout) = 0;
  // A null `result` asks for the search to advance over the touches
  // without a result being made (a caller that reads none).
  virtual bool Decode(const TouchData& touch_data, const std::string& context,
                      bool is_primary,
                      std::unique_ptr<FstDecoderResultInterface>* result) = 0;
  // Decodes typed text as synthetic taps; an empty text fills `result` with
  // next-word predictions and answers false.
  virtual bool DecodeText(const std::string& text, const std::string& context,
                          bool is_primary,
                          std::unique_ptr<FstDecoderResultInterface>* result) = 0;
  virtual std::vector<Prediction> GetPunctuationPredictions(
      const std::string& context, const std::vector<Prediction>& word_predictions,
      int32_t count) = 0;
  // Adds `count_change` to the n-gram (context, term) of the user model
  // `lm_name`; `time` is passed on to the model.
  virtual void AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                                  const std::string& context, int32_t count_change,
                                  int32_t time) = 0;
  virtual int32_t GetNgramCount(const std::string& lm_name, const std::string& term,
                                const std::string& context) = 0;
  // Search frames of the last decode; 0 without a keyboard decoder.
  virtual int32_t NumFrames() = 0;
  virtual bool LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool create) = 0;
  virtual bool UnloadDynamicLm(const LanguageModelDescriptor& descriptor) = 0;
  virtual bool FlushDynamicLm(const std::string& lm_name) = 0;
  virtual bool RemoveTerm(const std::string& lm_name, const std::string& term) = 0;
  // The loaded model's parameters; calling it without a model is a fatal
  // error (the streaming decoder keeps only decoders that loaded one). The
  // reference stays valid until the next LoadLanguageModel or SetFstModel:
  // the streaming decoder asks once, at load, and keeps it.
  virtual const fst::FstModelParams& GetFstModelParams() = 0;
  virtual DecoderAdaptationParams GetDecoderAdaptationParams() = 0;
  // Whether the words hold a bad phrase of the model. `marks`, when given,
  // has one entry per word; a word outside every phrase found keeps its
  // entry set.
  virtual bool IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                           std::vector<bool>* marks) = 0;
  // False when IsBadPhrase answers false for every single word asked
  // without marks, so that a caller may leave the question out; true when
  // it may answer true or cannot tell.
  virtual bool MayFindOneWordBadPhrase() = 0;
  virtual bool IsKnownWord(const std::string& word) = 0;
  virtual bool IsKnownOrAddedWord(const std::string& word) = 0;
  virtual std::string GetLocale() const = 0;
  // Calls `visit` with the names of the models (the FST model's path, then
  // user models) that contain `term`, lent for the call only.
  virtual void ForEachLanguageModelContaining(
      const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) = 0;
  // Appends those names.
  void GetLanguageModelsContainingTerms(const std::string& term,
                                        std::vector<std::string>* models) {
    ForEachLanguageModelContaining(term,
                                   [models](const std::string& name) { models->push_back(name); });
  }
  virtual void FixPrefix() = 0;
  virtual int32_t NumFixedPrefixLabels() = 0;
  virtual bool GetUnigramCost(const std::string& word, float* cost) = 0;
  virtual DecoderDebugStatePerLocale GetDebugStatePerLocale() = 0;
  // Inserts pending out-of-vocabulary words for one time slice.
  virtual void ProcessPendingOovWords() = 0;

  // The spatial model's version; empty without a spatial model.
  virtual std::string GetSpatialModelVersion() = 0;
  // The touch-point count the spatial model gives for search frame `frame`
  // (a word's end frame); -1 without a spatial model.
  virtual int32_t TouchPointCountAtFrame(int32_t frame) = 0;
  // The punctuation model's answer for one code point; 0 without a
  // punctuation model.
  virtual int32_t ClassifyCharacter(int32_t code_point) = 0;
  // Replaces the decoder's copy of the experiment parameters; nothing is
  // rebuilt until the decoder next needs rebuilding for another reason.
  virtual void SetExperimentParams(const DecoderExperimentParams& params) = 0;
};

// Makes the per-language decoder for one language: (params, decoder id,
// locale, use the models' second search parameters, experiment params).
using FstAndroidDecoderFactory = std::function<std::unique_ptr<FstAndroidDecoderInterface>(
    const android::AndroidDecoderParams& params, int32_t decoder_id,
    const std::string& locale, bool use_second_search_params,
    const DecoderExperimentParams& experiment_params)>;

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_FST_ANDROID_DECODER_INTERFACE_H_
