// One step (one frame, batch 1) of the sequence layers through the engine,
// in float and with eight-bit weights, beside naive loops of the same
// arithmetic, Eigen for the float forms and gemmlowp called directly on the
// same eight-bit operands (the products alone, scaled to float):
//   lstm/64x128        LSTM, 64 inputs, 128 cells, no projection
//   lstm/64x128/p64    the same with a 64-unit projection
//   recurrent/64x128   simple recurrent, 64 inputs, 128 units, RECTIFIED_LINEAR
//   convolution        128 inputs, 32 filters of 16, 112 positions, pooling 4
// States carry from step to step as they do in the layers.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/network_config_loader.h"
#include "speech/nevo/test_networks.h"
#include "speech/nevo/utils/quantization_utils.h"

#if defined(NL_HAVE_EIGEN)
#include <Eigen/Dense>
#endif
#if !defined(__arm__)
#define GEMMLOWP_ALLOW_SLOW_SCALAR_FALLBACK
#endif
#include <gemmlowp/public/gemmlowp.h>

namespace {

using nevo::testdata::TestMatrix;

// All weights are quantized over this one fixed range rather than over their own extremes. The
// scales passed to Weights below run from 0.05 to 0.3, so each value fits inside it. Stored writes
// the same pair beside the bytes and NaiveQuantized::Product derives the weight scale from it, so
// all three uses must change together.
constexpr float kRangeMin = -1.0f;
constexpr float kRangeMax = 1.0f;

// A row-major n_in x n_out matrix as floats and as bytes over
// [kRangeMin, kRangeMax].
struct Weights {
  // Leaves n_in at 0, which Lstm uses as its mark for "no projection".
  Weights() = default;
  // The sizes in the initializers come from the parameters, but q takes its size from the member
  // w, so w has to stay declared before q.
  Weights(std::mt19937* random, int32_t n_in, int32_t n_out, float scale)
      : n_in(n_in), n_out(n_out), w(static_cast<size_t>(n_in) * n_out), q(w.size()) {
    std::uniform_real_distribution<float> uniform(-scale, scale);
    for (float& v : w) v = uniform(*random);
    nevo::Quantize(w.data(), static_cast<int32_t>(w.size()), q.data(), kRangeMin, kRangeMax);
  }
  // Type 0 stores the raw bytes of the floats and any other type stores the quantized bytes. The
  // range is filled in for both.
  TestMatrix Stored(uint32_t weight_type) const {
    TestMatrix m;
    m.storage_type = weight_type;
    m.range_min = kRangeMin;
    m.range_max = kRangeMax;
    m.values = weight_type == 0 ? nevo::testdata::FloatBytes(w)
                                : std::vector<uint8_t>(q.begin(), q.end());
    return m;
  }
  int32_t n_in = 0;
  int32_t n_out = 0;
  std::vector<float> w;
  std::vector<uint8_t> q;
};

// Draws from the caller's generator and advances it, so the order of calls in the operand
// constructors decides which values each matrix and bias vector gets.
std::vector<float> Uniform(std::mt19937* random, size_t n, float scale) {
  std::uniform_real_distribution<float> uniform(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = uniform(*random);
  return v;
}

// Parses the serialized network from memory. Any status other than kNetworkConfigLoaded gives a
// null pointer, which EngineStep turns into a skipped benchmark.
std::unique_ptr<nevo::NeuralNetworkConfig> Load(const std::string& bytes) {
  auto config = std::make_unique<nevo::NeuralNetworkConfig>();
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  if (nevo::CreateNetworkConfigLoader(config.get())->Load(&stream) !=
      nevo::kNetworkConfigLoaded) {
    return nullptr;
  }
  return config;
}

// ---------------------------------------------------------------------------
// Naive pieces: y (+)= x W over rows of x; the eight-bit product with the
// input's range over all its rows, exact integer sums and one division.

void NaiveProduct(const float* x, int32_t rows, const Weights& w, float* y, bool accumulate) {
  // The output index runs innermost, so each input value scales one contiguous row of weights into
  // the output row. With accumulate set, y must already hold valid values, such as the biases;
  // otherwise each output row is cleared first.
  for (int32_t r = 0; r < rows; ++r) {
    float* out = y + static_cast<size_t>(r) * w.n_out;
    if (!accumulate) std::fill(out, out + w.n_out, 0.0f);
    for (int32_t i = 0; i < w.n_in; ++i) {
      const float v = x[static_cast<size_t>(r) * w.n_in + i];
      const float* row = w.w.data() + static_cast<size_t>(i) * w.n_out;
      for (int32_t o = 0; o < w.n_out; ++o) out[o] += v * row[o];
    }
  }
}

// Holds one quantized operand together with the scale and zero point of its bytes. QuantizeInput
// must run before Product, and again whenever the source values change; after that, several
// matrices can be multiplied without quantizing again.
struct NaiveQuantized {
  // Quantizes rows x n_in values once; then Product for each matrix.
  void QuantizeInput(const float* x, int32_t count) {
    // The first element seeds both extremes, so count must be at least 1.
    float min = x[0];
    float max = x[0];
    for (int32_t i = 1; i < count; ++i) {
      min = std::min(min, x[i]);
      max = std::max(max, x[i]);
    }
    q.resize(static_cast<size_t>(count));
    // The bytes, the scale and the zero point all come from the same min and max; Product's result
    // is only right while the three belong together.
    nevo::Quantize(x, count, q.data(), min, max);
    sx = nevo::QuantizationScale(min, max);
    zx = nevo::QuantizationZeroPoint(sx, nevo::QuantizationOffset(min, sx));
  }
  void Product(int32_t rows, const Weights& w, float* y, bool accumulate) const {
    // The weights' scale and zero point are rebuilt from the shared range, matching how the
    // Weights constructor produced its bytes.
    const float sw = nevo::QuantizationScale(kRangeMin, kRangeMax);
    const int32_t zw = nevo::QuantizationZeroPoint(sw, nevo::QuantizationOffset(kRangeMin, sw));
    const float divisor = sx * sw;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t o = 0; o < w.n_out; ++o) {
        // Each factor has its zero point removed before multiplying, so the sum is exact in
        // integers. If both differences stay within 255, a term is at most 65,025, and the 128
        // terms of the longest sum here reach about 8.3 million, well inside 32 bits.
        int32_t s = 0;
        for (int32_t i = 0; i < w.n_in; ++i) {
          s += (q[static_cast<size_t>(r) * w.n_in + i] - zx) *
               (w.q[static_cast<size_t>(i) * w.n_out + o] - zw);
        }
        float& out = y[static_cast<size_t>(r) * w.n_out + o];
        // A byte difference is the real value times its scale, so the integer sum carries both
        // scales and one division removes them. With scales of 100 each, differences 50 and 20
        // give 1000 / 10000 = 0.1, which is 0.5 times 0.2.
        out = (accumulate ? out : 0.0f) + static_cast<float>(s) / divisor;
      }
    }
  }
  // The buffer is resized on each QuantizeInput, so an object kept across steps reuses its storage
  // when the count stays the same.
  std::vector<uint8_t> q;
  float sx = 1.0f;
  int32_t zx = 0;
};

