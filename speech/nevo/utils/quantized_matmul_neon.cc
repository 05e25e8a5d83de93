// The NEON layer set's copy of the quantized product: the same source,
// compiled for NEON into nevo::neon, with the gemmlowp window.
#define NEVO_QUANTIZED_MATMUL_NEON_TWIN 1
#include "speech/nevo/utils/quantized_matmul.cc"
