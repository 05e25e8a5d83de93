// A scripted per-language decoder for tests of the streaming decoder and of
// what stands above it: its answers (hypotheses, word costs, bad phrases,
// frames) are set by the test, and every change and decode the streaming
// decoder asks of it is recorded, with the thread it ran on.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_FAKE_FST_ANDROID_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_FAKE_FST_ANDROID_DECODER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder-interface.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {

// What a fake answers. Set before the decoder is handed to the code under
// test.
struct FakeDecoderScript {
  bool load_succeeds = true;
  std::string spatial_model_version;
  std::set<std::string> known_words;
  std::set<std::string> added_words;
  // Per term: the model names ForEachLanguageModelContaining visits.
  std::map<std::string, std::vector<std::string>> models_containing;
  // Per code point: the punctuation model's answer.
  std::map<int32_t, int32_t> character_classes;
  bool load_dynamic_lm_result = false;
  bool unload_dynamic_lm_result = false;
  bool flush_dynamic_lm_result = false;
  bool remove_term_result = false;
  int32_t ngram_count = 0;
  int32_t current_beam = 0;
  DecoderAdaptationParams adaptation_params;
  fst::FstModelParams model_params;
  // Unigram costs by word; other words have none.
  std::map<std::string, float> unigram_costs;
  // What every Decode and DecodeText proposes (their lm_score before the
  // merge's offset), and the live paths added with the U+200B mark.
  std::vector<FstDecoderHypothesis> hypotheses;
  std::vector<FstDecoderHypothesis> intermediate_hypotheses;
  std::vector<KeyString> key_strings;
  // What Decode and DecodeText answer.
  bool decode_result = true;
  // How long each decode keeps its thread busy.
  int decode_microseconds = 0;
  // Phrases of words the model knows (see IsBadPhrase).
  std::set<std::vector<std::string>> bad_phrases;
  // Per search frame: the touch points its spatial model counts (-1 for a
  // frame not listed).
  std::map<int32_t, int32_t> touch_point_counts;
};

// One Decode or DecodeText call.
struct FakeDecodeCall {
  std::thread::id thread;
  bool is_primary = false;
  // The text, or the number of touch points as "points:N".
  std::string input;
  std::string context;
};

// What a decode's result was asked to add to the merged list.
struct FakeMergeCall {
  int32_t decoder_id = 0;
  int max_new_candidates = 0;
  int max_paths = 0;
  float cost_offset = 0;
};

// Makes a hypothesis of words over frames: {"word", first, last} each.
struct FakeSegment {
  std::string word;
  int32_t first_frame;
  int32_t last_frame;
};
FstDecoderHypothesis FakeHypothesis(const std::string& text, float score, float lm_score,
                                    const std::vector<FakeSegment>& segments = {});

// What a fake saw. Copies are taken under the fake's lock.
struct FakeDecoderRecord {
  std::vector<std::string> loaded_paths;
  int layouts_set = 0;
  KeyboardLayout last_layout;
  DecoderExperimentParams experiment_params;
  std::vector<DecoderAdaptationParams> adaptation_params_applied;
  std::vector<std::string> dynamic_lms_loaded;
  std::vector<std::string> dynamic_lms_unloaded;
  std::vector<std::string> terms_incremented;
  std::vector<FakeDecodeCall> decodes;
  std::vector<FakeMergeCall> merges;
  int pending_oov_calls = 0;
};

class FakeFstAndroidDecoder : public FstAndroidDecoderInterface {
 public:
  FakeFstAndroidDecoder(const std::string& locale, const FakeDecoderScript& script,
                        const DecoderExperimentParams& experiment_params);
  ~FakeFstAndroidDecoder() override;

  FakeDecoderRecord record() const;
  // Called from the destructor.
  void set_on_destroy(std::function<void()> on_destroy) { on_destroy_ = std::move(on_destroy); }
  // Replaces the scripted hypotheses of the next decodes.
  void SetHypotheses(std::vector<FstDecoderHypothesis> hypotheses,
                     std::vector<FstDecoderHypothesis> intermediate = {});
  void RecordMerge(const FakeMergeCall& call);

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
  // The fake's phrases are made of any words: it cannot tell.
  bool MayFindOneWordBadPhrase() override { return true; }
  bool IsKnownWord(const std::string& word) override;
  bool IsKnownOrAddedWord(const std::string& word) override;
  std::string GetLocale() const override;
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
  void SetExperimentParams(const DecoderExperimentParams& params) override;

 private:
  bool Answer(const std::string& input, const std::string& context, bool is_primary,
              std::unique_ptr<FstDecoderResultInterface>* result);

  const std::string locale_;
  FakeDecoderScript script_;
  mutable std::mutex mutex_;
  FakeDecoderRecord record_;
  int32_t num_frames_ = 0;
  std::function<void()> on_destroy_;
};

// Makes fakes for the streaming decoder: each from the script registered
// for its locale (the default script otherwise). Remembers what it made,
// for as long as the fakes live.
class FakeDecoderFactory {
 public:
  FakeDecoderFactory() = default;
  FakeDecoderFactory(const FakeDecoderFactory&) = delete;
  FakeDecoderFactory& operator=(const FakeDecoderFactory&) = delete;

  void SetScript(const std::string& locale, const FakeDecoderScript& script);
  // The factory function; the factory must outlive the decoders it makes.
  FstAndroidDecoderFactory AsFunction();

  struct Creation {
    int32_t decoder_id;
    std::string locale;
    bool use_second_search_params;
  };
  std::vector<Creation> creations() const;
  // The live fakes, in creation order.
  std::vector<FakeFstAndroidDecoder*> live() const;
  int destroyed() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FakeDecoderScript> scripts_;
  std::vector<Creation> creations_;
  std::vector<FakeFstAndroidDecoder*> live_;
  int destroyed_ = 0;
};

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_FAKE_FST_ANDROID_DECODER_H_
