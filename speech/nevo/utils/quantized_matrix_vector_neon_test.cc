#include "speech/nevo/utils/quantized_matrix_vector_neon.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "speech/nevo/neon_support.h"

namespace nevo {
namespace neon {
namespace {

constexpr float kUntouched = -9.0f;

class QuantizedMatrixVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__arm__)
    if (!HasNeonSupport()) GTEST_SKIP() << "no NEON here";
#endif
  }
};

std::vector<uint8_t> RandomBytes(size_t count, std::mt19937* rng) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((*rng)() & 0xFF);
  return bytes;
}

// The exact sum of (a[i * a_step] + a_offset) * (b[i * b_step] + b_offset).
int64_t Dot(const uint8_t* a, int32_t a_step, int32_t a_offset, const uint8_t* b,
            int32_t b_step, int32_t b_offset, int32_t count) {
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += int64_t{a[i * a_step] + a_offset} * (b[i * b_step] + b_offset);
  }
  return sum;
}

TEST_F(QuantizedMatrixVectorTest, RowDotOverChunksAndTails) {
  std::mt19937 rng(3);
  // 15: tail only; 16: one chunk; 18: chunk, tail and line copies; 40 and 64.
  for (int32_t len : {1, 15, 16, 18, 40, 64}) {
    SCOPED_TRACE(len);
    const int32_t rows = 5;
    const auto matrix = RandomBytes(static_cast<size_t>(len) * rows, &rng);
    const auto x = RandomBytes(len, &rng);
    std::vector<float> out(2 * rows, kUntouched);
    QuantizedRowDot(x.data(), -128, matrix.data(), len, rows, -3, 2.0f, out.data(), 2);
    for (int32_t r = 0; r < rows; ++r) {
      const int64_t sum = Dot(matrix.data() + r * len, 1, -3, x.data(), 1, -128, len);
      EXPECT_EQ(out[2 * r], static_cast<float>(sum) / 2.0f) << r;
      EXPECT_EQ(out[2 * r + 1], kUntouched);
    }
  }
}

TEST_F(QuantizedMatrixVectorTest, ColumnAccumulateOverChunksAndTails) {
  std::mt19937 rng(4);
  for (int32_t len : {3, 15, 16, 18, 40}) {
    SCOPED_TRACE(len);
    const int32_t rows = 6;
    const auto matrix = RandomBytes(static_cast<size_t>(len) * rows, &rng);
    const auto x = RandomBytes(rows, &rng);
    // Results three floats apart: 32 of len 40 from the chunks, 8 from the tail.
    std::vector<float> out(3 * len, kUntouched);
    QuantizedColumnAccumulate(matrix.data(), len, rows, 7, x.data(), -200, 0.5f,
                              out.data(), 3);
    for (int32_t c = 0; c < len; ++c) {
      const int64_t sum = Dot(matrix.data() + c, len, 7, x.data(), 1, -200, rows);
      EXPECT_EQ(out[3 * c], static_cast<float>(sum) / 0.5f) << c;
      EXPECT_EQ(out[3 * c + 1], kUntouched);
      EXPECT_EQ(out[3 * c + 2], kUntouched);
    }
  }
}

TEST_F(QuantizedMatrixVectorTest, OperandValuesAndEmptyMatrices) {
  std::vector<uint8_t> ones(16, 255);
  float out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  QuantizedRowDot(ones.data(), 0, ones.data(), 16, 1, 0, 1.0f, out, 1);
  EXPECT_EQ(out[0], 16.0f * 65025.0f);
  // Offsets of -128 turn bytes 0 and 255 into -128 and 127.
  const uint8_t line[2] = {0, 255};
  const uint8_t x[2] = {255, 255};
  QuantizedRowDot(x, -128, line, 2, 1, -128, 1.0f, out, 1);
  EXPECT_EQ(out[0], -128.0f * 127 + 127.0f * 127);

  out[0] = kUntouched;
  QuantizedRowDot(x, 0, line, 2, 0, 0, 1.0f, out, 1);
  EXPECT_EQ(out[0], kUntouched);
  QuantizedColumnAccumulate(line, 2, 0, 0, x, 0, 3.0f, out, 2);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[1], kUntouched);
}

