// The per-language decoder over the decoder-ready en-small model and the
// qwerty-en layout, fed by the typing simulator: loading and refusing
// models, layout changes, out-of-vocabulary words, decoding, and decoding
// through the streaming decoder, rescoring by the user's model and by a word
// filter.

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
namespace {

constexpr char kPresetLocale[] = "en-US";

bool PresetLogged(const platform::LogCapture& log, const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Decodes and builds counted; everything else goes to the real decoder.
struct PresetCounts {
  int builds = 0;
  int decodes = 0;
};

class CountingKeyboardDecoder : public FstKeyboardDecoderInterface {
 public:
  CountingKeyboardDecoder(std::unique_ptr<FstKeyboardDecoderInterface> inner, PresetCounts* counts)
      : inner_(std::move(inner)), counts_(counts) {}

  std::unique_ptr<FstDecoderResultInterface> Decode(const TouchPointRange& touch_data,
                                                    WordContextInterface* context, bool incremental,
                                                    bool primary, bool make_result) override {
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

KeyboardDecoderFactory CountingFactory(PresetCounts* counts) {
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
    if (inner == nullptr) return nullptr;
    fst::LatencyAdaptationParams adaptation = model.params().latency_adaptation_params();
    adaptation.set_enabled(false);
    ++counts->builds;
    return std::make_unique<CountingKeyboardDecoder>(
        std::make_unique<LatencyAdaptingDecoder>(std::move(inner), params, adaptation), counts);
  };
}

std::vector<std::string> PresetTexts(FstDecoderResultInterface* result) {
  std::vector<std::string> texts;
  if (result == nullptr) return texts;
  CandidateList list;
  result->AddCandidates(20, 100, 0, &list);
  list.Finalize();
  for (const FstDecoderHypothesis& candidate : list.candidates()) texts.push_back(candidate.text);
  return texts;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int PresetRank(const std::vector<std::string>& texts, const std::string& word) {
  const auto it = std::find(texts.begin(), texts.end(), word);
  return it == texts.end() ? -1 : static_cast<int>(it - texts.begin());
}

class FstAndroidDecoderPresetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    layout_ = new KeyboardLayout;
    layout_->ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en")));
  }

  void SetUp() override { ASSERT_GT(layout_->key_size(), 0); }

  // A private copy of the decoder-ready folder whose parameters `edit`
  // changes.
  std::string ModelCopy(const std::function<void(fst::FstModelParams*)>& edit = nullptr,
                        const std::string& preset = "en-small") {
    const std::string copy = dir_.path() + "/model" + std::to_string(copies_++);
    std::filesystem::copy(nl_models::DecoderModelDir(preset), copy);
    if (edit) {
      fst::FstModelParams params;
      EXPECT_TRUE(params.ParseFromString(platform::ReadFileOrEmpty(copy + "/params.pb")));
      edit(&params);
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
      if (point.action() == DOWN) *presses.add_touch_points() = point;
    }
    return presses;
  }

  static TouchData Taps(const std::string& word, double noise = 0, uint64_t seed = 1) {
    typing::NoiseSettings settings;
    settings.noise = noise;
    settings.human_errors = false;
    const typing::TypingSimulator simulator(*layout_, settings, seed);
    typing::SimulatedWord sample;
    EXPECT_TRUE(simulator.Simulate(word, typing::InputKind::kTaps, 0, &sample)) << word;
    return KeyPresses(sample.touch_data);
  }

  static TouchData Trace(const std::string& word) {
    const typing::TypingSimulator simulator(*layout_, typing::NoiseSettings(), 3);
    typing::SimulatedWord sample;
    EXPECT_TRUE(simulator.Simulate(word, typing::InputKind::kGesture, 0, &sample)) << word;
    return sample.touch_data;
  }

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
    if (!decoder->Decode(touch, "<S>", true, &result)) return -1e30f;
    CandidateList list;
    result->AddCandidates(20, 100, 0, &list);
    list.Finalize();
    for (const FstDecoderHypothesis& candidate : list.candidates()) {
      if (candidate.text == word) return candidate.score + candidate.lm_score;
    }
    return -1e30f;
  }

  LanguageModelDescriptor UserLm(LanguageModelType type) {
    LanguageModelDescriptor descriptor;
    descriptor.set_type(type);
    descriptor.set_locale(kPresetLocale);
    descriptor.set_file_path(dir_.path() + "/user" + std::to_string(type) + ".lm");
    return descriptor;
  }

  static KeyboardLayout* layout_;
  platform::TempDir dir_;
  int copies_ = 0;
  PresetCounts counts_;
};

KeyboardLayout* FstAndroidDecoderPresetTest::layout_ = nullptr;

TEST_F(FstAndroidDecoderPresetTest, LoadsADirectoryAPackedFileAndAnXzDict) {
  const std::string dict = dir_.path() + "/en-small.dict";
  std::filesystem::copy_file(nl_models::PackedDictPath("en-small"), dict);
  const std::string paths[] = {nl_models::DecoderModelDir("en-small"),
                               nl_models::PackedModelPath("en-small"), dict};
  for (const std::string& path : paths) {
    auto decoder = MakeDecoder();
    // A normal load of a directory or packed file logs nothing a user must
    // act on: no warning through the log, nor from OpenFst on standard error
    // (the xz copy is first tried as a packed file, which it is not).
    platform::LogCapture log;
    ::testing::internal::CaptureStderr();
    const bool loaded = decoder->LoadLanguageModel(path);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << path;
    if (path != dict) {
      EXPECT_EQ(stderr_text.find("WARNING"), std::string::npos) << path << ": " << stderr_text;
      for (const platform::LogEntry& entry : log.entries()) {
        EXPECT_LT(entry.priority, ANDROID_LOG_WARN) << path << ": " << entry.text;
      }
    }
    decoder->SetKeyboardLayout(*layout_);
    const std::vector<std::string> texts = Decoded(decoder.get(), Taps("hello"));
    ASSERT_FALSE(texts.empty()) << path;
    EXPECT_EQ(texts[0], "hello") << path;
  }
  // The xz copy was decompressed in place.
  EXPECT_NE(fst::FstModel::LoadFromFile(dict), nullptr);
}

TEST_F(FstAndroidDecoderPresetTest, DamagedModelsAreRefusedWithoutAborting) {
  auto remove_words = [](const std::string& dir) {
    std::filesystem::remove(dir + "/lm.sym");
    std::filesystem::remove(dir + "/lm.csym");
  };
  auto remove_keys = [](const std::string& dir) { std::filesystem::remove(dir + "/keys.sym"); };
  auto add_filter = [](const std::string& dir) {
    std::ofstream(dir + "/word_prefix_filter.sym") << "<eps>\t0\nhello\t1\n";
  };
  auto subword = [](fst::FstModelParams* p) { p->set_lm_type(fst::SUBWORD); };
  auto subword_terminated = [](fst::FstModelParams* p) {
    p->set_lm_type(fst::SUBWORD);
    p->set_word_terminator_symbol("</S>");
  };
  auto bise = [](fst::FstModelParams* p) { p->set_lm_type(fst::BISE_SUBWORD); };
  struct Case {
    const char* name;
    std::function<void(fst::FstModelParams*)> edit;
    std::function<void(const std::string&)> damage;
    bool punctuation = false;
    bool user_lm = false;
    bool loads;
    bool decodes;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"no word symbols",
       nullptr,
       remove_words,
       false,
       false,
       false,
       false,
       {"Failed to load fst model from "}},
      {"no key symbols",
       nullptr,
       remove_keys,
       false,
       false,
       false,
       false,
       {"Failed to load fst model from "}},
      {"subword without terminator",
       subword,
       nullptr,
       false,
       false,
       false,
       false,
       {"Word terminator symbol not found", "Failed to load fst model from "}},
      // A word model read as subword units still builds its predictors and
      // completions, and decodes.
      {"subword", subword_terminated, nullptr, false, false, true, true, {}},
      {"bise", bise, nullptr, false, false, true, true, {}},
      {"no punctuation model",
       nullptr,
       nullptr,
       true,
       false,
       true,
       true,
       {"Cannot create punctuation prediction model."}},
      {"word filter", nullptr, add_filter, false, false, true, true, {}},
      {"word filter and a user model",
       nullptr,
       add_filter,
       false,
       true,
       true,
       false,
       {"Currently do not support dynamic LMs and word filter rescoring LMs",
        "Decoder not initialized for decode: en-US"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ModelCopy(c.edit);
    if (c.damage) c.damage(path);
    DecoderExperimentParams experiment;
    if (c.punctuation) experiment.set_use_punctuation_model(true);
    auto decoder = MakeDecoder(experiment);
    platform::LogCapture log;
    EXPECT_EQ(decoder->LoadLanguageModel(path), c.loads);
    decoder->SetKeyboardLayout(*layout_);
    if (c.user_lm) {
      EXPECT_TRUE(decoder->LoadDynamicLm(UserLm(USER_HISTORY), true));
    }
    std::unique_ptr<FstDecoderResultInterface> result;
    EXPECT_EQ(decoder->Decode(Taps("hello"), "<S>", true, &result), c.decodes);
    EXPECT_EQ(result != nullptr, c.decodes);
    for (const std::string& text : c.logged) EXPECT_TRUE(PresetLogged(log, text)) << text;
  }
}

// Every kind of model completes a partly typed word, the subword models
// through their own completion predictors: clean taps of a word's first
// letters bring longer words that begin with them (completions end with the
// U+200B mark). The completions come with the runtime's literal candidate
// (the search's intermediate results): without it (a tap literal cost of
// infinity) there are none, for words and units alike.
TEST_F(FstAndroidDecoderPresetTest, PartlyTypedWordsCompleteWithTheLiteralCandidate) {
  const std::string kMark = "\xE2\x80\x8B";
  struct Case {
    const char* preset;
    bool literals;
  };
  const Case cases[] = {{"en-small", true},       {"en-small-char", true},
                        {"en-small-bise", true},  {"en-small", false},
                        {"en-small-bise", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + (c.literals ? "" : ", no literal candidate"));
    auto decoder = MakeDecoder();
    const auto no_literals = [](fst::FstModelParams* p) {
      p->set_tap_literal_cost(std::numeric_limits<double>::infinity());
    };
    ASSERT_TRUE(decoder->LoadLanguageModel(c.literals ? nl_models::DecoderModelDir(c.preset)
                                                      : ModelCopy(no_literals, c.preset)));
    decoder->SetKeyboardLayout(*layout_);
    for (const std::string typed : {"the", "wor"}) {
      SCOPED_TRACE(typed);
      std::unique_ptr<FstDecoderResultInterface> result;
      ASSERT_TRUE(decoder->Decode(Taps(typed), "<S>", true, &result));
      int completions = 0, marked = 0;
      for (const std::string& text : PresetTexts(result.get())) {
        if (text.size() <= kMark.size() ||
            text.compare(text.size() - kMark.size(), kMark.size(), kMark) != 0) {
          continue;
        }
        ++marked;
        const std::string word = text.substr(0, text.size() - kMark.size());
        std::string lower;
        for (const char ch : word) lower += static_cast<char>(std::tolower(ch));
        // Neighbouring keys give other beginnings too.
        if (word.size() > typed.size() && lower.compare(0, typed.size(), typed) == 0) {
          ++completions;
        }
      }
      if (c.literals) {
        EXPECT_GE(completions, 2);
      } else {
        EXPECT_EQ(marked, 0);
      }
    }
  }
}

TEST_F(FstAndroidDecoderPresetTest, AnUnreadableDictIsRefusedAndKept) {
  const std::string dict = dir_.path() + "/garbage.dict";
  std::ofstream(dict, std::ios::binary) << "not xz, not a packed model";
  auto decoder = MakeDecoder();
  platform::LogCapture log;
  EXPECT_FALSE(decoder->LoadLanguageModel(dict));
  EXPECT_TRUE(PresetLogged(log, "Failed to move uncompressed file " + dict));
  EXPECT_EQ(platform::ReadFileOrEmpty(dict), "not xz, not a packed model");
  EXPECT_FALSE(std::filesystem::exists(dict + ".tmp"));
}

TEST_F(FstAndroidDecoderPresetTest, WithoutALayoutNothingIsBuilt) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  platform::LogCapture log;
  std::unique_ptr<FstDecoderResultInterface> result;
  EXPECT_FALSE(decoder->Decode(Taps("hello"), "<S>", true, &result));
  EXPECT_TRUE(PresetLogged(log, "Decoder not initialized for decode: en-US"));
  float cost = 0;
  EXPECT_FALSE(decoder->GetUnigramCost("hello", &cost));
  EXPECT_EQ(counts_.builds, 0);
  EXPECT_EQ(decoder->NumFrames(), 0);
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "");
  EXPECT_EQ(decoder->TouchPointCountAtFrame(0), -1);
}

