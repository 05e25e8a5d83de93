// NEON unit (nl_neon_sources): the integer kernels in 16-byte chunks with
// four 32-bit lanes, or as scalar loops where this is not built for NEON.
// Scratch memory is taken with new[] for one call and released before it
// returns; no library templates are instantiated here.

#include "speech/nevo/utils/quantized_matrix_vector_neon.h"

#include <string.h>

#if defined(__arm__) && !defined(__ARM_NEON)
#error "quantized_matrix_vector_neon.cc must be listed in nl_neon_sources()"
#endif

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace nevo {
namespace neon {
namespace {

// (byte + byte_offset) * (value + value_offset) with 32-bit wrap-around.
inline uint32_t WrappedProduct(uint8_t byte, int32_t byte_offset,
                               uint8_t value, int32_t value_offset) {
  // The addition and multiplication are done in unsigned arithmetic because overflow there is
  // defined as wrap-around, while in int32_t it would be undefined. A negative offset still works:
  // byte 0 with offset -128 becomes 2^32 - 128, and times 127 it wraps to the bit pattern of
  // -16256.
  return (uint32_t{byte} + static_cast<uint32_t>(byte_offset)) *
         (uint32_t{value} + static_cast<uint32_t>(value_offset));
}

// The wrapped sum is read back as signed before the conversion, so negative totals come out
// negative. Totals beyond 2^24 in magnitude may be rounded here, once, and not during the summing.
inline float Result(uint32_t sum, float divisor) {
  return static_cast<float>(static_cast<int32_t>(sum)) / divisor;
}

}  // namespace

#if defined(__ARM_NEON)

namespace {

// The whole 16-byte chunks of a line.
inline int32_t ChunkedLength(int32_t len) { return len > 0 ? len & ~15 : 0; }

// Lines whose length is not a multiple of 4 are copied here one at a time,
// so that every chunk load starts on a 4-byte boundary.
class LineBuffer {
 public:
  // The size is rounded up to whole words, so len 18 takes 5 words (20 bytes). A null words_ also
  // serves as the mark that lines are used in place: when len is a multiple of 4, all lines share
  // the alignment of the matrix start.
  explicit LineBuffer(int32_t len)
      : words_(len > 0 && len % 4 != 0 ? new uint32_t[(len + 3) / 4] : nullptr),
        len_(len) {}
  ~LineBuffer() { delete[] words_; }
  // The object owns a raw array, so a copy would delete it twice.
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // The returned pointer may refer to the shared buffer, which the next call overwrites, so a line
  // must be finished before the next one is fetched. All len bytes are copied, not just the
  // chunks, because the scalar tail reads from the same pointer.
  const uint8_t* Line(const uint8_t* line) {
    if (words_ == nullptr) return line;
    memcpy(words_, line, len_);
    return reinterpret_cast<const uint8_t*>(words_);
  }

 private:
  uint32_t* words_;
  int32_t len_;
};

// Byte `b` of every 32-bit lane, plus the offset.
template <int b>
inline int32x4_t LaneBytes(uint32x4_t words, int32x4_t offset) {
  uint32x4_t shifted;
  // The immediate shift intrinsic accepts 1 to 32 only, so a shift by 0 must not even be
  // instantiated.
  if constexpr (b == 0) {
    shifted = words;
  } else {
    shifted = vshrq_n_u32(words, 8 * b);
  }
  // The mask drops the higher bytes of the word, leaving 0 to 255, which reads the same as signed.
  const uint32x4_t bytes = vandq_u32(shifted, vdupq_n_u32(0xFF));
  return vaddq_s32(vreinterpretq_s32_u32(bytes), offset);
}

// Lane t receives bytes 4t to 4t + 3, the first of them in the low bits on a little-endian
// processor. LaneBytes<b> therefore picks bytes b, b + 4, b + 8 and b + 12 of the chunk.
inline uint32x4_t LoadChunk(const uint8_t* p) {
  return vreinterpretq_u32_u8(vld1q_u8(p));
}

}  // namespace

// The vector is widened and reordered once, up front, to match the order in which LaneBytes
// unpacks a line, so the loop over lines has only the matrix bytes left to unpack. With len 18,
// one chunk goes through the lanes and two bytes through the scalar tail.
void QuantizedRowDot(const uint8_t* x, int32_t x_offset, const uint8_t* matrix,
                     int32_t len, int32_t rows, int32_t m_offset, float divisor,
                     float* out, int32_t out_stride) {
  const int32_t chunked = ChunkedLength(len);
  LineBuffer line_buffer(len);
  // Group 4q + b holds x[16q + b + 4t] + x_offset in lane t: the lane order
  // of byte b of chunk q's four words.
  int32_t* widened = new int32_t[chunked];
  for (int32_t q = 0; q < chunked / 16; ++q) {
    for (int32_t b = 0; b < 4; ++b) {
      for (int32_t t = 0; t < 4; ++t) {
        // For q = 0 and b = 1 this stores x[1], x[5], x[9] and x[13] at widened[4] to widened[7],
        // the partners of LaneBytes<1>.
        widened[(4 * q + b) * 4 + t] = static_cast<int32_t>(
            uint32_t{x[16 * q + b + 4 * t]} + static_cast<uint32_t>(x_offset));
      }
    }
  }
  const int32x4_t offset = vdupq_n_s32(m_offset);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* line = line_buffer.Line(matrix + r * len);
    int32x4_t lanes = vdupq_n_s32(0);
    const int32_t* group = widened;
    for (int32_t j = 0; j < chunked; j += 16, group += 16) {
      const uint32x4_t words = LoadChunk(line + j);
      // The lane multiply and add keep the low 32 bits, the same wrap-around as WrappedProduct, so
      // lanes and tail can be summed together.
      lanes = vaddq_s32(lanes, vmulq_s32(LaneBytes<0>(words, offset), vld1q_s32(group)));
      lanes = vaddq_s32(lanes, vmulq_s32(LaneBytes<1>(words, offset), vld1q_s32(group + 4)));
      lanes = vaddq_s32(lanes, vmulq_s32(LaneBytes<2>(words, offset), vld1q_s32(group + 8)));
      lanes = vaddq_s32(lanes, vmulq_s32(LaneBytes<3>(words, offset), vld1q_s32(group + 12)));
    }
    // Neighbouring lanes are added into two 64-bit sums. Cutting each to 32 bits loses nothing
    // that matters, since the total is only kept modulo 2^32.
    const int64x2_t pairs = vpaddlq_s32(lanes);
    uint32_t sum = static_cast<uint32_t>(vgetq_lane_s64(pairs, 0)) +
                   static_cast<uint32_t>(vgetq_lane_s64(pairs, 1));
    // The tail reads x itself because widened covers the chunks only. Below 16 bytes this loop
    // does all the work.
    for (int32_t j = chunked; j < len; ++j) {
      sum += WrappedProduct(line[j], m_offset, x[j], x_offset);
    }
    out[r * out_stride] = Result(sum, divisor);
  }
  delete[] widened;
}

// Lines are visited in storage order, each adding its multiple x[r] to running column sums, which
// avoids stepping len bytes between reads for the chunked columns. The sums stay integers until
// the last line is in, and only then are they divided.
void QuantizedColumnAccumulate(const uint8_t* matrix, int32_t len, int32_t rows,
                               int32_t m_offset, const uint8_t* x,
                               int32_t x_offset, float divisor, float* out,
                               int32_t out_stride) {
  const int32_t chunked = ChunkedLength(len);
  // A negative count must not reach the array size below. With no lines the sums stay zero and the
  // results are still written.
  const int32_t lines = rows > 0 ? rows : 0;
  LineBuffer line_buffer(len);
  // x[r] + x_offset in four lanes per line; accumulator 4q + b (four lanes)
  // sums column 16q + 4t + b in lane t.
  int32_t* repeated = new int32_t[4 * lines];
  int32_t* sums = new int32_t[chunked];
  for (int32_t r = 0; r < lines; ++r) {
    vst1q_s32(repeated + 4 * r,
              vdupq_n_s32(static_cast<int32_t>(uint32_t{x[r]} +
                                               static_cast<uint32_t>(x_offset))));
  }
  // new[] leaves the integers unset, and the loop below adds to them from the first line on.
  for (int32_t i = 0; i < chunked; i += 4) vst1q_s32(sums + i, vdupq_n_s32(0));
  const int32x4_t offset = vdupq_n_s32(m_offset);
  for (int32_t r = 0; r < lines; ++r) {
    const uint8_t* line = line_buffer.Line(matrix + r * len);
    const int32x4_t value = vld1q_s32(repeated + 4 * r);
    int32_t* sum = sums;
    for (int32_t j = 0; j < chunked; j += 16, sum += 16) {
      const uint32x4_t words = LoadChunk(line + j);
      vst1q_s32(sum, vaddq_s32(vld1q_s32(sum), vmulq_s32(LaneBytes<0>(words, offset), value)));
      vst1q_s32(sum + 4, vaddq_s32(vld1q_s32(sum + 4), vmulq_s32(LaneBytes<1>(words, offset), value)));
      vst1q_s32(sum + 8, vaddq_s32(vld1q_s32(sum + 8), vmulq_s32(LaneBytes<2>(words, offset), value)));
      vst1q_s32(sum + 12, vaddq_s32(vld1q_s32(sum + 12), vmulq_s32(LaneBytes<3>(words, offset), value)));
    }
  }
  for (int32_t q = 0; q < chunked / 16; ++q) {
    for (int32_t b = 0; b < 4; ++b) {
      for (int32_t t = 0; t < 4; ++t) {
        // This undoes the byte-lane order: sums[1] (b = 0, t = 1) belongs to column 4, and sums[4]
        // (b = 1, t = 0) to column 1.
        out[(16 * q + 4 * t + b) * out_stride] = Result(
            static_cast<uint32_t>(sums[(4 * q + b) * 4 + t]), divisor);
      }
    }
  }
  // Leftover columns are summed one at a time straight from the matrix, as the line buffer holds
  // at most one line.
  for (int32_t c = chunked; c < len; ++c) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < lines; ++r) {
      sum += WrappedProduct(matrix[r * len + c], m_offset, x[r], x_offset);
    }
    out[c * out_stride] = Result(sum, divisor);
  }
  delete[] sums;
  delete[] repeated;
}

