/*
 * Converts between float and binary16 by moving sign, exponent and mantissa bits, without
 * rounding. The three limits are derived by HalfToFloat from their bit patterns, once, either at
 * load or at an earlier call of InitHalfFloatConstants.
 */
#include "speech/portable/fst/compact/half_float.h"

#include <cstring>
#include <mutex>

namespace nlp_fst {

// Zero until InitHalfFloatConstants has run, so load-time code elsewhere must call it before
// relying on them.
float kHalfMinSubnormal = 0;
float kHalfMinNormal = 0;
float kHalfMax = 0;

namespace {

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

uint16_t FloatToHalf(float value) {
  const uint32_t bits = FloatBits(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const int32_t biased = static_cast<int32_t>((bits >> 23) & 0xFF);
  const uint32_t top10 = (bits & 0x7FFFFF) >> 13;
  if (biased == 0) return sign;
  if (biased == 0xFF) {
    if ((bits & 0x7FFFFF) == 0) return sign | 0x7C00;
    // A NaN whose payload sits only in the dropped bits would read back as
    // infinity; the quiet bit keeps it a NaN.
    return static_cast<uint16_t>(sign | 0x7C00 | (top10 != 0 ? top10 : 0x200));
  }
  const int32_t exponent = biased - 127;
  if (exponent > 15) return sign | 0x7C00;
  if (exponent <= -15) {
    // The implicit leading bit is made explicit and shifted into place: 2^-24 has exponent -24, so
    // shift is 10 and 0x400 >> 10 gives 0x0001.
    const int32_t shift = -14 - exponent;
    // Shifting a 32-bit value by 32 or more is undefined; shifts of 11 to 31 already yield zero.
    if (shift >= 32) return sign;
    return static_cast<uint16_t>(sign | ((0x400 | top10) >> shift));
  }
  // 112 is the bias difference 127 - 15: 1.0 has biased exponent 127, giving 15 << 10 = 0x3C00.
  return static_cast<uint16_t>(sign | ((biased - 112) << 10) | top10);
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  int32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  if (exponent == 0) {
    if (mantissa == 0) return BitsFloat(sign);
    // Subnormal: normalise into a float exponent.
    exponent = 1;
    // For 0x0001 this shifts ten times and leaves exponent -9; adding 112 gives 103, which is
    // 2^-24.
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    mantissa &= 0x3FF;
  } else if (exponent == 0x1F) {
    return BitsFloat(sign | 0x7F800000 | (mantissa << 13));
  }
  return BitsFloat(sign | static_cast<uint32_t>(exponent + 112) << 23 |
                   (mantissa << 13));
}

void InitHalfFloatConstants() {
  static std::once_flag once;
  std::call_once(once, [] {
    kHalfMinSubnormal = HalfToFloat(0x0001);
    kHalfMinNormal = HalfToFloat(0x0400);
    kHalfMax = HalfToFloat(0x7BFF);
  });
}

namespace {
// Load-time registration: the compactor's compatibility test reads these.
const bool half_constants_set = (InitHalfFloatConstants(), true);
}  // namespace

}  // namespace nlp_fst
