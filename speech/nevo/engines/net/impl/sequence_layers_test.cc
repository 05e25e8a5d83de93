// Simple recurrent, LSTM and convolution layers through the engine, over
// sequences fed in blocks of frames across calls with a batch whose active
// entries change, against references written from the layers' definitions:
// double precision for float weights; for eight-bit weights the quantization
// mapping with exact integer sums and one division per product, followed by
// the float steps in the layers' own order.

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/nevo/engines/net/engine_test_util.h"
#include "speech/nevo/engines/net/impl/convolution_layer.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"
#include "speech/nevo/engines/net/impl/layer_test_util.h"
#include "speech/nevo/engines/net/impl/lstm_layer.h"
#include "speech/nevo/engines/net/impl/recurrent_layer.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/neon_support.h"
#include "speech/nevo/test_networks.h"

namespace nevo {
namespace {

using testdata::NetworkFile;
using testdata::TestConvolution;
using testdata::TestLstm;
using testdata::TestMatrix;
using testdata::TestRecurrent;
using testing_util::KernelLogistic;
using testing_util::KernelTanh;
using testing_util::LoadNetwork;
using testing_util::Mapping;
using testing_util::QuantizedProduct;
using testing_util::RandomMatrix;
using testing_util::Rows;
using testing_util::Store;

// Store receives this range when a spec is built, and the references hand the same pair to
// QuantizedProduct and Mapping. Both sides must use one range, or a weight byte would decode to
// different values in the layer and in the reference. Float networks pass it along too, but their
// references never read it.
constexpr float kSequenceWeightMin = -0.6f;
constexpr float kSequenceWeightMax = 0.9f;

// One frame of a layer for the entries that take part.
class Reference {
 public:
  // Step gets input rows only for the entries that take part in the frame and returns rows for
  // just those. State is kept per entry inside the reference, so an entry left out of x keeps its
  // state, which mirrors how the layers treat an inactive entry.
  virtual ~Reference() = default;
  virtual Rows Step(const Rows& x) = 0;
};

struct Call {
  int32_t frames;
  std::vector<int32_t> active;  // entries written in this call
};

// 10 frames for entry 2, 9 for entry 1, 7 for entry 0, in blocks.
const std::vector<Call> kCalls = {{3, {0, 1, 2}}, {1, {0, 2}}, {2, {1, 2}}, {4, {0, 1, 2}}};

// The bound is relative for large values and absolute near zero, so an expected 0 does not demand
// an exact match. With relative 1e-5, an expected 0 allows 1e-5 and an expected 3 allows 4e-5.
double Tolerance(double expected, double relative) {
  return relative * (1 + std::fabs(expected));
}

// Feeds the calls to the engine and to the reference and compares every
// output of an active entry.
void RunSequence(NeuralNetworkInferenceInterface* engine, Reference* reference, int32_t n_in,
                 int32_t n_out, const std::vector<Call>& calls, uint32_t seed, double relative,
                 const std::string& what) {
  // A fixed seed makes the inputs a pure function of the calls and n_in, so a failure repeats
  // exactly and networks of equal n_in run on the same numbers.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.5f, 1.5f);
  for (size_t k = 0; k < calls.size(); ++k) {
    const Call& call = calls[k];
    // The block length changes between calls while the reference carries its state on, so the
    // comparison holds only if the engine keeps its recurrent state through this call. It comes
    // before the inputs are written because each buffer must have room for call.frames rows.
    ASSERT_TRUE(engine->SetNumFrames(call.frames, false));
    engine->ClearBatch();
    std::map<int32_t, std::vector<float>> inputs;
    for (const int32_t b : call.active) {
      float* in = engine->MutableInput(b);
      std::vector<float>& copy = inputs[b];
      // Each value goes to the engine and to a private copy, frame after frame with n_in values
      // per frame. The copy is what the reference reads later, so it does not depend on what
      // Compute leaves in the input buffer.
      for (int32_t i = 0; i < call.frames * n_in; ++i) copy.push_back(in[i] = uniform(random));
    }
    ASSERT_TRUE(engine->Compute());
    std::map<int32_t, std::vector<float>> outputs;
    for (const int32_t b : call.active) {
      const float* out = engine->Output(b);
      outputs[b].assign(out, out + call.frames * n_out);
    }
    // The engine has already computed the whole block, while the reference advances one frame at a
    // time. Frame order matters here, since every Step updates the state that the next one reads.
    for (int32_t f = 0; f < call.frames; ++f) {
      Rows x;
      // Cuts frame f out of every active entry's block. With n_in 5, frame 1 takes values 5 to 9.
      for (const auto& [b, in] : inputs) x[b].assign(in.begin() + f * n_in, in.begin() + (f + 1) * n_in);
      const Rows expected = reference->Step(x);
      for (const auto& [b, row] : expected) {
        for (int32_t u = 0; u < n_out; ++u) {
          const float actual = outputs[b][f * n_out + u];
          // A NaN output fails as well, because no comparison with NaN is true. The assertion
          // returns from this helper only, so a calling test carries on with its next
          // configuration, and the message below has to name the one that failed.
          ASSERT_LE(std::fabs(actual - row[u]), Tolerance(row[u], relative))
              << what << ": call " << k << ", frame " << f << ", entry " << b << ", unit " << u
              << ": " << actual << " vs " << row[u];
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Simple recurrent layers.

struct RecurrentSpec {
  int32_t n_in;
  int32_t n_out;
  int32_t activation;
  uint32_t weight_type;
  int32_t layout;
  std::vector<float> w;  // n_in x n_out (floats or bytes)
  std::vector<float> r;  // n_out x n_out
  std::vector<float> biases;

  // W is stored in the given layout and R in the opposite one, so each network mixes both: layout
  // 0 means W in 0 and R in 1. A loop over the two layouts therefore covers both matrices in both
  // forms.
  TestRecurrent Config() const {
    TestRecurrent config;
    config.n_inputs = n_in;
    config.n_outputs = n_out;
    config.activation = activation;
    config.weight_type = weight_type;
    config.input_ids = {0};
    config.weights = {Store(w, n_in, n_out, layout, weight_type, kSequenceWeightMin, kSequenceWeightMax)};
    config.recurrent = Store(r, n_out, n_out, 1 - layout, weight_type, kSequenceWeightMin, kSequenceWeightMax);
    config.biases = biases;
    return config;
  }
  std::string Bytes() const {
    return NetworkFile(2, static_cast<uint16_t>(n_in), static_cast<uint16_t>(n_out),
                       {testdata::RecurrentTestLayer(0, 3, {}, Config())});
  }
};

RecurrentSpec RandomRecurrent(std::mt19937* random, uint32_t weight_type, int32_t activation,
                              int32_t layout) {
  // Five inputs and four outputs differ on purpose of shape, so mixing up rows and columns of W
  // changes the result. The order of the draws below is part of the test data: swapping two of
  // them gives other networks for the same seed.
  RecurrentSpec spec{5, 4, activation, weight_type, layout, {}, {}, {}};
  spec.w = RandomMatrix(random, 5, 4, weight_type, 0.8f);
  spec.r = RandomMatrix(random, 4, 4, weight_type, 0.5f);
  // The biases are drawn as floats (type 0) whatever the weight type, because the eight-bit path
  // also adds them as plain floats.
  spec.biases = RandomMatrix(random, 1, 4, 0, 0.5f);
  return spec;
}

// Holds two separate states, h_ in double for float weights and hf_ in float for eight-bit ones.
// The weight type is fixed per spec, so one object uses just one of them. The spec is copied, so
// the caller's may go away.
class RecurrentReference : public Reference {
 public:
  explicit RecurrentReference(const RecurrentSpec& spec) : s_(spec) {}
  Rows Step(const Rows& x) override {
    return s_.weight_type == 0 ? FloatStep(x) : QuantizedStep(x);
  }

 private:
  Rows FloatStep(const Rows& x) {
    Rows out;
    for (const auto& [b, row] : x) {
      std::vector<double>& h = h_[b];
      // An entry seen for the first time has an empty vector, which this fills with zeros, the
      // state after a reset. On later frames the size already fits and nothing changes.
      h.resize(static_cast<size_t>(s_.n_out));
      std::vector<double> y(s_.biases.begin(), s_.biases.end());
      for (int32_t o = 0; o < s_.n_out; ++o) {
        // Weights are stored by rows, one row per input, so input i and output o meet at i * n_out
        // + o. Example: bias 0.5, x 2, w 0.25, h 1 and r -2 give 0.5 + 0.5 - 2 = -1, which stays
        // -1 for LINEAR and becomes 0 for RECTIFIED_LINEAR.
        for (int32_t i = 0; i < s_.n_in; ++i) y[o] += double{row[i]} * s_.w[i * s_.n_out + o];
        for (int32_t j = 0; j < s_.n_out; ++j) y[o] += h[j] * s_.r[j * s_.n_out + o];
        if (s_.activation == RECTIFIED_LINEAR && y[o] < 0) y[o] = 0;
      }
      // The state is replaced only after all outputs are done, since each output reads the whole
      // previous h. It stays in double, so rounding to float touches the returned row but does not
      // build up over the sequence.
      h = y;
      out[b].assign(y.begin(), y.end());
    }
    return out;
  }
  // Works on all entries together instead of one by one, because the quantization range of a
  // product is taken over all the rows it is given. Splitting the batch would give other step
  // sizes than the layer uses.
  Rows QuantizedStep(const Rows& x) {
    Rows block;
    for (const auto& [b, row] : x) block[b] = s_.biases;
    // Walks the rows of the product, not those of the block, so an empty product adds nothing and
    // leaves the sums as they were.
    const auto add = [&block](const Rows& product) {
      for (const auto& [b, row] : product) {
        for (size_t o = 0; o < row.size(); ++o) block[b][o] = block[b][o] + row[o];
      }
    };
    // The sum starts from the biases, then takes the input product and last the recurrent one.
    // Float addition is not associative, so another order could differ in the last bits and break
    // the tight comparison.
    add(QuantizedProduct(x, s_.w, s_.n_in, s_.n_out, kSequenceWeightMin, kSequenceWeightMax));
    Rows h;
    for (const auto& [b, row] : x) {
      // Copies the state of the active entries only. Rows of inactive ones must stay out, or they
      // would widen the range the recurrent product is quantized with.
      h[b] = hf_[b];
      h[b].resize(static_cast<size_t>(s_.n_out));
    }
    add(QuantizedProduct(h, s_.r, s_.n_out, s_.n_out, kSequenceWeightMin, kSequenceWeightMax));
    for (auto& [b, row] : block) {
      if (s_.activation == RECTIFIED_LINEAR) {
        for (float& v : row) v = v > 0.0f ? v : 0.0f;
      }
      // The state is taken after the activation, so the recurrent product of the next frame sees
      // the same values that are returned as output.
      hf_[b] = row;
    }
    return block;
  }

  const RecurrentSpec s_;
  std::map<int32_t, std::vector<double>> h_;
  std::map<int32_t, std::vector<float>> hf_;
};

TEST(RecurrentLayerTest, SequencesMatchTheReference) {
  std::mt19937 random(109);
  // Eight networks come from one generator, so each depends on the draws before it. Adding or
  // moving a case changes the weights of those that follow.
  for (const uint32_t weight_type : {0u, 1u}) {
    for (const int32_t activation : {LINEAR, RECTIFIED_LINEAR}) {
      for (const int32_t layout : {0, 1}) {
        const RecurrentSpec spec = RandomRecurrent(&random, weight_type, activation, layout);
        const auto config = LoadNetwork(spec.Bytes());
        ASSERT_NE(config, nullptr);
        auto engine = CreateNeuralNetworkInference(config.get(), 3, 1, 1);
        ASSERT_NE(engine, nullptr);
        RecurrentReference reference(spec);
        // Eight-bit references are exact where the gemmlowp window (NEON,
        // transposed weights) does not rescale by multiplication.
        const bool exact = weight_type == 0 || !HasNeonSupport();
        // The same input seed serves each combination. Float weights keep a bound of 1e-5 rather
        // than 0 because the layer works in float and the reference in double.
        RunSequence(engine.get(), &reference, spec.n_in, spec.n_out, kCalls, 7,
                    exact ? 1e-5 : 2e-3,
                    "weight type " + std::to_string(weight_type) + ", activation " +
                        std::to_string(activation) + ", layout " + std::to_string(layout));
      }
    }
  }
}

// A recurrent network of one layer with the given matrices (floats).
std::unique_ptr<NeuralNetworkConfig> RecurrentNetwork(int32_t n, const std::vector<float>& w,
                                                      const std::vector<float>& r,
                                                      const std::vector<float>& biases,
                                                      uint32_t weight_type = 0) {
  // Input and output size are both n, so w and r are n x n. The activation is fixed to
  // RECTIFIED_LINEAR, which leaves the non-negative values used by the callers unchanged.
  RecurrentSpec spec{n, n, RECTIFIED_LINEAR, weight_type, 0, w, r, biases};
  TestRecurrent config = spec.Config();
  // Only the layout mark changes here, not the stored values. The callers pass all zeros or an
  // identity, which read the same in both layouts; keep r symmetric when adding a caller.
  config.recurrent.layout = 0;
  return LoadNetwork(NetworkFile(2, static_cast<uint16_t>(n), static_cast<uint16_t>(n),
                                 {testdata::RecurrentTestLayer(0, 3, {}, config)}));
}

TEST(RecurrentLayerTest, BiasesIdentityAndResets) {
  const std::vector<float> biases = {0.5f, 1.0f, 2.0f};
  const std::vector<float> zero(9, 0.0f);
  std::vector<float> identity(9, 0.0f);
  // In a 3 x 3 matrix stored by rows the diagonal lies at 0, 4 and 8, hence the step of n + 1 = 4.
  for (int i = 0; i < 3; ++i) identity[i * 4] = 1.0f;
  // The cases hold references to the matrices above, so those vectors must outlive the loop. With
  // zero weights every frame gives b. With the identity, h adds up: for bias 0.5 the four frames
  // give 0.5, 1, 1.5 and 2.
  const struct {
    const char* name;
    const std::vector<float>& r;
    int32_t growth;  // frame t gives (t + 1)^growth x b
  } cases[] = {{"zero weights", zero, 0}, {"identity recurrence", identity, 1}};
  for (const auto& c : cases) {
    const auto config = RecurrentNetwork(3, zero, c.r, biases);
    auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 4);
    ASSERT_NE(engine, nullptr);
    engine->ClearBatch();
    // The inputs are nonzero while W is zero, so any input leaking into the output would show.
    // Twelve values are four frames of three inputs.
    for (int i = 0; i < 12; ++i) engine->MutableInput(0)[i] = 1.0f + i;
    ASSERT_TRUE(engine->Compute());
    const float* out = engine->Output(0);
    for (int t = 0; t < 4; ++t) {
      for (int u = 0; u < 3; ++u) {
        // Exact equality is possible because the biases and their small multiples have exact float
        // representations, so no step rounds.
        EXPECT_EQ(out[t * 3 + u], (c.growth ? t + 1 : 1) * biases[u]) << c.name << " " << t;
      }
    }
  }
}

TEST(RecurrentLayerTest, ResetAndInactiveEntriesTouchOnlyTheirOwnRows) {
  // With R the identity and W zero, every active frame adds b = (1, 2) to h. The number of frames
  // an entry has taken part in can thus be read straight from its state.
  std::vector<float> identity(4, 0.0f);
  identity[0] = identity[3] = 1.0f;
  const auto config = RecurrentNetwork(2, std::vector<float>(4, 0.0f), identity, {1.0f, 2.0f});
  NeuralNetworkInference engine(4, 1, 1);
  ASSERT_TRUE(engine.Initialize(config.get()));
  const auto compute = [&engine](std::vector<int32_t> entries) {
    engine.ClearBatch();
    // Asking for the input marks the entry as active; its contents do not matter because W is
    // zero. Entries not asked for after ClearBatch sit out the call.
    for (const int32_t b : entries) engine.MutableInput(b);
    ASSERT_TRUE(engine.Compute());
  };
  compute({0, 1, 2, 3});
  compute({0, 1, 2, 3});  // every h is 2 x b
  int32_t size = 0;
  // The pointer is fetched once and read again after later resets and calls, which works because h
  // stays at its place in the state block. The size is 4 entries x 2 values x 4 bytes = 32,
  // already a multiple of 16.
  const float* h = static_cast<const float*>(engine.GetState(&size));
  ASSERT_EQ(size, 32);
  // Row 2 covers values 4 and 5 of the block, and the other six must survive. The check on
  // Output(2) below shows that the reset also clears that entry's output, while entry 3 still
  // shows its last result.
  engine.ResetState(2);
  const std::vector<float> expected = {2, 4, 2, 4, 0, 0, 2, 4};
  EXPECT_EQ(std::vector<float>(h, h + 8), expected);
  EXPECT_EQ(engine.Output(2)[0], 0.0f);
  EXPECT_EQ(engine.Output(3)[1], 4.0f);
  compute({0, 2});  // entries 1 and 3 sit out and keep their h
  // Entry 0 goes from (2, 4) to (3, 6), and entry 2 restarts from zero and gets (1, 2). Entries 1
  // and 3 still hold (2, 4).
  EXPECT_EQ(std::vector<float>(h, h + 8), (std::vector<float>{3, 6, 2, 4, 1, 2, 2, 4}));
  // A death test runs its statement in a child process, so the engine of this process is
  // untouched. The two limits are checked separately, and 4 is the first index past a batch of
  // four.
  EXPECT_DEATH(engine.ResetState(4), "Check failed: max_batch_size_ > index");
  EXPECT_DEATH(engine.ResetState(-1), "Check failed: 0 <= index");
}

TEST(RecurrentLayerDeathTest, FatalChecksOfTheLayer) {
  const auto config = RecurrentNetwork(2, std::vector<float>(4, 0.0f),
                                       std::vector<float>(4, 0.0f), {1.0f, 2.0f});
  // The layer keeps a reference to its config, not a copy, so changes made through kind below are
  // seen by the layer already built. The config object must outlive the layer for the same reason.
  RecurrentLayerConfig& kind = *config->layers[0]->recurrent();
  FloatRecurrentLayer<PlainLayerSet> layer(kind, 3, {}, 3, 1, 0);
  // Three batch rows of two values each, the whole of h for this layer. The layer only stores the
  // pointer, so the vector has to stay alive while it is used.
  std::vector<float> state(6);
  layer.SetState(state.data());
  EXPECT_DEATH(layer.ResetStateAt(3), "Check failed: max_batch_size_ > index");
  EXPECT_DEATH(layer.ResetStateAt(-1), "Check failed: 0 <= index");
  const int32_t active[3] = {1, 1, 1};
  kind.activation = SOFTMAX;
  // Stage 0 computes the output and so is the one to reject the activation. The expected text is a
  // regular expression, hence the escaped bars. Null can stand for the recorder because the check
  // fails first.
  EXPECT_DEATH(layer.ComputeStage(0, 3, active, 0, 1, 0, nullptr),
               "Check failed: config_.activation == ActivationFunctionType::LINEAR \\|\\| "
               "config_.activation == ActivationFunctionType::RECTIFIED_LINEAR ");
  EXPECT_DEATH(layer.ComputeStage(2, 3, active, 0, 1, 0, nullptr), "Unexpected stage index: 2");
  // The version is checked in the constructor, so the layer made above is not affected by this
  // change and a new one has to be built to reach the check.
  kind.version = 1;
  EXPECT_DEATH(FloatRecurrentLayer<PlainLayerSet>(kind, 1, {}, 3, 1, 0),
               "Check failed: config_.version > 1");
}

// ---------------------------------------------------------------------------
// LSTM layers.

struct LstmSpec {
  int32_t n_in;
  int32_t n_cells;
  int32_t n_out;
  bool projection;
  bool coupled;
  float cell_limit;
  uint32_t weight_type;
  int32_t layout;
  // Per gate (o, g, f, i): the input matrix (n_in x C) and the recurrent one
  // (n_out x C); peepholes by gate (o, f, i; C values); projection C x n_out.
  std::vector<float> w[4];
  std::vector<float> r[4];
  std::vector<float> p[3];
  std::vector<float> projection_w;
  std::vector<float> input_biases;  // K x C
  std::vector<float> output_biases;

  // Coupled gates derive f as 1 - i, so the forget gate has no block and the bias blocks are o, g,
  // i instead of o, g, f, i. With 7 cells input_biases then has 21 values, otherwise 28.
  int32_t K() const { return coupled ? 3 : 4; }
  TestLstm Config() const {
    TestLstm config;
    config.n_inputs = n_in;
    config.n_outputs = n_out;
    config.n_cells = n_cells;
    config.cell_limit = cell_limit;
    config.has_projection = projection;
    config.coupled = coupled;
    config.weight_type = weight_type;
    config.input_ids = {3};
    for (int gate = 0; gate < 4; ++gate) {
      // Index 2 is the forget gate among the matrices, but index 1 among the peepholes further
      // down, because the cell input g has no peephole. The two skips must stay in step with these
      // different orders.
      if (coupled && gate == 2) continue;
      config.inputs[gate] = {
          Store(w[gate], n_in, n_cells, layout, weight_type, kSequenceWeightMin, kSequenceWeightMax)};
      config.recurrent[gate] = {
          Store(r[gate], n_out, n_cells, 1 - layout, weight_type, kSequenceWeightMin, kSequenceWeightMax)};
    }
    for (int gate = 0; gate < 3; ++gate) {
      if (coupled && gate == 1) continue;
      // Peepholes are stored as one weight per cell, a C x 1 matrix, and keep layout 0 in each
      // configuration. Like the matrices they follow the weight type, so eight-bit networks have
      // eight-bit peepholes.
      config.peepholes[gate] = {Store(p[gate], n_cells, 1, 0, weight_type, kSequenceWeightMin, kSequenceWeightMax)};
    }
    if (projection) {
      config.projection = {
          Store(projection_w, n_cells, n_out, layout, weight_type, kSequenceWeightMin, kSequenceWeightMax)};
    }
    config.input_biases = input_biases;
    config.output_biases = output_biases;
    return config;
  }
  std::string Bytes() const {
    return NetworkFile(2, static_cast<uint16_t>(n_in), static_cast<uint16_t>(n_out),
                       {testdata::LstmTestLayer(0, 3, {}, Config())});
  }
};

LstmSpec RandomLstm(std::mt19937* random, int32_t n_in, int32_t n_cells, int32_t n_out,
                    bool projection, bool coupled, float cell_limit, uint32_t weight_type,
                    int32_t layout) {
  // Without a projection the output is the cell output itself, so callers must pass n_out equal to
  // n_cells. Matrices of an absent forget gate or projection are still drawn, but neither Config
  // nor the references use them.
  LstmSpec s{n_in, n_cells, n_out, projection, coupled, cell_limit, weight_type, layout,
             {}, {}, {}, {}, {}, {}};
  for (int gate = 0; gate < 4; ++gate) {
    s.w[gate] = RandomMatrix(random, n_in, n_cells, weight_type, 0.7f);
    s.r[gate] = RandomMatrix(random, n_out, n_cells, weight_type, 0.7f);
  }
  for (int gate = 0; gate < 3; ++gate) s.p[gate] = RandomMatrix(random, n_cells, 1, weight_type, 0.5f);
  s.projection_w = RandomMatrix(random, n_cells, n_out, weight_type, 0.7f);
  s.input_biases = RandomMatrix(random, 1, s.K() * n_cells, 0, 0.5f);
  s.output_biases = RandomMatrix(random, 1, n_out, 0, 0.5f);
  return s;
}

// Carries two states per entry, the cell values c and the output h fed back to the gates. Float
// weights use the double maps c_ and h_, eight-bit ones the float maps cf_ and hf_, and entries
// absent from a frame keep both.
class LstmReference : public Reference {
 public:
  explicit LstmReference(const LstmSpec& spec) : s_(spec) {}
  Rows Step(const Rows& x) override {
    return s_.weight_type == 0 ? FloatStep(x) : QuantizedStep(x);
  }

 private:
  // Block of each gate in the gate row and in input_biases.
  int32_t Block(int gate) const { return gate == 3 ? s_.K() - 1 : gate; }
  // For a strongly negative v the exponential grows to infinity and the quotient becomes 0, so
  // extreme gate sums need no special case.
  static double Sigmoid(double v) { return 1 / (1 + std::exp(-v)); }

  Rows FloatStep(const Rows& x) {
    const int32_t c_n = s_.n_cells;
    Rows out;
    for (const auto& [b, row] : x) {
      std::vector<double>& c = c_[b];
      std::vector<double>& h = h_[b];
      c.resize(static_cast<size_t>(c_n));
      h.resize(static_cast<size_t>(s_.n_out));
      // Room for 64 cells per gate, so a spec with more would write past the end. Row 2 stays
      // unset when the gates are coupled, and the code below then never reads it.
      double a[4][64];
      for (int gate = 0; gate < 4; ++gate) {
        if (s_.coupled && gate == 2) continue;
        for (int32_t j = 0; j < c_n; ++j) {
          // Block maps a gate to its place in the biases. With coupled gates and 7 cells, gate i
          // is block 2 and starts at value 14; uncoupled it is block 3 and starts at 21.
          double v = s_.input_biases[Block(gate) * c_n + j];
          for (int32_t i = 0; i < s_.n_in; ++i) v += double{row[i]} * s_.w[gate][i * c_n + j];
          for (int32_t k = 0; k < s_.n_out; ++k) v += h[k] * s_.r[gate][k * c_n + j];
          a[gate][j] = v;
        }
      }
      std::vector<double> m(static_cast<size_t>(c_n));
      for (int32_t j = 0; j < c_n; ++j) {
        // The input and forget gates look at the cell value of the previous frame, so c[j] must
        // not be overwritten before both are done.
        const double i = Sigmoid(a[3][j] + s_.p[2][j] * c[j]);
        const double f = s_.coupled ? 1 - i : Sigmoid(a[2][j] + s_.p[1][j] * c[j]);
        double cell = f * c[j] + i * std::tanh(a[1][j]);
        // A limit of 0 switches clipping off. Otherwise the cell is held within plus and minus the
        // limit: with limit 1.5, a cell of 1.8 becomes 1.5 and -2 becomes -1.5.
        if (s_.cell_limit > 0) {
          cell = std::max(std::min(cell, double{s_.cell_limit}), -double{s_.cell_limit});
        }
        // Unlike the other two gates, the output gate's peephole sees the new cell value, after
        // clipping. Using the old one here would give a different network.
        const double o = Sigmoid(a[0][j] + s_.p[0][j] * cell);
        c[j] = cell;
        m[j] = o * std::tanh(cell);
      }
      // The projection is linear, biases plus m x P, and its n_out values become both the output
      // and the h of the next frame. Without it h is m itself and output_biases play no part.
      if (s_.projection) {
        for (int32_t k = 0; k < s_.n_out; ++k) {
          double v = s_.output_biases[k];
          for (int32_t j = 0; j < c_n; ++j) v += m[j] * s_.projection_w[j * s_.n_out + k];
          h[k] = v;
        }
      } else {
        h = m;
      }
      out[b].assign(h.begin(), h.end());
    }
    return out;
  }

  // The layer's steps in float, in its order.
  Rows QuantizedStep(const Rows& x) {
    const int32_t c_n = s_.n_cells;
    // Decodes the peephole bytes, which are multiplied one by one instead of going through
    // QuantizedProduct.
    const Mapping mw(kSequenceWeightMin, kSequenceWeightMax);
    std::map<int32_t, std::vector<float>> gates[4];
    Rows h;
    for (const auto& [b, row] : x) {
      for (int gate = 0; gate < 4; ++gate) {
        // Each gate row starts as a copy of its biases. With coupled gates the row for f is filled
        // from block 2, which holds the biases of i; this stays within the array and does no harm,
        // as that row is not used afterwards.
        gates[gate][b].assign(s_.input_biases.begin() + Block(gate) * c_n,
                              s_.input_biases.begin() + (Block(gate) + 1) * c_n);
      }
      h[b] = hf_[b];
      h[b].resize(static_cast<size_t>(s_.n_out));
      cf_[b].resize(static_cast<size_t>(c_n));
    }
    const auto add = [](std::map<int32_t, std::vector<float>>* to, const Rows& product) {
      for (const auto& [b, row] : product) {
        for (size_t j = 0; j < row.size(); ++j) (*to)[b][j] = (*to)[b][j] + row[j];
      }
    };
    for (int gate = 0; gate < 4; ++gate) {
      if (s_.coupled && gate == 2) continue;
      add(&gates[gate], QuantizedProduct(x, s_.w[gate], s_.n_in, c_n, kSequenceWeightMin, kSequenceWeightMax));
    }
    for (int gate = 0; gate < 4; ++gate) {
      if (s_.coupled && gate == 2) continue;
      // Each gate has now summed biases, input product and recurrent product in that order. The
      // output of the previous frame is multiplied as one product over the active entries, so all
      // of them share one range.
      add(&gates[gate], QuantizedProduct(h, s_.r[gate], s_.n_out, c_n, kSequenceWeightMin, kSequenceWeightMax));
    }
    Rows m;
    for (const auto& [b, row] : x) {
      std::vector<float>& c = cf_[b];
      m[b].resize(static_cast<size_t>(c_n));
      for (int32_t j = 0; j < c_n; ++j) {
        const auto peep = [&](int k, float cell) {
          // The specs keep weight bytes in float vectors, so the value is cast back to an integer
          // before the mapping turns it into a weight.
          return mw.Value(static_cast<int32_t>(s_.p[k][j])) * cell;
        };
        const float i = KernelLogistic(peep(2, c[j]) + gates[3][b][j]);
        // With coupled gates f comes from the already rounded float i, not from a separate
        // logistic call, so that the two add up the way they do in the layer.
        const float f = s_.coupled ? 1.0f - i : KernelLogistic(peep(1, c[j]) + gates[2][b][j]);
        const float candidate = i * KernelTanh(gates[1][b][j]);
        // The two products are formed first and added afterwards, in single float steps. Each
        // rounding counts here, because on machines without NEON the result is compared with a
        // bound of only 1e-5.
        float cell = f * c[j];
        cell = cell + candidate;
        if (s_.cell_limit > 0.0f) {
          // The upper limit is applied before the lower one, and a cell equal to a limit yields
          // the limit. The clipped value is what goes into the state, the output gate and the
          // tanh.
          cell = s_.cell_limit <= cell ? s_.cell_limit : cell;
          cell = -s_.cell_limit >= cell ? -s_.cell_limit : cell;
        }
        const float o = KernelLogistic(peep(0, cell) + gates[0][b][j]);
        c[j] = cell;
        m[b][j] = o * KernelTanh(cell);
      }
    }
    Rows out;
    if (s_.projection) {
      const Rows product = QuantizedProduct(m, s_.projection_w, c_n, s_.n_out, kSequenceWeightMin,
                                            kSequenceWeightMax);
      for (const auto& [b, row] : x) {
        // An empty product stands for a row of zeros, so the output is then just the projection
        // biases. In the other case the biases are added after the product, the reverse of the
        // gate sums above.
        std::vector<float> y(static_cast<size_t>(s_.n_out), 0.0f);
        if (!product.empty()) y = product.at(b);
        for (int32_t k = 0; k < s_.n_out; ++k) y[k] = y[k] + s_.output_biases[k];
        out[b] = y;
      }
    } else {
      out = m;
    }
    // The fed-back state is written last, after the recurrent products have read the old one, and
    // only for entries of this frame. It holds the projected output, n_out values, and not m.
    for (const auto& [b, row] : out) hf_[b] = row;
    return out;
  }

  const LstmSpec s_;
  std::map<int32_t, std::vector<double>> c_;
  std::map<int32_t, std::vector<double>> h_;
  std::map<int32_t, std::vector<float>> cf_;
  std::map<int32_t, std::vector<float>> hf_;
};

TEST(LstmLayerTest, SequencesMatchTheReference) {
  std::mt19937 random(110);
  // The shapes cover both projection settings with both coupling settings, and clipping is on in
  // two of the four. The shapes without projection have 4 cells and 4 outputs, as they must be
  // equal there.
  const struct {
    int32_t n_in, n_cells, n_out;
    bool projection, coupled;
    float cell_limit;
  } shapes[] = {
      {5, 7, 3, true, false, 0.0f},  {5, 7, 3, true, true, 1.5f},
      {5, 4, 4, false, false, 0.8f}, {5, 4, 4, false, true, 0.0f},
  };
  for (const uint32_t weight_type : {0u, 1u}) {
    for (const auto& shape : shapes) {
      for (const int32_t layout : {0, 1}) {
        const LstmSpec spec = RandomLstm(&random, shape.n_in, shape.n_cells, shape.n_out,
                                         shape.projection, shape.coupled, shape.cell_limit,
                                         weight_type, layout);
        const auto config = LoadNetwork(spec.Bytes());
        ASSERT_NE(config, nullptr);
        auto engine = CreateNeuralNetworkInference(config.get(), 3, 1, 1);
        ASSERT_NE(engine, nullptr);
        LstmReference reference(spec);
        const bool exact = weight_type == 0 || !HasNeonSupport();
        // Three bounds apply: 1e-4 for float weights, 1e-5 for eight-bit weights without NEON and
        // 5e-3 with NEON. The float reference calls std::exp and std::tanh in double, while the
        // eight-bit one goes through KernelLogistic and KernelTanh.
        RunSequence(engine.get(), &reference, spec.n_in, spec.n_out, kCalls, 11,
                    weight_type == 0 ? 1e-4 : exact ? 1e-5 : 5e-3,
                    "weight type " + std::to_string(weight_type) + ", C " +
                        std::to_string(shape.n_cells) + (shape.coupled ? ", coupled" : "") +
                        ", layout " + std::to_string(layout));
      }
    }
  }
}

// An LSTM with every weight, bias and peephole zero.
LstmSpec ZeroLstm(int32_t n, bool coupled, float cell_limit) {
  // All sizes are n and there is no projection, so the matrices are square and the output is m.
  // Each gate sum is 0 until a test overwrites some biases, which gives gates of 0.5 and a cell
  // input of 0.
  LstmSpec s{n, n, n, false, coupled, cell_limit, 0, 0, {}, {}, {}, {}, {}, {}};
  for (int gate = 0; gate < 4; ++gate) {
    s.w[gate].assign(static_cast<size_t>(n * n), 0.0f);
    s.r[gate].assign(static_cast<size_t>(n * n), 0.0f);
  }
  for (int gate = 0; gate < 3; ++gate) s.p[gate].assign(static_cast<size_t>(n), 0.0f);
  s.input_biases.assign(static_cast<size_t>(s.K() * n), 0.0f);
  s.output_biases.assign(static_cast<size_t>(n), 0.0f);
  return s;
}

TEST(LstmLayerTest, CellStateHalvesWithZeroWeights) {
  const auto config = LoadNetwork(ZeroLstm(2, false, 0.0f).Bytes());
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 3);
  ASSERT_NE(engine, nullptr);
  int32_t size = 0;
  // The state is written directly through this pointer before the first Compute. Two cells take 8
  // bytes, rounded up to 16, and h takes as much, so c starts at value 0 and h at value 4.
  float* state = static_cast<float*>(engine->GetState(&size));
  ASSERT_EQ(size, 32);  // c and h, 16 bytes each
  state[0] = 1.6f;
  state[1] = -0.8f;
  engine->ClearBatch();
  engine->MutableInput(0);
  ASSERT_TRUE(engine->Compute());
  const float* out = engine->Output(0);
  float c[2] = {1.6f, -0.8f};
  for (int t = 0; t < 3; ++t) {
    for (int j = 0; j < 2; ++j) {
      // Forget gate 0.5 and cell input 0 make c = 0.5 x c each frame, so 1.6 becomes 0.8, 0.4 and
      // 0.2. The output gate is 0.5 too, hence 0.5 x tanh(c) as output.
      c[j] *= 0.5f;
      // The state holds only the value after the third frame, so the comparison has content only
      // for t = 2; for earlier frames the value is compared with itself. The outputs exist for
      // each frame and are checked each time.
      EXPECT_NEAR(state[j], t == 2 ? c[j] : state[j], 1e-7);
      EXPECT_NEAR(out[t * 2 + j], 0.5 * std::tanh(c[j]), 1e-6) << t;
    }
  }
  EXPECT_NEAR(state[0], 0.2f, 1e-7);
  engine->ResetAllStates();
  EXPECT_EQ(state[0], 0.0f);
  // Runs again without ClearBatch, so the entry is still active. Starting from zero the cell stays
  // 0, and so does the output.
  ASSERT_TRUE(engine->Compute());
  EXPECT_EQ(engine->Output(0)[0], 0.0f);
}

TEST(LstmLayerTest, CouplingAndClipping) {
  // Saturated input and forget gates and cell input: c grows by 1 a frame.
  for (const float cell_limit : {0.0f, 2.0f}) {
    LstmSpec spec = ZeroLstm(2, false, cell_limit);
    // Two values per gate. At 30 the logistic function and tanh are both 1 to float precision, so
    // c = c + 1 in each frame. The output gate has bias 0, which does not influence the cell.
    spec.input_biases = {0, 0, 30, 30, 30, 30, 30, 30};  // o, g, f, i
    const auto config = LoadNetwork(spec.Bytes());
    NeuralNetworkInference engine(1, 1, 6);
    ASSERT_TRUE(engine.Initialize(config.get()));
    engine.ClearBatch();
    engine.MutableInput(0);
    ASSERT_TRUE(engine.Compute());
    int32_t size = 0;
    const float* cell = static_cast<const float*>(engine.GetState(&size));
    if (cell_limit > 0.0f) {
      // Over six frames the cell goes 1, 2 and would then reach 3, but is cut back to 2 each time.
      // Without the limit it arrives at 6.
      EXPECT_EQ(cell[0], 2.0f);
      EXPECT_EQ(cell[1], 2.0f);
    } else {
      EXPECT_NEAR(cell[0], 6.0f, 1e-5) << "unclipped";
    }
  }
  // Coupled gates: f is exactly 1 - i, so c = (1 - i) c_prev + i g; with
  // g = tanh(large) = 1 and c_prev 0, c = i and then stays at the fixed point.
  LstmSpec spec = ZeroLstm(1, true, 0.0f);
  // With one cell and coupled gates there are three bias values, and no forget bias. The two
  // frames of this engine give the two steps that are recomputed below.
  spec.input_biases = {0.0f, 30.0f, 0.25f};  // o, g, i
  const auto config = LoadNetwork(spec.Bytes());
  NeuralNetworkInference engine(1, 1, 2);
  ASSERT_TRUE(engine.Initialize(config.get()));
  engine.ClearBatch();
  engine.MutableInput(0);
  ASSERT_TRUE(engine.Compute());
  int32_t size = 0;
  const float* cell = static_cast<const float*>(engine.GetState(&size));
  // Repeats the layer's own float steps so that exact equality can be asked for. The gate i is
  // about 0.562, so c is about 0.562 after the first frame and 0.438 x 0.562 + 0.562, about 0.808,
  // after the second.
  const float i = KernelLogistic(0.25f);
  const float g = KernelTanh(30.0f);
  float c = (1.0f - i) * 0.0f;
  c = c + i * g;
  float c2 = (1.0f - i) * c;
  c2 = c2 + i * g;
  EXPECT_EQ(cell[0], c2);
}

TEST(LstmLayerTest, InactiveEntriesKeepTheirStatesAndProjectionBiases) {
  std::mt19937 random(5);
  const LstmSpec spec = RandomLstm(&random, 5, 7, 3, true, false, 0.0f, 0, 0);
  const auto config = LoadNetwork(spec.Bytes());
  NeuralNetworkInference engine(3, 1, 1);
  ASSERT_TRUE(engine.Initialize(config.get()));
  engine.ClearBatch();
  for (int32_t b = 0; b < 3; ++b) {
    for (int i = 0; i < 5; ++i) engine.MutableInput(b)[i] = 0.3f * (b + 1) - 0.1f * i;
  }
  ASSERT_TRUE(engine.Compute());
  int32_t size = 0;
  const float* state = static_cast<const float*>(engine.GetState(&size));
  // Copies the state, because the pointer shows the live block that the next Compute changes. The
  // size is in bytes: c takes 84 rounded to 96, h takes 36 rounded to 48, which makes 36 floats in
  // all.
  const std::vector<float> before(state, state + size / 4);
  const std::vector<float> out2(engine.Output(2), engine.Output(2) + 3);
  engine.ClearBatch();
  engine.MutableInput(0);
  engine.MutableInput(2);  // entry 1 sits out
  ASSERT_TRUE(engine.Compute());
  // c rows are 7 floats (21, rounded to 24), then h rows of 3.
  for (int j = 0; j < 7; ++j) EXPECT_EQ(state[7 + j], before[7 + j]) << "c of entry 1";
  // The h part begins at value 24, after the padding, and entry 1 is its second row of three, so
  // it covers values 27 to 29.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(state[24 + 3 + k], before[24 + 3 + k]) << "h of entry 1";
  // Shows that the call did change the state of an active entry, so the unchanged rows of entry 1
  // are not just the result of nothing having run.
  EXPECT_NE(state[0], before[0]);
  // The output of an active entry carries the projection biases.
  EXPECT_NE(engine.Output(2)[0], out2[0]);
  engine.ResetState(0);
  // Clearing entry 0 covers the first seven cells only; value 7, the first cell of entry 1, must
  // survive.
  for (int j = 0; j < 7; ++j) EXPECT_EQ(state[j], 0.0f);
  EXPECT_NE(state[7], 0.0f);
}

TEST(LstmLayerDeathTest, FatalChecksOfTheLayer) {
  const auto config = LoadNetwork(ZeroLstm(2, false, 0.0f).Bytes());
  LstmLayerConfig& kind = *config->layers[0]->lstm();
  FloatLstmLayer<PlainLayerSet> layer(kind, 2, {}, 3, 1, 0);
  // This has to come before SetState, since it checks that a layer without a state block refuses
  // to reset.
  EXPECT_DEATH(layer.ResetState(), "Check failed: out_state_ != nullptr");
  // Room for two entries of two cells and two outputs: four values of c followed by four of h.
  // With sizes that fill 16 bytes each, no padding is needed.
  std::vector<float> state(8);
  layer.SetState(state.data());
  EXPECT_DEATH(layer.ResetStateAt(-1), "Check failed: index >= 0");
  EXPECT_DEATH(layer.ResetStateAt(2), "Check failed: index < max_batch_size_");
  EXPECT_DEATH(FloatLstmLayer<PlainLayerSet>(kind, 0, {}, 3, 1, 0),
               "Check failed: 0 < max_batch_size");
  kind.version = 1;
  EXPECT_DEATH(FloatLstmLayer<PlainLayerSet>(kind, 1, {}, 3, 1, 0),
               "Check failed: config_.version > 1");
}

// ---------------------------------------------------------------------------
// Convolution layers.

struct ConvolutionSpec {
  int32_t n_in, d, f, p, q;
  uint32_t weight_type;
  int32_t layout;
  std::vector<float> filter;  // d x f
  std::vector<float> biases;

  // One value per filter and pooling group. The pooling size must divide p: 2 filters, 6 positions
  // and groups of 3 give 4 outputs, while p 3 with groups of 2 would give 3 here but only 2 in the
  // reference.
  int32_t n_out() const { return f * p / q; }
  TestConvolution Config() const {
    TestConvolution c;
    c.n_inputs = n_in;
    c.n_outputs = n_out();
    c.filter_dimension = d;
    c.n_filters = f;
    c.n_convolutions = p;
    c.pooling_dimension = q;
    c.weight_type = weight_type;
    c.input_ids = {0};
    c.filter = Store(filter, d, f, layout, weight_type, kSequenceWeightMin, kSequenceWeightMax);
    c.biases = biases;
    return c;
  }
  std::string Bytes() const {
    return NetworkFile(2, static_cast<uint16_t>(n_in), static_cast<uint16_t>(n_out()),
                       {testdata::ConvolutionTestLayer(0, 3, {}, Config())});
  }
};

// Has no state, so each frame stands alone and the changing batch matters only for which rows
// exist. Both weight types first fill the same table of filter outputs, which then goes through
// one shared pooling step.
class ConvolutionReference : public Reference {
 public:
  explicit ConvolutionReference(const ConvolutionSpec& spec) : s_(spec) {}
  Rows Step(const Rows& x) override {
    // Filter outputs per entry: p rows of f.
    Rows filtered;
    if (s_.weight_type == 0) {
      for (const auto& [b, row] : x) {
        std::vector<float>& y = filtered[b];
        for (int32_t j = 0; j < s_.p; ++j) {
          for (int32_t k = 0; k < s_.f; ++k) {
            double v = s_.biases[k];
            // One filter is applied at each position, so the weights depend on l and k but not on
            // j. Biases are likewise per filter and not per position.
            for (int32_t l = 0; l < s_.d; ++l) v += double{row[j + l]} * s_.filter[l * s_.f + k];
            y.push_back(static_cast<float>(v));
          }
        }
      }
    } else {
      // Every window of an entry is one row of the quantized product; the
      // range spans all windows of all entries.
      Rows windows;
      for (const auto& [b, row] : x) {
        for (int32_t j = 0; j < s_.p; ++j) {
          // Gives each window its own row key. As j is below p, keys of different entries cannot
          // meet: with p 6, window 3 of entry 2 gets key 15.
          windows[b * s_.p + j].assign(row.begin() + j, row.begin() + j + s_.d);
        }
      }
      const Rows product = QuantizedProduct(windows, s_.filter, s_.d, s_.f, kSequenceWeightMin, kSequenceWeightMax);
      for (const auto& [b, row] : x) {
        for (int32_t j = 0; j < s_.p; ++j) {
          for (int32_t k = 0; k < s_.f; ++k) {
            // An empty product counts as zeros, which leaves the bias alone as the filter output.
            const float v = product.empty() ? 0.0f : product.at(b * s_.p + j)[k];
            filtered[b].push_back(v + s_.biases[k]);
          }
        }
      }
    }
    Rows out;
    for (const auto& [b, y] : filtered) {
      for (int32_t g = 0; g < s_.p / s_.q; ++g) {
        for (int32_t k = 0; k < s_.f; ++k) {
          // The maximum starts from 0, so pooling also cuts off negative values, even when a group
          // has a single position. Groups do not overlap: with groups of 2 and 2 filters, group 1
          // reads rows 2 and 3, and its second value for filter 0 is at index 6.
          float v = 0.0f;
          for (int32_t j = 0; j < s_.q; ++j) v = std::max(v, y[(g * s_.q + j) * s_.f + k]);
          out[b].push_back(v);
        }
      }
    }
    return out;
  }

 private:
  const ConvolutionSpec s_;
};

TEST(ConvolutionLayerTest, SequencesMatchTheReference) {
  std::mt19937 random(111);
  for (const uint32_t weight_type : {0u, 1u}) {
    for (const int32_t layout : {0, 1}) {
      // Each pooling size divides the 6 positions, so the networks have 12, 6 and 4 outputs.
      for (const int32_t q : {1, 2, 3}) {
        ConvolutionSpec spec{9, 3, 2, 6, q, weight_type, layout, {}, {}};
        spec.filter = RandomMatrix(&random, 3, 2, weight_type, 1.0f);
        spec.biases = RandomMatrix(&random, 1, 2, 0, 0.5f);
        const auto config = LoadNetwork(spec.Bytes());
        ASSERT_NE(config, nullptr);
        auto engine = CreateNeuralNetworkInference(config.get(), 3, 1, 1);
        ASSERT_NE(engine, nullptr);
        ConvolutionReference reference(spec);
        // Unlike the recurrent and LSTM tests, layout 0 counts as exact even with NEON. There is
        // only one matrix here, whereas those networks hold both layouts at once and so always
        // contain a transposed one.
        const bool exact = weight_type == 0 || !HasNeonSupport() || layout == 0;
        RunSequence(engine.get(), &reference, spec.n_in, spec.n_out(), kCalls, 13,
                    exact ? 1e-5 : 2e-3,
                    "weight type " + std::to_string(weight_type) + ", layout " +
                        std::to_string(layout) + ", Q " + std::to_string(q));
      }
    }
  }
}

// Output of one frame of a 5-input convolution with a filter of three.
std::vector<float> Convolve(const std::vector<float>& filter, int32_t q, float bias,
                            uint32_t weight_type, const std::vector<float>& input,
                            float range_min = kSequenceWeightMin, float range_max = kSequenceWeightMax) {
  // One filter over three positions, so q may be 1, giving three outputs, or 3, giving one.
  ConvolutionSpec spec{5, 3, 1, 3, q, weight_type, 0, filter, {bias}};
  TestConvolution c = spec.Config();
  // Sets the range that is written to the network after Store has run, so the stored bytes stay as
  // given and only their meaning changes.
  c.filter.range_min = range_min;
  c.filter.range_max = range_max;
  const auto config = LoadNetwork(NetworkFile(2, 5, static_cast<uint16_t>(spec.n_out()),
                                              {testdata::ConvolutionTestLayer(0, 3, {}, c)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 1);
  engine->ClearBatch();
  // Copies five values whatever the size of the vector, so the input must have at least five.
  memcpy(engine->MutableInput(0), input.data(), 5 * sizeof(float));
  engine->Compute();
  return std::vector<float>(engine->Output(0), engine->Output(0) + spec.n_out());
}

TEST(ConvolutionLayerTest, WindowsFiltersAndPoolingFromZero) {
  const std::vector<float> ramp = {1, 2, 3, 4, 5};
  // The windows sum to 1 + 2 + 3 = 6, 2 + 3 + 4 = 9 and 3 + 4 + 5 = 12. One group of three then
  // keeps 12, and with negated weights all sums lie below zero, so the result is 0.
  EXPECT_EQ(Convolve({1, 1, 1}, 1, 0.0f, 0, ramp), (std::vector<float>{6, 9, 12}));
  EXPECT_EQ(Convolve({1, 1, 1}, 3, 0.0f, 0, ramp), (std::vector<float>{12}));
  EXPECT_EQ(Convolve({-1, -1, -1}, 3, 0.0f, 0, ramp), (std::vector<float>{0}));
  // Eight bits fed zeros: max(0, bias).
  const std::vector<float> zeros(5, 0.0f);
  EXPECT_EQ(Convolve({10, 200, 30}, 1, 0.75f, 1, zeros), (std::vector<float>{0.75f, 0.75f, 0.75f}));
  EXPECT_EQ(Convolve({10, 200, 30}, 1, -0.75f, 1, zeros), (std::vector<float>{0, 0, 0}));
}

TEST(ConvolutionLayerTest, InputsAreSummedBeforeWindowing) {
  // Start layers A (biases 1, zero weights) and B (identity) feed C.
  testdata::TestDnn a;
  a.n_inputs = 5;
  a.n_outputs = 5;
  a.input_ids = {0};
  a.biases.assign(5, 1.0f);
  a.weights = {Store(std::vector<float>(25, 0.0f), 5, 5, 0, 0)};
  testdata::TestDnn b = a;
  // The two layers share their shapes and differ in input id, biases and weights. A gives 1 for
  // each output whatever it is fed, and B passes its input through.
  b.input_ids = {1};
  b.biases.assign(5, 0.0f);
  std::vector<float> identity(25, 0.0f);
  for (int i = 0; i < 5; ++i) identity[i * 6] = 1.0f;
  b.weights = {Store(identity, 5, 5, 0, 0)};
  ConvolutionSpec spec{5, 3, 1, 3, 1, 0, 0, {1, 1, 1}, {0.0f}};
  TestConvolution c = spec.Config();
  // These ids match the first number of each pair in the connections of A and B below; the second
  // number is the id of the receiving layer, 2. A mismatch would leave an input without a source.
  c.input_ids = {5, 6};
  const auto config = LoadNetwork(NetworkFile(
      2, 5, 3,
      {testdata::DnnTestLayer(0, 1, {{5, 2}}, a), testdata::DnnTestLayer(1, 1, {{6, 2}}, b),
       testdata::ConvolutionTestLayer(2, 2, {}, c)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 1);
  ASSERT_NE(engine, nullptr);
  engine->ClearBatch();
  const float ramp[5] = {1, 2, 3, 4, 5};
  memcpy(engine->MutableInput(0), ramp, sizeof(ramp));
  ASSERT_TRUE(engine->Compute());
  // (2, 3, 4, 5, 6) convolved with (1, 1, 1).
  EXPECT_EQ(std::vector<float>(engine->Output(0), engine->Output(0) + 3),
            (std::vector<float>{9, 12, 15}));
}

TEST(ConvolutionLayerTest, InactiveEntriesGetZeroRows) {
  for (const uint32_t weight_type : {0u, 1u}) {
    ConvolutionSpec spec{5, 3, 2, 3, 1, weight_type, 0,
                         weight_type == 0 ? std::vector<float>{1, 2, 3, 4, 5, 6}
                                          : std::vector<float>{150, 170, 190, 210, 230, 250},
                         {0.5f, 0.25f}};
    const auto config = LoadNetwork(spec.Bytes());
    auto engine = CreateNeuralNetworkInference(config.get(), 3, 1, 1);
    ASSERT_NE(engine, nullptr);
    // Entry 1 takes part in the first call, so its row held positive values. The zeros checked
    // afterwards therefore show that the row was cleared, not merely that it was never written.
    for (const std::vector<int32_t>& active : {std::vector<int32_t>{0, 1, 2}, {0, 2}}) {
      engine->ClearBatch();
      for (const int32_t b : active) {
        for (int i = 0; i < 5; ++i) engine->MutableInput(b)[i] = 1.0f + i;
      }
      ASSERT_TRUE(engine->Compute());
    }
    // Entry 1 sat out the second call: its rows in the layer's output are 0.
    const float* out1 = engine->Output(1);
    for (int u = 0; u < spec.n_out(); ++u) EXPECT_EQ(out1[u], 0.0f) << weight_type;
    // Inputs and biases are positive, so an active entry must give more than 0, which keeps the
    // zero check above from passing on a network that outputs nothing.
    EXPECT_GT(engine->Output(2)[0], 0.0f);
  }
}

// ---------------------------------------------------------------------------
// Every kind: shards and threads give the results of one thread exactly.

TEST(SequenceLayersTest, ThreadsGiveTheResultsOfOneThreadBitForBit) {
  std::mt19937 random(12);
  // Four networks per weight type: recurrent, LSTM with projection and clipping, LSTM with coupled
  // gates, and pooled convolution. Between them they cover both layouts and layers with and
  // without state.
  std::vector<std::string> networks;
  for (const uint32_t weight_type : {0u, 1u}) {
    networks.push_back(RandomRecurrent(&random, weight_type, RECTIFIED_LINEAR, 1).Bytes());
    networks.push_back(
        RandomLstm(&random, 5, 7, 3, true, false, 1.0f, weight_type, 1).Bytes());
    networks.push_back(
        RandomLstm(&random, 5, 4, 4, false, true, 0.0f, weight_type, 0).Bytes());
    ConvolutionSpec spec{9, 3, 2, 6, 2, weight_type, 1, {}, {}};
    spec.filter = RandomMatrix(&random, 3, 2, weight_type, 1.0f);
    spec.biases = RandomMatrix(&random, 1, 2, 0, 0.5f);
    networks.push_back(spec.Bytes());
  }
  for (size_t n = 0; n < networks.size(); ++n) {
    const auto config = LoadNetwork(networks[n]);
    ASSERT_NE(config, nullptr);
    // The engines differ only in the number of threads, 1 and 3. Both take two frames per call, so
    // the state has to pass between frames inside a call as well as between calls.
    auto one = CreateNeuralNetworkInference(config.get(), 3, 1, 2);
    auto three = CreateNeuralNetworkInference(config.get(), 3, 3, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(three, nullptr);
    const int32_t n_in = config->n_inputs;
    const int32_t n_out = config->n_outputs;
    for (int call = 0; call < 3; ++call) {
      for (auto* engine : {one.get(), three.get()}) {
        engine->ClearBatch();
        // Entry 0 is active in each call, the other one alternates: 2, then 1, then 2. State rows
        // are thus skipped and taken up again while work is split among threads.
        for (const int32_t b : {0, 2 - call % 2}) {
          float* in = engine->MutableInput(b);
          // The input comes from a formula, not from the generator, because both engines must get
          // identical values although they are filled one after the other.
          for (int32_t i = 0; i < 2 * n_in; ++i) in[i] = std::sin(1.0f + i + 7 * call + b);
        }
        ASSERT_TRUE(engine->Compute());
      }
      for (const int32_t b : {0, 2 - call % 2}) {
        // Compares bits rather than values, so even 0 against -0 counts as a difference. Both
        // frames of the entry are covered.
        EXPECT_EQ(memcmp(one->Output(b), three->Output(b), 2 * n_out * sizeof(float)), 0)
            << "network " << n << ", call " << call << ", entry " << b;
      }
    }
  }
}

TEST(SequenceLayersTest, RegistriesHoldTheSixteenFactoriesInOrder) {
  const auto check = [](const auto& registry, const char* kind) {
    const auto& factories = registry.factories();
    // At least four are required and only the first four are looked at, so further registered
    // factories do not disturb the test as long as they come later.
    ASSERT_GE(factories.size(), 4u) << kind;
    const int32_t priorities[] = {10, 10, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(factories[i]->Priority(), priorities[i]) << kind;
  };
  check(LstmLayerRegistry(), "LSTM");
  check(ConvolutionLayerRegistry(), "convolution");
  check(DnnLayerRegistry(), "fully connected");
  check(RecurrentLayerRegistry(), "recurrent");
  // Each accepts its weight type (and NEON only with NEON).
  std::mt19937 random(1);
  for (const uint32_t weight_type : {0u, 1u}) {
    const auto lstm = LoadNetwork(RandomLstm(&random, 2, 2, 2, false, false, 0, weight_type, 0).Bytes());
    const auto& factories = LstmLayerRegistry().factories();
    for (int i = 0; i < 4; ++i) {
      // The order is plain float, plain eight-bit, NEON float, NEON eight-bit: odd places take
      // eight-bit weights, and places 2 and 3 also need NEON.
      EXPECT_EQ(factories[i]->IsCompatible(lstm->layers[0]->lstm()),
                (i % 2 == static_cast<int>(weight_type)) && (i < 2 || HasNeonSupport()))
          << i;
    }
    LayerTable layers;
    // Where NEON is present two factories accept the config, and the checks below expect the NEON
    // layer. So the lower number wins: 0 goes before 10. The new layer is found in the table under
    // id 0.
    CreateLayer(LstmLayerRegistry(), lstm->layers[0]->lstm(), 0, 3, {}, 1, 1, &layers);
    LayerInference* layer = layers.at(0).get();
    const bool neon = HasNeonSupport();
    if (weight_type == 0) {
      // The two casts are complementary, so exactly one class may match. Testing both also catches
      // a layer of the wrong weight type, for which both casts would give null.
      EXPECT_EQ(dynamic_cast<FloatLstmLayer<NeonLayerSet>*>(layer) != nullptr, neon);
      EXPECT_EQ(dynamic_cast<FloatLstmLayer<PlainLayerSet>*>(layer) != nullptr, !neon);
    } else {
      EXPECT_EQ(dynamic_cast<QuantizedLstmLayer<NeonLayerSet>*>(layer) != nullptr, neon);
      EXPECT_EQ(dynamic_cast<QuantizedLstmLayer<PlainLayerSet>*>(layer) != nullptr, !neon);
    }
  }
}

// ---------------------------------------------------------------------------
// A network mixing kinds: convolution (9 -> 6), LSTM (6 -> 4 with 5 cells and
// a projection), fully connected SOFTMAX (4 -> 3), as a version-1 chain and
// as a version-2 tree.

struct MixedWeights {
  explicit MixedWeights(std::mt19937* random) {
    filter = RandomMatrix(random, 3, 2, 0);
    filter_biases = RandomMatrix(random, 1, 2, 0, 0.3f);
    for (int gate = 0; gate < 4; ++gate) {
      w[gate] = RandomMatrix(random, 6, 5, 0, 0.6f);
      r[gate] = RandomMatrix(random, 4, 5, 0, 0.6f);
    }
    for (int gate = 0; gate < 3; ++gate) p[gate] = RandomMatrix(random, 5, 1, 0, 0.4f);
    projection = RandomMatrix(random, 5, 4, 0, 0.6f);
    // Four gates of 5 cells each, which is 20 values, as the gates of this LSTM are not coupled.
    input_biases = RandomMatrix(random, 1, 20, 0, 0.3f);
    output_biases = RandomMatrix(random, 1, 4, 0, 0.3f);
    dnn = RandomMatrix(random, 4, 3, 0);
    dnn_biases = RandomMatrix(random, 1, 3, 0, 0.3f);
  }
  std::vector<float> filter, filter_biases, w[4], r[4], p[3], projection, input_biases,
      output_biases, dnn, dnn_biases;
};

std::string MixedTree(const MixedWeights& m) {
  ConvolutionSpec conv{9, 3, 2, 6, 2, 0, 0, m.filter, m.filter_biases};
  LstmSpec lstm{6, 5, 4, true, false, 0.0f, 0, 0, {}, {}, {}, {}, {}, {}};
  for (int gate = 0; gate < 4; ++gate) {
    lstm.w[gate] = m.w[gate];
    lstm.r[gate] = m.r[gate];
  }
  for (int gate = 0; gate < 3; ++gate) lstm.p[gate] = m.p[gate];
  lstm.projection_w = m.projection;
  lstm.input_biases = m.input_biases;
  lstm.output_biases = m.output_biases;
  TestLstm lstm_config = lstm.Config();
  // Replaces the id set by Config with the one the convolution's connection carries. Id 1 links
  // convolution to LSTM, and id 2 links LSTM to the fully connected layer.
  lstm_config.input_ids = {1};
  // The layers read every matrix in layout 0 here.
  for (int gate = 0; gate < 4; ++gate) lstm_config.recurrent[gate][0] = Store(m.r[gate], 4, 5, 0, 0);
  testdata::TestDnn dnn;
  dnn.n_inputs = 4;
  dnn.n_outputs = 3;
  dnn.activation = SOFTMAX;
  dnn.input_ids = {2};
  dnn.weights = {Store(m.dnn, 4, 3, 0, 0)};
  dnn.biases = m.dnn_biases;
  return NetworkFile(2, 9, 3,
                     {testdata::ConvolutionTestLayer(0, 1, {{1, 1}}, conv.Config()),
                      testdata::LstmTestLayer(1, 0, {{2, 2}}, lstm_config),
                      testdata::DnnTestLayer(2, 2, {}, dnn)});
}

// The same network as a version-1 chain: flat weight arrays, no ids.
std::string MixedChain(const MixedWeights& m) {
  using speech_data::MicroDataWriter;
  // The writers below number the fields by hand, so their values have to agree with the specs in
  // MixedTree. Here that means 9 inputs and 2 x 6 / 2 = 6 outputs, which are the inputs of the
  // LSTM.
  const auto conv = [&m](MicroDataWriter* w) {
    w->Scalar<int32_t>(1, 9);
    w->Scalar<int32_t>(2, 6);
    w->Scalar<int32_t>(3, 3);
    w->Scalar<int32_t>(4, 2);
    w->Scalar<int32_t>(5, 6);
    w->Scalar<int32_t>(6, 2);
    w->Scalar<uint32_t>(10, 0);
    w->Array<float>(7, m.filter);
    w->Array<float>(8, m.filter_biases);
  };
  const auto lstm = [&m](MicroDataWriter* w) {
    w->Scalar<int32_t>(1, 6);
    w->Scalar<int32_t>(2, 4);
    w->Scalar<int32_t>(3, 5);
    w->Scalar<uint8_t>(5, 1);
    w->Scalar<uint32_t>(20, 0);
    // Flat arrays of the gates o, g, f, i: input, recurrent, peephole.
    const uint8_t input_ids[4] = {41, 37, 33, 6};
    const uint8_t recurrent_ids[4] = {53, 49, 45, 7};
    for (int gate = 0; gate < 4; ++gate) {
      w->Array<float>(input_ids[gate], m.w[gate]);
      w->Array<float>(recurrent_ids[gate], m.r[gate]);
    }
    // Peepholes come in the order o, f, i, like the p arrays, so these ids follow that order and
    // not the numeric one.
    const uint8_t peephole_ids[3] = {13, 12, 11};
    for (int gate = 0; gate < 3; ++gate) w->Array<float>(peephole_ids[gate], m.p[gate]);
    w->Array<float>(8, m.projection);
    w->Array<float>(9, m.input_biases);
    w->Array<float>(10, m.output_biases);
  };
  const auto dnn = [&m](MicroDataWriter* w) {
    w->Scalar<int32_t>(1, 4);
    w->Scalar<int32_t>(2, 3);
    w->Scalar<int32_t>(3, SOFTMAX);
    w->Scalar<uint32_t>(7, 0);
    w->Array<float>(4, m.dnn);
    w->Array<float>(5, m.dnn_biases);
  };
  MicroDataWriter w;
  w.BeginStruct();
  w.Scalar<uint16_t>(4, 1);
  w.Scalar<uint16_t>(1, 9);
  w.Scalar<uint16_t>(2, 3);
  w.Scalar<uint32_t>(252, 3);
  w.Field(3);
  // With no ids or connections in the chain, the position in this list decides which layer feeds
  // which. Each layer's output count must equal the next one's input count: 6, then 4.
  const std::pair<uint32_t, std::function<void(MicroDataWriter*)>> layers[] = {
      {CONFIG_CONVOLUTION, conv}, {CONFIG_LSTM, lstm}, {CONFIG_DNN, dnn}};
  // Each layer is a struct with its type and, in field 1, a nested struct with the config. The two
  // EndStruct calls close the inner and then the outer one, and the last call after the loop
  // closes the network.
  for (const auto& [type, write] : layers) {
    w.BeginStruct();
    w.Scalar<uint32_t>(2, type);
    w.Field(1);
    w.BeginStruct();
    write(&w);
    w.EndStruct();
    w.EndStruct();
  }
  w.EndStruct();
  return w.bytes();
}

TEST(MixedNetworkTest, BlocksAcrossCallsEqualOneCallAndResetsAreSeparate) {
  std::mt19937 random(46);
  const MixedWeights weights(&random);
  const auto tree = LoadNetwork(MixedTree(weights));
  const auto chain = LoadNetwork(MixedChain(weights));
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(chain, nullptr);
  constexpr int32_t kFrames = 6;
  std::vector<float> input[2];
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < kFrames * 9; ++i) input[b].push_back(std::cos(0.7f * i + b));
  }
  std::vector<float> whole[2];  // all frames in one call, per network
  // The tree has to come first, since its outputs fill whole, which the chain is then compared
  // with.
  for (const auto* config : {tree.get(), chain.get()}) {
    auto engine = CreateNeuralNetworkInference(config, 2, 1, 1);
    ASSERT_NE(engine, nullptr);
    // Frame by frame across calls.
    std::vector<float> blocks[2];
    // The engine starts with one frame per call, so the LSTM state must survive six separate calls
    // for the collected outputs to equal a single call.
    for (int32_t f = 0; f < kFrames; ++f) {
      engine->ClearBatch();
      for (int b = 0; b < 2; ++b) {
        memcpy(engine->MutableInput(b), input[b].data() + f * 9, 9 * sizeof(float));
      }
      ASSERT_TRUE(engine->Compute());
      for (int b = 0; b < 2; ++b) blocks[b].insert(blocks[b].end(), engine->Output(b), engine->Output(b) + 3);
    }
    // All frames in one call, after a reset.
    engine->ResetAllStates();
    ASSERT_TRUE(engine->SetNumFrames(kFrames, false));
    engine->ClearBatch();
    for (int b = 0; b < 2; ++b) {
      memcpy(engine->MutableInput(b), input[b].data(), input[b].size() * sizeof(float));
    }
    ASSERT_TRUE(engine->Compute());
    for (int b = 0; b < 2; ++b) {
      const std::vector<float> one(engine->Output(b), engine->Output(b) + kFrames * 3);
      EXPECT_EQ(one, blocks[b]) << "entry " << b;
      if (config == tree.get()) {
        whole[b] = one;
      } else {
        EXPECT_EQ(one, whole[b]) << "the chain and the tree differ, entry " << b;
      }
    }
    // Restarting entry 0 only: it repeats its outputs, entry 1 carries on.
    engine->ResetState(0);
    // Runs on the inputs still in place from the last call. Entry 0 starts from zero state and
    // repeats itself, while entry 1 meets the same inputs with the state left after six frames and
    // so must differ.
    ASSERT_TRUE(engine->Compute());
    EXPECT_EQ(std::vector<float>(engine->Output(0), engine->Output(0) + kFrames * 3), whole[0]);
    EXPECT_NE(std::vector<float>(engine->Output(1), engine->Output(1) + kFrames * 3), whole[1]);
    // The outputs are log-probabilities.
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += std::exp(double{engine->Output(1)[k]});
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
}

}  // namespace
}  // namespace nevo