TEST_F(FstAndroidDecoderPresetTest, OnlyAChangedKeyPlacementRebuilds) {
  struct Case {
    const char* name;
    std::function<void(KeyboardLayout*)> change;
    int builds;
  };
  const Case cases[] = {
      {"identical", [](KeyboardLayout*) {}, 1},
      {"dynamic keys and rules",
       [](KeyboardLayout* l) {
         l->add_dynamic_key()->set_code(42);
         l->add_dynamic_rule()->set_pattern("a");
       },
       1},
      {"excluded key", [](KeyboardLayout* l) { l->mutable_key(0)->set_excluded(true); }, 1},
      {"moved key", [](KeyboardLayout* l) { l->mutable_key(0)->set_x(l->key(0).x() + 1); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counts_ = PresetCounts();
    auto decoder = MakeDecoder();
    ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
    decoder->SetKeyboardLayout(*layout_);
    EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
    KeyboardLayout changed = *layout_;
    c.change(&changed);
    EXPECT_TRUE(decoder->SetKeyboardLayout(changed));
    EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
    EXPECT_EQ(counts_.builds, c.builds);
  }
}

TEST_F(FstAndroidDecoderPresetTest, GesturesAreDecodedTwiceOnlyWithLiterals) {
  struct Case {
    const char* name;
    bool literals;
    int decodes;
  };
  for (const Case& c : {Case{"default literal cost", false, 1}, Case{"literals", true, 2}}) {
    SCOPED_TRACE(c.name);
    counts_ = PresetCounts();
    auto decoder = MakeDecoder();
    ASSERT_TRUE(decoder->LoadLanguageModel(ModelCopy([&c](fst::FstModelParams* p) {
      if (c.literals) p->set_gesture_literal_cost(6);
    })));
    decoder->SetKeyboardLayout(*layout_);
    const std::vector<std::string> texts = Decoded(decoder.get(), Trace("hello"));
    EXPECT_EQ(counts_.decodes, c.decodes);
    const int rank = PresetRank(texts, "hello");
    EXPECT_TRUE(rank >= 0 && rank < 3) << rank;
  }
}

TEST_F(FstAndroidDecoderPresetTest, TypedTextDecodesAsTapsAndEmptyTextAsksForPredictions) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  std::unique_ptr<FstDecoderResultInterface> result;
  ASSERT_TRUE(decoder->DecodeText("hello", "<S>", true, &result));
  EXPECT_EQ(PresetTexts(result.get()).at(0), "hello");
  // A character without a key still makes a point (far off every key).
  const int decodes = counts_.decodes;
  decoder->DecodeText("h\xc3\xa9llo", "<S>", true, &result);
  EXPECT_GT(counts_.decodes, decodes);
  // Empty text asks for the next words: the answer is false, the
  // predictions come in the result, at most the model's ten.
  result.reset();
  EXPECT_FALSE(decoder->DecodeText("", "<S>", true, &result));
  ASSERT_NE(result, nullptr);
  const std::vector<std::string> at_start = PresetTexts(result.get());
  EXPECT_FALSE(at_start.empty());
  EXPECT_LE(at_start.size(), 10u);
  result.reset();
  EXPECT_FALSE(decoder->DecodeText("", "<S> thank", true, &result));
  ASSERT_NE(result, nullptr);
  const std::vector<std::string> after_thank = PresetTexts(result.get());
  ASSERT_FALSE(after_thank.empty());
  EXPECT_NE(after_thank, at_start);
}

TEST_F(FstAndroidDecoderPresetTest, QueriesOfTheLoadedModel) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  EXPECT_TRUE(decoder->IsKnownWord("hello"));
  EXPECT_FALSE(decoder->IsKnownWord("zorbly"));
  float the = 0, hello = 0;
  ASSERT_TRUE(decoder->GetUnigramCost("the", &the));
  ASSERT_TRUE(decoder->GetUnigramCost("hello", &hello));
  EXPECT_LT(the, hello);
  EXPECT_FALSE(decoder->GetUnigramCost("zorbly", &the));
  std::vector<std::string> models;
  decoder->GetLanguageModelsContainingTerms("hello", &models);
  EXPECT_EQ(models, std::vector<std::string>{nl_models::DecoderModelDir("en-small")});
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "Bikey_0");
  EXPECT_EQ(decoder->GetDebugStatePerLocale().locale(), kPresetLocale);
  EXPECT_FALSE(decoder->IsBadPhrase({"hello"}, false, nullptr));
}

