// The integer row dot of the classifier's hidden layers, in two forms that
// give the same integer: kelm::plain (a straight loop, or SSE2 where the
// baseline has it) and kelm::neon (only built for 32-bit ARM, to be entered
// only when nevo::HasNeonSupport() is true). ByteDotForThisProcessor() picks
// the form once per call site.

#ifndef LEARNING_LIB_KELM_MODELS_LOGLIN_BYTE_DOT_H_
#define LEARNING_LIB_KELM_MODELS_LOGLIN_BYTE_DOT_H_

#include <stdint.h>

#include "speech/nevo/neon_support.h"

namespace kelm {

// Products of two bytes this many at a time sum below 2^31.
constexpr int kDotBlock = 1 << 15;

// The sum of u[m] * w[m] over m < n, for n a multiple of 16 and at most
// kDotBlock and u holding values 0 ... 255: exact, so both forms agree.
using ByteDotFunction = int32_t (*)(const int16_t* u, const uint8_t* w, int n);

namespace plain {
int32_t ByteDot(const int16_t* u, const uint8_t* w, int n);
}  // namespace plain

#if NEVO_NEON_KERNELS
namespace neon {
int32_t ByteDot(const int16_t* u, const uint8_t* w, int n);
}  // namespace neon
#endif

// The NEON form where the processor has NEON, else the plain form.
ByteDotFunction ByteDotForThisProcessor();

}  // namespace kelm

#endif  // LEARNING_LIB_KELM_MODELS_LOGLIN_BYTE_DOT_H_