// For a strongly negative v the exponential overflows to infinity and the quotient becomes 0, so
// the result stays within 0 to 1.
float Sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// gemmlowp on (rows x n_in bytes) times (n_in x n_out bytes), results scaled
// to float.
void GemmlowpProduct(gemmlowp::GemmContext* context, const uint8_t* x, int32_t rows,
                     const Weights& w, std::vector<int32_t>* sums, float* y) {
  using gemmlowp::MapOrder;
  // The caller owns the sums and passes the same vector again, so later calls of the same or
  // smaller size need no allocation.
  sums->resize(static_cast<size_t>(rows) * w.n_out);
  // The last argument of each map is the stride. For these densely packed row-major matrices it
  // equals the column count.
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> lhs(x, rows, w.n_in, w.n_in);
  const gemmlowp::MatrixMap<const uint8_t, MapOrder::RowMajor> rhs(w.q.data(), w.n_in, w.n_out,
                                                                 w.n_out);
  gemmlowp::MatrixMap<int32_t, MapOrder::RowMajor> result(sums->data(), rows, w.n_out, w.n_out);
  // gemmlowp adds the two offsets to the left and right bytes before multiplying, so a byte of 100
  // enters as -28. The empty pipeline leaves the raw 32-bit sums without scaling them down to
  // bytes.
  gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
      context, lhs, rhs, &result, -128, -128, std::make_tuple());
  // A fixed factor takes the place of scales derived from the operands, so y has the cost of a
  // conversion to float but not the values of the other forms' products. y must have room for rows
  // times n_out values.
  for (size_t k = 0; k < sums->size(); ++k) y[k] = static_cast<float>((*sums)[k]) * 1e-4f;
}

