// The inference engine on a spatial-model-sized network (61 inputs, 128
// RECTIFIED_LINEAR units, 40 SOFTMAX outputs; batch 1, one frame), in float
// and with eight-bit weights, beside the same arithmetic done by calling the
// kernels directly (the engine's own cost), a naive loop, Eigen (float) and
// gemmlowp called directly on the same eight-bit operands. Then one
// 1024 x 1024 layer at batch 8 on 1, 2 and 4 threads, and the pool's cost
// per stage (a layer of 4 units, so nearly all time is scheduling).

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/float_kernels.h"
#include "speech/nevo/network_config_loader.h"
#include "speech/nevo/test_networks.h"
#include "speech/nevo/utils/quantization_utils.h"
#include "speech/nevo/utils/quantized_matmul.h"

#if defined(NL_HAVE_EIGEN)
#include <Eigen/Dense>
#endif
#if !defined(__arm__)
#define GEMMLOWP_ALLOW_SLOW_SCALAR_FALLBACK
#endif
#include <gemmlowp/public/gemmlowp.h>

namespace {

using nevo::testdata::TestDnn;
using nevo::testdata::TestMatrix;

// kHidden is the largest of the three sizes, so a buffer of kHidden elements can hold the input or
// the output of either layer. The eight-bit benchmarks rely on this when they reuse one buffer for
// both layers.
constexpr int32_t kInputs = 61;
constexpr int32_t kHidden = 128;
constexpr int32_t kOutputs = 40;
// The range the weight bytes are quantized over. Weights are drawn from -0.3 to 0.3 and so lie
// inside it. The same pair must go to whatever reads the bytes back, or they would stand for other
// values.
constexpr float kRangeMin = -1.0f;
constexpr float kRangeMax = 1.0f;

// Weights of one layer, row-major n_in x n_out, as floats and bytes.
struct Weights {
  // Draws the weights first and then the biases from the caller's generator, so the values depend
  // on the seed and on the order in which layers are built. The bytes in q are made from the
  // finished floats, which keeps both forms of a layer equal up to rounding.
  Weights(std::mt19937* random, int32_t n_in, int32_t n_out)
      : n_in(n_in), n_out(n_out), w(static_cast<size_t>(n_in * n_out)), q(w.size()),
        bias(static_cast<size_t>(n_out)) {
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    for (float& v : w) v = uniform(*random);
    for (float& v : bias) v = uniform(*random);
    nevo::Quantize(w.data(), n_in * n_out, q.data(), kRangeMin, kRangeMax);
  }
  // Packs the weights for a test network file: type 0 stores the raw bytes of the floats, any
  // other type the quantized bytes. The range is filled in for both.
  TestMatrix Stored(uint32_t weight_type) const {
    TestMatrix m;
    m.storage_type = weight_type;
    m.range_min = kRangeMin;
    m.range_max = kRangeMax;
    m.values = weight_type == 0 ? nevo::testdata::FloatBytes(w)
                                : std::vector<uint8_t>(q.begin(), q.end());
    return m;
  }
  // Members are initialized in this order, and q takes its size from w, so w has to stay ahead of
  // q. The weight from input r to output o is at r * n_out + o: in the hidden layer, input 2 to
  // output 5 is element 2 * 128 + 5 = 261.
  int32_t n_in, n_out;
  std::vector<float> w;
  std::vector<uint8_t> q;
  std::vector<float> bias;
};

struct Network {
  Network() : random(61), hidden(&random, kInputs, kHidden), out(&random, kHidden, kOutputs) {
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int32_t i = 0; i < kInputs; ++i) input.push_back(uniform(random));
  }
  // Writes the two layers as a network file in memory and reads it back through the real loader,
  // so the engine gets its configuration by the normal loading path. Returns null when the loader
  // reports anything but success.
  std::unique_ptr<nevo::NeuralNetworkConfig> Config(uint32_t weight_type) const {
    TestDnn a;
    a.n_inputs = kInputs;
    a.n_outputs = kHidden;
    a.activation = nevo::RECTIFIED_LINEAR;
    a.weight_type = weight_type;
    a.input_ids = {0};
    a.weights = {hidden.Stored(weight_type)};
    a.biases = hidden.bias;
    // b starts as a copy of a, so the weight type carries over, and every field that differs in
    // the second layer must be set again below.
    TestDnn b = a;
    b.n_inputs = kHidden;
    b.n_outputs = kOutputs;
    b.activation = nevo::SOFTMAX;
    b.input_ids = {1};
    b.weights = {out.Stored(weight_type)};
    b.biases = out.bias;
    const std::string bytes = nevo::testdata::NetworkFile(
        2, kInputs, kOutputs,
        {nevo::testdata::DnnTestLayer(0, 1, {{1, 1}}, a),
         nevo::testdata::DnnTestLayer(1, 2, {}, b)});
    auto config = std::make_unique<nevo::NeuralNetworkConfig>();
    std::istringstream in(bytes);
    speech_data::StdInputStream stream(&in);
    if (nevo::CreateNetworkConfigLoader(config.get())->Load(&stream) !=
        nevo::kNetworkConfigLoaded) {
      return nullptr;
    }
    return config;
  }
  // Declared ahead of both layers because their constructors draw from it; the fixed seed gives
  // the same network in every run.
  std::mt19937 random;
  Weights hidden;
  Weights out;
  std::vector<float> input;
};

