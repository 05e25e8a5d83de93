#include "util/fast_log_exp.h"

#include <cfloat>
#include <cmath>
#include <random>

#include "gtest/gtest.h"

namespace {

using fast_log_exp_internal::kExp2Base;
using fast_log_exp_internal::kExp2Slope;
using fast_log_exp_internal::kLog2Base;
using fast_log_exp_internal::kLog2Slope13;
using fast_log_exp_internal::kLog2Slope44;

// Units in the last place between two finite doubles of one sign.
int64_t UlpDistance(double a, double b) {
  int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof(ia));
  std::memcpy(&ib, &b, sizeof(ib));
  return ia > ib ? ia - ib : ib - ia;
}

// Whether this processor flushes subnormal results to zero.
bool FlushesSubnormals() {
  volatile double smallest_normal = DBL_MIN;
  volatile double half = 0.5;
  return smallest_normal * half == 0.0;
}

TEST(FastLogExpTablesTest, EntriesAreTheirDefinitions) {
  for (int c = 0; c < 128; ++c) {
    // The C library's log2 and exp2 are within one unit of the exact value;
    // the tables are the exact value correctly rounded.
    EXPECT_LE(UlpDistance(kLog2Base[c], std::log2(1.0 + c / 128.0)), 1) << c;
    EXPECT_LE(UlpDistance(kExp2Base[c], std::exp2(c / 128.0)), 1) << c;
    const double next = c == 127 ? 1.0 : kLog2Base[c + 1];
    EXPECT_NEAR(kLog2Slope13[c] * 8192.0, next - kLog2Base[c], 1e-15) << c;
    EXPECT_EQ(kLog2Slope44[c], kLog2Slope13[c] / 2147483648.0) << c;
  }
  EXPECT_EQ(kLog2Base[0], 0.0);
  EXPECT_EQ(kExp2Base[0], 1.0);
  EXPECT_NEAR(kExp2Slope * 2147483648.0, std::expm1(std::log(2.0) / 128), 1e-18);
}

TEST(FastLog2Test, ExactAtIntervalEnds) {
  EXPECT_EQ(FastLog2(1.0), 0.0);
  EXPECT_EQ(FastLog2(1.5), 0x1.2b803473f7ad1p-1);  // log2(1.5), rounded
  for (int k = -1022; k <= 1023; ++k) {
    ASSERT_EQ(FastLog2(std::ldexp(1.0, k)), k) << k;
  }
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(FastLog2(1.0 + c / 128.0), kLog2Base[c]) << c;
    // In other octaves the exponent is added with one rounding.
    EXPECT_EQ(FastLog2(std::ldexp(1.0 + c / 128.0, -7)), -7 + kLog2Base[c]) << c;
  }
}

TEST(FastLog2Test, ErrorBoundOverADenseSweep) {
  double worst = 0;
  // Every 2^-26 of the first octave (the largest error is near the start of
  // each interval's middle), then random normal numbers of every exponent.
  for (uint32_t i = 0; i < (1u << 26); i += 7) {
    const double x = 1.0 + std::ldexp(static_cast<double>(i), -26);
    worst = std::max(worst, std::fabs(FastLog2(x) - std::log2(x)));
  }
  std::mt19937_64 rng(112);
  for (int i = 0; i < 200000; ++i) {
    const double mantissa = 1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52);
    const int exponent = static_cast<int>(rng() % 2046) - 1022;
    const double x = std::ldexp(mantissa, exponent);
    worst = std::max(worst, std::fabs(FastLog2(x) - std::log2(x)));
  }
  EXPECT_LT(worst, 1.1e-5);
  EXPECT_GT(worst, 1.0e-5);  // the interpolation is really there
  EXPECT_NEAR(FastLog2(DBL_MIN), -1022, 0);
  EXPECT_LT(std::fabs(FastLog2(DBL_MAX) - 1024), 1.1e-5);
}

TEST(FastExp2Test, ExactAtIntervalEnds) {
  EXPECT_EQ(FastExp2(0.0), 1.0);
  EXPECT_EQ(FastExp2(0.5), std::sqrt(2.0));
  EXPECT_EQ(FastExp2(-0.5), std::sqrt(2.0) / 2);
  for (int k = -1022; k <= 1023; ++k) {
    ASSERT_EQ(FastExp2(k), std::ldexp(1.0, k)) << k;
  }
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(FastExp2(c / 128.0), kExp2Base[c]) << c;
    EXPECT_EQ(FastExp2(c / 128.0 - 300), std::ldexp(kExp2Base[c], -300)) << c;
  }
}

TEST(FastExp2Test, ErrorBoundOverADenseSweep) {
  double worst = 0;
  auto check = [&worst](double x) {
    const double exact = std::exp2(x);
    worst = std::max(worst, std::fabs(FastExp2(x) - exact) / exact);
  };
  for (uint32_t i = 0; i < (1u << 24); i += 3) {
    check(std::ldexp(static_cast<double>(i), -24));  // [0, 1)
  }
  std::mt19937_64 rng(113);
  std::uniform_real_distribution<double> domain(-1022.0, 1024.0);
  for (int i = 0; i < 200000; ++i) check(domain(rng));
  for (int i = 0; i < 20000; ++i) check(-1e-3 * i);
  EXPECT_LT(worst, 3.7e-6);
  EXPECT_GT(worst, 3.0e-6);
}

TEST(FastExp2Test, EdgesOfTheDomain) {
  // Results below the normal range: subnormal, or 0 where flushed.
  for (double x : {-1023.0, -1022.75, -1022.5, -1022.0 - 1.0 / 1024}) {
    const double exact = std::exp2(x);
    const double fast = FastExp2(x);
    if (FlushesSubnormals()) {
      EXPECT_TRUE(fast == 0.0 || std::fabs(fast - exact) / exact < 3.7e-6) << x;
    } else {
      EXPECT_GT(fast, 0.0) << x;
      EXPECT_LT(std::fabs(fast - exact) / exact, 3.7e-6) << x;
    }
  }
  EXPECT_EQ(FastExp2(-1022.0), DBL_MIN);
  EXPECT_LT(std::fabs(FastExp2(1023.999) / std::exp2(1023.999) - 1), 3.7e-6);
  EXPECT_TRUE(std::isinf(FastExp2(1024.0)));
  EXPECT_TRUE(std::isinf(FastExp2(1024.9)));
}

TEST(FastLogExpTest, ExpOfLogReturnsTheValue) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> values(1e-300, 1e300);
  for (int i = 0; i < 10000; ++i) {
    const double x = values(rng);
    EXPECT_NEAR(FastExp2(FastLog2(x)) / x, 1.0, 1.2e-5 + 3.7e-6) << x;
  }
}

}  // namespace