#if defined(NL_HAVE_EIGEN)
using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// The map is a view over the weights' own storage, without a copy, so it must not outlive w. The
// row-major type is needed because Eigen defaults to column-major order, which would read the same
// floats as a different matrix.
Eigen::Map<const RowMatrix> EigenOf(const Weights& w) {
  return Eigen::Map<const RowMatrix>(w.w.data(), w.n_in, w.n_out);
}
#endif

// ---------------------------------------------------------------------------
// The layers' operands.

struct Lstm {
  // The fixed seed and the fixed order of draws make the operands the same on every run with one
  // standard library. Adding or moving a draw changes all values drawn after it.
  Lstm(int32_t n_in, int32_t cells, int32_t projection) : random(128), n_in(n_in), cells(cells) {
    // n_out is the length of the state fed back to the gates: the projection's size if there is
    // one, otherwise the cell count. The recurrent matrices therefore have n_out rows, and this
    // line must precede the loop.
    n_out = projection > 0 ? projection : cells;
    for (int gate = 0; gate < 4; ++gate) {
      w[gate] = Weights(&random, n_in, cells, 0.2f);
      r[gate] = Weights(&random, n_out, cells, 0.1f);
    }
    // A peephole is one weight per cell, stored as a cells x 1 matrix and applied element by
    // element in CellStep.
    for (int gate = 0; gate < 3; ++gate) p[gate] = Weights(&random, cells, 1, 0.3f);
    if (projection > 0) proj = Weights(&random, cells, n_out, 0.2f);
    // One run of biases per gate, in the same block order as the pre-activations, so the whole
    // vector can be copied over them at once.
    input_biases = Uniform(&random, 4 * static_cast<size_t>(cells), 0.3f);
    output_biases = Uniform(&random, static_cast<size_t>(n_out), 0.3f);
    input = Uniform(&random, static_cast<size_t>(n_in), 1.0f);
  }
  // Serializes these same operands as a one-layer network file, so the engine runs on the weights
  // that the hand-written loops use.
  std::string Bytes(uint32_t weight_type) const {
    nevo::testdata::TestLstm l;
    l.n_inputs = n_in;
    l.n_outputs = n_out;
    l.n_cells = cells;
    // A default-constructed proj has n_in 0, so this is true only when the constructor was given a
    // positive projection size.
    l.has_projection = proj.n_in > 0;
    l.weight_type = weight_type;
    l.input_ids = {0};
    for (int gate = 0; gate < 4; ++gate) {
      l.inputs[gate] = {w[gate].Stored(weight_type)};
      l.recurrent[gate] = {r[gate].Stored(weight_type)};
    }
    for (int gate = 0; gate < 3; ++gate) l.peepholes[gate] = {p[gate].Stored(weight_type)};
    if (l.has_projection) l.projection = {proj.Stored(weight_type)};
    l.input_biases = input_biases;
    l.output_biases = output_biases;
    return nevo::testdata::NetworkFile(2, static_cast<uint16_t>(n_in),
                                       static_cast<uint16_t>(n_out),
                                       {nevo::testdata::LstmTestLayer(0, 3, {}, l)});
  }
  // The cell step from the gate pre-activations a (blocks o, g, f, i) to h.
  void CellStep(float* a, float* c, float* m) const {
    // The four gates lie back to back in a. With 128 cells, o starts at 0, g at 128, f at 256 and
    // i at 384.
    float* ao = a;
    float* ag = a + cells;
    float* af = a + 2 * cells;
    float* ai = a + 3 * cells;
    for (int32_t j = 0; j < cells; ++j) {
      // The peephole index differs from the block index because g has no peephole: i is block 3
      // but peephole 2.
      const float i = Sigmoid(ai[j] + p[2].w[j] * c[j]);
      const float f = Sigmoid(af[j] + p[1].w[j] * c[j]);
      // The input and forget gates above must see the old cell value, while the output gate below
      // sees the new one, so this update has to stay between them. With f = i = 0.5, an old value
      // of 1 and a tanh of 0.6, the cell becomes 0.8.
      c[j] = f * c[j] + i * std::tanh(ag[j]);
      const float o = Sigmoid(ao[j] + p[0].w[j] * c[j]);
      m[j] = o * std::tanh(c[j]);
    }
  }
  std::mt19937 random;
  int32_t n_in, cells, n_out;
  Weights w[4], r[4], p[3], proj;  // gates o, g, f, i; peepholes o, f, i
  std::vector<float> input_biases, output_biases, input;
};