TEST_F(FstAndroidDecoderPresetTest, TwoLanguagesTakeTheKeyPairModel) {
  // A model that carries the neural spatial model's bundle.
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  const std::string bundle_path =
      nl_models::DecoderModelDir("en-small") + "/" + nl_models::kNeuralSpatialBundleFile;
  std::ifstream bundle(bundle_path, std::ios::binary);
  model->set_neural_spatial_model_data(
      ::keyboard::lm::neural::NeuralSpatialModelData::Read(bundle, bundle_path));
  ASSERT_NE(model->neural_spatial_model_data(), nullptr);
  DecoderExperimentParams experiment;
  experiment.set_use_neural_spatial_model(true);
  auto decoder = MakeDecoder(experiment);
  ASSERT_TRUE(decoder->SetFstModel("en-small+nsm", std::move(model)));
  decoder->SetKeyboardLayout(*layout_);
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  EXPECT_EQ(decoder->GetSpatialModelVersion().rfind("NSM_", 0), 0u)
      << decoder->GetSpatialModelVersion();
  EXPECT_EQ(decoder->GetDecoderAdaptationParams().decoder_signature().rfind("NSM_", 0), 0u);
  // What the streaming decoder hands every language once a second one is
  // loaded.
  experiment.set_use_neural_spatial_model(false);
  decoder->SetExperimentParams(experiment);
  const std::vector<std::string> texts = Decoded(decoder.get(), Taps("hello"));
  EXPECT_EQ(decoder->GetSpatialModelVersion(), "Bikey_0");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "hello");
  EXPECT_EQ(counts_.builds, 2);
}

