// Asymmetric eight-bit quantization over a float range [min, max] with 255
// steps. The parameters are derived from the range each time:
//   d = max - min (exactly 0 becomes the float nearest to -0.1),
//   scale s = 255 / d, offset o = roundf(min * s),
// and a byte q stands for (q + o) / s.
//
// The operations exist twice with the same behaviour: directly in nevo for
// the plain layer set, and in nevo::neon, compiled for NEON, for the NEON
// set (enter those only when HasNeonSupport() is true). Both take minima,
// maxima and means through the float kernels' per-call choice of form.

#ifndef SPEECH_NEVO_UTILS_QUANTIZATION_UTILS_H_
#define SPEECH_NEVO_UTILS_QUANTIZATION_UTILS_H_

#include <stdint.h>

namespace nevo {

// A value's side of and distance from the centre of the percentile range.
struct DeviationEntry {
  uint8_t negative;
  float deviation;
};

// The ordering of the percentile range: a.deviation < b.deviation.
bool CompareDeviation(DeviationEntry a, DeviationEntry b);

// d = max - min, a zero difference replaced as above.
float QuantizationRangeWidth(float min, float max);

// s = 255 / d.
float QuantizationScale(float min, float max);

// The offset o = roundf(min * scale) as an integer.
int32_t QuantizationOffset(float min, float scale);

// The byte that stands for 0.0 before clamping: roundf(0 * scale) - o,
// truncated; equals -o for every finite scale.
int32_t QuantizationZeroPoint(float scale, int32_t offset);

// float -> int32 by truncation, saturating at the int32 limits, NaN -> 0
// (the ARM conversion's answer everywhere, so no input is undefined).
int32_t TruncateToInt32(float value);

// output[i] = the byte of input[i], i < count; with max above min, values
// outside [min, max] clamp to 0 or 255.
void Quantize(const float* input, int32_t count, uint8_t* output, float min,
              float max);

// output[i] = (input[i] + o) / s, i < count.
void Dequantize(const uint8_t* input, int32_t count, float min, float max,
                float* output);

// Quantizes size = batch_size * n floats (batch b at input + b * n) into size
// bytes over one common range, which is written to range_min and range_max.
// Only batches whose active flag is nonzero take part; the others' n bytes
// become 0. percentile_in_range 100 takes the minimum and maximum of the
// active values; a smaller one spans the values nearest to their mean.
// Fatal checks: batch_size > 0, size % batch_size == 0, size > 0 and
// 0 < percentile_in_range <= 100.
void QuantizeBatches(const float* input, int32_t size,
                     float percentile_in_range, int32_t batch_size,
                     const int32_t* active, uint8_t* output, float* range_min,
                     float* range_max);

namespace neon {
void Quantize(const float* input, int32_t count, uint8_t* output, float min,
              float max);
void Dequantize(const uint8_t* input, int32_t count, float min, float max,
                float* output);
void QuantizeBatches(const float* input, int32_t size,
                     float percentile_in_range, int32_t batch_size,
                     const int32_t* active, uint8_t* output, float* range_min,
                     float* range_max);
}  // namespace neon

}  // namespace nevo

#endif  // SPEECH_NEVO_UTILS_QUANTIZATION_UTILS_H_
