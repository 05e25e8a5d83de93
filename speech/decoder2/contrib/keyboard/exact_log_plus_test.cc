#include "speech/decoder2/contrib/keyboard/exact_log_plus.h"

#include <fst/accumulator.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using Weight = ::fst::StdArc::Weight;

uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// The accumulator's own answer, which ExactLogPlus must reproduce.
float Reference(float w, float v) {
  static const ::fst::FastLogAccumulator<::fst::StdArc> accumulator;
  return accumulator.Sum(Weight(w), Weight(v)).Value();
}

void ExpectSameBits(float w, float v) {
  const float expected = Reference(w, v);
  const float actual = ExactLogPlus::Get()(w, v);
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << w << " (+) " << v;
  } else {
    EXPECT_EQ(Bits(expected), Bits(actual))
        << w << " (+) " << v << ": " << expected << " vs " << actual;
  }
}

// The bound the margin is built on, between and on the grid points.
TEST(ExactLogPlusTest, EstimateWithinItsBound) {
  const ExactLogPlus& log_plus = ExactLogPlus::Get();
  double worst = 0;
  for (int i = 0; i < 24 * 32 * 64; ++i) {
    const double d = i / (32.0 * 64);
    worst = std::max(worst,
                     std::fabs(log_plus.Log1pExp(d) - std::log1p(std::exp(-d))));
  }
  std::mt19937 random(5);
  std::uniform_real_distribution<double> any(0.0, 24.0);
  for (int i = 0; i < 100000; ++i) {
    const double d = any(random);
    worst = std::max(worst,
                     std::fabs(log_plus.Log1pExp(d) - std::log1p(std::exp(-d))));
  }
  EXPECT_LT(worst, std::ldexp(1.0, -44));
}

TEST(ExactLogPlusTest, SpecialValuesAsTheAccumulator) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> values = {
      0.0f,   -0.0f,  1.0f,    -1.0f,  0.5f,    3.25f,   23.99f, 24.0f,
      24.01f, 30.0f,  37.0f,   50.0f,  1023.9f, 1024.0f, 1e6f,   -1e6f,
      1e-30f, -5.0f,  inf,     -inf,   nan,     2.0f / 3, 1.0f / 32,
      std::numeric_limits<float>::max(), std::numeric_limits<float>::min()};
  for (const float w : values) {
    for (const float v : values) ExpectSameBits(w, v);
  }
}

// Costs as LM arcs and their running sums have them, and pairs whose
// difference sits on, next to and between the table's grid points.
TEST(ExactLogPlusTest, EveryPairOfManyCostsAsTheAccumulator) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> cost(-4.0f, 30.0f);
  std::uniform_real_distribution<float> small(-1e-3f, 1e-3f);
  std::uniform_int_distribution<int> grid(0, 24 * 32 + 8);
  for (int i = 0; i < 2000000; ++i) {
    const float w = cost(random);
    float v;
    switch (i % 4) {
      case 0:
        v = cost(random);
        break;
      case 1:
        v = w + static_cast<float>(grid(random)) / 32;
        break;
      case 2:
        v = w - static_cast<float>(grid(random)) / 32 + small(random);
        break;
      default:
        v = std::nextafter(w, i % 8 == 3 ? 100.0f : -100.0f);
        break;
    }
    ExpectSameBits(w, v);
    if (HasFailure()) return;
  }
}

// Sums near zero have the finest float spacing, so the estimate's margin
// sends more of them to the accumulator's expression; still the same bits.
TEST(ExactLogPlusTest, SmallSumsAsTheAccumulator) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> cost(-0.75f, 1.0f);
  for (int i = 0; i < 500000; ++i) {
    ExpectSameBits(cost(random), cost(random));
    if (HasFailure()) return;
  }
}

// A running sum of thousands of arcs, as the lookahead sums a window.
TEST(ExactLogPlusTest, RunningSumsAsTheAccumulator) {
  std::mt19937 random(13);
  std::uniform_real_distribution<float> cost(0.0f, 20.0f);
  for (int run = 0; run < 200; ++run) {
    float expected = std::numeric_limits<float>::infinity();
    float actual = expected;
    for (int i = 0; i < 2000; ++i) {
      const float v = cost(random);
      expected = Reference(expected, v);
      actual = ExactLogPlus::Get()(actual, v);
      ASSERT_EQ(Bits(expected), Bits(actual)) << "run " << run << " arc " << i;
    }
  }
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
