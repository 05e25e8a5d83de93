// Decoding through the natives as the application drives them: taps arrive
// one key press each, then a decode request asks for suggestions, over the
// decoder-ready en-small model and the qwerty-en layout, with the typing
// simulator's noisy taps and gesture traces.

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/client/velmo5/jni/natives.h"
#include "platform/testing/child_process.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace keyboard {
namespace client {
namespace velmo5 {
namespace {

class NativesDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallNewDecoders();
    InstallNewDynamicLmWrapper();
    ASSERT_TRUE(
        layout_.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
    decoder::KeyboardDecoderParams params;
    decoder::KeyboardLanguageParams* language = params.add_language_params();
    language->set_language_code("en");
    language->set_region("US");
    CreateOrResetDecoder(params.SerializeAsString());
    SetKeyboardLayout(layout_.SerializeAsString());
    decoder::KeyboardRuntimeParams runtime;
    runtime.set_track_input_context(true);
    runtime.set_max_context_length(200);
    runtime.set_max_history_depth(20);
    runtime.set_learning_enabled(false);
    runtime.set_enable_autocorrection(true);
    SetRuntimeParams(runtime.SerializeAsString());
  }

  bool LoadModel(const std::string& path) {
    decoder::LanguageModelDescriptor descriptor;
    descriptor.set_type(decoder::MAIN);
    descriptor.set_locale("en-US");
    descriptor.set_file_path(path);
    return LoadLanguageModel(descriptor.SerializeAsString());
  }

  decoder::DecoderRequestMetadata NextMetadata() {
    decoder::DecoderRequestMetadata metadata;
    metadata.set_request_order(++order_);
    metadata.set_decoder_context_version(version_);
    return metadata;
  }

  void Track(const decoder::ClientDiff& diff) {
    if (diff.input_context_version() > 0) version_ = diff.input_context_version();
  }

  // An empty text field, as the application reports it.
  void StartEmpty() {
    decoder::ParseInputContextRequest parse;
    *parse.mutable_metadata() = NextMetadata();
    const decoder::ParseInputContextResponse parsed = ParseInputContext(parse.SerializeAsString());
    if (parsed.input_context_version() > 0) version_ = parsed.input_context_version();
  }

  // One key press per DOWN point, then a request for suggestions: the
  // candidates of the suggestion diff.
  std::vector<std::string> TypeAndDecode(const decoder::TouchData& taps) {
    for (const decoder::TouchPoint& point : taps.touch_points()) {
      if (point.action() != decoder::DOWN) continue;
      decoder::KeyPressRequest press;
      *press.mutable_touch_data()->add_touch_points() = point;
      *press.mutable_metadata() = NextMetadata();
      Track(OnKeyPress(press.SerializeAsString()).client_diff());
    }
    return Fetch(decoder::KeyboardDecoderRequest());
  }

  std::vector<std::string> Fetch(decoder::KeyboardDecoderRequest request) {
    request.set_num_candidates(5);
    *request.mutable_metadata() = NextMetadata();
    const decoder::KeyboardDecoderResponse response = Decode(request.SerializeAsString());
    Track(response.client_diff());
    std::vector<std::string> texts;
    for (const auto& candidate : response.client_diff().suggestion_diff().candidates()) {
      texts.push_back(candidate.text());
    }
    return texts;
  }

  static int Rank(const std::vector<std::string>& texts, const std::string& word) {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == word) return static_cast<int>(i);
    }
    return -1;
  }

  static std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += "[" + text + "]";
    return joined;
  }

  decoder::KeyboardLayout layout_;
  int64_t order_ = 0;
  int32_t version_ = 0;
};

TEST_F(NativesDecodeTest, NoisyTapsOfHelloComeBackAsHello) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  for (const double noise : {0.2, 0.35}) {
    typing::NoiseSettings settings;
    settings.noise = noise;
    settings.human_errors = false;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      const typing::TypingSimulator simulator(layout_, settings, seed);
      typing::SimulatedWord sample;
      ASSERT_TRUE(simulator.Simulate("hello", typing::InputKind::kTaps, 0, &sample));
      StartEmpty();
      const std::vector<std::string> texts = TypeAndDecode(sample.touch_data);
      const int rank = Rank(texts, "hello");
      EXPECT_TRUE(rank >= 0 && rank < 3)
          << "noise " << noise << " seed " << seed << ": " << Joined(texts);
      if (noise == 0.2) {
        EXPECT_EQ(rank, 0) << "seed " << seed << ": " << Joined(texts);
      }
    }
  }
}

TEST_F(NativesDecodeTest, AGestureTraceOfHello) {
  ASSERT_TRUE(LoadModel(nl_models::DecoderModelDir("en-small")));
  const typing::TypingSimulator simulator(layout_, typing::NoiseSettings(), 3);
  typing::SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("hello", typing::InputKind::kGesture, 0, &sample));
  StartEmpty();
  decoder::KeyboardDecoderRequest request;
  *request.mutable_touch_data() = sample.touch_data;
  const std::vector<std::string> texts = Fetch(request);
  const int rank = Rank(texts, "hello");
  EXPECT_TRUE(rank >= 0 && rank < 3) << Joined(texts);
}

TEST_F(NativesDecodeTest, ThePackedDictGivesTheSameAndItsVersion) {
  platform::TempDir dir;
  const std::string dict = dir.path() + "/en-small.dict";
  std::filesystem::copy_file(nl_models::PackedDictPath("en-small"), dict);
  decoder::LanguageModelDescriptor descriptor;
  descriptor.set_file_path(nl_models::PackedModelPath("en-small"));
  const int64_t version = GetLmContentVersion(descriptor.SerializeAsString());
  EXPECT_GT(version, 0);
  ASSERT_TRUE(LoadModel(dict));
  descriptor.set_file_path(dict);
  EXPECT_EQ(GetLmContentVersion(descriptor.SerializeAsString()), version);
  typing::NoiseSettings settings;
  settings.noise = 0.2;
  settings.human_errors = false;
  const typing::TypingSimulator simulator(layout_, settings, 1);
  typing::SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("hello", typing::InputKind::kTaps, 0, &sample));
  StartEmpty();
  const std::vector<std::string> texts = TypeAndDecode(sample.touch_data);
  EXPECT_EQ(Rank(texts, "hello"), 0) << Joined(texts);
}

}  // namespace
}  // namespace velmo5
}  // namespace client
}  // namespace keyboard
