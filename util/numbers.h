// Fast decimal formatting of integers and parsing of leading hex numbers.

#ifndef UTIL_NUMBERS_H_
#define UTIL_NUMBERS_H_

#include <cstdint>

#include "util/stringpiece.h"

// Bytes the buffer of each formatter must hold: the longest value's digits,
// its sign and the terminating NUL.
constexpr int kFastUInt32ToBufferSize = 11;
constexpr int kFastInt32ToBufferSize = 12;
constexpr int kFastUInt64ToBufferSize = 21;

// Write the decimal digits of value (a leading '-' for negative values) and a
// terminating NUL into buffer; answer the position of the NUL.
char* FastUInt32ToBuffer(uint32_t value, char* buffer);
char* FastInt32ToBuffer(int32_t value, char* buffer);
char* FastUInt64ToBuffer(uint64_t value, char* buffer);

// The number of the text's leading hex digits, read as the C library's
// unsigned base-16 conversion reads it (leading white space, a sign and a "0x"
// prefix accepted; reading stops at the first non-digit; a number beyond 64
// bits gives the largest value). default_value when no digit is there.
uint64_t ParseLeadingHex64Value(StringPiece text, uint64_t default_value);

namespace numbers_internal {
// "00".."99" (200 bytes), then "0123456789" and a NUL.
extern const char kTwoDigits[211];
}  // namespace numbers_internal

#endif  // UTIL_NUMBERS_H_
