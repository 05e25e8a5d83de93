// Integer matrix-vector kernels behind the quantized product on processors
// with NEON, and the drivers that build a matrix product from them.
//
// The matrix operand is `rows` lines of `len` bytes (line r at
// matrix + r * len); the vector is a plain byte array. Each operand's offset
// is added to every one of its bytes (callers pass minus the zero point, so
// byte + offset is the operand value). Sums are 32-bit integers that wrap
// around; a result is float(sum) / divisor, written to out[i * out_stride].
// Keeping the sums within 32 bits is the caller's duty.
//
// On 32-bit ARM the unit is compiled for NEON: enter it only when
// HasNeonSupport() is true. Other processors get the same functions as
// scalar loops.

#ifndef SPEECH_NEVO_UTILS_QUANTIZED_MATRIX_VECTOR_NEON_H_
#define SPEECH_NEVO_UTILS_QUANTIZED_MATRIX_VECTOR_NEON_H_

#include <stdint.h>

namespace nevo {
namespace neon {

// out[r * out_stride] = float(sum over j < len of
//   (matrix[r * len + j] + m_offset) * (x[j] + x_offset)) / divisor, r < rows.
void QuantizedRowDot(const uint8_t* x, int32_t x_offset, const uint8_t* matrix,
                     int32_t len, int32_t rows, int32_t m_offset, float divisor,
                     float* out, int32_t out_stride);

// out[c * out_stride] = float(sum over r < rows of
//   (matrix[r * len + c] + m_offset) * (x[r] + x_offset)) / divisor, c < len.
// With no rows every result is 0.0 / divisor.
void QuantizedColumnAccumulate(const uint8_t* matrix, int32_t len, int32_t rows,
                               int32_t m_offset, const uint8_t* x,
                               int32_t x_offset, float divisor, float* out,
                               int32_t out_stride);

// QuantizedRowDot when row_dot, else QuantizedColumnAccumulate.
void QuantizedMatrixVector(const uint8_t* matrix, int32_t len, int32_t rows,
                           int32_t m_offset, bool row_dot, const uint8_t* x,
                           int32_t x_offset, float divisor, float* out,
                           int32_t out_stride);

// QuantizedColumnAccumulate when column_accumulate, else QuantizedRowDot.
void QuantizedMatrixVector(const uint8_t* x, int32_t x_offset,
                           const uint8_t* matrix, int32_t len, int32_t rows,
                           int32_t m_offset, bool column_accumulate,
                           float divisor, float* out, int32_t out_stride);

// The matrix against vectors taken from `other` (row-major, other_rows lines
// of other_columns bytes): its columns (gather_columns; len must equal
// other_rows) or its lines in place (len must equal other_columns). Vector i
// gives QuantizedRowDot's `rows` results at out + i * rows.
void QuantizedProductByRows(const uint8_t* matrix, int32_t len, int32_t rows,
                            int32_t m_offset, const uint8_t* other,
                            int32_t other_columns, int32_t other_rows,
                            int32_t other_offset, bool gather_columns,
                            float divisor, float* out);

// Every column i of `other` (row-major, other_rows lines of other_columns
// bytes), gathered, against the matrix: QuantizedColumnAccumulate (needs
// other_rows == rows) or QuantizedRowDot (needs other_rows == len), written
// to out + i with stride other_columns, so out is row-major with
// other_columns columns.
void QuantizedProductByColumns(const uint8_t* other, int32_t other_columns,
                               int32_t other_rows, int32_t other_offset,
                               const uint8_t* matrix, int32_t len, int32_t rows,
                               int32_t m_offset, bool column_accumulate,
                               float divisor, float* out);

// by_rows: QuantizedProductByRows(first as the matrix, second as the source
// of vectors, gather_columns = inner); otherwise
// QuantizedProductByColumns(first as the source of vectors, second as the
// matrix, column_accumulate = inner).
void QuantizedMatrixProduct(bool by_rows, bool inner, const uint8_t* first,
                            int32_t first_len, int32_t first_rows,
                            int32_t first_offset, const uint8_t* second,
                            int32_t second_columns, int32_t second_rows,
                            int32_t second_offset, float divisor, float* out);

}  // namespace neon
}  // namespace nevo

#endif  // SPEECH_NEVO_UTILS_QUANTIZED_MATRIX_VECTOR_NEON_H_
