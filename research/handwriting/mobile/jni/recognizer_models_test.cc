// The recognizer on the models tools/handwriting builds from the Hershey
// fonts: held-out inks of a font the classifier never saw.

#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "research/handwriting/mobile/jni/single_char_recognizer.h"
#include "tools/handwriting/heldout_inks.h"
#include "tools/models/model_paths.h"

namespace research_handwriting {
namespace {

using handwriting_models::HeldOutInk;
using handwriting_models::ReadHeldOutInks;

std::unique_ptr<SingleCharRecognizer> LoadModelBundle(const std::string& preset) {
  std::ifstream in(nl_models::HandwritingModelDir(preset) + "/bundle.pb", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  return SingleCharRecognizer::FromBundleBytes(data.data(), data.size());
}

TEST(RecognizerModelsTest, LatinHeldOutFontAccuracy) {
  auto recognizer = LoadModelBundle("latin");
  ASSERT_NE(recognizer, nullptr);
  EXPECT_EQ(recognizer->labels().size(), 62u);
  const std::vector<HeldOutInk> inks =
      ReadHeldOutInks(nl_models::HandwritingModelDir("latin") + "/heldout_inks.txt");
  ASSERT_EQ(inks.size(), 620u);
  int top1 = 0;
  for (const HeldOutInk& ink : inks) {
    std::vector<std::string> labels(1);
    std::vector<float> costs(1);
    recognizer->Recognize(ink.strokes, 300, 300, &labels, &costs);
    top1 += labels[0] == ink.label;
  }
  // Measured 577 of 620 (93.1%) on a font that no training font draws
  // alike; a fault in any feature family or in the classifier's layers
  // costs far more than this margin.
  EXPECT_GE(top1, 550) << top1 << " of " << inks.size();
}

// The thread keeps the ink and the classifier's working arrays between
// characters: an answer must not depend on what the thread recognised
// before, be it a larger ink, one with more strokes, one the extractor
// refuses, or one so large that the kept ink is let go.
TEST(RecognizerModelsTest, AnswersDoNotDependOnEarlierCharacters) {
  auto recognizer = LoadModelBundle("latin");
  ASSERT_NE(recognizer, nullptr);
  const std::vector<HeldOutInk> inks =
      ReadHeldOutInks(nl_models::HandwritingModelDir("latin") + "/heldout_inks.txt", 31);
  ASSERT_GE(inks.size(), 10u);
  // 18,000 points: more than the thread keeps an ink for.
  std::vector<InkPointStroke> huge(30);
  for (size_t s = 0; s < huge.size(); ++s) {
    for (int i = 0; i < 600; ++i) {
      huge[s].push_back({static_cast<float>(s * 7 % 300), static_cast<float>(i % 300),
                         static_cast<float>(s * 1000 + i * 10), 0.5f});
    }
  }
  const std::vector<std::vector<InkPointStroke>> between = {
      huge, {}, {{}}, inks.back().strokes, huge, inks.front().strokes};
  auto answer = [&recognizer](const std::vector<InkPointStroke>& strokes) {
    std::vector<std::string> labels(10);
    std::vector<float> costs(10);
    recognizer->Recognize(strokes, 300, 300, &labels, &costs);
    return std::make_pair(labels, costs);
  };
  std::vector<std::pair<std::vector<std::string>, std::vector<float>>> first;
  for (const HeldOutInk& ink : inks) first.push_back(answer(ink.strokes));
  for (size_t k = inks.size(); k-- > 0;) {
    answer(between[k % between.size()]);
    const auto again = answer(inks[k].strokes);
    EXPECT_EQ(again.first, first[k].first) << "ink " << k;
    EXPECT_EQ(again.second, first[k].second) << "ink " << k;
  }
}

TEST(RecognizerModelsTest, DigitsRestrictAndSearch) {
  auto recognizer = LoadModelBundle("digits");
  ASSERT_NE(recognizer, nullptr);
  const std::vector<HeldOutInk> inks =
      ReadHeldOutInks(nl_models::HandwritingModelDir("digits") + "/heldout_inks.txt");
  ASSERT_FALSE(inks.empty());
  const HeldOutInk* seven = nullptr;
  for (const HeldOutInk& ink : inks) {
    if (ink.label == "7") seven = &ink;
  }
  ASSERT_NE(seven, nullptr);
  std::vector<std::string> labels(10);
  std::vector<float> costs(10);
  recognizer->Recognize(seven->strokes, 300, 300, &labels, &costs);
  EXPECT_EQ(labels[0], "7");
  for (int i = 1; i < 10; ++i) EXPECT_LE(costs[i - 1], costs[i]);
  EXPECT_EQ(recognizer->AllowLanguage("num"), 10);
  EXPECT_EQ(recognizer->AllowCodepointRange('0', '9'), 10);
  const std::vector<float> scores = recognizer->GestureSearch(
      InkFromStrokes(seven->strokes, 300, 300), {std::string("7"), std::string("1")}, true);
  EXPECT_LT(scores[0], scores[1]);
}

TEST(RecognizerModelsTest, WideRangeRestrictionIsOneWalk) {
  auto recognizer = LoadModelBundle("wide");
  ASSERT_NE(recognizer, nullptr);
  ASSERT_EQ(recognizer->labels().size(), 6400u);
  EXPECT_EQ(recognizer->AllowCodepointRange(INT32_MIN, INT32_MAX), 6400);
  recognizer->ClearAllowedClasses();
  EXPECT_EQ(recognizer->AllowCodepointRange(0x4E00, 0x4EFF), 256);
  EXPECT_EQ(recognizer->AllowLanguage("zh"), 6400);
  ASSERT_EQ(recognizer->allowed_classes().intervals().size(), 1u);
}

}  // namespace
}  // namespace research_handwriting
