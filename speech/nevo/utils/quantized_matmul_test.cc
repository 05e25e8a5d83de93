#include "speech/nevo/utils/quantized_matmul.h"

#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/nevo/neon_support.h"
#include "speech/nevo/utils/quantization_utils.h"

namespace nevo {
namespace {

using MatMul = decltype(&nevo::QuantizedMatMul);

struct Unit {
  const char* name;
  MatMul matmul;
};

// The NEON unit runs on x86 too (compiled plainly there, gemmlowp with its
// portable kernels); on ARM only where the processor has NEON.
class QuantizedMatMulTest : public ::testing::TestWithParam<Unit> {
 protected:
  void SetUp() override {
#if defined(__arm__)
    if (GetParam().matmul == &neon::QuantizedMatMul && !HasNeonSupport()) {
      GTEST_SKIP() << "no NEON here";
    }
#endif
  }
  bool neon_unit() const { return GetParam().matmul == &neon::QuantizedMatMul; }
};

struct Problem {
  bool ta, tb, tc;
  int32_t m, n, k;
  std::vector<uint8_t> a, b;
  float a_min, a_max, b_min, b_max;
};

int32_t ZeroPoint(float min, float max) {
  const float scale = QuantizationScale(min, max);
  return QuantizationZeroPoint(scale, QuantizationOffset(min, scale));
}

// C(i, j) = float(S) / D straight from the layout rules, C in its own layout.
std::vector<float> Reference(const Problem& p) {
  const bool a_column_major = p.ta == p.tc;
  const bool b_column_major = p.tb == p.tc;
  const int32_t za = ZeroPoint(p.a_min, p.a_max);
  const int32_t zb = ZeroPoint(p.b_min, p.b_max);
  const float d = QuantizationScale(p.a_min, p.a_max) * QuantizationScale(p.b_min, p.b_max);
  std::vector<float> c(static_cast<size_t>(p.m) * p.n);
  for (int32_t i = 0; i < p.m; ++i) {
    for (int32_t j = 0; j < p.n; ++j) {
      int64_t s = 0;
      for (int32_t l = 0; l < p.k; ++l) {
        const int32_t a = p.a[a_column_major ? i + l * p.m : i * p.k + l];
        const int32_t b = p.b[b_column_major ? l + j * p.k : l * p.n + j];
        s += int64_t{a - za} * (b - zb);
      }
      c[p.tc ? i * p.n + j : i + j * p.m] = static_cast<float>(s) / d;
    }
  }
  return c;
}

std::vector<float> Multiply(MatMul matmul, const Problem& p) {
  std::vector<float> c(static_cast<size_t>(p.m) * p.n + 1, -5.0f);
  matmul(p.ta, p.tb, p.tc, p.m, p.n, p.k, p.a.data(), p.a_min, p.a_max, p.b.data(),
         p.b_min, p.b_max, c.data());
  EXPECT_EQ(c.back(), -5.0f) << "wrote past the result";
  c.pop_back();
  return c;
}

Problem Random(bool ta, bool tb, bool tc, int32_t m, int32_t n, int32_t k,
               std::mt19937* rng) {
  Problem p{ta, tb, tc, m, n, k, {}, {}, -0.7f, 1.3f, -2.0f, 0.5f};
  p.a.resize(static_cast<size_t>(m) * k);
  p.b.resize(static_cast<size_t>(k) * n);
  for (uint8_t& x : p.a) x = static_cast<uint8_t>((*rng)() & 0xFF);
  for (uint8_t& x : p.b) x = static_cast<uint8_t>((*rng)() & 0xFF);
  return p;
}

bool InGemmlowpWindow(const Problem& p) {
  return p.ta && !p.tb && !p.tc && p.k >= 8 && p.k <= 2048;
}

void ExpectMatches(const std::vector<float>& got, const std::vector<float>& want,
                   bool rescaled) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (rescaled) {
      EXPECT_NEAR(got[i], want[i], 2e-6f * fabsf(want[i]) + 1e-30f) << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << i;
    }
  }
}