TEST_F(FstAndroidDecoderPresetTest, NoisyTapsThroughTheStreamingDecoder) {
  DecodingContext decoding_context;
  LanguageUtilsDelegator delegator;
  delegator.SetCurrentDelegate(
      std::make_unique<LanguageUtils>(TestLanguageParams("en"), &decoding_context));
  StreamingDecoder streaming(android::DefaultAndroidDecoderParams(), &delegator, false,
                             &decoding_context, nullptr, CreateFstAndroidDecoder);
  streaming.SetKeyboardLayout(*layout_);
  ASSERT_TRUE(streaming.LoadLanguageModel(nl_models::DecoderModelDir("en-small"), "en-US", 0));
  for (const double noise : {0.2, 0.35}) {
    int first = 0, top3 = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      std::vector<DecoderResult> results;
      ASSERT_TRUE(streaming.DecodeWithFirstDecoder(Taps("hello", noise, seed), "<S>", &results));
      std::vector<std::string> texts;
      for (const DecoderResult& r : results) texts.push_back(r.text);
      const int rank = PresetRank(texts, "hello");
      first += rank == 0;
      top3 += rank >= 0 && rank < 3;
      EXPECT_TRUE(rank >= 0 && rank < 3) << "noise " << noise << " seed " << seed << " rank "
                                         << rank << " first " << texts.front();
    }
    if (noise == 0.2) {
      EXPECT_EQ(first, 20);
    }
    EXPECT_EQ(top3, 20) << noise;
  }
}

