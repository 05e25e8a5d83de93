// The plain form of the float kernels, the kernels both forms build from
// their primitives, and the choice of form per call.

#include "speech/nevo/float_kernels.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>

namespace nevo {
namespace plain {
namespace {

// Applies op(a, b) -> c over the rows and columns of a.
template <typename Op>
void Elementwise2(const MatrixView& a, const MatrixView& b,
                  const MatrixView& c, Op op) {
  // Each view advances by its own buffer_columns, so views cut from buffers of different widths
  // can be combined. The loop bounds come from a alone; b and c must cover at least that area.
  // Writing back into a or b is fine when the views coincide exactly, since each element is read
  // before it is written.
  const float* pa = ViewStart(a);
  const float* pb = ViewStart(b);
  float* pc = ViewStart(c);
  for (int32_t r = 0; r < a.rows; ++r) {
    for (int32_t j = 0; j < a.columns; ++j) pc[j] = op(pa[j], pb[j]);
    pa += a.buffer_columns;
    pb += b.buffer_columns;
    pc += c.buffer_columns;
  }
}

// Applies op(x) -> out over the rows and columns of in.
template <typename Op>
void Elementwise1(const MatrixView& in, const MatrixView& out, Op op) {
  // As in Elementwise2, the input sets the bounds and each side has its own row step, so in and
  // out may be the same view.
  const float* from = ViewStart(in);
  float* to = ViewStart(out);
  for (int32_t r = 0; r < in.rows; ++r) {
    for (int32_t j = 0; j < in.columns; ++j) to[j] = op(from[j]);
    from += in.buffer_columns;
    to += out.buffer_columns;
  }
}

// x clamped to [-30, 30]: the minimum with 30, then the maximum with -30.
inline float ClampActivation(float x) {
  // Keeps the exponentials below finite: expf(30) is about 1.07e13 and expf(60) about 1.14e26.
  // With this argument order a NaN fails both comparisons and passes through unchanged.
  return std::max(std::min(x, 30.0f), -30.0f);
}

}  // namespace

// Stores the dot product of row i with the vector at o[i * out_stride]. Rows {1, 2} and {3, 4}
// with vector {5, 6} give 17 and 39, written to o[0] and o[3] for a stride of 3. The vector's
// values must lie next to each other, since its row step is not used, and out must not overlap it,
// because results are stored while later rows still read it.
void MatrixTimesVector(bool accumulate, const MatrixView& out,
                       const MatrixView& vector, const MatrixView& matrix,
                       int32_t out_stride) {
  const float* row = ViewStart(matrix);
  const float* v = ViewStart(vector);
  float* o = ViewStart(out);
  for (int32_t i = 0; i < matrix.rows; ++i) {
    float s = 0.0f;
    for (int32_t j = 0; j < matrix.columns; ++j) s += row[j] * v[j];
    float& target = o[i * out_stride];
    // The row is summed from zero and added to the old value in one step; starting from the old
    // value would round differently.
    target = accumulate ? target + s : s;
    row += matrix.buffer_columns;
  }
}

void VectorTimesMatrix(bool accumulate, const MatrixView& out,
                       const MatrixView& matrix, const MatrixView& vector,
                       int32_t out_stride) {
  // Columns in groups whose sums stay on the stack while the rows stream
  // past; every sum still runs over the rows in order from 0.0.
  constexpr int32_t kGroup = 16;
  const float* start = ViewStart(matrix);
  const float* v = ViewStart(vector);
  float* o = ViewStart(out);
  // 40 columns are handled as groups starting at 0, 16 and 32, with widths 16, 16 and 8.
  for (int32_t c0 = 0; c0 < matrix.columns; c0 += kGroup) {
    const int32_t width = std::min(kGroup, matrix.columns - c0);
    float sums[kGroup] = {};
    // Points at column c0 of the first row; adding buffer_columns then reaches the same column one
    // row down.
    const float* row = start + c0;
    if (width == kGroup) {
      // A whole group: a fixed width lets the compiler keep the sums in
      // vector registers.
      for (int32_t r = 0; r < matrix.rows; ++r) {
        // The vector holds one adjacent value per matrix row, and each scales its whole row.
        const float x = v[r];
        for (int32_t j = 0; j < kGroup; ++j) sums[j] += row[j] * x;
        row += matrix.buffer_columns;
      }
    } else {
      for (int32_t r = 0; r < matrix.rows; ++r) {
        const float x = v[r];
        for (int32_t j = 0; j < width; ++j) sums[j] += row[j] * x;
        row += matrix.buffer_columns;
      }
    }
    // Targets are touched after the group's rows are done. A matrix without rows leaves the sums
    // at zero, so plain mode writes zeros and accumulate mode adds nothing.
    for (int32_t j = 0; j < width; ++j) {
      float& target = o[(c0 + j) * out_stride];
      target = accumulate ? target + sums[j] : sums[j];
    }
  }
}

// Scales column i of each row by values[i]: {2, 3} turns row {4, 5} into {8, 15}. The width comes
// from count, not from either view, so count must not exceed the columns of matrix or out.
void MultiplyRowsByVector(const float* values, int32_t count,
                          const MatrixView& matrix, const MatrixView& out) {
  const float* from = ViewStart(matrix);
  float* to = ViewStart(out);
  for (int32_t r = 0; r < matrix.rows; ++r) {
    for (int32_t i = 0; i < count; ++i) to[i] = from[i] * values[i];
    from += matrix.buffer_columns;
    to += out.buffer_columns;
  }
}

void AddMatrices(const MatrixView& a, const MatrixView& b, const MatrixView& c) {
  Elementwise2(a, b, c, [](float x, float y) { return x + y; });
}

void MultiplyElementwise(const MatrixView& a, const MatrixView& b,
                         const MatrixView& c) {
  Elementwise2(a, b, c, [](float x, float y) { return x * y; });
}

// On a NaN the comparison is false and x is taken, so a NaN in b is dropped while one in a is
// kept.
void MaxElementwise(const MatrixView& a, const MatrixView& b,
                    const MatrixView& c) {
  Elementwise2(a, b, c, [](float x, float y) { return x <= y ? y : x; });
}

void OneMinus(const MatrixView& in, const MatrixView& out) {
  Elementwise1(in, out, [](float x) { return 1.0f - x; });
}

void SubtractScalar(const MatrixView& in, float value, const MatrixView& out) {
  Elementwise1(in, out, [value](float x) { return x - value; });
}

// With value 6, an input of 9 becomes 6 and 4 stays 4. A NaN input fails the comparison and is
// passed on, and MaxWithScalar does the same.
void MinWithScalar(const MatrixView& in, float value, const MatrixView& out) {
  Elementwise1(in, out, [value](float x) { return value <= x ? value : x; });
}

void MaxWithScalar(const MatrixView& in, float value, const MatrixView& out) {
  Elementwise1(in, out, [value](float x) { return value >= x ? value : x; });
}

// The clamp keeps the result above zero: inputs at or below -30 give about 9.4e-14. At the other
// end the tiny exponential is lost in rounding and the result is exactly 1.
void Logistic(const MatrixView& in, const MatrixView& out) {
  Elementwise1(in, out, [](float x) {
    return 1.0f / (1.0f + expf(-ClampActivation(x)));
  });
}

// Uses tanh(x) = (e^(2x) - 1) / (e^(2x) + 1), which needs a single exponential. Without the clamp,
// inputs above roughly 44.4 would overflow expf and yield infinity over infinity, a NaN; with it
// they give 1.
void Tanh(const MatrixView& in, const MatrixView& out) {
  Elementwise1(in, out, [](float x) {
    const float e = expf(2.0f * ClampActivation(x));
    return (e - 1.0f) / (e + 1.0f);
  });
}

// Clears row by row because the view may be a block of a wider buffer; values between columns and
// buffer_columns are left alone.
void SetZero(const MatrixView& m) {
  float* row = ViewStart(m);
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = 0; j < m.columns; ++j) row[j] = 0.0f;
    row += m.buffer_columns;
  }
}