// Every layout and shape class: vector products (m = 1, n = 1, both) and
// general ones, inner dimensions below, at and above a 16-byte chunk.
TEST_P(QuantizedMatMulTest, EveryLayoutMatchesTheExactSums) {
  std::mt19937 rng(21);
  const int32_t shapes[][3] = {{1, 1, 9},  {1, 6, 7},  {5, 1, 18}, {3, 20, 5},
                               {4, 3, 16}, {7, 5, 37}, {2, 2, 1}};
  for (int flags = 0; flags < 8; ++flags) {
    for (const auto& shape : shapes) {
      const Problem p = Random(flags & 1, flags & 2, flags & 4, shape[0], shape[1],
                               shape[2], &rng);
      SCOPED_TRACE(testing::Message() << "flags " << flags << " m " << p.m << " n "
                                      << p.n << " k " << p.k);
      ExpectMatches(Multiply(GetParam().matmul, p), Reference(p),
                    neon_unit() && InGemmlowpWindow(p));
    }
  }
}

TEST_P(QuantizedMatMulTest, SmallCasesWorkedByHand) {
  for (bool ta : {false, true}) {
    // A = [[0, 255]] over [0, 1] (either layout), B = [255, 255] over [0, 1].
    Problem p{ta, false, false, 1, 1, 2, {0, 255}, {255, 255}, 0, 1, 0, 1};
    EXPECT_FLOAT_EQ(Multiply(GetParam().matmul, p)[0], 1.0f);
    // A over [-1, 1]: operand values -128 and 127, S = -255.
    p.a_min = -1;
    EXPECT_FLOAT_EQ(Multiply(GetParam().matmul, p)[0], -255.0f / (127.5f * 255.0f));
  }
  // Both ranges of zero width at 2.0: every byte 0 stands for 2.0, C = 4k.
  for (int32_t k : {3, 8}) {
    Problem p{true, false, false, 2, 3, k, std::vector<uint8_t>(2 * k, 0),
              std::vector<uint8_t>(3 * k, 0), 2, 2, 2, 2};
    for (float x : Multiply(GetParam().matmul, p)) EXPECT_FLOAT_EQ(x, 4.0f * k);
  }
}

TEST_P(QuantizedMatMulTest, TransposedFlagsReadTheSameBuffersIntoEitherLayout) {
  std::mt19937 rng(22);
  // Two row-major operands: (false, false, true) gives C row-major,
  // (true, true, false) column-major.
  Problem row = Random(false, false, true, 4, 6, 11, &rng);
  Problem column = row;
  column.ta = column.tb = true;
  column.tc = false;
  const std::vector<float> c_row = Multiply(GetParam().matmul, row);
  const std::vector<float> c_column = Multiply(GetParam().matmul, column);
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 6; ++j) EXPECT_EQ(c_row[i * 6 + j], c_column[i + j * 4]);
}

TEST_P(QuantizedMatMulTest, EmptyDimensions) {
  Problem p{false, false, false, 0, 3, 4, {}, std::vector<uint8_t>(12, 9), 0, 1, 0, 1};
  EXPECT_EQ(Multiply(GetParam().matmul, p).size(), 0u);  // and nothing past it
  p.m = 2;
  p.n = 3;
  p.k = 0;
  for (float x : Multiply(GetParam().matmul, p)) EXPECT_EQ(x, 0.0f);
}

// Around the gemmlowp window's bounds in the NEON unit: 8 and 2048 go to
// gemmlowp, 7 and 2049 to the own kernels; all within rounding of float(S)/D.
TEST(QuantizedMatMulNeonTest, GemmlowpWindowBounds) {
#if defined(__arm__)
  if (!HasNeonSupport()) GTEST_SKIP() << "no NEON here";
#endif
  std::mt19937 rng(23);
  for (int32_t k : {7, 8, 2048, 2049}) {
    SCOPED_TRACE(k);
    const Problem p = Random(true, false, false, 3, 2, k, &rng);
    const std::vector<float> want = Reference(p);
    ExpectMatches(Multiply(neon::QuantizedMatMul, p), want, InGemmlowpWindow(p));
    ExpectMatches(Multiply(nevo::QuantizedMatMul, p), want, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Units, QuantizedMatMulTest,
                         ::testing::Values(Unit{"Plain", &nevo::QuantizedMatMul},
                                           Unit{"Neon", &neon::QuantizedMatMul}),
                         [](const ::testing::TestParamInfo<Unit>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace nevo