TEST_F(FstAndroidDecoderPresetTest, PendingWordsGoInTimeSlices) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  AugmentedSymbolTable words(*model->word_symbols());
  lm::DynamicLmManager manager(std::make_unique<lm::DynamicLmFactory>(),
                               android::DefaultAndroidDecoderParams());
  int64_t now = 0;
  // Every reading of the clock is a millisecond later.
  auto clock = [&now] { return now += 1000000; };
  auto oov = DynamicOovWords::Create(model->params(), &manager, model->lm_fst(), &words,
                                     model->literal_symbols(), clock);
  ASSERT_NE(oov, nullptr);
  std::unordered_set<std::string> pending;
  for (int i = 0; i < 10000; ++i) {
    std::string word = "zq";
    for (int n = i; n > 0 || word.size() == 2; n /= 26) word += static_cast<char>('a' + n % 26);
    pending.insert(word);
  }
  oov->SetPendingWords(pending);
  EXPECT_EQ(oov->NumPending(), 10000u - 500u);
  oov->ProcessPendingWords();
  EXPECT_EQ(oov->NumPending(), 10000u - 525u);
  oov->SetPendingWords({"zorbly"});
  EXPECT_FALSE(oov->IsPending("zorbly"));
  EXPECT_EQ(oov->NumPending(), 10000u - 525u);

  // A pending word goes in at once; one that is not pending only on request.
  std::string waiting;
  for (const std::string& word : pending) {
    if (oov->IsPending(word)) waiting = word;
  }
  EXPECT_TRUE(oov->AddWord(waiting, /*only_if_pending=*/true));
  EXPECT_FALSE(oov->IsPending(waiting));
  EXPECT_NE(words.Find(waiting), ::fst::kNoSymbol);
  EXPECT_FALSE(oov->AddWord("zorbly", /*only_if_pending=*/true));
  EXPECT_TRUE(oov->AddWord("zorbly", false));
  EXPECT_NE(words.Find("zorbly"), ::fst::kNoSymbol);

  // Model words are never added or removed; a word a user model holds stays.
  EXPECT_FALSE(oov->AddWord("the", false));
  EXPECT_FALSE(oov->RemoveWord("the"));
  EXPECT_NE(words.Find("the"), ::fst::kNoSymbol);
  LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(manager.LoadOrCreate(user, true));
  manager.IncrementNgram(user.file_path(), "zorbly", "", 1, 0);
  EXPECT_FALSE(oov->RemoveWord("zorbly"));
  EXPECT_TRUE(oov->AddWord("blorfy", false));
  EXPECT_TRUE(oov->RemoveWord("blorfy"));
  EXPECT_EQ(words.Find("blorfy"), ::fst::kNoSymbol);
}