bool IsAllZero(const MatrixView& m) {
  const float* row = ViewStart(m);
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = 0; j < m.columns; ++j) {
      // Written as a negated equality so that NaN counts as non-zero. Negative zero equals zero,
      // and an empty view gives true.
      if (!(row[j] == 0.0f)) return false;
    }
    row += m.buffer_columns;
  }
  return true;
}

// One running sum over the rows in order. The order matters because float addition rounds at each
// step; an empty view gives 0.
float SumValues(const MatrixView& m) {
  const float* row = ViewStart(m);
  float s = 0.0f;
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = 0; j < m.columns; ++j) s += row[j];
    row += m.buffer_columns;
  }
  return s;
}

// An empty view returns -FLT_MAX. NaN values fail the comparison and are skipped, and so is
// negative infinity, which lies below the starting value.
float MaxValue(const MatrixView& m) {
  const float* row = ViewStart(m);
  float best = -FLT_MAX;
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = 0; j < m.columns; ++j) {
      if (best <= row[j]) best = row[j];
    }
    row += m.buffer_columns;
  }
  return best;
}

// The mirror of MaxValue: an empty view gives FLT_MAX, NaN is skipped, and a view of nothing but
// positive infinity also gives FLT_MAX.
float MinValue(const MatrixView& m) {
  const float* row = ViewStart(m);
  float best = FLT_MAX;
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = 0; j < m.columns; ++j) {
      if (best >= row[j]) best = row[j];
    }
    row += m.buffer_columns;
  }
  return best;
}

#include "speech/nevo/float_kernel_compositions.inc"

}  // namespace plain

