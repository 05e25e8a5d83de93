// Eight-bit quantization. This source is compiled twice: as itself for the
// plain layer set (namespace nevo, with the definitions both copies share),
// and through quantization_utils_neon.cc, which defines
// NEVO_QUANTIZATION_NEON_TWIN, for the NEON set (namespace nevo::neon, the
// copy's own operations only).

#include <float.h>
#include <math.h>

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "speech/nevo/float_kernels.h"
#include "speech/nevo/matrix_view.h"
#include "speech/nevo/utils/quantization_utils.h"

namespace nevo {
namespace internal {

// Shared by both copies and compiled plainly, so that the NEON twin
// instantiates no library or logging templates of its own.
void CheckQuantizeBatchesArguments(int32_t size, float percentile_in_range,
                                   int32_t batch_size);
void PercentileRange(const float* input, int32_t n, int32_t batch_size,
                     const int32_t* active, float percentile_in_range,
                     float* range_min, float* range_max);

}  // namespace internal

#if !defined(NEVO_QUANTIZATION_NEON_TWIN)

bool CompareDeviation(DeviationEntry a, DeviationEntry b) {
  return a.deviation < b.deviation;
}

float QuantizationRangeWidth(float min, float max) {
  const float difference = max - min;
  if (difference != 0.0f) return difference;
  // Only an exact zero: a range with max below min keeps its sign.
  return static_cast<float>(static_cast<double>(difference) - 0.1);
}

float QuantizationScale(float min, float max) {
  return 255.0f / QuantizationRangeWidth(min, max);
}

int32_t TruncateToInt32(float value) {
  if (!(value == value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t QuantizationOffset(float min, float scale) {
  return TruncateToInt32(roundf(min * scale));
}

int32_t QuantizationZeroPoint(float scale, int32_t offset) {
  return TruncateToInt32(roundf(0.0f * scale) - static_cast<float>(offset));
}

namespace internal {

void CheckQuantizeBatchesArguments(int32_t size, float percentile_in_range,
                                   int32_t batch_size) {
  CHECK_GT(batch_size, 0);
  CHECK_EQ(size % batch_size, 0);
  CHECK_GT(size, 0);
  CHECK_GT(percentile_in_range, 0);
  CHECK_LE(percentile_in_range, 100);
  CHECK_GT(batch_size, 0);
}

// The range of the values nearest to the mean of the active values: the
// mean is built batch by batch, every active value gets its signed distance
// from it, and the range spans the kk = A * percentile / 100 (at least one)
// nearest values.
void PercentileRange(const float* input, int32_t n, int32_t batch_size,
                     const int32_t* active, float percentile_in_range,
                     float* range_min, float* range_max) {
  float centre = 0.0f;
  int32_t active_batches = 0;
  int32_t active_values = 0;
  for (int32_t b = 0; b < batch_size; ++b) {
    if (active[b] == 0) continue;
    ++active_batches;
    active_values += n;
    const float mean = MeanValue(ColumnView(const_cast<float*>(input + b * n), n));
    const float earlier = static_cast<float>(active_batches - 1) * centre;
    centre = (mean + earlier) / static_cast<float>(active_batches);
  }
  if (active_values == 0) {
    // Nothing to measure; no batch will be quantized either.
    *range_min = centre;
    *range_max = centre;
    return;
  }
  std::unique_ptr<DeviationEntry[]> entries(new DeviationEntry[active_values]);
  int32_t count = 0;
  for (int32_t b = 0; b < batch_size; ++b) {
    if (active[b] == 0) continue;
    for (int32_t i = 0; i < n; ++i) {
      const float difference = input[b * n + i] - centre;
      entries[count++] = DeviationEntry{
          static_cast<uint8_t>(difference < 0.0f ? 1 : 0), fabsf(difference)};
    }
  }
  std::sort(entries.get(), entries.get() + count, CompareDeviation);
  const int32_t kept = static_cast<int32_t>(static_cast<float>(active_values) *
                                            percentile_in_range / 100.0f);
  auto signed_value = [](const DeviationEntry& e) {
    return e.negative ? -e.deviation : e.deviation;
  };
  float low = signed_value(entries[0]);
  float high = low;
  for (int32_t i = 1; i < kept; ++i) {
    const float v = signed_value(entries[i]);
    if (v < low) {
      low = v;
    } else if (v > high) {
      high = v;
    }
  }
  *range_min = centre + low;
  *range_max = high + centre;
}

}  // namespace internal

#else
namespace neon {
#endif

void Quantize(const float* input, int32_t count, uint8_t* output, float min,
              float max) {
  const float scale = QuantizationScale(min, max);
  const float offset = static_cast<float>(QuantizationOffset(min, scale));
  for (int32_t i = 0; i < count; ++i) {
    // roundf(x * s) - o, truncated and clamped to 0..255; compared as a float
    // first so that far-off values and NaN convert to nothing undefined.
    const float t = roundf(input[i] * scale) - offset;
    uint8_t q = 0;
    if (t >= 255.0f) {
      q = 255;
    } else if (t >= 1.0f) {
      q = static_cast<uint8_t>(static_cast<int32_t>(t));
    }
    output[i] = q;
  }
}

void Dequantize(const uint8_t* input, int32_t count, float min, float max,
                float* output) {
  const float scale = QuantizationScale(min, max);
  const int32_t offset = QuantizationOffset(min, scale);
  for (int32_t i = 0; i < count; ++i) {
    output[i] = static_cast<float>(int64_t{input[i]} + offset) / scale;
  }
}

void QuantizeBatches(const float* input, int32_t size,
                     float percentile_in_range, int32_t batch_size,
                     const int32_t* active, uint8_t* output, float* range_min,
                     float* range_max) {
  internal::CheckQuantizeBatchesArguments(size, percentile_in_range, batch_size);
  const int32_t n = size / batch_size;
  const int32_t kept = static_cast<int32_t>(static_cast<float>(size) *
                                            percentile_in_range / 100.0f);
  if (kept == size) {
    *range_min = FLT_MAX;
    *range_max = -FLT_MAX;
    for (int32_t b = 0; b < batch_size; ++b) {
      if (active[b] == 0) continue;
      const MatrixView batch = ColumnView(const_cast<float*>(input + b * n), n);
      // The float kernels as chosen per call, not this namespace's names.
      const float low = ::nevo::MinValue(batch);
      const float high = ::nevo::MaxValue(batch);
      if (*range_min > low) *range_min = low;
      if (*range_max < high) *range_max = high;
    }
  } else {
    internal::PercentileRange(input, n, batch_size, active, percentile_in_range,
                              range_min, range_max);
  }
  for (int32_t b = 0; b < batch_size; ++b) {
    if (active[b] != 0) {
      Quantize(input + b * n, n, output + b * n, *range_min, *range_max);
    } else {
      for (int32_t i = 0; i < n; ++i) output[b * n + i] = 0;
    }
  }
}

#if defined(NEVO_QUANTIZATION_NEON_TWIN)
}  // namespace neon
#endif

}  // namespace nevo