// Built on first use and kept for the life of the process. The small-network benchmarks share it,
// so they must not write to its weights, biases or input.
const Network& TheNetwork() {
  static const Network* const network = new Network;
  return *network;
}

// Leaves log probabilities in row: each value minus log(sum(exp(values))). Taking the maximum out
// first keeps the exponents at or below zero, so exp cannot overflow. The shifted values go to
// scratch because row is still needed for the last step. For {2, 2}: max is 2, scratch becomes {1,
// 1}, the sum is 2, and both entries end as 2 - (2 + 0.693) = -0.693.
void SoftmaxInPlace(float* row, int32_t n, float* scratch) {
  const nevo::MatrixView r = nevo::RowView(row, n);
  const nevo::MatrixView s = nevo::RowView(scratch, n);
  const float max = nevo::MaxValue(r);
  nevo::SubtractScalar(r, max, s);
  nevo::ExpValues(s, s);
  const float sum = nevo::SumValues(s);
  nevo::SubtractScalar(r, static_cast<float>(max + std::log(static_cast<double>(sum))), r);
}

void BM_Engine(benchmark::State& state) {
  const uint32_t weight_type = static_cast<uint32_t>(state.range(0));
  const auto config = TheNetwork().Config(weight_type);
  // The engine is handed a plain pointer to the configuration. Being declared later, it is
  // destroyed first, so the configuration outlives it.
  auto engine = nevo::CreateNeuralNetworkInference(config.get(), 1, 1, 1);
  if (engine == nullptr) {
    state.SkipWithError("network refused");
    return;
  }
  for (auto _ : state) {
    // Clearing the batch and copying the input are inside the timed loop, so they count as part of
    // the engine's cost.
    engine->ClearBatch();
    float* in = engine->MutableInput(0);
    for (int32_t i = 0; i < kInputs; ++i) in[i] = TheNetwork().input[i];
    engine->Compute();
    benchmark::DoNotOptimize(engine->Output(0)[0]);
  }
  state.SetLabel(weight_type == 0 ? "float" : "uint8");
}
BENCHMARK(BM_Engine)->Arg(0)->Arg(1);