#if NEVO_NEON_KERNELS
namespace neon {
#include "speech/nevo/float_kernel_compositions.inc"
}  // namespace neon
// Takes a bare function name and yields the function to call, so the arguments follow in a second
// pair of parentheses. The namespace prefix is essential: inside a nevo wrapper the unqualified
// name would be the wrapper itself.
#define NEVO_FORM(name) (HasNeonSupport() ? neon::name : plain::name)
#else
// Without the NEON build there is no neon namespace to name, so the choice is settled at compile
// time.
#define NEVO_FORM(name) plain::name
#endif

// The vector comes before the matrix here but after it in VectorTimesMatrix. Both are MatrixView,
// so the compiler will not notice a swap.
void MatrixTimesVector(bool accumulate, const MatrixView& out,
                       const MatrixView& vector, const MatrixView& matrix,
                       int32_t out_stride) {
  NEVO_FORM(MatrixTimesVector)(accumulate, out, vector, matrix, out_stride);
}

void VectorTimesMatrix(bool accumulate, const MatrixView& out,
                       const MatrixView& matrix, const MatrixView& vector,
                       int32_t out_stride) {
  NEVO_FORM(VectorTimesMatrix)(accumulate, out, matrix, vector, out_stride);
}

// The body comes from the compositions file, which is included inside each form's namespace, so
// each copy picks up the primitives of its own form.
void MatrixMultiply(bool accumulate, bool weights_transposed,
                    const MatrixView& weights, const MatrixView& inputs,
                    const MatrixView& outputs) {
  NEVO_FORM(MatrixMultiply)(accumulate, weights_transposed, weights, inputs,
                            outputs);
}

// There is no accumulate flag here; adding to the outputs has its own function below. The range
// pointer is handed on without being looked at.
void MatrixMultiplyWithRange(bool weights_transposed, const MatrixView& weights,
                             const MatrixView& inputs,
                             const MatrixView& outputs, ValueRange* range) {
  NEVO_FORM(MatrixMultiplyWithRange)(weights_transposed, weights, inputs,
                                     outputs, range);
}

void MatrixMultiplyAccumulateWithRange(bool weights_transposed,
                                       const MatrixView& weights,
                                       const MatrixView& inputs,
                                       const MatrixView& outputs,
                                       ValueRange* range) {
  NEVO_FORM(MatrixMultiplyAccumulateWithRange)(weights_transposed, weights,
                                               inputs, outputs, range);
}

void MultiplyRowsByVector(const float* values, int32_t count,
                          const MatrixView& matrix, const MatrixView& out) {
  NEVO_FORM(MultiplyRowsByVector)(values, count, matrix, out);
}

void MultiplyRowsAndAdd(const float* values, int32_t count,
                        const MatrixView& matrix, const MatrixView& addend,
                        const MatrixView& out, ValueRange* range) {
  NEVO_FORM(MultiplyRowsAndAdd)(values, count, matrix, addend, out, range);
}

// Goes straight to the plain form, even when NEON is available.
void CopyMatrix(const MatrixView& source, const MatrixView& destination) {
  plain::CopyMatrix(source, destination);
}

void AddMatrices(const MatrixView& a, const MatrixView& b, const MatrixView& c) {
  NEVO_FORM(AddMatrices)(a, b, c);
}

void MultiplyElementwise(const MatrixView& a, const MatrixView& b,
                         const MatrixView& c) {
  NEVO_FORM(MultiplyElementwise)(a, b, c);
}

void MaxElementwise(const MatrixView& a, const MatrixView& b,
                    const MatrixView& c) {
  NEVO_FORM(MaxElementwise)(a, b, c);
}

void OneMinus(const MatrixView& in, const MatrixView& out) {
  NEVO_FORM(OneMinus)(in, out);
}

void SubtractScalar(const MatrixView& in, float value, const MatrixView& out) {
  NEVO_FORM(SubtractScalar)(in, value, out);
}

void MinWithScalar(const MatrixView& in, float value, const MatrixView& out) {
  NEVO_FORM(MinWithScalar)(in, value, out);
}

void MaxWithScalar(const MatrixView& in, float value, const MatrixView& out) {
  NEVO_FORM(MaxWithScalar)(in, value, out);
}

void Logistic(const MatrixView& in, const MatrixView& out) {
  NEVO_FORM(Logistic)(in, out);
}

void Tanh(const MatrixView& in, const MatrixView& out) {
  NEVO_FORM(Tanh)(in, out);
}

// Like CopyMatrix, this uses the plain form on all processors.
void ExpValues(const MatrixView& in, const MatrixView& out) {
  plain::ExpValues(in, out);
}

void SetZero(const MatrixView& m) { NEVO_FORM(SetZero)(m); }

bool IsAllZero(const MatrixView& m) { return NEVO_FORM(IsAllZero)(m); }

float SumValues(const MatrixView& m) { return NEVO_FORM(SumValues)(m); }

float MeanValue(const MatrixView& m) { return NEVO_FORM(MeanValue)(m); }

float MaxValue(const MatrixView& m) { return NEVO_FORM(MaxValue)(m); }

float MinValue(const MatrixView& m) { return NEVO_FORM(MinValue)(m); }

#undef NEVO_FORM

}  // namespace nevo
