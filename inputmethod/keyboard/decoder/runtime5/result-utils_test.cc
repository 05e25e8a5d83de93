/*
 * Checks the next-character distribution and the filling of missing typed prefixes, mostly through
 * tables of cases run in a loop. One helper makes results whose scores default to 0, so results
 * weigh the same unless a case says otherwise. Separate tests cover scores too low for exp and
 * text with broken UTF-8, where the log is captured as well.
 */
#include "inputmethod/keyboard/decoder/runtime5/result-utils.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::IsEmpty;
using ::testing::Pair;

// typed is narrowed to the 8 bits of the field, so cases must stay within 0 to 255.
DecoderResult NextCodeResult(const std::string& text, int typed, float score = 0,
                             float lm_score = 0, float aux_score = 0) {
  DecoderResult result;
  result.text = text;
  result.typed_prefix_bytes = static_cast<uint8_t>(typed);
  result.score = score;
  result.lm_score = lm_score;
  result.aux_score = aux_score;
  return result;
}

TEST(PredictNextCodeTest, Cases) {
  // The share of two code points with equal total weight.
  const float half = std::log(0.5f);
  struct Case {
    const char* name;
    std::vector<DecoderResult> results;
    bool composing_empty;
    // Listed in ascending code point order, because the check walks it in step with the map.
    std::vector<std::pair<int32_t, float>> expected;
  };
  // In the aux score case the weights are exp(-log 3) = 1/3 and 1, so the total is 4/3 and the
  // shares are 0.25 and 0.75. In the adding case 'b' collects 1 + 1 and 'd' gets exp(log 2) = 2,
  // half each.
  const std::vector<Case> cases = {
      {"two letters after two typed bytes",
       {NextCodeResult("cat", 2), NextCodeResult("car", 2)}, false, {{'r', half}, {'t', half}}},
      {"whole text typed goes to the space", {NextCodeResult("cat", 3)}, false, {{' ', 0}}},
      {"nothing typed while composing goes to the space", {NextCodeResult("cat", 0)}, false,
       {{' ', 0}}},
      {"nothing typed and nothing composed gives the first letter", {NextCodeResult("cat", 0)},
       true, {{'c', 0}}},
      {"upper-case letters are lowered, beyond ASCII too",
       {NextCodeResult("Ab", 0), NextCodeResult("\xC3\x89t\xC3\xA9", 0)}, true,
       {{'a', half}, {0xE9, half}}},
      {"code points beyond the BMP stay", {NextCodeResult("x\xF0\x9F\x98\x80", 1)}, false,
       {{0x1F600, 0}}},
      {"aux score is subtracted",
       {NextCodeResult("ab", 1, 0, 0, std::log(3.0f)), NextCodeResult("ac", 1)}, false,
       {{'b', std::log(0.25f)}, {'c', std::log(0.75f)}}},
      {"weights add up per code point",
       {NextCodeResult("ab", 1), NextCodeResult("abc", 1), NextCodeResult("ad", 1, 0, std::log(2.0f))},
       false, {{'b', half}, {'d', half}}},
      {"no results", {}, false, {}},
  };
  for (const Case& c : cases) {
    const std::map<int32_t, float> predicted = PredictNextCode(c.results, c.composing_empty);
    // Equal sizes are asserted first, since the loop below advances the map iterator without
    // testing for its end.
    ASSERT_EQ(predicted.size(), c.expected.size()) << c.name;
    auto it = predicted.begin();
    for (const auto& [code, log_prob] : c.expected) {
      EXPECT_EQ(it->first, code) << c.name;
      EXPECT_NEAR(it->second, log_prob, 1e-5) << c.name;
      ++it;
    }
  }
}

// Spatial models score an impossible key near -1e20: the weights underflow
// together, and the distribution must stay finite and sum to one.
TEST(PredictNextCodeTest, UnderflowingTotalsStayFinite) {
  // The extra -1 of the third result is lost beside -1e20 even in double precision, so the three
  // weights are equal and the shares are 1/3 each.
  const std::vector<DecoderResult> results = {NextCodeResult("ab", 1, -1e20f),
                                              NextCodeResult("ac", 1, -1e20f),
                                              NextCodeResult("ad", 1, -1e20f, -1.0f)};
  const std::map<int32_t, float> predicted = PredictNextCode(results, false);
  ASSERT_EQ(predicted.size(), 3u);
  double sum = 0;
  for (const auto& [code, log_prob] : predicted) {
    EXPECT_TRUE(std::isfinite(log_prob)) << code;
    sum += std::exp(static_cast<double>(log_prob));
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
}

TEST(PredictNextCodeTest, InvalidBytesAfterThePrefixAreLoggedAndSkipped) {
  platform::LogCapture log;
  // \xC3 opens a two-byte sequence that never ends. With that result left out, 'b' holds the whole
  // mass, and log 1 is 0.
  const std::map<int32_t, float> predicted =
      PredictNextCode({NextCodeResult("a\xC3", 1), NextCodeResult("ab", 1)}, false);
  EXPECT_THAT(predicted, ElementsAre(Pair('b', FloatNear(0, 1e-6))));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_THAT(log.entries()[0].text, ::testing::HasSubstr("PredictNextCode: not structurally valid UTF8"));
}

TEST(FillMissingTypedPrefixBytesTest, Cases) {
  struct Case {
    std::string composing;
    std::string text;
    // The prefix length the result starts with; 0 means not known.
    int given;
    int expected;
  };
  // In the accented case the composing text is 2 code points, and the first 2 of the result take 2
  // + 1 = 3 bytes.
  const std::vector<Case> cases = {
      {"ca", "cat", 0, 2},
      {"ca", "cat", 1, 1},                                 // kept when given
      {"", "cat", 0, 0},                                   // nothing composed
      {"\xC3\xA9t", "\xC3\xA9t\xC3\xA9", 0, 3},            // code points, not bytes
      {"cats", "cat", 0, 3},                               // capped at the text
      {std::string(300, 'a'), std::string(300, 'a'), 0, 255},  // and at 255
  };
  for (const Case& c : cases) {
    std::vector<DecoderResult> results = {NextCodeResult(c.text, c.given)};
    FillMissingTypedPrefixBytes(c.composing, &results);
    EXPECT_EQ(results[0].typed_prefix_bytes, c.expected) << c.composing << " " << c.text;
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