// Every driver and flag against the exact products it promises.
TEST_F(QuantizedMatrixVectorTest, DriversBuildProductsFromTheKernels) {
  std::mt19937 rng(6);
  const int32_t k = 21, p = 4, q = 3;  // result P x Q, inner dimension K
  const auto lines = RandomBytes(static_cast<size_t>(k) * p, &rng);
  const auto other = RandomBytes(static_cast<size_t>(k) * q, &rng);
  const auto x = RandomBytes(k, &rng);
  const int32_t mo = -100, oo = -50;
  const float d = 4.0f;
  auto expect_near_exact = [&](const std::vector<float>& out,
                               const std::vector<float>& expected) {
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
  };

  // Matrix-vector with either flag sense: `lines` as P lines of K, then as
  // K lines of P.
  std::vector<float> dot(p), dot2(p), acc(p), acc2(p), expected_dot(p), expected_acc(p);
  QuantizedMatrixVector(lines.data(), k, p, mo, true, x.data(), oo, d, dot.data(), 1);
  QuantizedMatrixVector(x.data(), oo, lines.data(), k, p, mo, false, d, dot2.data(), 1);
  QuantizedMatrixVector(lines.data(), p, k, mo, false, x.data(), oo, d, acc.data(), 1);
  QuantizedMatrixVector(x.data(), oo, lines.data(), p, k, mo, true, d, acc2.data(), 1);
  for (int32_t i = 0; i < p; ++i) {
    expected_dot[i] = Dot(lines.data() + i * k, 1, mo, x.data(), 1, oo, k) / d;
    expected_acc[i] = Dot(lines.data() + i, p, mo, x.data(), 1, oo, k) / d;
  }
  expect_near_exact(dot, expected_dot);
  expect_near_exact(dot2, expected_dot);
  expect_near_exact(acc, expected_acc);
  expect_near_exact(acc2, expected_acc);

  // By rows: `lines` as P lines of K; vectors are the Q lines of K of `other`
  // in place, or the Q columns of `other` read as K lines of Q.
  std::vector<float> in_place(p * q), gathered(p * q), e_in_place(p * q), e_gathered(p * q);
  QuantizedMatrixProduct(true, false, lines.data(), k, p, mo, other.data(), k, q, oo, d,
                         in_place.data());
  QuantizedMatrixProduct(true, true, lines.data(), k, p, mo, other.data(), q, k, oo, d,
                         gathered.data());
  for (int32_t j = 0; j < q; ++j) {
    for (int32_t i = 0; i < p; ++i) {
      e_in_place[i + j * p] =
          Dot(lines.data() + i * k, 1, mo, other.data() + j * k, 1, oo, k) / d;
      e_gathered[i + j * p] =
          Dot(lines.data() + i * k, 1, mo, other.data() + j, q, oo, k) / d;
    }
  }
  expect_near_exact(in_place, e_in_place);
  expect_near_exact(gathered, e_gathered);

  // By columns: the columns of `lines` read as K lines of P are the vectors;
  // `other` is Q lines of K (dot) or K lines of Q (accumulate). Row-major
  // output with P columns.
  std::vector<float> by_dot(p * q), by_acc(p * q), e_dot(p * q), e_acc(p * q);
  QuantizedMatrixProduct(false, false, lines.data(), p, k, mo, other.data(), k, q, oo, d,
                         by_dot.data());
  QuantizedMatrixProduct(false, true, lines.data(), p, k, mo, other.data(), q, k, oo, d,
                         by_acc.data());
  for (int32_t r = 0; r < q; ++r) {
    for (int32_t i = 0; i < p; ++i) {
      e_dot[r * p + i] = Dot(lines.data() + i, p, mo, other.data() + r * k, 1, oo, k) / d;
      e_acc[r * p + i] = Dot(lines.data() + i, p, mo, other.data() + r, q, oo, k) / d;
    }
  }
  expect_near_exact(by_dot, e_dot);
  expect_near_exact(by_acc, e_acc);
}

}  // namespace
}  // namespace neon
}  // namespace nevo
