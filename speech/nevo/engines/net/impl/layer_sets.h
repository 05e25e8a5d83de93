// The two sets of layer classes. They share their code and differ only in
// the eight-bit operations they call: the plain set the plain quantization
// and product, the NEON set their NEON twins (compiled for NEON on ARM, so
// its layers may exist only where HasNeonSupport() is true). Float kernels
// choose their form per call in both sets.
//
// A layer class template over a set gives the two sets distinct classes, and
// FactoryOf below distinct factories.

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_SETS_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_SETS_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "speech/nevo/engines/net/impl/layer_factory.h"
#include "speech/nevo/neon_support.h"
#include "speech/nevo/utils/quantization_utils.h"
#include "speech/nevo/utils/quantized_matmul.h"

namespace nevo {

struct PlainLayerSet {
  static constexpr int32_t kPriority = 10;
  static bool Available() { return true; }
  static void QuantizeBatches(const float* input, int32_t size, float percentile,
                              int32_t batch_size, const int32_t* active, uint8_t* output,
                              float* range_min, float* range_max) {
    nevo::QuantizeBatches(input, size, percentile, batch_size, active, output, range_min,
                          range_max);
  }
  static void Dequantize(const uint8_t* input, int32_t count, float min, float max,
                         float* output) {
    nevo::Dequantize(input, count, min, max, output);
  }
  static void QuantizedMatMul(bool transpose_a, bool transpose_b, bool transpose_c,
                              int32_t m, int32_t n, int32_t k, const uint8_t* a, float a_min,
                              float a_max, const uint8_t* b, float b_min, float b_max,
                              float* c) {
    nevo::QuantizedMatMul(transpose_a, transpose_b, transpose_c, m, n, k, a, a_min, a_max, b,
                          b_min, b_max, c);
  }
};

struct NeonLayerSet {
  static constexpr int32_t kPriority = 0;
  static bool Available() { return HasNeonSupport(); }
  static void QuantizeBatches(const float* input, int32_t size, float percentile,
                              int32_t batch_size, const int32_t* active, uint8_t* output,
                              float* range_min, float* range_max) {
    nevo::neon::QuantizeBatches(input, size, percentile, batch_size, active, output,
                                range_min, range_max);
  }
  static void Dequantize(const uint8_t* input, int32_t count, float min, float max,
                         float* output) {
    nevo::neon::Dequantize(input, count, min, max, output);
  }
  static void QuantizedMatMul(bool transpose_a, bool transpose_b, bool transpose_c,
                              int32_t m, int32_t n, int32_t k, const uint8_t* a, float a_min,
                              float a_max, const uint8_t* b, float b_min, float b_max,
                              float* c) {
    nevo::neon::QuantizedMatMul(transpose_a, transpose_b, transpose_c, m, n, k, a, a_min,
                                a_max, b, b_min, b_max, c);
  }
};

// The factory of Layer (a class built as Layer(config, max_batch_size,
// connections, layer_mode, num_frames, id)) for configurations of
// `weight_type`, in the priority and availability of Set.
template <typename Config, typename Layer, typename Set, uint32_t kWeightType>
class FactoryOf : public LayerFactory<Config> {
 public:
  void Create(const Config* config, int32_t max_batch_size,
              std::vector<ConnectionRecord> connections, int32_t layer_mode,
              int32_t num_frames, int32_t id, LayerData** data,
              LayerInference** inference) const override {
    Layer* layer = new Layer(*config, max_batch_size, std::move(connections), layer_mode,
                             num_frames, id);
    *data = layer;
    *inference = layer;
  }
  bool IsCompatible(const Config* config) const override {
    return Set::Available() && config->weight_type == kWeightType;
  }
  int32_t Priority() const override { return Set::kPriority; }
};

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_SETS_H_