TEST_F(FstAndroidDecoderPresetTest, AWordLearnedAtRunTimeJoinsAndLeavesTheVocabulary) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  const TouchData taps = Taps("zorbly");
  EXPECT_FALSE(Decoded(decoder.get(), taps).empty());
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  // Before it is learned, only its literal spelling offers it, behind words.
  EXPECT_NE(PresetRank(Decoded(decoder.get(), taps), "zorbly"), 0);
  decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0);
  EXPECT_TRUE(decoder->IsKnownOrAddedWord("zorbly"));
  EXPECT_FALSE(decoder->IsKnownWord("zorbly"));
  // Spelled through the user's words FST, it decodes as a word: first from
  // clean taps, after a word and at a sentence start, and from noisy ones.
  EXPECT_EQ(PresetRank(Decoded(decoder.get(), taps), "zorbly"), 0);
  EXPECT_EQ(PresetRank(Decoded(decoder.get(), taps, "<S> the"), "zorbly"), 0);
  for (const double noise : {0.2, 0.35}) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
      const int rank = PresetRank(Decoded(decoder.get(), Taps("zorbly", noise, seed)), "zorbly");
      EXPECT_TRUE(rank >= 0 && rank < (noise == 0.2 ? 1 : 3))
          << "noise " << noise << " seed " << seed << " rank " << rank;
    }
  }
  // Model words typed cleanly still come first.
  for (const char* word : {"hello", "the", "world"}) {
    const std::vector<std::string> texts = Decoded(decoder.get(), Taps(word));
    ASSERT_FALSE(texts.empty()) << word;
    EXPECT_EQ(texts[0], word);
  }
  std::vector<std::string> models;
  decoder->GetLanguageModelsContainingTerms("zorbly", &models);
  EXPECT_EQ(models, std::vector<std::string>{user.file_path()});
  // Removed from the user model, it leaves the vocabulary and the FST again.
  EXPECT_TRUE(decoder->RemoveTerm(user.file_path(), "zorbly"));
  EXPECT_FALSE(decoder->IsKnownOrAddedWord("zorbly"));
  const std::vector<std::string> after = Decoded(decoder.get(), taps);
  EXPECT_FALSE(after.empty());
  EXPECT_NE(PresetRank(after, "zorbly"), 0);
}

TEST_F(FstAndroidDecoderPresetTest, AnAddedWordIsKnownToASubwordModel) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(
      ModelCopy([](fst::FstModelParams* p) { p->set_lm_type(fst::BISE_SUBWORD); })));
  const LanguageModelDescriptor user = UserLm(LM_TYPE_4);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  EXPECT_FALSE(decoder->IsKnownOrAddedWord("zorbly"));
  decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0);
  EXPECT_TRUE(decoder->IsKnownOrAddedWord("zorbly"));
  EXPECT_FALSE(decoder->IsKnownWord("zorbly"));
}

TEST_F(FstAndroidDecoderPresetTest, BadPhrasesOfTheModelAndTheUsersWords) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  const int64_t of = model->word_symbols()->Find("of");
  const int64_t the = model->word_symbols()->Find("the");
  ASSERT_TRUE(of > 0 && the > 0);
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(ModelCopy([of, the](fst::FstModelParams* p) {
    fst::Phrase* phrase = p->add_phrase();
    phrase->add_label(static_cast<int32_t>(of));
    phrase->add_label(static_cast<int32_t>(the));
  })));
  EXPECT_TRUE(decoder->IsBadPhrase({"out", "of", "the"}, false, nullptr));
  EXPECT_FALSE(decoder->IsBadPhrase({"the", "of"}, false, nullptr));
  EXPECT_FALSE(decoder->IsBadPhrase({}, false, nullptr));
  std::vector<bool> marks(3, false);
  EXPECT_TRUE(decoder->IsBadPhrase({"out", "of", "the"}, false, &marks));
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));
  const LanguageModelDescriptor user = UserLm(LM_TYPE_4);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  decoder->AddOrIncrementTerm(user.file_path(), "of", "", 1, 0);
  EXPECT_FALSE(decoder->IsBadPhrase({"out", "of", "the"}, false, nullptr));
}

TEST_F(FstAndroidDecoderPresetTest, TheUsersFrequentFollowerIsPredicted) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  auto predicted = [&decoder](const std::string& context) {
    std::unique_ptr<FstDecoderResultInterface> result;
    decoder->DecodeText("", context, true, &result);
    return PresetTexts(result.get());
  };
  ASSERT_TRUE(decoder->IsKnownWord("garden"));
  ASSERT_EQ(PresetRank(predicted("<S> thank"), "garden"), -1);
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  // As the learner does: each word after the words before it.
  for (int i = 0; i < 30; ++i) {
    decoder->AddOrIncrementTerm(user.file_path(), "thank", "<S>", 1, 0);
    decoder->AddOrIncrementTerm(user.file_path(), "garden", "<S> thank", 1, 0);
  }
  ASSERT_EQ(decoder->GetNgramCount(user.file_path(), "garden", "<S> thank"), 30);
  const std::vector<std::string> after = predicted("<S> thank");
  EXPECT_GE(PresetRank(after, "garden"), 0) << after.size();
  // The user's model now takes part in the adaptation parameters.
  const DecoderAdaptationParams adaptation = decoder->GetDecoderAdaptationParams();
  ASSERT_GE(adaptation.lm_params_size(), 1);
  EXPECT_EQ(adaptation.lm_params(0).lm_id(), USER_HISTORY);
}

TEST_F(FstAndroidDecoderPresetTest, AdaptationParamsReachTheBuiltDecoder) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  const DecoderAdaptationParams initial = decoder->GetDecoderAdaptationParams();
  EXPECT_TRUE(initial.has_autocorrection_penalty());
  EXPECT_EQ(initial.decoder_signature(), "");
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  DecoderAdaptationParams penalty;
  penalty.set_autocorrection_penalty(8);
  decoder->ApplyAdaptationParams(penalty);
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  EXPECT_EQ(counts_.builds, 1);
  penalty.add_lm_params()->set_lm_id(3);
  decoder->ApplyAdaptationParams(penalty);
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  EXPECT_EQ(counts_.builds, 2);
}

TEST_F(FstAndroidDecoderPresetTest, TheUsersFollowerOfAContextOvertakesACloseAlternative) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  // Touch data that extends the previous decode's continues that search
  // (its context included), so every decode here starts a new one.
  const TouchData other = Taps("q");
  auto decoded = [&](const std::string& word, const std::string& context) {
    Decoded(decoder.get(), other);
    return Decoded(decoder.get(), Taps(word), context);
  };
  // A word whose clean taps decode to it, with another model word among the
  // next two candidates after the context.
  const std::string context = "<S> thank";
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  std::string typed, alternative;
  int tried = 0;
  for (const auto& item : *model->word_symbols()) {
    const std::string& word = item.Symbol();
    if (word.size() < 3 || word.size() > 6 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    if (++tried > 200) break;
    const std::vector<std::string> texts = decoded(word, context);
    if (texts.empty() || texts[0] != word) continue;
    for (size_t i = 1; i < std::min<size_t>(texts.size(), 3); ++i) {
      if (decoder->IsKnownWord(texts[i]) && !EqualsIgnoringCase(texts[i], word)) {
        alternative = texts[i];
        break;
      }
    }
    if (!alternative.empty()) {
      typed = word;
      break;
    }
  }
  ASSERT_FALSE(typed.empty()) << "no word with a close alternative among the cases";
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  EXPECT_EQ(PresetRank(decoded(typed, context), typed), 0) << typed;
  for (int i = 0; i < 30; ++i) {
    decoder->AddOrIncrementTerm(user.file_path(), "thank", "<S>", 1, 0);
    decoder->AddOrIncrementTerm(user.file_path(), alternative, context, 1, 0);
  }
  EXPECT_EQ(PresetRank(decoded(typed, context), alternative), 0)
      << typed << " -> " << alternative;
}