#else  // !defined(__ARM_NEON)

// Addition modulo 2^32 does not depend on order, so these plain loops reach the same integer sums
// as the chunked form.
void QuantizedRowDot(const uint8_t* x, int32_t x_offset, const uint8_t* matrix,
                     int32_t len, int32_t rows, int32_t m_offset, float divisor,
                     float* out, int32_t out_stride) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* line = matrix + r * len;
    uint32_t sum = 0;
    for (int32_t j = 0; j < len; ++j) {
      sum += WrappedProduct(line[j], m_offset, x[j], x_offset);
    }
    out[r * out_stride] = Result(sum, divisor);
  }
}

void QuantizedColumnAccumulate(const uint8_t* matrix, int32_t len, int32_t rows,
                               int32_t m_offset, const uint8_t* x,
                               int32_t x_offset, float divisor, float* out,
                               int32_t out_stride) {
  for (int32_t c = 0; c < len; ++c) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) {
      sum += WrappedProduct(matrix[r * len + c], m_offset, x[r], x_offset);
    }
    out[c * out_stride] = Result(sum, divisor);
  }
}

#endif  // defined(__ARM_NEON)

// The flag also sets the sizes: a row dot reads len bytes of x and writes rows results, while
// accumulation reads rows bytes and writes len results.
void QuantizedMatrixVector(const uint8_t* matrix, int32_t len, int32_t rows,
                           int32_t m_offset, bool row_dot, const uint8_t* x,
                           int32_t x_offset, float divisor, float* out,
                           int32_t out_stride) {
  if (row_dot) {
    QuantizedRowDot(x, x_offset, matrix, len, rows, m_offset, divisor, out,
                    out_stride);
  } else {
    QuantizedColumnAccumulate(matrix, len, rows, m_offset, x, x_offset, divisor,
                              out, out_stride);
  }
}

