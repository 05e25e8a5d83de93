/*
 * Writes integers as decimal text, copying digits two at a time from one table, and reads leading
 * hex digits through strtoull. The signed and 64-bit formatters reduce their input to pieces that
 * FastUInt32ToBuffer can print without leading zeros. The internal helpers return the next write
 * position and add no NUL. No buffer size is checked, so the caller must provide the sizes given
 * in the header.
 */
#include "util/numbers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace numbers_internal {

const char kTwoDigits[211] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899"
    "0123456789";

}  // namespace numbers_internal

namespace {

using numbers_internal::kTwoDigits;

constexpr int kSingleDigits = 200;

// Two digits of v < 100, leading zero included.
inline char* PutTwo(uint32_t v, char* p) {
  std::memcpy(p, kTwoDigits + 2 * v, 2);
  return p + 2;
}

// v < 100 without a leading zero.
inline char* PutUpToTwo(uint32_t v, char* p) {
  if (v < 10) {
    *p = kTwoDigits[kSingleDigits + v];
    return p + 1;
  }
  return PutTwo(v, p);
}

// The 2 * pairs low digits of v, leading zeros included.
inline char* PutPairs(uint32_t v, int pairs, char* p) {
  // Division yields the low digits first, so the pairs are filled from the back: 1234 with two
  // pairs puts 34 at p + 2, then 12 at p.
  for (int i = pairs - 1; i >= 0; --i) {
    PutTwo(v % 100, p + 2 * i);
    v /= 100;
  }
  return p + 2 * pairs;
}

// Exactly nine digits of v < 10^9.
inline char* PutNine(uint32_t v, char* p) {
  *p++ = kTwoDigits[kSingleDigits + v / 100000000];
  return PutPairs(v % 100000000, 4, p);
}

}  // namespace

char* FastUInt32ToBuffer(uint32_t v, char* p) {
  // Each branch splits off a head of one or two digits so that whole pairs remain: 12345 becomes 1
  // and 2345.
  if (v < 100) {
    p = PutUpToTwo(v, p);
  } else if (v < 10000) {
    p = PutUpToTwo(v / 100, p);
    p = PutPairs(v % 100, 1, p);
  } else if (v < 1000000) {
    p = PutUpToTwo(v / 10000, p);
    p = PutPairs(v % 10000, 2, p);
  } else if (v < 100000000) {
    p = PutUpToTwo(v / 1000000, p);
    p = PutPairs(v % 1000000, 3, p);
  } else {
    p = PutUpToTwo(v / 100000000, p);
    p = PutPairs(v % 100000000, 4, p);
  }
  *p = '\0';
  return p;
}

char* FastInt32ToBuffer(int32_t v, char* p) {
  uint32_t magnitude = static_cast<uint32_t>(v);
  if (v < 0) {
    *p++ = '-';
    // Unsigned negation wraps, so the smallest int32_t gives 2147483648, where -v would overflow.
    magnitude = 0u - magnitude;
  }
  return FastUInt32ToBuffer(magnitude, p);
}

char* FastUInt64ToBuffer(uint64_t v, char* p) {
  if ((v >> 32) == 0) return FastUInt32ToBuffer(static_cast<uint32_t>(v), p);
  const uint64_t high = v / 1000000000;
  const uint32_t low = static_cast<uint32_t>(v % 1000000000);
  if ((high >> 32) == 0) {
    p = FastUInt32ToBuffer(static_cast<uint32_t>(high), p);
  } else {
    // v is at least 10^11 here: the part above 10^11 fits 32 bits.
    p = FastUInt32ToBuffer(static_cast<uint32_t>(high / 100), p);
    p = PutTwo(static_cast<uint32_t>(high % 100), p);
  }
  // The low part keeps its zeros: 5000000007 splits into 5 and 000000007. It also overwrites any
  // NUL left by the call above.
  p = PutNine(low, p);
  *p = '\0';
  return p;
}

uint64_t ParseLeadingHex64Value(StringPiece text, uint64_t default_value) {
  // strtoull needs a NUL-terminated copy; short texts are copied inline.
  constexpr int kInline = 47;
  char inline_buffer[kInline + 1];
  std::string heap_buffer;
  const char* str;
  if (text.size() <= kInline) {
    if (!text.empty()) std::memcpy(inline_buffer, text.data(), text.size());
    inline_buffer[text.size()] = '\0';
    str = inline_buffer;
  } else {
    heap_buffer = text.ToString();
    str = heap_buffer.c_str();
  }
  char* end = nullptr;
  const int saved_errno = errno;
  const unsigned long long value = std::strtoull(str, &end, 16);  // NOLINT(runtime/int)
  // strtoull sets errno on overflow; the caller's value is put back.
  errno = saved_errno;
  // strtoull leaves end at str when it found no digits.
  return end == str ? default_value : static_cast<uint64_t>(value);
}
