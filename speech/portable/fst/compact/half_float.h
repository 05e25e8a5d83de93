// IEEE binary16 ("half") conversions for weights stored in two bytes.

#ifndef SPEECH_PORTABLE_FST_COMPACT_HALF_FLOAT_H_
#define SPEECH_PORTABLE_FST_COMPACT_HALF_FLOAT_H_

#include <cstdint>

namespace nlp_fst {

// The binary16 bits of `value`, truncated toward zero: a float zero or
// subnormal gives a signed zero, a magnitude below the smallest half
// subnormal gives a signed zero, one above the largest half gives infinity.
// NaN stays NaN (its top mantissa bits are kept).
uint16_t FloatToHalf(float value);

// The exact float of the binary16 bits `half`.
float HalfToFloat(uint16_t half);

// Limits of the finite nonzero halves, set by InitHalfFloatConstants at
// load; a weight outside them does not survive FloatToHalf.
extern float kHalfMinSubnormal;  // 2^-24, bits 0x0001
extern float kHalfMinNormal;     // 2^-14, bits 0x0400
extern float kHalfMax;           // 65504, bits 0x7BFF

// Sets the constants above; runs once however often it is called.
void InitHalfFloatConstants();

}  // namespace nlp_fst

#endif  // SPEECH_PORTABLE_FST_COMPACT_HALF_FLOAT_H_
