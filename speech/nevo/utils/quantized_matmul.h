// The product of two eight-bit matrices, each quantized over its own float
// range, as dequantized floats:
//   C (m x n) = A (m x k) times B (k x n),
//   C(i, j) = float(S) / (s_A * s_B),
//   S = sum over l < k of (A(i, l) - z_A) * (B(l, j) - z_B),
// with the scale s and zero point z of each operand's range (see
// quantization_utils.h) and S an exact 32-bit integer sum (the caller keeps
// it within 32 bits). Arguments come in the order of gemmlowp's eight-bit
// GEMM: transpose_c false makes C column-major, true row-major, and an
// operand is stored like C when its own flag equals transpose_c and the
// other way when it differs. m or n of 0 or less writes nothing; k of 0 or
// less gives S = 0. Nothing is validated.
//
// nevo::QuantizedMatMul serves the plain layer set; nevo::neon's, compiled
// for NEON, the NEON set, and hands transpose_a true, transpose_b and
// transpose_c false with 8 <= k <= 2048 to gemmlowp, which scales by a
// multiplication instead (results within float rounding of the others).
// Both use the NEON matrix-vector kernels when HasNeonSupport() is true and
// scalar loops otherwise.

#ifndef SPEECH_NEVO_UTILS_QUANTIZED_MATMUL_H_
#define SPEECH_NEVO_UTILS_QUANTIZED_MATMUL_H_

#include <stdint.h>

namespace nevo {

void QuantizedMatMul(bool transpose_a, bool transpose_b, bool transpose_c,
                     int32_t m, int32_t n, int32_t k, const uint8_t* a,
                     float a_min, float a_max, const uint8_t* b, float b_min,
                     float b_max, float* c);

namespace neon {
void QuantizedMatMul(bool transpose_a, bool transpose_b, bool transpose_c,
                     int32_t m, int32_t n, int32_t k, const uint8_t* a,
                     float a_min, float a_max, const uint8_t* b, float b_min,
                     float b_max, float* c);
}  // namespace neon

}  // namespace nevo

#endif  // SPEECH_NEVO_UTILS_QUANTIZED_MATMUL_H_
