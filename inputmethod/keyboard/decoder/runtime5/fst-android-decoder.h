// FstAndroidDecoder: the decoder of one language. It loads the language's
// FST model, keeps the language's user models through its own manager, and
// builds, on first use after every change, the keyboard decoder stack over
// them. Models and user files come from outside: what cannot work is
// refused or answered with false (logged), never aborted on.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_FST_ANDROID_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_FST_ANDROID_DECODER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/dynamic-lm-rescoring-model.h"
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder-interface.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"
#include "inputmethod/keyboard/decoder/fst/spatial-model.h"
#include "inputmethod/keyboard/decoder/fst/subword-vocabulary.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"
#include "inputmethod/keyboard/decoder/runtime5/dynamic-oov-words.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"
#include "speech/common/status_or.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Named here too, where the runtime's callers have always found them.
using ::keyboard::decoder::CreateFstKeyboardDecoder;
using ::keyboard::decoder::KeyboardDecoderFactory;

// Whether two layouts place the same keys: fields 1 to 4 and each key's
// code, label, position and size, pair by pair. Dynamic keys, rules, the
// float parameters 8 and 9 and the keys' `excluded` do not count.
bool SameKeyboardLayout(const KeyboardLayout& a, const KeyboardLayout& b);

// Up to `count` punctuation entries after `context` and after each word
// prediction, cheapest first: a symbol is offered only below its threshold
// (0 for a symbol without one), after a word as the word followed by it.
std::vector<Prediction> PunctuationPredictions(
    ::keyboard::lm::NeuralCharPredictionModelInterface* model, const std::string& context,
    const std::vector<Prediction>& word_predictions, int32_t count);

// The word predictions cut to `count`, merged by ascending cost with the
// punctuation entries (a word first on equal costs), cut to `count` again.
std::vector<Prediction> MergePunctuationPredictions(std::vector<Prediction> words,
                                                    const std::vector<Prediction>& punctuation,
                                                    int32_t count);

class FstAndroidDecoder : public FstAndroidDecoderInterface {
 public:
  FstAndroidDecoder(const android::AndroidDecoderParams& params, const std::string& locale,
                    bool use_second_search_params, const DecoderExperimentParams& experiment_params,
                    KeyboardDecoderFactory keyboard_decoder_factory,
                    DynamicOovWords::Clock clock = nullptr);
  ~FstAndroidDecoder() override;