void QuantizedMatrixVector(const uint8_t* x, int32_t x_offset,
                           const uint8_t* matrix, int32_t len, int32_t rows,
                           int32_t m_offset, bool column_accumulate,
                           float divisor, float* out, int32_t out_stride) {
  // The flag has the opposite sense in this overload, hence the negation.
  QuantizedMatrixVector(matrix, len, rows, m_offset, !column_accumulate, x,
                        x_offset, divisor, out, out_stride);
}

void QuantizedProductByRows(const uint8_t* matrix, int32_t len, int32_t rows,
                            int32_t m_offset, const uint8_t* other,
                            int32_t other_columns, int32_t other_rows,
                            int32_t other_offset, bool gather_columns,
                            float divisor, float* out) {
  if (!gather_columns) {
    for (int32_t i = 0; i < other_rows; ++i) {
      // Lines of other are already contiguous, so they need no copy. With 4 matrix rows, vector 2
      // writes out[8] to out[11].
      QuantizedRowDot(other + i * other_columns, other_offset, matrix, len, rows,
                      m_offset, divisor, out + i * rows, 1);
    }
    return;
  }
  if (other_columns <= 0) return;
  uint8_t* column = new uint8_t[other_rows > 0 ? other_rows : 0];
  for (int32_t i = 0; i < other_columns; ++i) {
    // The kernel reads its vector from consecutive bytes, while neighbours in a column lie
    // other_columns apart.
    for (int32_t j = 0; j < other_rows; ++j) column[j] = other[i + j * other_columns];
    QuantizedRowDot(column, other_offset, matrix, len, rows, m_offset, divisor,
                    out + i * rows, 1);
  }
  delete[] column;
}

