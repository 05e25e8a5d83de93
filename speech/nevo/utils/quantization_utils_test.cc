/*
 * Checks eight-bit quantization against values worked out by hand, running the same test bodies
 * over the plain and the NEON functions. The parameterized tests reach a copy only through the
 * function pointers in their parameter, and a copy that cannot run on the processor is skipped in
 * SetUp before its body starts. Two further tests stand apart: one provokes the fatal argument
 * checks through the plain entry point, the other feeds random data to both copies and compares
 * their results exactly.
 */
#include "speech/nevo/utils/quantization_utils.h"

#include <float.h>
#include <math.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "speech/nevo/neon_support.h"

namespace nevo {
namespace {

struct Copy {
  const char* name;
  decltype(&nevo::Quantize) quantize;
  decltype(&nevo::Dequantize) dequantize;
  decltype(&nevo::QuantizeBatches) quantize_batches;
};

// The quantize pointer also serves as the copy's identity in SetUp, so it has to differ between
// the two entries.
const Copy kPlain{"Plain", nevo::Quantize, nevo::Dequantize, nevo::QuantizeBatches};
const Copy kNeon{"Neon", neon::Quantize, neon::Dequantize, neon::QuantizeBatches};

// Each test runs on both copies; the NEON one is skipped on an ARM processor
// without NEON, where it would fault.
class QuantizationTest : public ::testing::TestWithParam<Copy> {
 protected:
  void SetUp() override {
#if defined(__arm__)
    if (GetParam().quantize == kNeon.quantize && !HasNeonSupport()) {
      GTEST_SKIP() << "no NEON here";
    }
#endif
  }
  std::vector<int> Quantized(std::vector<float> in, float min, float max) {
    // The filler 77 is no expected result in these tests, so a byte left unwritten shows up as a
    // mismatch.
    std::vector<uint8_t> out(in.size(), 77);
    GetParam().quantize(in.data(), static_cast<int32_t>(in.size()), out.data(), min, max);
    return std::vector<int>(out.begin(), out.end());
  }
  float Dequantized(uint8_t q, float min, float max) {
    float out = -1;
    GetParam().dequantize(&q, 1, min, max, &out);
    return out;
  }
};

TEST_P(QuantizationTest, QuantizeAndDequantizeOverARange) {
  EXPECT_EQ(QuantizationScale(0, 1), 255.0f);
  // With offset 0, 0.5 scales to 127.5 and roundf takes halves away from zero, giving 128; 1.2
  // gives 306 and -0.3 gives -77, which clamp to 255 and 0.
  EXPECT_EQ(Quantized({0.5f, 1.2f, -0.3f, 0.0f, 1.0f}, 0, 1),
            (std::vector<int>{128, 255, 0, 0, 255}));

  EXPECT_EQ(QuantizationScale(-1, 1), 127.5f);
  EXPECT_EQ(QuantizationOffset(-1, 127.5f), -128);
  EXPECT_EQ(QuantizationZeroPoint(127.5f, -128), 128);
  // The offset -128 is subtracted after rounding, so 1.0 becomes 128 + 128 = 256 and clamps to
  // 255.
  EXPECT_EQ(Quantized({0.0f, -1.0f, 1.0f}, -1, 1), (std::vector<int>{128, 0, 255}));
  EXPECT_EQ(Dequantized(128, -1, 1), 0.0f);
  // Rounding the offset from -127.5 to -128 puts byte 0 at about -1.004, slightly below the
  // range's minimum.
  EXPECT_EQ(Dequantized(0, -1, 1), -128 / 127.5f);

  // A zero-width range uses the float nearest to -0.1 as its width.
  EXPECT_EQ(QuantizationRangeWidth(2, 2), -0.1f);
  EXPECT_EQ(QuantizationScale(2, 2), -2550.0f);
  EXPECT_EQ(QuantizationOffset(2, -2550.0f), -5100);
  // The negative scale reverses the order: 1.999 gives -5097 + 5100 = 3, while 2.001 gives -5103 +
  // 5100 = -3 and clamps to 0.
  EXPECT_EQ(Quantized({2.0f, 2.001f, 1.999f}, 2, 2), (std::vector<int>{0, 0, 3}));
  EXPECT_EQ(Dequantized(0, 2, 2), 2.0f);
  // A reversed range is not replaced.
  EXPECT_EQ(QuantizationRangeWidth(1, -1), -2.0f);

  // Values whose scaled form lies beyond every integer still clamp.
  EXPECT_EQ(Quantized({1e30f, -1e30f, INFINITY, -INFINITY, NAN}, 0, 1),
            (std::vector<int>{255, 0, 255, 0, 0}));
  EXPECT_EQ(Quantized({}, 0, 1), std::vector<int>{});
}

TEST_P(QuantizationTest, BatchesShareTheRangeOfTheActiveOnes) {
  // The second batch holds the extremes 100 and -100, so counting it despite its zero flag would
  // visibly widen the range.
  const float input[6] = {0.5f, -1.0f, 3.0f, 100.0f, -100.0f, 7.0f};
  const int32_t active[2] = {1, 0};
  uint8_t out[6];
  float low = 0, high = 0;
  GetParam().quantize_batches(input, 6, 100.0f, 2, active, out, &low, &high);
  EXPECT_EQ(low, -1.0f);
  EXPECT_EQ(high, 3.0f);
  uint8_t first[3];
  GetParam().quantize(input, 3, first, -1.0f, 3.0f);
  EXPECT_EQ(std::vector<int>(out, out + 6),
            (std::vector<int>{first[0], first[1], first[2], 0, 0, 0}));

  const int32_t none[2] = {0, 0};
  GetParam().quantize_batches(input, 6, 100.0f, 2, none, out, &low, &high);
  // With no active batch the starting values of the min/max search come back unchanged, leaving
  // the minimum above the maximum.
  EXPECT_EQ(low, FLT_MAX);
  EXPECT_EQ(high, -FLT_MAX);
  EXPECT_EQ(std::vector<int>(out, out + 6), std::vector<int>(6, 0));
}

TEST_P(QuantizationTest, PercentileRangeSpansTheValuesNearestTheMean) {
  // The mean is 3.2 and 5 * 50 / 100 truncates to 2 kept values. The nearest are 3 (0.2 away) and
  // 2 (1.2 away), so 0 and 10 fall outside the range and clamp.
  const float input[5] = {0, 1, 2, 3, 10};
  const int32_t active[1] = {1};
  uint8_t out[5];
  float low = 0, high = 0;
  GetParam().quantize_batches(input, 5, 50.0f, 1, active, out, &low, &high);
  EXPECT_FLOAT_EQ(low, 2.0f);
  EXPECT_FLOAT_EQ(high, 3.0f);
  EXPECT_EQ(out[4], 255);
  EXPECT_EQ(out[0], 0);
  // A percentile that keeps every value is the minimum and maximum.
  GetParam().quantize_batches(input, 5, 100.0f, 1, active, out, &low, &high);
  EXPECT_EQ(low, 0.0f);
  EXPECT_EQ(high, 10.0f);
}

// The checks are one piece of code shared by both copies.
TEST(QuantizeBatchesTest, ArgumentChecksAreFatal) {
  const float input[8] = {};
  const int32_t active[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t out[8];
  float low, high;
  const auto batches = nevo::QuantizeBatches;
  EXPECT_DEATH(batches(input, 7, 100, 2, active, out, &low, &high),
               "Check failed: size % batch_size == 0");
  // The batch size must be checked before the remainder is taken, or zero would divide.
  EXPECT_DEATH(batches(input, 8, 100, 0, active, out, &low, &high),
               "Check failed: batch_size > 0");
  EXPECT_DEATH(batches(input, 0, 100, 1, active, out, &low, &high),
               "Check failed: size > 0");
  EXPECT_DEATH(batches(input, 8, 0, 1, active, out, &low, &high),
               "Check failed: percentile_in_range > 0");
  // NaN compares false with everything, so the lower bound already rejects it.
  EXPECT_DEATH(batches(input, 8, NAN, 1, active, out, &low, &high),
               "Check failed: percentile_in_range > 0");
  EXPECT_DEATH(batches(input, 8, 100.5f, 1, active, out, &low, &high),
               "Check failed: percentile_in_range <= 100");
}

// The copies are the same code: same bytes, same ranges.
TEST(QuantizationCopiesTest, PlainAndNeonAgree) {
#if defined(__arm__)
  if (!HasNeonSupport()) GTEST_SKIP() << "no NEON here";
#endif
  std::mt19937 rng(5);
  std::normal_distribution<float> dist(0.3f, 2.0f);
  std::vector<float> input(4 * 37);
  for (float& x : input) x = dist(rng);
  const int32_t active[4] = {1, 0, 1, 1};
  // 100 takes the min/max path; 90 keeps fewer values than the input holds and so goes through the
  // percentile range.
  for (float percentile : {100.0f, 90.0f}) {
    std::vector<uint8_t> plain_out(input.size()), neon_out(input.size());
    float plain_low, plain_high, neon_low, neon_high;
    nevo::QuantizeBatches(input.data(), 4 * 37, percentile, 4, active,
                          plain_out.data(), &plain_low, &plain_high);
    neon::QuantizeBatches(input.data(), 4 * 37, percentile, 4, active,
                          neon_out.data(), &neon_low, &neon_high);
    EXPECT_EQ(plain_out, neon_out);
    EXPECT_EQ(plain_low, neon_low);
    EXPECT_EQ(plain_high, neon_high);
    std::vector<float> plain_back(input.size()), neon_back(input.size());
    nevo::Dequantize(plain_out.data(), 4 * 37, plain_low, plain_high, plain_back.data());
    neon::Dequantize(neon_out.data(), 4 * 37, neon_low, neon_high, neon_back.data());
    EXPECT_EQ(plain_back, neon_back);
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, QuantizationTest, ::testing::Values(kPlain, kNeon),
                         [](const ::testing::TestParamInfo<Copy>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace nevo