  void ApplyAdaptationParams(const DecoderAdaptationParams& params) override;
  bool LoadLanguageModel(const std::string& path) override;
  // A model whose contents cannot work is refused here (false). A model
  // that cannot be read is refused by LoadLanguageModel, which drops the
  // model loaded before all the same.
  bool SetFstModel(const std::string& path, std::unique_ptr<fst::FstModel> model) override;
  bool SetKeyboardLayout(const KeyboardLayout& layout) override;
  // A decoder that cannot be built answers with a warning and false.
  bool Decode(const TouchData& touch_data, const std::string& context, bool is_primary,
              std::unique_ptr<FstDecoderResultInterface>* result) override;
  bool DecodeText(const std::string& text, const std::string& context, bool is_primary,
                  std::unique_ptr<FstDecoderResultInterface>* result) override;
  std::vector<Prediction> GetPunctuationPredictions(const std::string& context,
                                                    const std::vector<Prediction>& word_predictions,
                                                    int32_t count) override;
  void AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                          const std::string& context, int32_t count_change, int32_t time) override;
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
  bool MayFindOneWordBadPhrase() override;
  bool IsKnownWord(const std::string& word) override;
  bool IsKnownOrAddedWord(const std::string& word) override;
  std::string GetLocale() const override { return locale_; }
  void ForEachLanguageModelContaining(
      const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) override;
  void FixPrefix() override;
  int32_t NumFixedPrefixLabels() override;
  bool GetUnigramCost(const std::string& word, float* cost) override;
  DecoderDebugStatePerLocale GetDebugStatePerLocale() override;
  void ProcessPendingOovWords() override;
  std::string GetSpatialModelVersion() override;
  int32_t TouchPointCountAtFrame(int32_t frame) override;
  int32_t ClassifyCharacter(int32_t code_point) override;
  // A change of what the build reads rebuilds the decoder at its next use.
  void SetExperimentParams(const DecoderExperimentParams& params) override;

  // Puts `decoder` in place of the built one, over plain word symbols and
  // an empty LM, with no model behind it.
  void ReplaceKeyboardDecoder(std::unique_ptr<FstKeyboardDecoderInterface> decoder,
                              const ::fst::SymbolTable& word_symbols);

  // The next words after `context`; null without a predictor.
  std::unique_ptr<FstDecoderResultInterface> GetNextWordPredictions(const std::string& context);

  // For tests: the out-of-vocabulary words of the loaded model.
  DynamicOovWords* dynamic_oov_words_for_testing() { return dynamic_oov_words_.get(); }

  // Reads a packed file, a ".dict" file after decompressing it in place, or
  // a model directory. A model without LM word symbols or an LM FST is
  // refused. The error's message is the line LoadLanguageModel logs:
  // "Failed to move uncompressed file " or "Failed to load fst model from ",
  // followed by the path.
  static speech::StatusOr<std::unique_ptr<fst::FstModel>> LoadFstModel(const std::string& path);

 private:

  // All below: caller holds mutex_ exclusively (shared where noted).
  void Invalidate();
  // Drops the stack when the user's words FST came to spell its first word
  // or lost its last one since the stack was built: the search composes it
  // only while it spells a word. True when it dropped the stack.
  bool FollowUserWords();
  // False when the model's parameters or contents cannot serve (logged).
  bool InitWords();
  // The stack over the model, the layout and the user's LMs and words, when
  // there is none; false (logged) when it cannot be built. Every model gets
  // the next-word predictor of its LM kind and, when the experiment asks for
  // phrases, the multi-word predictor; character-unit and BISE models get
  // their own completion predictors, bound to that next-word predictor.
  bool BuildDecoder();
  void ApplyAutocorrectionPenalty();
  bool DecodeLocked(const TouchData& touch_data, const std::string& context, bool is_primary,
                    std::unique_ptr<FstDecoderResultInterface>* result);
  std::vector<Prediction> PredictionList(const std::string& context);
  // Shared or exclusive.
  bool IsKnownWordLocked(const std::string& word);
  // Whether the model's own vocabulary (not a word added since) holds `term`.
  bool InModelVocabulary(const std::string& term);
  // Forgets the answers above: called wherever word_symbols_ changes.
  void ForgetModelVocabularyAnswers();
  // Logs `text` once per decoder (a decoder is rebuilt on every change).
  void LogOnce(int which, const char* text);

  const std::string locale_;
  speech_decoder::FstSearchParams search_params_;
  std::string model_path_;
  lm::DynamicLmManager dynamic_lm_manager_;
  KeyboardLayout layout_;
  // Declared before the parts the decoder borrows, so that it goes first.
  std::unique_ptr<fst::FstModel> fst_model_;
  // Labels in the model's shortest bad phrase (none: the largest size).
  size_t shortest_phrase_ = SIZE_MAX;
  std::unique_ptr<AugmentedSymbolTable> word_symbols_;
  // The answers of InModelVocabulary. The model's vocabulary does not change
  // while word_symbols_ lives, and each decode's response asks about its
  // candidates' texts, many asked in earlier decodes: a symbol search each
  // (about 1.2k instructions) against a hash and a compare. A text takes the
  // slot its hash picks, in place of the one there. The slots reach back
  // over a few hundred decodes' texts (the words typed often come back) for
  // some 40 KB a language.
  struct VocabularyAnswer {
    std::string text;
    bool known = false;
    bool in_model = false;
  };
  static constexpr size_t kVocabularyAnswers = 1024;
  std::array<VocabularyAnswer, kVocabularyAnswers> vocabulary_answers_;
  const AugmentedSymbolTable* vocabulary_answers_for_ = nullptr;
  std::unique_ptr<WordContextInterface> word_context_;
  std::unique_ptr<BiseSubwordSegmenter> subword_segmenter_;
  std::unique_ptr<SubwordVocabulary> subword_vocabulary_;
  std::unique_ptr<DynamicOovWords> dynamic_oov_words_;
  std::unique_ptr<::keyboard::lm::NeuralCharPredictionModelInterface> punc_model_;
  // Null until built, after every change of what it is built from.
  std::unique_ptr<KeyboardDecoderStack> stack_;
  // Whether the stack's search composes the user's words FST. A stack put
  // in place by ReplaceKeyboardDecoder is not ours to rebuild: not followed.
  bool stack_has_user_words_ = false;
  bool stack_follows_user_words_ = false;
  // Exclusive for changes and decodes, shared for queries; the streaming
  // decoder calls in with its own mutex held.
  base::Mutex mutex_;
  const KeyboardDecoderFactory keyboard_decoder_factory_;
  const bool use_second_search_params_;
  DecoderExperimentParams experiment_params_;
  DecoderAdaptationParams adaptation_params_;
  DynamicOovWords::Clock clock_;
  uint32_t logged_ = 0;
};

// The decoder factory createOrResetDecoderNative hands to the streaming
// decoder; the decoder id is not used.
std::unique_ptr<FstAndroidDecoderInterface> CreateFstAndroidDecoder(
    const android::AndroidDecoderParams& params, int32_t decoder_id, const std::string& locale,
    bool use_second_search_params, const DecoderExperimentParams& experiment_params);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_FST_ANDROID_DECODER_H_
