// The NEON form of the primitive float kernels. Every row's first
// (columns & ~3) columns go in blocks of four through the vector unit, the
// rest one by one. Multiplies and adds are separate roundings, as in the plain
// form (the ARMv7 vector multiply-accumulate is not fused either).
//
// A NEON unit: compiled with NEON on ARM, empty elsewhere. It keeps to
// kernels and plain declarations (see nl_neon_sources); scratch memory is
// taken with new[] rather than through library templates.

#include "speech/nevo/float_kernels.h"

#if defined(__arm__) && !defined(__ARM_NEON)
#error "float_kernels_neon.cc must be listed in nl_neon_sources()"
#endif

#if defined(__ARM_NEON)

#include <arm_neon.h>
#include <float.h>
#include <math.h>

namespace nevo {
namespace neon {
namespace {

// Rounds down to a multiple of four by clearing the two low bits: 13 gives 12, leaving one column
// for the tail, and 3 gives 0, so the tail does the whole row.
inline int32_t BlockedColumns(int32_t columns) { return columns & ~3; }

// Only a cache hint for the start of the row; results do not depend on it.
inline void PrefetchRow(const float* row) { __builtin_prefetch(row); }

// c = vector_op(a, b) over the blocks, scalar_op(a, b) over the tails, for
// the rows and columns of a.
template <typename VectorOp, typename ScalarOp>
void Elementwise2(const MatrixView& a, const MatrixView& b,
                  const MatrixView& c, VectorOp vector_op, ScalarOp scalar_op) {
  const float* pa = ViewStart(a);
  const float* pb = ViewStart(b);
  float* pc = ViewStart(c);
  // The shape comes from a alone, so b and c must have at least as many rows and columns as a.
  const int32_t blocked = BlockedColumns(a.columns);
  for (int32_t r = 0; r < a.rows; ++r) {
    PrefetchRow(pa);
    PrefetchRow(pb);
    int32_t j = 0;
    for (; j < blocked; j += 4) {
      // Both operands are loaded before the store, so c may be the same view as a or b. A view
      // that overlaps them at a shifted position would have its later inputs overwritten.
      vst1q_f32(pc + j, vector_op(vld1q_f32(pa + j), vld1q_f32(pb + j)));
    }
    for (; j < a.columns; ++j) pc[j] = scalar_op(pa[j], pb[j]);
    // Rows are buffer_columns apart, not columns apart, because a view can be a window in a wider
    // buffer. Each view steps by its own stride: 5 columns in a buffer 9 wide skip 4 floats
    // between rows.
    pa += a.buffer_columns;
    pb += b.buffer_columns;
    pc += c.buffer_columns;
  }
}

// The one-input counterpart of Elementwise2, with the same row walk: in sets the shape, and out
// may be the same view as in. Both operations must compute the same formula, or an element's
// result would depend on its column.
template <typename VectorOp, typename ScalarOp>
void Elementwise1(const MatrixView& in, const MatrixView& out,
                  VectorOp vector_op, ScalarOp scalar_op) {
  const float* from = ViewStart(in);
  float* to = ViewStart(out);
  const int32_t blocked = BlockedColumns(in.columns);
  for (int32_t r = 0; r < in.rows; ++r) {
    PrefetchRow(from);
    int32_t j = 0;
    for (; j < blocked; j += 4) vst1q_f32(to + j, vector_op(vld1q_f32(from + j)));
    for (; j < in.columns; ++j) to[j] = scalar_op(from[j]);
    from += in.buffer_columns;
    to += out.buffer_columns;
  }
}

// The activations clamp a block with the vector unit and store it, then
// finish its four elements with the scalar exponential; finish(x) takes the
// clamped (and scaled) value, tail(x) the raw one.
template <typename ClampOp, typename FinishOp, typename TailOp>
void Activation(const MatrixView& in, const MatrixView& out, ClampOp clamp,
                FinishOp finish, TailOp tail) {
  const float* from = ViewStart(in);
  float* to = ViewStart(out);
  const int32_t blocked = BlockedColumns(in.columns);
  for (int32_t r = 0; r < in.rows; ++r) {
    PrefetchRow(from);
    int32_t j = 0;
    for (; j < blocked; j += 4) {
      vst1q_f32(to + j, clamp(vld1q_f32(from + j)));
      // Works on the clamped values just stored in the output, which serves as the block's scratch
      // space. The input block was already loaded, so this also holds when in and out are the same
      // view.
      for (int32_t l = 0; l < 4; ++l) to[j + l] = finish(to[j + l]);
    }
    for (; j < in.columns; ++j) to[j] = tail(from[j]);
    from += in.buffer_columns;
    to += out.buffer_columns;
  }
}

// Limits each lane to [-30, 30]: 100 becomes 30 and -31 becomes -30. Even the doubled bound, e^60
// or about 1.1e26, is finite in a float, which Tanh relies on.
inline float32x4_t ClampBlock(float32x4_t x) {
  return vmaxq_f32(vminq_f32(x, vdupq_n_f32(30.0f)), vdupq_n_f32(-30.0f));
}

}  // namespace

// Takes the dot product of each matrix row with vector and puts result i at out[i * out_stride].
// The vector is read from consecutive addresses and the lengths come from matrix. Since out is
// written while later rows are still to be computed, it must not share storage with vector or
// matrix.
void MatrixTimesVector(bool accumulate, const MatrixView& out,
                       const MatrixView& vector, const MatrixView& matrix,
                       int32_t out_stride) {
  const float* row = ViewStart(matrix);
  const float* v = ViewStart(vector);
  float* o = ViewStart(out);
  const int32_t blocked = BlockedColumns(matrix.columns);
  for (int32_t i = 0; i < matrix.rows; ++i) {
    PrefetchRow(row);
    float32x4_t lanes = vdupq_n_f32(0.0f);
    int32_t j = 0;
    for (; j < blocked; j += 4) {
      // Lane k gathers the products of columns k, k + 4, k + 8 and so on, so rounding differs from
      // a left-to-right sum.
      lanes = vaddq_f32(lanes, vmulq_f32(vld1q_f32(row + j), vld1q_f32(v + j)));
    }
    // The lanes are joined in this fixed pairing before the tail is added. With 7 columns, the
    // products of columns 4, 5 and 6 follow one by one. The tests compare this order exactly, so
    // regrouping the additions breaks them.
    float s = (vgetq_lane_f32(lanes, 0) + vgetq_lane_f32(lanes, 1)) +
              (vgetq_lane_f32(lanes, 2) + vgetq_lane_f32(lanes, 3));
    for (; j < matrix.columns; ++j) s = s + row[j] * v[j];
    float& target = o[i * out_stride];
    target = accumulate ? target + s : s;
    row += matrix.buffer_columns;
  }
}

// Computes vector times matrix, one sum per column, with result c at out[c * out_stride]. Every
// column adds its products in row order, one row after another, so the vector unit changes no
// rounding here; lanes belong to different columns and are never added together.
void VectorTimesMatrix(bool accumulate, const MatrixView& out,
                       const MatrixView& matrix, const MatrixView& vector,
                       int32_t out_stride) {
  // With no rows the sums stay zero, so out receives zeros, or zero is added to it when
  // accumulating.
  const int32_t rows = matrix.rows > 0 ? matrix.rows : 0;
  const int32_t blocked = BlockedColumns(matrix.columns);
  const float* start = ViewStart(matrix);
  const float* v = ViewStart(vector);
  float* o = ViewStart(out);
  // Each vector element in four lanes, and one four-lane sum per block.
  float* repeated = new float[4 * rows];
  float* sums = new float[blocked > 0 ? blocked : 0];
  // For v = {5, 7} this stores 5,5,5,5,7,7,7,7, so the main loop loads its factor as a ready
  // block.
  for (int32_t r = 0; r < rows; ++r) vst1q_f32(repeated + 4 * r, vdupq_n_f32(v[r]));
  for (int32_t c = 0; c < blocked; c += 4) vst1q_f32(sums + c, vdupq_n_f32(0.0f));
  const float* row = start;
  for (int32_t r = 0; r < rows; ++r) {
    PrefetchRow(row);
    const float32x4_t x = vld1q_f32(repeated + 4 * r);
    // The partial sums of all blocked columns stay in memory between rows, which lets the matrix
    // be read row by row along consecutive addresses instead of column by column.
    for (int32_t c = 0; c < blocked; c += 4) {
      vst1q_f32(sums + c,
                vaddq_f32(vld1q_f32(sums + c), vmulq_f32(vld1q_f32(row + c), x)));
    }
    row += matrix.buffer_columns;
  }
  // The results go out one at a time because out_stride may leave gaps between them.
  for (int32_t c = 0; c < blocked; ++c) {
    float& target = o[c * out_stride];
    target = accumulate ? target + sums[c] : sums[c];
  }
  // Each tail column is summed on its own by walking down the matrix, one buffer row per step,
  // again in row order.
  for (int32_t c = blocked; c < matrix.columns; ++c) {
    float s = 0.0f;
    const float* element = start + c;
    for (int32_t r = 0; r < rows; ++r) {
      s += *element * v[r];
      element += matrix.buffer_columns;
    }
    float& target = o[c * out_stride];
    target = accumulate ? target + s : s;
  }
  // Nothing returns between the allocations and this point; an early return added above would have
  // to free both arrays.
  delete[] sums;
  delete[] repeated;
}

// Scales column i of every row by values[i], for the first count columns only; later columns of
// out keep their contents. The caller must keep count within the width of both views and the
// length of values, as it is not compared with matrix.columns.
void MultiplyRowsByVector(const float* values, int32_t count,
                          const MatrixView& matrix, const MatrixView& out) {
  const float* from = ViewStart(matrix);
  float* to = ViewStart(out);
  const int32_t blocked = BlockedColumns(count);
  for (int32_t r = 0; r < matrix.rows; ++r) {
    PrefetchRow(from);
    int32_t i = 0;
    for (; i < blocked; i += 4) {
      vst1q_f32(to + i, vmulq_f32(vld1q_f32(from + i), vld1q_f32(values + i)));
    }
    for (; i < count; ++i) to[i] = from[i] * values[i];
    from += matrix.buffer_columns;
    to += out.buffer_columns;
  }
}

void AddMatrices(const MatrixView& a, const MatrixView& b, const MatrixView& c) {
  Elementwise2(
      a, b, c, [](float32x4_t x, float32x4_t y) { return vaddq_f32(x, y); },
      [](float x, float y) { return x + y; });
}

void MultiplyElementwise(const MatrixView& a, const MatrixView& b,
                         const MatrixView& c) {
  Elementwise2(
      a, b, c, [](float32x4_t x, float32x4_t y) { return vmulq_f32(x, y); },
      [](float x, float y) { return x * y; });
}

// Compares and selects explicitly instead of using vmaxq_f32, so blocks and tails treat NaN alike:
// a comparison with NaN is false and picks x. Thus x = NaN, y = 1 gives NaN, while x = 1, y = NaN
// gives 1; vmaxq_f32 would give NaN for both.
void MaxElementwise(const MatrixView& a, const MatrixView& b,
                    const MatrixView& c) {
  Elementwise2(
      a, b, c,
      [](float32x4_t x, float32x4_t y) { return vbslq_f32(vcleq_f32(x, y), y, x); },
      [](float x, float y) { return x <= y ? y : x; });
}

void OneMinus(const MatrixView& in, const MatrixView& out) {
  const float32x4_t ones = vdupq_n_f32(1.0f);
  Elementwise1(
      in, out, [ones](float32x4_t x) { return vsubq_f32(ones, x); },
      [](float x) { return 1.0f - x; });
}

void SubtractScalar(const MatrixView& in, float value, const MatrixView& out) {
  const float32x4_t v = vdupq_n_f32(value);
  Elementwise1(
      in, out, [v](float32x4_t x) { return vsubq_f32(x, v); },
      [value](float x) { return x - value; });
}

void MinWithScalar(const MatrixView& in, float value, const MatrixView& out) {
  const float32x4_t v = vdupq_n_f32(value);
  // The mask picks the bound where it is at most x. A NaN in x fails the comparison and passes
  // through, in the block and in the tail.
  Elementwise1(
      in, out, [v](float32x4_t x) { return vbslq_f32(vcleq_f32(v, x), v, x); },
      [value](float x) { return value <= x ? value : x; });
}

void MaxWithScalar(const MatrixView& in, float value, const MatrixView& out) {
  const float32x4_t v = vdupq_n_f32(value);
  Elementwise1(
      in, out, [v](float32x4_t x) { return vbslq_f32(vcgeq_f32(v, x), v, x); },
      [value](float x) { return value >= x ? value : x; });
}

// Blocks are clamped before the exponential and tails clamp inside their own formula, so both
// reach expf with the same argument.
void Logistic(const MatrixView& in, const MatrixView& out) {
  Activation(
      in, out, ClampBlock,
      [](float x) { return 1.0f / (1.0f + expf(-x)); },
      [](float x) {
        // The sign is already turned here: x = 100 gives exponent -30, just as the block path
        // clamps to 30 and then negates. A NaN fails both tests and stays NaN.
        const float exponent = x >= 30.0f ? -30.0f : (x <= -30.0f ? 30.0f : -x);
        return 1.0f / (1.0f + expf(exponent));
      });
}

// Uses tanh(x) = (e^2x - 1) / (e^2x + 1), which needs a single exponential. Without the clamp, x =
// 100 would overflow e^200 to infinity and the quotient would be NaN.
void Tanh(const MatrixView& in, const MatrixView& out) {
  Activation(
      in, out,
      [](float32x4_t x) {
        const float32x4_t clamped = ClampBlock(x);
        // The doubling follows the clamp, so the finishing step receives 2x within [-60, 60], the
        // same range as the tail's argument.
        return vaddq_f32(clamped, clamped);
      },
      [](float doubled) {
        const float e = expf(doubled);
        return (e - 1.0f) / (e + 1.0f);
      },
      [](float x) {
        const float e =
            expf(x >= 30.0f ? 60.0f : (x <= -30.0f ? -60.0f : 2.0f * x));
        return (e - 1.0f) / (e + 1.0f);
      });
}

// Clears row by row and only up to m.columns, because the floats between the rows of a view belong
// to the surrounding buffer.
void SetZero(const MatrixView& m) {
  float* row = ViewStart(m);
  const int32_t blocked = BlockedColumns(m.columns);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  for (int32_t r = 0; r < m.rows; ++r) {
    int32_t j = 0;
    for (; j < blocked; j += 4) vst1q_f32(row + j, zero);
    for (; j < m.columns; ++j) row[j] = 0.0f;
    row += m.buffer_columns;
  }
}

// True when every element compares equal to zero, which includes -0.0 and excludes NaN. A view
// with no elements is all zero.
bool IsAllZero(const MatrixView& m) {
  const float* row = ViewStart(m);
  const int32_t blocked = BlockedColumns(m.columns);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  for (int32_t r = 0; r < m.rows; ++r) {
    PrefetchRow(row);
    int32_t j = 0;
    for (; j < blocked; j += 4) {
      const uint32x4_t equal = vceqq_f32(vld1q_f32(row + j), zero);
      // Each lane of the comparison is all ones when equal. Folding the two halves together and
      // then the two remaining lanes leaves all ones only if all four elements were zero.
      const uint32x2_t halves = vand_u32(vget_low_u32(equal), vget_high_u32(equal));
      if ((vget_lane_u32(halves, 0) & vget_lane_u32(halves, 1)) != 0xFFFFFFFFu) {
        return false;
      }
    }
    for (; j < m.columns; ++j) {
      // Written as a negated equality so that a NaN counts as nonzero, as in the block test.
      if (!(row[j] == 0.0f)) return false;
    }
    row += m.buffer_columns;
  }
  return true;
}

// Sums in two passes: first the blocks of all rows into the same four lanes, then, after the lanes
// are joined, the tails row by row. For a 2 x 5 view, columns 0 to 3 of both rows come first and
// the two elements of column 4 last. The order decides the rounding, so the passes cannot be
// merged without changing results.
float SumValues(const MatrixView& m) {
  const float* start = ViewStart(m);
  const int32_t blocked = BlockedColumns(m.columns);
  float32x4_t lanes = vdupq_n_f32(0.0f);
  const float* row = start;
  for (int32_t r = 0; r < m.rows; ++r) {
    PrefetchRow(row);
    for (int32_t j = 0; j < blocked; j += 4) lanes = vaddq_f32(lanes, vld1q_f32(row + j));
    row += m.buffer_columns;
  }
  float s = (vgetq_lane_f32(lanes, 0) + vgetq_lane_f32(lanes, 1)) +
            (vgetq_lane_f32(lanes, 2) + vgetq_lane_f32(lanes, 3));
  row = start;
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = blocked; j < m.columns; ++j) s += row[j];
    row += m.buffer_columns;
  }
  return s;
}

