// Float kernels over matrix views, in two forms that compute the same
// function: nevo::plain (straight loops) and nevo::neon (the first columns of
// every row in blocks of four with NEON, the rest one by one; only built for
// 32-bit ARM, and to be entered only when HasNeonSupport() is true). The
// kernels directly in nevo run the NEON form when HasNeonSupport() is true
// and the plain form otherwise.
//
// Neither form fuses a multiply with an add. Results are the same except
// for the last bits of MatrixTimesVector and SumValues, whose NEON form sums
// in four lanes, and for NaN and denormal inputs, which the NEON steps treat
// as the vector unit does (denormals flushed to zero).

#ifndef SPEECH_NEVO_FLOAT_KERNELS_H_
#define SPEECH_NEVO_FLOAT_KERNELS_H_

#include <stdint.h>

#include "speech/nevo/matrix_view.h"
#include "speech/nevo/neon_support.h"

namespace nevo {

namespace plain {
#include "speech/nevo/float_kernel_declarations.inc"
}  // namespace plain

#if NEVO_NEON_KERNELS
namespace neon {
#include "speech/nevo/float_kernel_declarations.inc"
}  // namespace neon
#endif

#include "speech/nevo/float_kernel_declarations.inc"

}  // namespace nevo

#endif  // SPEECH_NEVO_FLOAT_KERNELS_H_
