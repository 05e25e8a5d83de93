// The quantized product. This source is compiled twice: as itself for the
// plain layer set (nevo::QuantizedMatMul), and through
// quantized_matmul_neon.cc, which defines NEVO_QUANTIZED_MATMUL_NEON_TWIN,
// for NEON (nevo::neon::QuantizedMatMul, with the gemmlowp window).
//
// Every path computes the same exact integer sums; only the gemmlowp window
// rescales differently. Scratch memory is taken with new[] for the call.

#include <stdint.h>

#include "speech/nevo/neon_support.h"
#include "speech/nevo/utils/quantization_utils.h"
#include "speech/nevo/utils/quantized_matmul.h"
#include "speech/nevo/utils/quantized_matrix_vector_neon.h"

#if defined(NEVO_QUANTIZED_MATMUL_NEON_TWIN)
#if !defined(__arm__) && !defined(GEMMLOWP_ALLOW_SLOW_SCALAR_FALLBACK)
// Off ARM this copy is never chosen by the layers; its gemmlowp path still
// builds and runs (for tests) with gemmlowp's portable kernels.
#define GEMMLOWP_ALLOW_SLOW_SCALAR_FALLBACK
#endif
#include <gemmlowp/public/gemmlowp.h>

#include <mutex>
#include <tuple>
#endif

namespace nevo {
#if defined(NEVO_QUANTIZED_MATMUL_NEON_TWIN)
namespace neon {
#endif
namespace {

// An operand of the column-major problem P x Q = X (P x K) times Y (K x Q).
struct Operand {
  const uint8_t* data;
  bool column_major;
  int32_t zero_point;
};

// (byte - zero) * value with 32-bit wrap-around.
inline uint32_t WrappedTerm(uint8_t byte, int32_t zero, uint32_t value) {
  return (uint32_t{byte} - static_cast<uint32_t>(zero)) * value;
}

inline float Result(uint32_t sum, float divisor) {
  return static_cast<float>(static_cast<int32_t>(sum)) / divisor;
}

// bytes[i * stride] - zero for i < count, into out.
void GatherAndWiden(const uint8_t* bytes, int32_t count, int32_t stride,
                    int32_t zero, uint32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = uint32_t{bytes[i * stride]} - static_cast<uint32_t>(zero);
  }
}

// Dot form: out[r * out_stride] for each of `rows` lines of `len` bytes.
void ScalarRowDot(const uint32_t* x, const uint8_t* matrix, int32_t len,
                  int32_t rows, int32_t m_zero, float divisor, float* out,
                  int32_t out_stride) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* line = matrix + r * len;
    uint32_t sum = 0;
    for (int32_t j = 0; j < len; ++j) sum += WrappedTerm(line[j], m_zero, x[j]);
    out[r * out_stride] = Result(sum, divisor);
  }
}

// Accumulate form: line r holds one term of all `len` outputs.
void ScalarColumnAccumulate(const uint8_t* matrix, int32_t len, int32_t rows,
                            int32_t m_zero, const uint32_t* x, float divisor,
                            float* out, int32_t out_stride) {
  uint32_t* sums = new uint32_t[len];
  for (int32_t c = 0; c < len; ++c) sums[c] = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* line = matrix + r * len;
    for (int32_t c = 0; c < len; ++c) sums[c] += WrappedTerm(line[c], m_zero, x[r]);
  }
  for (int32_t c = 0; c < len; ++c) out[c * out_stride] = Result(sums[c], divisor);
  delete[] sums;
}

// A single result row or column: `outputs` results at out, stride 1, from
// the matrix operand and the vector operand's k contiguous bytes.
void VectorProduct(const Operand& matrix, bool row_dot, const Operand& vector,
                   int32_t outputs, int32_t k, float divisor, bool use_neon,
                   float* out) {
  const int32_t len = row_dot ? k : outputs;
  const int32_t rows = row_dot ? outputs : k;
  if (use_neon) {
    neon::QuantizedMatrixVector(matrix.data, len, rows, -matrix.zero_point,
                                row_dot, vector.data, -vector.zero_point,
                                divisor, out, 1);
    return;
  }
  uint32_t* x = new uint32_t[k];
  GatherAndWiden(vector.data, k, 1, vector.zero_point, x);
  if (row_dot) {
    ScalarRowDot(x, matrix.data, len, rows, matrix.zero_point, divisor, out, 1);
  } else {
    ScalarColumnAccumulate(matrix.data, len, rows, matrix.zero_point, x, divisor,
                           out, 1);
  }
  delete[] x;
}