// Starts from -FLT_MAX, which is therefore the result for an empty view. Blocks go first and tails
// second; with fewer than four columns the lanes keep the starting value and the tails alone
// decide.
float MaxValue(const MatrixView& m) {
  const float* row = ViewStart(m);
  const int32_t blocked = BlockedColumns(m.columns);
  float32x4_t lanes = vdupq_n_f32(-FLT_MAX);
  for (int32_t r = 0; r < m.rows; ++r) {
    PrefetchRow(row);
    for (int32_t j = 0; j < blocked; j += 4) lanes = vmaxq_f32(lanes, vld1q_f32(row + j));
    row += m.buffer_columns;
  }
  float lane[4];
  vst1q_f32(lane, lanes);
  float best = lane[0];
  for (int k = 1; k < 4; ++k) {
    if (best <= lane[k]) best = lane[k];
  }
  row = ViewStart(m);
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = blocked; j < m.columns; ++j) {
      if (row[j] >= best) best = row[j];
    }
    row += m.buffer_columns;
  }
  return best;
}

// The mirror of MaxValue, starting from FLT_MAX, which an empty view returns.
float MinValue(const MatrixView& m) {
  const float* row = ViewStart(m);
  const int32_t blocked = BlockedColumns(m.columns);
  float32x4_t lanes = vdupq_n_f32(FLT_MAX);
  for (int32_t r = 0; r < m.rows; ++r) {
    PrefetchRow(row);
    for (int32_t j = 0; j < blocked; j += 4) lanes = vminq_f32(lanes, vld1q_f32(row + j));
    row += m.buffer_columns;
  }
  float lane[4];
  vst1q_f32(lane, lanes);
  float best = lane[0];
  for (int k = 1; k < 4; ++k) {
    if (best >= lane[k]) best = lane[k];
  }
  row = ViewStart(m);
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t j = blocked; j < m.columns; ++j) {
      if (row[j] <= best) best = row[j];
    }
    row += m.buffer_columns;
  }
  return best;
}

}  // namespace neon
}  // namespace nevo

#endif  // defined(__ARM_NEON)