struct Recurrent {
  // The recurrent matrix is square, 128 x 128, because the layer's 128 outputs are fed back as
  // inputs.
  Recurrent() : random(64), w(&random, 64, 128, 0.2f), r(&random, 128, 128, 0.05f) {
    biases = Uniform(&random, 128, 0.3f);
    input = Uniform(&random, 64, 1.0f);
  }
  std::string Bytes(uint32_t weight_type) const {
    nevo::testdata::TestRecurrent c;
    c.n_inputs = 64;
    c.n_outputs = 128;
    c.activation = nevo::RECTIFIED_LINEAR;
    c.weight_type = weight_type;
    c.input_ids = {0};
    c.weights = {w.Stored(weight_type)};
    c.recurrent = r.Stored(weight_type);
    c.biases = biases;
    return nevo::testdata::NetworkFile(2, 64, 128,
                                       {nevo::testdata::RecurrentTestLayer(0, 3, {}, c)});
  }
  // Members are initialized in declaration order, and w and r draw from the generator while being
  // built, so it has to be declared first.
  std::mt19937 random;
  Weights w, r;
  std::vector<float> biases, input;
};

// Slides a filter of kD inputs over kP positions and keeps one value per filter for each kQ
// neighbouring positions. That makes 112 / 4 = 28 groups of 32 filters, or 896 outputs; kP must
// stay a multiple of kQ for the groups to cover all positions.
struct Convolution {
  static constexpr int32_t kInputs = 128, kD = 16, kF = 32, kP = 112, kQ = 4;
  static constexpr int32_t kOutputs = kF * kP / kQ;
  Convolution() : random(16), filter(&random, kD, kF, 0.3f) {
    biases = Uniform(&random, kF, 0.3f);
    input = Uniform(&random, kInputs, 1.0f);
  }
  std::string Bytes(uint32_t weight_type) const {
    nevo::testdata::TestConvolution c;
    c.n_inputs = kInputs;
    c.n_outputs = kOutputs;
    c.filter_dimension = kD;
    c.n_filters = kF;
    c.n_convolutions = kP;
    c.pooling_dimension = kQ;
    c.weight_type = weight_type;
    c.input_ids = {0};
    c.filter = filter.Stored(weight_type);
    c.biases = biases;
    return nevo::testdata::NetworkFile(2, kInputs, kOutputs,
                                       {nevo::testdata::ConvolutionTestLayer(0, 3, {}, c)});
  }
  void Windows(float* windows) const {
    // Lays out the overlapping windows as rows, which turns the convolution into a single 112 x 16
    // by 16 x 32 product. Neighbouring rows share 15 values, and the last one starts at input 111
    // and ends at 126.
    for (int32_t j = 0; j < kP; ++j) std::copy_n(input.data() + j, kD, windows + j * kD);
  }
  void BiasAndPool(float* filtered, float* out) const {
    for (int32_t g = 0; g < kP / kQ; ++g) {
      for (int32_t k = 0; k < kF; ++k) {
        // Starting the maximum at zero pools and rectifies in one pass: biased values -0.2, 0.1,
        // 0.4 and -0.5 give 0.4, and four negative ones give 0.
        float v = 0.0f;
        for (int32_t j = 0; j < kQ; ++j) v = std::max(v, filtered[(g * kQ + j) * kF + k] + biases[k]);
        // Outputs of one group lie together, filter by filter. Group 2 of filter 5 reads rows 8 to
        // 11 of column 5 and lands at 2 * 32 + 5 = 69.
        out[g * kF + k] = v;
      }
    }
  }
  // Declared before filter because the filter's constructor draws from it.
  std::mt19937 random;
  Weights filter;
  std::vector<float> biases, input;
};

// Built on first use and kept for the life of the process, so the benchmarks share one set of
// operands. Callers fetch it before their timed loop, which keeps the construction out of the
// measurement.
const Lstm& TheLstm() {
  static const Lstm* const lstm = new Lstm(64, 128, 0);
  return *lstm;
}
const Lstm& TheProjectedLstm() {
  static const Lstm* const lstm = new Lstm(64, 128, 64);
  return *lstm;
}
const Recurrent& TheRecurrent() {
  static const Recurrent* const recurrent = new Recurrent;
  return *recurrent;
}
const Convolution& TheConvolution() {
  static const Convolution* const convolution = new Convolution;
  return *convolution;
}

// ---------------------------------------------------------------------------
// The engine.

void EngineStep(benchmark::State& state, const std::string& bytes,
                const std::vector<float>& input) {
  // The engine is created from a raw pointer to this config. Being declared first, the config is
  // destroyed after the engine.
  const auto config = Load(bytes);
  auto engine =
      config == nullptr ? nullptr : nevo::CreateNeuralNetworkInference(config.get(), 1, 1, 1);
  // Covers both a file that failed to load and an engine that could not be created. The return is
  // needed so that the timed loop never touches a null engine.
  if (engine == nullptr) {
    state.SkipWithError("network refused");
    return;
  }
  // Clearing the batch and copying the input are timed along with Compute.
  for (auto _ : state) {
    engine->ClearBatch();
    std::copy(input.begin(), input.end(), engine->MutableInput(0));
    engine->Compute();
    benchmark::DoNotOptimize(engine->Output(0)[0]);
  }
  // Relies on each caller using its first argument as the weight type.
  state.SetLabel(state.range(0) == 0 ? "float" : "uint8");
}