void QuantizedProductByColumns(const uint8_t* other, int32_t other_columns,
                               int32_t other_rows, int32_t other_offset,
                               const uint8_t* matrix, int32_t len, int32_t rows,
                               int32_t m_offset, bool column_accumulate,
                               float divisor, float* out) {
  // Leaving here, before the allocation, means there is nothing to release.
  if (other_columns <= 0) return;
  uint8_t* column = new uint8_t[other_rows > 0 ? other_rows : 0];
  for (int32_t i = 0; i < other_columns; ++i) {
    for (int32_t j = 0; j < other_rows; ++j) column[j] = other[i + j * other_columns];
    if (column_accumulate) {
      // Column i of other fills column i of the result. With other_columns 4, result 2 of vector 1
      // lands at out[9].
      QuantizedColumnAccumulate(matrix, len, rows, m_offset, column, other_offset,
                                divisor, out + i, other_columns);
    } else {
      QuantizedRowDot(column, other_offset, matrix, len, rows, m_offset, divisor,
                      out + i, other_columns);
    }
  }
  delete[] column;
}

void QuantizedMatrixProduct(bool by_rows, bool inner, const uint8_t* first,
                            int32_t first_len, int32_t first_rows,
                            int32_t first_offset, const uint8_t* second,
                            int32_t second_columns, int32_t second_rows,
                            int32_t second_offset, float divisor, float* out) {
  // The operands swap roles, not places: first is the matrix by rows and the source of vectors
  // otherwise. Its length argument is thus passed on as len in one case and as other_columns in
  // the other, and each offset stays with its own operand.
  if (by_rows) {
    QuantizedProductByRows(first, first_len, first_rows, first_offset, second,
                           second_columns, second_rows, second_offset, inner,
                           divisor, out);
  } else {
    QuantizedProductByColumns(first, first_len, first_rows, first_offset, second,
                              second_columns, second_rows, second_offset, inner,
                              divisor, out);
  }
}

}  // namespace neon
}  // namespace nevo