// The engine's arithmetic with no engine: the same kernel calls in order.
void BM_DirectKernelsFloat(benchmark::State& state) {
  const Network& net = TheNetwork();
  std::vector<float> in = net.input;
  std::vector<float> hidden(kHidden);
  std::vector<float> out(kOutputs);
  std::vector<float> scratch(kOutputs);
  const nevo::MatrixView x = nevo::DenseView(in.data(), 1, kInputs);
  const nevo::MatrixView h = nevo::DenseView(hidden.data(), 1, kHidden);
  const nevo::MatrixView y = nevo::DenseView(out.data(), 1, kOutputs);
  // The casts only satisfy the view's non-const pointer; the weights are read as operands and must
  // stay unchanged, since other benchmarks use them too.
  const nevo::MatrixView w1 =
      nevo::DenseView(const_cast<float*>(net.hidden.w.data()), kInputs, kHidden);
  const nevo::MatrixView w2 =
      nevo::DenseView(const_cast<float*>(net.out.w.data()), kHidden, kOutputs);
  for (auto _ : state) {
    // The multiply adds to what h already holds, so copying the biases in first both applies them
    // and wipes the previous iteration's sums.
    nevo::CopyMatrix(nevo::RowView(const_cast<float*>(net.hidden.bias.data()), kHidden), h);
    nevo::MatrixMultiplyAccumulateWithRange(false, w1, x, h, nullptr);
    nevo::MaxWithScalar(h, 0.0f, h);
    nevo::CopyMatrix(nevo::RowView(const_cast<float*>(net.out.bias.data()), kOutputs), y);
    nevo::MatrixMultiplyAccumulateWithRange(false, w2, h, y, nullptr);
    SoftmaxInPlace(out.data(), kOutputs, scratch.data());
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_DirectKernelsFloat);

// Computes bias plus x times the weights, with inputs in the outer loop so that the weights are
// read in storage order. y is overwritten with the biases before x is read, so the two must not
// overlap.
void NaiveLayer(const float* x, const Weights& w, bool relu, float* y) {
  for (int32_t o = 0; o < w.n_out; ++o) y[o] = w.bias[o];
  for (int32_t r = 0; r < w.n_in; ++r) {
    for (int32_t o = 0; o < w.n_out; ++o) y[o] += x[r] * w.w[r * w.n_out + o];
  }
  if (relu) {
    for (int32_t o = 0; o < w.n_out; ++o) y[o] = y[o] > 0 ? y[o] : 0;
  }
}

// The same log softmax as SoftmaxInPlace in plain loops; n must be at least 1. For {1, 3}: max is
// 3, the sum is 0.135 + 1, log_sum is about 3.127, and the results are about -2.127 and -0.127.
void NaiveSoftmax(float* y, int32_t n) {
  float max = y[0];
  for (int32_t i = 1; i < n; ++i) max = std::max(max, y[i]);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += std::exp(y[i] - max);
  const float log_sum = static_cast<float>(max + std::log(sum));
  for (int32_t i = 0; i < n; ++i) y[i] -= log_sum;
}

void BM_NaiveFloat(benchmark::State& state) {
  const Network& net = TheNetwork();
  std::vector<float> hidden(kHidden);
  std::vector<float> out(kOutputs);
  for (auto _ : state) {
    NaiveLayer(net.input.data(), net.hidden, true, hidden.data());
    NaiveLayer(hidden.data(), net.out, false, out.data());
    NaiveSoftmax(out.data(), kOutputs);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_NaiveFloat);

#if defined(NL_HAVE_EIGEN)
void BM_EigenFloat(benchmark::State& state) {
  using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Network& net = TheNetwork();
  // The maps view the shared arrays without copying them. The row-major type is required: Eigen
  // defaults to column-major and would read the weights in the wrong order.
  const Eigen::Map<const RowMatrix> w1(net.hidden.w.data(), kInputs, kHidden);
  const Eigen::Map<const RowMatrix> w2(net.out.w.data(), kHidden, kOutputs);
  const Eigen::Map<const Eigen::RowVectorXf> b1(net.hidden.bias.data(), kHidden);
  const Eigen::Map<const Eigen::RowVectorXf> b2(net.out.bias.data(), kOutputs);
  const Eigen::Map<const Eigen::RowVectorXf> x(net.input.data(), kInputs);
  Eigen::RowVectorXf h(kHidden);
  Eigen::RowVectorXf y(kOutputs);
  for (auto _ : state) {
    // noalias lets Eigen write the product straight into h with no temporary, which is correct
    // because h is not an operand.
    h.noalias() = x * w1;
    h = (h + b1).cwiseMax(0.0f);
    y.noalias() = h * w2;
    y += b2;
    const float max = y.maxCoeff();
    // Reduced to a scalar before y is changed; the subtraction below must not feed back into the
    // sum.
    const float log_sum = max + std::log((y.array() - max).exp().sum());
    y.array() -= log_sum;
    benchmark::DoNotOptimize(y[0]);
  }
}
BENCHMARK(BM_EigenFloat);
#endif

// The eight-bit engine's arithmetic by direct calls: quantize the input, the
// quantized product, add, per layer.
void BM_DirectKernelsUint8(benchmark::State& state) {
  const Network& net = TheNetwork();
  std::vector<float> hidden(kHidden);
  std::vector<float> out(kOutputs);
  std::vector<float> product(kHidden);
  std::vector<float> scratch(kOutputs);
  std::vector<uint8_t> q(kHidden);
  const int32_t active = 1;
  for (auto _ : state) {
    // Each QuantizeBatches call sets min and max to go with the bytes it puts in q, and the
    // product after it needs that same pair. The second layer reuses q, min, max and product, so
    // hidden has to be complete before the second call.
    float min;
    float max;
    nevo::QuantizeBatches(net.input.data(), kInputs, 100.0f, 1, &active, q.data(), &min, &max);
    nevo::QuantizedMatMul(false, false, false, kHidden, 1, kInputs, net.hidden.q.data(),
                          kRangeMin, kRangeMax, q.data(), min, max, product.data());
    for (int32_t o = 0; o < kHidden; ++o) {
      // Adding the bias and clamping at zero in one pass finishes the hidden layer, which the next
      // call then quantizes.
      hidden[o] = std::max(net.hidden.bias[o] + product[o], 0.0f);
    }
    nevo::QuantizeBatches(hidden.data(), kHidden, 100.0f, 1, &active, q.data(), &min, &max);
    nevo::QuantizedMatMul(false, false, false, kOutputs, 1, kHidden, net.out.q.data(),
                          kRangeMin, kRangeMax, q.data(), min, max, product.data());
    for (int32_t o = 0; o < kOutputs; ++o) out[o] = net.out.bias[o] + product[o];
    SoftmaxInPlace(out.data(), kOutputs, scratch.data());
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_DirectKernelsUint8);

// Eight-bit layer by naive loops: range, bytes, integer sums, one division.
void NaiveQuantizedLayer(const float* x, int32_t n_in, const Weights& w, bool relu, float* y,
                         uint8_t* q) {
  // The range comes from the data, so n_in must be at least 1.
  float min = x[0];
  float max = x[0];
  for (int32_t i = 1; i < n_in; ++i) {
    min = std::min(min, x[i]);
    max = std::max(max, x[i]);
  }
  nevo::Quantize(x, n_in, q, min, max);
  const float sx = nevo::QuantizationScale(min, max);
  const int32_t zx = nevo::QuantizationZeroPoint(sx, nevo::QuantizationOffset(min, sx));
  const float sw = nevo::QuantizationScale(kRangeMin, kRangeMax);
  const int32_t zw = nevo::QuantizationZeroPoint(sw, nevo::QuantizationOffset(kRangeMin, sw));
  // A byte b stands for about (b - zero point) / scale, so a product of two such values carries
  // both scales, and one division by sx * sw turns the integer sum back into a float. If sx were
  // 100 and sw 50, a sum of 10000 would stand for 2.0.
  const float divisor = sx * sw;
  for (int32_t o = 0; o < w.n_out; ++o) {
    int32_t s = 0;
    // With zero points between 0 and 255 a term is at most 255 * 255 = 65025 in size, and 128 of
    // them stay below 8.4 million, well within int32_t.
    for (int32_t r = 0; r < n_in; ++r) s += (q[r] - zx) * (w.q[r * w.n_out + o] - zw);
    y[o] = w.bias[o] + static_cast<float>(s) / divisor;
    if (relu && y[o] < 0) y[o] = 0;
  }
}

void BM_NaiveUint8(benchmark::State& state) {
  const Network& net = TheNetwork();
  std::vector<float> hidden(kHidden);
  std::vector<float> out(kOutputs);
  std::vector<uint8_t> q(kHidden);
  for (auto _ : state) {
    // q is scratch space: the second call overwrites the first layer's input bytes, which are no
    // longer needed by then.
    NaiveQuantizedLayer(net.input.data(), kInputs, net.hidden, true, hidden.data(), q.data());
    NaiveQuantizedLayer(hidden.data(), kHidden, net.out, false, out.data(), q.data());
    NaiveSoftmax(out.data(), kOutputs);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_NaiveUint8);

// gemmlowp alone on the same operands: the two quantized products (integer
// results scaled to float), the rest of the arithmetic left out.
void BM_GemmlowpProductsUint8(benchmark::State& state) {
  const Network& net = TheNetwork();
  gemmlowp::GemmContext context;
  context.set_max_num_threads(1);
  // Constant input bytes, enough for the wider second layer; the first product reads just the
  // leading 61.
  std::vector<uint8_t> x(kHidden, 100);
  std::vector<int32_t> sums(kHidden);
  std::vector<float> out(kHidden);
  using gemmlowp::MapOrder;
  for (auto _ : state) {
    for (const Weights* w : {&net.hidden, &net.out}) {
      // (1 x n_in) times (n_in x n_out, row-major) into 1 x n_out.
      const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(x.data(), 1, w->n_in,
                                                                     w->n_in);
      const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> rhs(w->q.data(), w->n_in,
                                                                     w->n_out, w->n_out);
      gemmlowp::MatrixMap<int32_t, MapOrder::RowMajor> result(sums.data(), 1, w->n_out,
                                                               w->n_out);
      // gemmlowp adds the offsets to the entries before multiplying, so an input byte of 100
      // enters as -28. The empty tuple means no output stages, which leaves the raw 32-bit sums in
      // result.
      gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
          &context, lhs, rhs, &result, -128, -128, std::make_tuple());
      // A fixed factor does for the conversion to float, as the values are not compared with the
      // other benchmarks' results. The second product overwrites the start of out.
      for (int32_t o = 0; o < w->n_out; ++o) out[o] = static_cast<float>(sums[o]) * 1e-4f;
    }
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_GemmlowpProductsUint8);

// One wide layer at batch 8 on 1, 2 and 4 threads.
void BM_WideLayerThreads(benchmark::State& state) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  constexpr int32_t kWidth = 1024;
  constexpr int32_t kBatch = 8;
  // Made once and kept, so the runs with 1, 2 and 4 threads load the same network and the million
  // weights are not drawn again for each.
  static const std::string* const bytes = [] {
    std::mt19937 random(1024);
    const Weights w(&random, kWidth, kWidth);
    TestDnn dnn;
    dnn.n_inputs = kWidth;
    dnn.n_outputs = kWidth;
    dnn.activation = nevo::RECTIFIED_LINEAR;
    dnn.input_ids = {0};
    dnn.weights = {w.Stored(0)};
    dnn.biases = w.bias;
    return new std::string(nevo::testdata::NetworkFile(
        2, kWidth, kWidth, {nevo::testdata::DnnTestLayer(0, 3, {}, dnn)}));
  }();
  nevo::NeuralNetworkConfig config;
  std::istringstream in(*bytes);
  speech_data::StdInputStream stream(&in);
  nevo::CreateNetworkConfigLoader(&config)->Load(&stream);
  auto engine = nevo::CreateNeuralNetworkInference(&config, kBatch, threads, 1);
  engine->ClearBatch();
  for (int32_t b = 0; b < kBatch; ++b) {
    float* x = engine->MutableInput(b);
    // Inputs cycle through -3 to 3, shifted by one place per batch row: element 6 is 3 in row 0
    // and -3 in row 1. They are written before the timed loop, which leaves Compute and one output
    // read to be timed.
    for (int32_t i = 0; i < kWidth; ++i) x[i] = static_cast<float>((i + b) % 7) - 3.0f;
  }
  for (auto _ : state) {
    engine->Compute();
    benchmark::DoNotOptimize(engine->Output(0)[0]);
  }
}
// Wall time shows the gain from more threads; the default, CPU time of the main thread, would
// leave out work done on the others.
BENCHMARK(BM_WideLayerThreads)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// A 4-unit layer: one stage per computation, nearly all scheduling.
void BM_PoolCostPerStage(benchmark::State& state) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  TestDnn dnn;
  dnn.n_inputs = 4;
  dnn.n_outputs = 4;
  dnn.input_ids = {0};
  // Storage type 0 means floats here too: 16 equal weights for the 4 x 4 layer.
  dnn.weights = {TestMatrix{0, nevo::testdata::FloatBytes(std::vector<float>(16, 0.5f))}};
  dnn.biases = {0, 0, 0, 0};
  const std::string bytes =
      nevo::testdata::NetworkFile(2, 4, 4, {nevo::testdata::DnnTestLayer(0, 3, {}, dnn)});
  nevo::NeuralNetworkConfig config;
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  nevo::CreateNetworkConfigLoader(&config)->Load(&stream);
  auto engine = nevo::CreateNeuralNetworkInference(&config, 1, threads, 1);
  engine->ClearBatch();
  engine->MutableInput(0)[0] = 1.0f;
  for (auto _ : state) {
    engine->Compute();
    benchmark::DoNotOptimize(engine->Output(0)[0]);
  }
}
// Real time again, so that waiting for other threads is part of the cost per stage.
BENCHMARK(BM_PoolCostPerStage)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace
