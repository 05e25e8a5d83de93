// The inference engine's products: the float MatrixMultiply of a layer
// (batch x n_in inputs times n_in x n_out weights, either weight layout) and
// the quantized product of the same layer, each in its plain and its NEON
// form side by side. The NEON forms run only on ARM processors with NEON
// (reported as skipped elsewhere); the quantized one's NEON unit hands
// transposed weights to gemmlowp.

#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "speech/nevo/float_kernels.h"
#include "speech/nevo/neon_support.h"
#include "speech/nevo/utils/quantization_utils.h"
#include "speech/nevo/utils/quantized_matmul.h"

namespace {

struct Layer {
  Layer(int32_t batch, int32_t n_in, int32_t n_out)
      : batch(batch), n_in(n_in), n_out(n_out), inputs(batch * n_in),
        weights(n_in * n_out), outputs(batch * n_out), quantized_inputs(batch * n_in),
        quantized_weights(n_in * n_out) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& x : inputs) x = dist(rng);
    for (float& x : weights) x = dist(rng);
    nevo::Quantize(weights.data(), n_in * n_out, quantized_weights.data(), -1.0f, 1.0f);
  }
  int32_t batch, n_in, n_out;
  std::vector<float> inputs, weights, outputs;
  std::vector<uint8_t> quantized_inputs, quantized_weights;
};

bool NeonRuns() { return NEVO_NEON_KERNELS && nevo::HasNeonSupport(); }

// Arguments: batch, n_in, n_out, weights transposed, NEON form.
void BM_FloatMatrixMultiply(benchmark::State& state) {
  Layer layer(state.range(0), state.range(1), state.range(2));
  const bool transposed = state.range(3) != 0;
  const bool neon = state.range(4) != 0;
  if (neon && !NeonRuns()) {
    state.SkipWithError("no NEON here");
    return;
  }
  const nevo::MatrixView weights =
      transposed ? nevo::MatrixView{layer.weights.data(), 0, layer.n_in, 0, 0,
                                    layer.n_out, layer.n_in}
                 : nevo::DenseView(layer.weights.data(), layer.n_in, layer.n_out);
  const nevo::MatrixView inputs = nevo::DenseView(layer.inputs.data(), layer.batch, layer.n_in);
  const nevo::MatrixView outputs =
      nevo::DenseView(layer.outputs.data(), layer.batch, layer.n_out);
  for (auto _ : state) {
#if NEVO_NEON_KERNELS
    if (neon) {
      nevo::neon::MatrixMultiply(false, transposed, weights, inputs, outputs);
    } else {
      nevo::plain::MatrixMultiply(false, transposed, weights, inputs, outputs);
    }
#else
    nevo::plain::MatrixMultiply(false, transposed, weights, inputs, outputs);
#endif
    benchmark::DoNotOptimize(layer.outputs.data());
  }
  state.SetItemsProcessed(state.iterations() * layer.batch * layer.n_in * layer.n_out);
}

// The quantized layer step: QuantizeBatches of the inputs, then the product
// as the layers call it (weights first). Arguments as above; the NEON flag
// picks the NEON copies.
void BM_QuantizedLayerProduct(benchmark::State& state) {
  Layer layer(state.range(0), state.range(1), state.range(2));
  const bool transposed = state.range(3) != 0;
  const bool neon = state.range(4) != 0;
  if (neon && !NeonRuns()) {
    state.SkipWithError("no NEON here");
    return;
  }
  const auto quantize = neon ? nevo::neon::QuantizeBatches : nevo::QuantizeBatches;
  const auto matmul = neon ? nevo::neon::QuantizedMatMul : nevo::QuantizedMatMul;
  std::vector<int32_t> active(layer.batch, 1);
  for (auto _ : state) {
    float x_min, x_max;
    quantize(layer.inputs.data(), layer.batch * layer.n_in, 100.0f, layer.batch,
             active.data(), layer.quantized_inputs.data(), &x_min, &x_max);
    matmul(transposed, false, false, layer.n_out, layer.batch, layer.n_in,
           layer.quantized_weights.data(), -1.0f, 1.0f, layer.quantized_inputs.data(),
           x_min, x_max, layer.outputs.data());
    benchmark::DoNotOptimize(layer.outputs.data());
  }
  state.SetItemsProcessed(state.iterations() * layer.batch * layer.n_in * layer.n_out);
}

void LayerShapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"batch", "in", "out", "transposed", "neon"});
  for (int64_t batch : {1, 8}) {
    for (int64_t transposed : {0, 1}) {
      for (int64_t neon : {0, 1}) b->Args({batch, 256, 256, transposed, neon});
    }
  }
}

BENCHMARK(BM_FloatMatrixMultiply)->Apply(LayerShapes);
BENCHMARK(BM_QuantizedLayerProduct)->Apply(LayerShapes);

}  // namespace