void BM_EngineLstm(benchmark::State& state) {
  // The first argument goes straight into the file as the weight type, 0 for floats and 1 for
  // bytes, and the second selects the projection. Serializing is done before EngineStep starts
  // timing.
  const Lstm& l = state.range(1) ? TheProjectedLstm() : TheLstm();
  EngineStep(state, l.Bytes(static_cast<uint32_t>(state.range(0))), l.input);
}
BENCHMARK(BM_EngineLstm)->ArgNames({"uint8", "projection"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_EngineRecurrent(benchmark::State& state) {
  EngineStep(state, TheRecurrent().Bytes(static_cast<uint32_t>(state.range(0))),
             TheRecurrent().input);
}
BENCHMARK(BM_EngineRecurrent)->ArgName("uint8")->Arg(0)->Arg(1);

void BM_EngineConvolution(benchmark::State& state) {
  EngineStep(state, TheConvolution().Bytes(static_cast<uint32_t>(state.range(0))),
             TheConvolution().input);
}
BENCHMARK(BM_EngineConvolution)->ArgName("uint8")->Arg(0)->Arg(1);

// ---------------------------------------------------------------------------
// Naive loops, float and eight-bit.

void BM_NaiveLstm(benchmark::State& state) {
  const bool quantized = state.range(0) != 0;
  const Lstm& l = state.range(1) ? TheProjectedLstm() : TheLstm();
  // The vectors start at zero, so the first step sees an empty state. Only c and h carry over
  // between steps; a and m are rewritten each time.
  std::vector<float> a(4 * static_cast<size_t>(l.cells));
  std::vector<float> c(static_cast<size_t>(l.cells));
  std::vector<float> m(static_cast<size_t>(l.cells));
  std::vector<float> h(static_cast<size_t>(l.n_out));
  // The input and the fed-back state have different ranges, so each needs its own scale and zero
  // point.
  NaiveQuantized qx;
  NaiveQuantized qh;
  for (auto _ : state) {
    // Resets all four blocks to their biases. The products below accumulate, so without this each
    // step would add to the previous one's sums.
    std::copy(l.input_biases.begin(), l.input_biases.end(), a.begin());
    if (quantized) {
      // Quantizing once per step is enough, since all four gates multiply the same two vectors.
      qx.QuantizeInput(l.input.data(), l.n_in);
      qh.QuantizeInput(h.data(), l.n_out);
    }
    for (int gate = 0; gate < 4; ++gate) {
      float* block = a.data() + gate * l.cells;
      if (quantized) {
        qx.Product(1, l.w[gate], block, true);
        qh.Product(1, l.r[gate], block, true);
      } else {
        NaiveProduct(l.input.data(), 1, l.w[gate], block, true);
        NaiveProduct(h.data(), 1, l.r[gate], block, true);
      }
    }
    // Needs all four blocks complete, and must come before h is replaced below.
    l.CellStep(a.data(), c.data(), m.data());
    if (l.proj.n_in > 0) {
      if (quantized) {
        NaiveQuantized qm;
        // The cell outputs change every step and have a range of their own, so they are quantized
        // separately before being projected.
        qm.QuantizeInput(m.data(), l.cells);
        // Overwrites h instead of accumulating. The gates have already consumed the old state, and
        // the output biases are added afterwards.
        qm.Product(1, l.proj, h.data(), false);
      } else {
        NaiveProduct(m.data(), 1, l.proj, h.data(), false);
      }
      for (int32_t k = 0; k < l.n_out; ++k) h[k] += l.output_biases[k];
    } else {
      // Without a projection n_out equals the cell count, so the sizes match, and the output
      // biases take no part.
      h = m;
    }
    benchmark::DoNotOptimize(h[0]);
  }
  state.SetLabel(quantized ? "uint8" : "float");
}
BENCHMARK(BM_NaiveLstm)->ArgNames({"uint8", "projection"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_NaiveRecurrent(benchmark::State& state) {
  const bool quantized = state.range(0) != 0;
  const Recurrent& r = TheRecurrent();
  std::vector<float> h(128);
  std::vector<float> y(128);
  NaiveQuantized qx;
  NaiveQuantized qh;
  for (auto _ : state) {
    // The sums are built in y, apart from h, because h is still being read as the previous step's
    // output until the rectifier overwrites it.
    y = r.biases;
    if (quantized) {
      qx.QuantizeInput(r.input.data(), 64);
      qx.Product(1, r.w, y.data(), true);
      qh.QuantizeInput(h.data(), 128);
      qh.Product(1, r.r, y.data(), true);
    } else {
      NaiveProduct(r.input.data(), 1, r.w, y.data(), true);
      NaiveProduct(h.data(), 1, r.r, y.data(), true);
    }
    for (int32_t o = 0; o < 128; ++o) h[o] = y[o] > 0.0f ? y[o] : 0.0f;
    benchmark::DoNotOptimize(h[0]);
  }
  state.SetLabel(quantized ? "uint8" : "float");
}
BENCHMARK(BM_NaiveRecurrent)->ArgName("uint8")->Arg(0)->Arg(1);

void BM_NaiveConvolution(benchmark::State& state) {
  const bool quantized = state.range(0) != 0;
  const Convolution& c = TheConvolution();
  std::vector<float> windows(Convolution::kP * Convolution::kD);
  std::vector<float> filtered(Convolution::kP * Convolution::kF);
  std::vector<float> out(Convolution::kOutputs);
  NaiveQuantized qw;
  for (auto _ : state) {
    c.Windows(windows.data());
    if (quantized) {
      // One range is taken over all 1,792 window values, so the 112 rows share a single scale and
      // zero point.
      qw.QuantizeInput(windows.data(), static_cast<int32_t>(windows.size()));
      qw.Product(Convolution::kP, c.filter, filtered.data(), false);
    } else {
      NaiveProduct(windows.data(), Convolution::kP, c.filter, filtered.data(), false);
    }
    c.BiasAndPool(filtered.data(), out.data());
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetLabel(quantized ? "uint8" : "float");
}
BENCHMARK(BM_NaiveConvolution)->ArgName("uint8")->Arg(0)->Arg(1);

// ---------------------------------------------------------------------------
// Eigen, float.

#if defined(NL_HAVE_EIGEN)
void BM_EigenLstm(benchmark::State& state) {
  // With no weight-type argument here, the projection switch is argument 0, not 1 as in the engine
  // and naive forms.
  const Lstm& l = state.range(0) ? TheProjectedLstm() : TheLstm();
  const Eigen::Map<const Eigen::RowVectorXf> x(l.input.data(), l.n_in);
  // Eigen leaves a sized vector uninitialized, so the starting state is zeroed explicitly. m can
  // go without because CellStep writes all of it before it is read.
  Eigen::RowVectorXf h = Eigen::RowVectorXf::Zero(l.n_out);
  std::vector<float> a(4 * static_cast<size_t>(l.cells));
  std::vector<float> c(static_cast<size_t>(l.cells));
  Eigen::RowVectorXf m(l.cells);
  for (auto _ : state) {
    for (int gate = 0; gate < 4; ++gate) {
      // A writable view into a, so the assignment and the two sums below store directly into the
      // block that CellStep reads.
      Eigen::Map<Eigen::RowVectorXf> block(a.data() + gate * l.cells, l.cells);
      block = Eigen::Map<const Eigen::RowVectorXf>(l.input_biases.data() + gate * l.cells,
                                                   l.cells);
      // noalias lets Eigen skip the temporary it would otherwise use for a matrix product. That is
      // valid only while the destination overlaps neither operand, which holds for block against
      // x, h and the weights.
      block.noalias() += x * EigenOf(l.w[gate]);
      block.noalias() += h * EigenOf(l.r[gate]);
    }
    l.CellStep(a.data(), c.data(), m.data());
    if (l.proj.n_in > 0) {
      h.noalias() = m * EigenOf(l.proj);
      h += Eigen::Map<const Eigen::RowVectorXf>(l.output_biases.data(), l.n_out);
    } else {
      h = m;
    }
    benchmark::DoNotOptimize(h[0]);
  }
}
BENCHMARK(BM_EigenLstm)->ArgName("projection")->Arg(0)->Arg(1);

void BM_EigenRecurrent(benchmark::State& state) {
  const Recurrent& r = TheRecurrent();
  const Eigen::Map<const Eigen::RowVectorXf> x(r.input.data(), 64);
  const Eigen::Map<const Eigen::RowVectorXf> b(r.biases.data(), 128);
  Eigen::RowVectorXf h = Eigen::RowVectorXf::Zero(128);
  Eigen::RowVectorXf y(128);
  for (auto _ : state) {
    y = b;
    // y and h must remain separate vectors, because the recurrent product reads h while writing y
    // without a temporary.
    y.noalias() += x * EigenOf(r.w);
    y.noalias() += h * EigenOf(r.r);
    h = y.cwiseMax(0.0f);
    benchmark::DoNotOptimize(h[0]);
  }
}
BENCHMARK(BM_EigenRecurrent);

void BM_EigenConvolution(benchmark::State& state) {
  const Convolution& c = TheConvolution();
  std::vector<float> windows(Convolution::kP * Convolution::kD);
  // Must be row-major: BiasAndPool receives only the raw pointer and finds position j, filter k at
  // j * kF + k.
  RowMatrix filtered(Convolution::kP, Convolution::kF);
  std::vector<float> out(Convolution::kOutputs);
  for (auto _ : state) {
    c.Windows(windows.data());
    filtered.noalias() =
        Eigen::Map<const RowMatrix>(windows.data(), Convolution::kP, Convolution::kD) *
        EigenOf(c.filter);
    c.BiasAndPool(filtered.data(), out.data());
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_EigenConvolution);
#endif

// ---------------------------------------------------------------------------
// gemmlowp alone: the eight-bit products of one step on the same operands.

void BM_GemmlowpLstm(benchmark::State& state) {
  const Lstm& l = state.range(0) ? TheProjectedLstm() : TheLstm();
  gemmlowp::GemmContext context;
  // Keeps gemmlowp on the calling thread, so its times compare with the single-threaded naive
  // loops.
  context.set_max_num_threads(1);
  // One constant byte vector stands for the input, the fed-back state and the cell outputs alike,
  // so it takes the longest of them: max(64, 128) = 128. No quantizing is timed.
  const std::vector<uint8_t> x(static_cast<size_t>(std::max(l.n_in, l.cells)), 100);
  std::vector<int32_t> sums;
  std::vector<float> y(static_cast<size_t>(l.cells));
  for (auto _ : state) {
    // Each product overwrites y, so nothing is summed across gates; biases, peepholes and
    // activations are left out too.
    for (int gate = 0; gate < 4; ++gate) {
      GemmlowpProduct(&context, x.data(), 1, l.w[gate], &sums, y.data());
      GemmlowpProduct(&context, x.data(), 1, l.r[gate], &sums, y.data());
    }
    // The projection yields 64 values, which fit in y's 128.
    if (l.proj.n_in > 0) GemmlowpProduct(&context, x.data(), 1, l.proj, &sums, y.data());
    benchmark::DoNotOptimize(y[0]);
  }
}
BENCHMARK(BM_GemmlowpLstm)->ArgName("projection")->Arg(0)->Arg(1);

void BM_GemmlowpRecurrent(benchmark::State& state) {
  const Recurrent& r = TheRecurrent();
  gemmlowp::GemmContext context;
  context.set_max_num_threads(1);
  // Long enough for both products: the first reads 64 bytes of it, the second all 128.
  const std::vector<uint8_t> x(128, 100);
  std::vector<int32_t> sums;
  std::vector<float> y(128);
  for (auto _ : state) {
    GemmlowpProduct(&context, x.data(), 1, r.w, &sums, y.data());
    GemmlowpProduct(&context, x.data(), 1, r.r, &sums, y.data());
    benchmark::DoNotOptimize(y[0]);
  }
}
BENCHMARK(BM_GemmlowpRecurrent);

void BM_GemmlowpConvolution(benchmark::State& state) {
  const Convolution& c = TheConvolution();
  gemmlowp::GemmContext context;
  context.set_max_num_threads(1);
  const std::vector<uint8_t> windows(Convolution::kP * Convolution::kD, 100);
  std::vector<int32_t> sums;
  std::vector<float> y(Convolution::kP * Convolution::kF);
  for (auto _ : state) {
    // All 112 windows go through in one call, giving 112 x 32 = 3,584 results, the size of y.
    // Building the windows, adding biases and pooling are not part of this time.
    GemmlowpProduct(&context, windows.data(), Convolution::kP, c.filter, &sums, y.data());
    benchmark::DoNotOptimize(y[0]);
  }
}
BENCHMARK(BM_GemmlowpConvolution);

}  // namespace