TEST_F(FstAndroidDecoderPresetTest, AWordLeavingTheFilterNeverComesFirst) {
  const std::string filtered = ModelCopy(nullptr, "en-small-filter");
  std::unique_ptr<::fst::SymbolTable> listed(
      ::fst::SymbolTable::ReadText(filtered + "/word_prefix_filter.sym"));
  ASSERT_NE(listed, nullptr);
  std::set<std::string> filter;
  for (const auto& item : *listed) filter.insert(item.Symbol());
  auto starts_a_filter_word = [&filter](const std::string& word) {
    const auto it = filter.lower_bound(word);
    return it != filter.end() && it->compare(0, word.size(), word) == 0;
  };
  // The same model without its filter.
  const std::string plain = ModelCopy(nullptr, "en-small-filter");
  std::filesystem::remove(plain + "/word_prefix_filter.sym");

  auto with_filter = MakeDecoder();
  ASSERT_TRUE(with_filter->LoadLanguageModel(filtered));
  with_filter->SetKeyboardLayout(*layout_);
  auto without_filter = MakeDecoder();
  ASSERT_TRUE(without_filter->LoadLanguageModel(plain));
  without_filter->SetKeyboardLayout(*layout_);

  // Model words of a few letters that no filter word starts with.
  auto model = fst::FstModel::LoadFromDirectory(plain);
  ASSERT_NE(model, nullptr);
  std::vector<std::string> outside;
  for (const auto& item : *model->word_symbols()) {
    const std::string& word = item.Symbol();
    if (word.size() < 4 || word.size() > 7 || starts_a_filter_word(word)) continue;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    outside.push_back(word);
    if (outside.size() == 25) break;
  }
  ASSERT_EQ(outside.size(), 25u);

  typing::NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  const typing::TypingSimulator simulator(*layout_, clean, 1);
  int first_without_filter = 0;
  for (const std::string& word : outside) {
    typing::SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(word, typing::InputKind::kTaps, 0, &sample)) << word;
    const TouchData taps = KeyPresses(sample.touch_data);
    const std::vector<std::string> plain_texts = Decoded(without_filter.get(), taps);
    if (!plain_texts.empty() && plain_texts[0] == word) ++first_without_filter;
    const std::vector<std::string> texts = Decoded(with_filter.get(), taps);
    ASSERT_FALSE(texts.empty()) << word;
    // Only the typed keys themselves (a literal, which the filter never
    // scores) may still put such a word first.
    if (with_filter->IsKnownWord(texts[0]) && !starts_a_filter_word(texts[0])) {
      EXPECT_EQ(texts[0], sample.literal) << word;
    }
  }
  // Without the filter most of them decode as themselves.
  EXPECT_GT(first_without_filter, 15);
}

// The builder's user history holds words the model lacks ("timer", "fore",
// "wouldst"); they join the vocabulary through the user's words FST and must
// not undercut the model's words that clean taps spell.
TEST_F(FstAndroidDecoderPresetTest, TheUsersHistoryKeepsCleanTapsOfModelWordsFirst) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  std::filesystem::copy_file(nl_models::UserDataDir("en-small") + "/dynamic_lm.triemap",
                             user.file_path());
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  for (const char* word : {"the", "would", "time", "for", "this", "make", "know", "good", "water",
                           "with", "said"}) {
    for (const char* context : {"<S>", "<S> the"}) {
      const std::vector<std::string> texts = Decoded(decoder.get(), Taps(word), context);
      ASSERT_FALSE(texts.empty()) << word;
      EXPECT_EQ(texts[0], word) << "after " << context;
    }
  }
  EXPECT_TRUE(decoder->IsKnownOrAddedWord("timer"));
  EXPECT_FALSE(decoder->IsKnownWord("timer"));
  // The user's own word, typed cleanly, is still offered.
  const int ford = PresetRank(Decoded(decoder.get(), Taps("Ford")), "Ford");
  EXPECT_TRUE(ford >= 0 && ford < 3) << ford;
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
