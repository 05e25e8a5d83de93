// What the tests of the per-language decoder over the decoder-ready en-small
// model share: the qwerty-en layout, a decoder whose keyboard decoders are
// counted and never adapt their beam to the machine's load, and taps and
// traces from the typing simulator. Header-only: only those tests include it
// (they link the typing simulator and the model paths).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_PRESET_DECODER_FIXTURE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_PRESET_DECODER_FIXTURE_H_

#include <android/log.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/latency-adapting-decoder.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/dynamic-oov-words.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "proto/default_android_decoder_params.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace preset {

// Shared by MakeDecoder and UserLm, so that a user model's descriptor carries the same locale as
// the decoder.
inline constexpr char kPresetLocale[] = "en-US";

// Matches a case-sensitive substring within a single entry; text spread over two entries is not
// found.
inline bool PresetLogged(const platform::LogCapture& log, const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Decodes and builds counted; everything else goes to the real decoder.
struct PresetCounts {
  // Raised only after the inner decoder was created, so a failed creation does not count.
  int builds = 0;
  // Sums the Decode calls of every keyboard decoder whose factory was given this object.
  int decodes = 0;
};

// Owns the wrapped decoder but only borrows the counts, which must outlive it. Just Decode is
// counted; each other override has to forward its arguments and result unchanged, or the tests
// would see something other than the real decoder.
class CountingKeyboardDecoder : public FstKeyboardDecoderInterface {
 public:
  CountingKeyboardDecoder(std::unique_ptr<FstKeyboardDecoderInterface> inner, PresetCounts* counts)
      : inner_(std::move(inner)), counts_(counts) {}

  std::unique_ptr<FstDecoderResultInterface> Decode(const TouchPointRange& touch_data,
                                                    WordContextInterface* context, bool incremental,
                                                    bool primary, bool make_result) override {
    // Counted before the call, so a decode that yields no result is included.
    ++counts_->decodes;
    return inner_->Decode(touch_data, context, incremental, primary, make_result);
  }
  IntermediateResults GetIntermediateResults(MultiWordPredictorInterface* predictor,
                                             WordContextInterface* context,
                                             bool extension) override {
    return inner_->GetIntermediateResults(predictor, context, extension);
  }
  std::vector<KeyString> GetKeyStrings(const IntermediateResults& results) override {
    return inner_->GetKeyStrings(results);
  }
  bool SetSearchParams(const speech_decoder::FstSearchParams& params, bool reset) override {
    return inner_->SetSearchParams(params, reset);
  }
  int NumFrames() override { return inner_->NumFrames(); }
  SpatialModel* spatial_model() override { return inner_->spatial_model(); }
  void FixPrefix(const std::vector<int32_t>& labels) override { inner_->FixPrefix(labels); }
  int NumFixedPrefixLabels() override { return inner_->NumFixedPrefixLabels(); }
  void SetResultWeight(float weight) override { inner_->SetResultWeight(weight); }
  bool GetUnigramWeight(int32_t label, float* weight) override {
    return inner_->GetUnigramWeight(label, weight);
  }
  DecoderDebugStatePerLocale GetDebugState() override { return inner_->GetDebugState(); }

 private:
  std::unique_ptr<FstKeyboardDecoderInterface> inner_;
  PresetCounts* counts_;
};

// The returned factory keeps the raw counts pointer, so the counts must outlive the factory as
// well as the decoders it makes. Each successful call nests three layers: the counter outside,
// latency adaptation in the middle and the FST decoder inside.
inline KeyboardDecoderFactory CountingFactory(PresetCounts* counts) {
  return [counts](const speech_decoder::FstSearchParams& params, const fst::FstModel& model,
                  const ::fst::SymbolTable* words, const ::fst::StdVectorFst* oov,
                  SpatialModel* spatial,
                  std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring,
                  const speech_decoder::keyboard::CompletionPredictorFactory& completion)
             -> std::unique_ptr<FstKeyboardDecoderInterface> {
    // The stack CreateFstKeyboardDecoder builds, but with latency adaptation
    // off whatever the model says: it narrows the beam when decodes take
    // long, so a busy machine would change what is decoded.
    std::unique_ptr<FstKeyboardDecoderInterface> inner = FstKeyboardDecoder::Create(
        params, model, words, oov, spatial, std::move(rescoring), completion);
    // A failed creation is passed on as null; wrapping it would hide the failure until the first
    // forwarded call dereferenced the null pointer.
    if (inner == nullptr) return nullptr;
    // A copy, so switching adaptation off leaves the parameters of the const model as they are.
    fst::LatencyAdaptationParams adaptation = model.params().latency_adaptation_params();
    adaptation.set_enabled(false);
    ++counts->builds;
    return std::make_unique<CountingKeyboardDecoder>(
        std::make_unique<LatencyAdaptingDecoder>(std::move(inner), params, adaptation), counts);
  };
}

// Returns the texts in the order of the finalized list, which is the order PresetRank counts in. A
// null result gives an empty list.
inline std::vector<std::string> PresetTexts(FstDecoderResultInterface* result) {
  std::vector<std::string> texts;
  if (result == nullptr) return texts;
  CandidateList list;
  result->AddCandidates(20, 100, 0, &list);
  list.Finalize();
  for (const FstDecoderHypothesis& candidate : list.candidates()) texts.push_back(candidate.text);
  return texts;
}

// The size check must come first: std::equal with three iterators reads as many characters from b
// as a has. The casts are needed because tolower is undefined for negative char values. The
// comparison goes byte by byte, so it is meant for ASCII words.
inline bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Zero-based position of the first exact, case-sensitive match: "then" in {"the", "then"} gives 1.
// A missing word gives -1, which is below every real rank, so a check such as rank < 3 also needs
// rank >= 0.
inline int PresetRank(const std::vector<std::string>& texts, const std::string& word) {
  const auto it = std::find(texts.begin(), texts.end(), word);
  return it == texts.end() ? -1 : static_cast<int>(it - texts.begin());
}

// The layout is read once per suite and shared, while the directory, copy number and counts belong
// to the fixture object, which gtest creates anew for each test. The usual path is ModelCopy for a
// model folder, MakeDecoder for a decoder, Taps or Trace for input, and Decoded or PresetTotal to
// read the outcome.
class FstAndroidDecoderPresetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    layout_ = new KeyboardLayout;
    layout_->ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en")));
  }

  // An empty layout file still parses, into a layout without keys, and SetUpTestSuite does not
  // look at the parse result. The fatal check here stops each test before the simulator is given
  // such a layout.
  void SetUp() override { ASSERT_GT(layout_->key_size(), 0); }

  // A private copy of the decoder-ready folder whose parameters `edit`
  // changes.
  std::string ModelCopy(const std::function<void(fst::FstModelParams*)>& edit = nullptr,
                        const std::string& preset = "en-small") {
    // The number makes each copy a new folder (model0, model1, ...), so an edit for one decoder
    // cannot reach another's model.
    const std::string copy = dir_.path() + "/model" + std::to_string(copies_++);
    // Without the recursive option only the files directly in the folder are copied, not
    // subfolders. An error throws.
    std::filesystem::copy(nl_models::DecoderModelDir(preset), copy);
    if (edit) {
      fst::FstModelParams params;
      // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
      // void.
      EXPECT_TRUE(params.ParseFromString(platform::ReadFileOrEmpty(copy + "/params.pb")));
      edit(&params);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the path is returned. Truncating matters when the edited message is shorter than the old
      // one.
      std::ofstream(copy + "/params.pb", std::ios::binary | std::ios::trunc)
          << params.SerializeAsString();
    }
    return copy;
  }

  // The user's words join the decoder in slices of wall-clock time; on a
  // busy machine (or under the emulator) the first slice ends before they
  // are all in, and what a test decodes would depend on the load. The
  // default clock stands still: every pending word joins in the first
  // slice.
  static int64_t StillClock() { return 0; }

  // Every decoder made here adds to the same counts_, so a test with two decoders sees their sum.
  // They point into the fixture and must not outlive it.
  std::unique_ptr<FstAndroidDecoder> MakeDecoder(
      const DecoderExperimentParams& experiment = DecoderExperimentParams(),
      DynamicOovWords::Clock clock = &StillClock) {
    return std::make_unique<FstAndroidDecoder>(android::DefaultAndroidDecoderParams(),
                                               kPresetLocale, false, experiment,
                                               CountingFactory(&counts_), std::move(clock));
  }

  // Taps as key presses carry them: the DOWN point of each.
  static TouchData KeyPresses(const TouchData& taps) {
    TouchData presses;
    for (const TouchPoint& point : taps.touch_points()) {
      // Points with any other action are dropped: DOWN and UP for three letters would come out as
      // three points, one per letter. Only the points are carried over; other fields of the input
      // keep their defaults in the result.
      if (point.action() == DOWN) *presses.add_touch_points() = point;
    }
    return presses;
  }

  // With the default noise of 0 and human errors off, the seed matters little; a test that sets
  // noise varies the seed to get other samples of the same word.
  static TouchData Taps(const std::string& word, double noise = 0, uint64_t seed = 1) {
    typing::NoiseSettings settings;
    settings.noise = noise;
    settings.human_errors = false;
    const typing::TypingSimulator simulator(*layout_, settings, seed);
    typing::SimulatedWord sample;
    EXPECT_TRUE(simulator.Simulate(word, typing::InputKind::kTaps, 0, &sample)) << word;
    return KeyPresses(sample.touch_data);
  }

  // Unlike Taps this returns all the simulated points, since the path between the keys is the
  // input. The noise settings are the simulator's defaults, with a fixed seed.
  static TouchData Trace(const std::string& word) {
    const typing::TypingSimulator simulator(*layout_, typing::NoiseSettings(), 3);
    typing::SimulatedWord sample;
    EXPECT_TRUE(simulator.Simulate(word, typing::InputKind::kGesture, 0, &sample)) << word;
    return sample.touch_data;
  }

  // An empty list can mean that Decode returned false or that there were no candidates; a test
  // that has to tell them apart must call Decode itself.
  static std::vector<std::string> Decoded(FstAndroidDecoderInterface* decoder,
                                          const TouchData& touch,
                                          const std::string& context = "<S>") {
    std::unique_ptr<FstDecoderResultInterface> result;
    if (!decoder->Decode(touch, context, true, &result)) return {};
    return PresetTexts(result.get());
  }

  // The total score of `word` among the candidates; -infinity without it.
  static float PresetTotal(FstAndroidDecoderInterface* decoder, const TouchData& touch,
                           const std::string& word) {
    std::unique_ptr<FstDecoderResultInterface> result;
    // A large negative but finite number, so it sorts below ordinary scores yet is not caught by
    // std::isinf. A failed decode and a missing word give the same value.
    if (!decoder->Decode(touch, "<S>", true, &result)) return -1e30f;
    CandidateList list;
    // The same arguments as in PresetTexts, so a word listed there for the same touch data and
    // context can be looked up here.
    result->AddCandidates(20, 100, 0, &list);
    list.Finalize();
    for (const FstDecoderHypothesis& candidate : list.candidates()) {
      // The two parts are added: a score of -4.5 and an lm_score of -2 give -6.5. The first
      // candidate with exactly this text counts.
      if (candidate.text == word) return candidate.score + candidate.lm_score;
    }
    return -1e30f;
  }

  LanguageModelDescriptor UserLm(LanguageModelType type) {
    LanguageModelDescriptor descriptor;
    descriptor.set_type(type);
    descriptor.set_locale(kPresetLocale);
    // The path depends only on the type's number, so two descriptors of one type in a test name
    // the same file, and different types never share one. The file itself is not created here.
    descriptor.set_file_path(dir_.path() + "/user" + std::to_string(type) + ".lm");
    return descriptor;
  }

  static inline KeyboardLayout* layout_ = nullptr;
  platform::TempDir dir_;
  int copies_ = 0;
  PresetCounts counts_;
};

}  // namespace preset
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_PRESET_DECODER_FIXTURE_H_
