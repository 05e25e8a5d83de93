// Shared by the layer tests: weights stored the layers' way, the eight-bit
// mapping, and quantized products computed from their definition (exact
// integer sums, one division).

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_TEST_UTIL_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_TEST_UTIL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "speech/nevo/test_networks.h"

namespace nevo {
namespace testing_util {

// Stores the logical rows x cols matrix w (row-major) in the layout, as
// floats (weight type 0) or as bytes (1: w holds the byte values).
inline testdata::TestMatrix Store(const std::vector<float>& w, int32_t rows, int32_t cols,
                                  int32_t layout, uint32_t weight_type, float range_min = 0.0f,
                                  float range_max = 0.0f) {
  std::vector<float> ordered(w.size());
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      ordered[layout == 0 ? r * cols + c : c * rows + r] = w[r * cols + c];
    }
  }
  testdata::TestMatrix m;
  m.storage_type = weight_type;
  m.layout = layout;
  m.range_min = range_min;
  m.range_max = range_max;
  if (weight_type == 0) {
    m.values = testdata::FloatBytes(ordered);
  } else {
    for (const float v : ordered) m.values.push_back(static_cast<uint8_t>(v));
  }
  return m;
}

// rows x cols random values: floats in [-scale, scale], or bytes.
inline std::vector<float> RandomMatrix(std::mt19937* random, int32_t rows, int32_t cols,
                                       uint32_t weight_type, float scale = 1.0f) {
  std::uniform_real_distribution<float> uniform(-scale, scale);
  std::vector<float> w(static_cast<size_t>(rows) * cols);
  for (float& v : w) {
    v = weight_type == 0 ? uniform(*random) : static_cast<float>((*random)() % 256);
  }
  return w;
}

// The eight-bit mapping over [min, max], written from its definition.
struct Mapping {
  Mapping(float min, float max) {
    float d = max - min;
    if (d == 0.0f) d = static_cast<float>(static_cast<double>(d) - 0.1);
    scale = 255.0f / d;
    offset = static_cast<int32_t>(std::roundf(min * scale));
    zero = static_cast<int32_t>(std::roundf(0.0f * scale) - static_cast<float>(offset));
  }
  int32_t Byte(float x) const {
    const int32_t q = static_cast<int32_t>(std::roundf(x * scale) - static_cast<float>(offset));
    return q <= 0 ? 0 : q >= 255 ? 255 : q;
  }
  float Value(int32_t byte) const { return static_cast<float>(byte + offset) / scale; }
  float scale;
  int32_t offset;
  int32_t zero;
};

// Rows of float vectors by batch entry (only the entries that take part).
using Rows = std::map<int32_t, std::vector<float>>;

// x (k values per row) quantized over the range of all rows, times the
// bytes w (k x m, row-major) over [w_min, w_max]: float(S) / D per output.
// Empty when every value of x is zero (the layers skip such an input).
inline Rows QuantizedProduct(const Rows& x, const std::vector<float>& w, int32_t k, int32_t m,
                             float w_min, float w_max) {
  float min = std::numeric_limits<float>::max();
  float max = std::numeric_limits<float>::lowest();
  bool all_zero = true;
  for (const auto& [entry, row] : x) {
    for (const float v : row) {
      min = std::min(min, v);
      max = std::max(max, v);
      all_zero = all_zero && v == 0.0f;
    }
  }
  Rows out;
  if (all_zero) return out;
  const Mapping mx(min, max);
  const Mapping mw(w_min, w_max);
  const float divisor = mw.scale * mx.scale;
  for (const auto& [entry, row] : x) {
    std::vector<float>& y = out[entry];
    y.resize(static_cast<size_t>(m));
    for (int32_t o = 0; o < m; ++o) {
      int64_t s = 0;
      for (int32_t l = 0; l < k; ++l) {
        s += int64_t{static_cast<int32_t>(w[l * m + o]) - mw.zero} *
             (mx.Byte(row[l]) - mx.zero);
      }
      y[o] = static_cast<float>(s) / divisor;
    }
  }
  return out;
}

// The float kernels' activations, element by element.
inline float KernelLogistic(float x) {
  return 1.0f / (1.0f + expf(-std::max(std::min(x, 30.0f), -30.0f)));
}
inline float KernelTanh(float x) {
  const float e = expf(2.0f * std::max(std::min(x, 30.0f), -30.0f));
  return (e - 1.0f) / (e + 1.0f);
}

}  // namespace testing_util
}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_TEST_UTIL_H_