// Neither dimension is 1. Result column-major P x Q at out.
void GeneralProduct(const Operand& x, const Operand& y, int32_t p, int32_t q,
                    int32_t k, float divisor, bool use_neon, float* out) {
  // X row-major is P lines along K; Y row-major is K lines across it.
  const bool by_rows = !x.column_major;
  const bool inner = !y.column_major;
  if (use_neon) {
    neon::QuantizedMatrixProduct(by_rows, inner, x.data, by_rows ? k : p,
                                 by_rows ? p : k, -x.zero_point, y.data,
                                 inner ? q : k, inner ? k : q, -y.zero_point,
                                 divisor, out);
    return;
  }
  uint32_t* vector = new uint32_t[k];
  if (by_rows) {
    // Every column j of Y, against the P lines of X, fills result column j.
    for (int32_t j = 0; j < q; ++j) {
      if (inner) {
        GatherAndWiden(y.data + j, k, q, y.zero_point, vector);
      } else {
        GatherAndWiden(y.data + j * k, k, 1, y.zero_point, vector);
      }
      ScalarRowDot(vector, x.data, k, p, x.zero_point, divisor, out + j * p, 1);
    }
  } else {
    // Every row i of X (strided in its K lines) fills result row i.
    for (int32_t i = 0; i < p; ++i) {
      GatherAndWiden(x.data + i, k, p, x.zero_point, vector);
      if (inner) {
        ScalarColumnAccumulate(y.data, q, k, y.zero_point, vector, divisor,
                               out + i, p);
      } else {
        ScalarRowDot(vector, y.data, k, q, y.zero_point, divisor, out + i, p);
      }
    }
  }
  delete[] vector;
}

#if defined(NEVO_QUANTIZED_MATMUL_NEON_TWIN)

// gemmlowp's context for the process: one thread, one caller at a time.
struct GemmlowpGlobal {
  GemmlowpGlobal() { context.set_max_num_threads(1); }
  std::mutex mutex;
  gemmlowp::GemmContext context;
};

GemmlowpGlobal& Gemmlowp() {
  static GemmlowpGlobal* const global = new GemmlowpGlobal;
  return *global;
}

// C (column-major m x n, A row-major, B column-major) as gemmlowp's fast
// shape, the transposed problem: B^T (n x k, row-major) times A^T (k x m,
// column-major) into a row-major n x m result, which is C's layout.
void GemmlowpProduct(int32_t m, int32_t n, int32_t k, const uint8_t* a,
                     int32_t a_zero, const uint8_t* b, int32_t b_zero,
                     float scale, float* c) {
  using gemmlowp::MapOrder;
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(b, n, k, k);
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::ColMajor> rhs(a, k, m, k);
  const int32_t count = m * n;
  int32_t* sums = new int32_t[count];
  gemmlowp::MatrixMap<int32_t, MapOrder::RowMajor> result(sums, n, m, m);
  {
    GemmlowpGlobal& global = Gemmlowp();
    std::lock_guard<std::mutex> lock(global.mutex);
    gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t,
                                     gemmlowp::DefaultL8R8BitDepthParams>(
        &global.context, lhs, rhs, &result, -b_zero, -a_zero, std::make_tuple());
  }
  for (int32_t i = 0; i < count; ++i) c[i] = static_cast<float>(sums[i]) * scale;
  delete[] sums;
}

#endif  // defined(NEVO_QUANTIZED_MATMUL_NEON_TWIN)

}  // namespace

void QuantizedMatMul(bool transpose_a, bool transpose_b, bool transpose_c,
                     int32_t m, int32_t n, int32_t k, const uint8_t* a,
                     float a_min, float a_max, const uint8_t* b, float b_min,
                     float b_max, float* c) {
  const float a_scale = QuantizationScale(a_min, a_max);
  const int32_t a_zero =
      QuantizationZeroPoint(a_scale, QuantizationOffset(a_min, a_scale));
  const float b_scale = QuantizationScale(b_min, b_max);
  const int32_t b_zero =
      QuantizationZeroPoint(b_scale, QuantizationOffset(b_min, b_scale));
  const float divisor = a_scale * b_scale;
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    for (int32_t i = 0; i < m * n; ++i) c[i] = 0.0f / divisor;
    return;
  }
#if defined(NEVO_QUANTIZED_MATMUL_NEON_TWIN)
  if (transpose_a && !transpose_b && !transpose_c && k >= 8 && k <= 2048) {
    const float scale = (QuantizationRangeWidth(a_min, a_max) / 255.0f) *
                        (QuantizationRangeWidth(b_min, b_max) / 255.0f);
    GemmlowpProduct(m, n, k, a, a_zero, b, b_zero, scale, c);
    return;
  }
#endif
  // A row-major result is computed as its transpose, column-major:
  // C^T = B^T A^T. Each operand is column-major exactly when its own flag is
  // false, in either problem.
  const Operand a_operand{a, !transpose_a, a_zero};
  const Operand b_operand{b, !transpose_b, b_zero};
  const Operand& x = transpose_c ? b_operand : a_operand;
  const Operand& y = transpose_c ? a_operand : b_operand;
  const int32_t p = transpose_c ? n : m;
  const int32_t q = transpose_c ? m : n;
  const bool use_neon = HasNeonSupport();
  if (q == 1) {
    // One result column: X's lines against Y's k contiguous bytes.
    VectorProduct(x, !x.column_major, y, p, k, divisor, use_neon, c);
  } else if (p == 1) {
    // One result row: Y's lines against X's k contiguous bytes.
    VectorProduct(y, y.column_major, x, q, k, divisor, use_neon, c);
  } else {
    GeneralProduct(x, y, p, q, k, divisor, use_neon, c);
  }
}

#if defined(NEVO_QUANTIZED_MATMUL_NEON_TWIN)
}  // namespace neon
#endif
}  // namespace nevo
