// The NEON layer set's copy of the quantization code: the same source,
// compiled for NEON into nevo::neon.
#define NEVO_QUANTIZATION_NEON_TWIN 1
#include "speech/nevo/utils/quantization_utils.cc"
