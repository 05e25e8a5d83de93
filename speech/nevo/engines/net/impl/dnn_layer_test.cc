// Fully connected layers through the engine, against references written from
// the layer's definition: double precision for float weights, and for eight-bit
// weights the quantization mapping with exact integer sums and one division.

#include "speech/nevo/engines/net/impl/dnn_layer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/nevo/engines/net/engine_test_util.h"
#include "speech/nevo/engines/net/impl/layer_test_util.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/test_networks.h"

namespace nevo {
namespace {

using testdata::NetworkFile;
using testdata::TestDnn;
using testdata::TestLayer;
using testdata::TestMatrix;
using testing_util::LoadNetwork;
using testing_util::Mapping;
using testing_util::Store;

// One layer of a test network with its weights as the reference reads them.
struct RefLayer {
  int16_t id;
  // DnnReference tests bit 0, which makes the layer read the network input. The networks here use
  // 1 for the start layers, 2 for the layer whose output is compared and 3 for a single layer that
  // is both.
  int32_t layer_mode;
  std::vector<std::pair<int16_t, int16_t>> connections;  // (input id, to)
  // Its stored matrices and w describe the same weights, so a test that changes one must change
  // the other, as the float twin does.
  TestDnn dnn;
  // Weight (r, c) of each input, r < n_inputs, c < n_outputs: the float
  // value, or for eight-bit weights the byte.
  std::vector<std::vector<float>> w;
};

// One description serves both sides of a comparison: Bytes() serializes it for the engine, while
// DnnReference walks the layers directly.
struct RefNetwork {
  int32_t n_inputs;
  int32_t n_outputs;
  std::vector<RefLayer> layers;

  std::string Bytes() const {
    std::vector<TestLayer> layers_out;
    for (const RefLayer& layer : layers) {
      layers_out.push_back(
          testdata::DnnTestLayer(layer.id, layer.layer_mode, layer.connections, layer.dnn));
    }
    return NetworkFile(2, static_cast<uint16_t>(n_inputs), static_cast<uint16_t>(n_outputs),
                       layers_out);
  }
};

// This range is written with each eight-bit matrix from RandomLayer, and the reference and the
// float twin build their mapping from it, so all three must agree. It is not symmetric: zero lies
// about 42% of the way up (0.8 / 1.9), so a mistake in handling the zero point shows in the
// results.
constexpr float kWeightMin = -0.8f;
constexpr float kWeightMax = 1.1f;

// A layer with random weights and biases.
RefLayer RandomLayer(std::mt19937* random, int16_t id, int32_t layer_mode,
                     std::vector<std::pair<int16_t, int16_t>> connections, int32_t n_in,
                     int32_t n_out, std::vector<int16_t> input_ids, int32_t activation,
                     uint32_t weight_type, int32_t layout) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  RefLayer layer{id, layer_mode, std::move(connections), {}, {}};
  TestDnn& dnn = layer.dnn;
  dnn.n_inputs = n_in;
  dnn.n_outputs = n_out;
  dnn.activation = activation;
  dnn.weight_type = weight_type;
  dnn.input_ids = input_ids;
  // Biases are drawn before weights from the shared generator; changing the order of draws changes
  // the values behind every later layer of a seeded test.
  for (int32_t o = 0; o < n_out; ++o) dnn.biases.push_back(uniform(*random));
  for (size_t i = 0; i < input_ids.size(); ++i) {
    std::vector<float> w(static_cast<size_t>(n_in * n_out));
    for (float& v : w) {
      // Eight-bit weights are drawn directly as bytes 0 to 255, which a float holds exactly.
      v = weight_type == 0 ? uniform(*random) : static_cast<float>((*random)() % 256);
    }
    // Store receives the weights row by row and applies the layout, so w keeps the same index
    // order for the reference in either layout. The move below must come after this read.
    dnn.weights.push_back(Store(w, n_in, n_out, layout, weight_type, kWeightMin, kWeightMax));
    layer.w.push_back(std::move(w));
  }
  return layer;
}

// Outputs of every layer: [layer id][batch entry][unit], one frame.
using Values = std::vector<std::vector<double>>;

// SOFTMAX falls through to the default and returns x unchanged, since it needs the whole row;
// DnnReference handles it separately.
double Activate(int32_t activation, double x) {
  switch (activation) {
    case RECTIFIED_LINEAR:
      return x > 0 ? x : 0;
    case LOGISTIC:
      return 1 / (1 + std::exp(-x));
    case TANH:
      return std::tanh(x);
    default:
      return x;
  }
}

// One frame of the network for the active entries of `input` (entries whose
// row is empty are inactive).
std::map<int16_t, Values> DnnReference(const RefNetwork& net, const Values& input) {
  // Later layers keep pointers to the entries of this map. Inserting into a std::map leaves
  // existing entries in place; a growing vector would invalidate the pointers.
  std::map<int16_t, Values> out;
  // Sources of each layer's inputs by input id.
  std::map<int16_t, std::map<int16_t, const Values*>> sources;
  std::vector<const RefLayer*> order;
  for (const RefLayer& layer : net.layers) {
    // A start layer finds the network input under its first input id.
    if (layer.layer_mode & 1) sources[layer.id][layer.dnn.input_ids[0]] = &input;
  }
  // The test networks list their layers producers first.
  for (const RefLayer& layer : net.layers) {
    const TestDnn& dnn = layer.dnn;
    Values& y = out[layer.id];
    const size_t batch = input.size();
    // Inactive entries keep an empty row, which also keeps them out of the range search of the
    // layers that read y.
    y.assign(batch, {});
    // Input ids in increasing order, as the layer visits them.
    std::map<int16_t, size_t> index;
    // Maps an id back to its position in the weight list. For ids {6, 5} the loop visits 5 with
    // weights 1 and then 6 with weights 0; the order matters for the rounding of acc32.
    for (size_t i = 0; i < dnn.input_ids.size(); ++i) index[dnn.input_ids[i]] = i;
    for (size_t b = 0; b < batch; ++b) {
      if (input[b].empty()) continue;
      // Two accumulators: float weights sum in double precision, while eight-bit weights add one
      // float per input, so that this sum rounds after each input as the layer's does.
      std::vector<float> acc32(dnn.biases.begin(), dnn.biases.end());
      std::vector<double> acc(dnn.biases.begin(), dnn.biases.end());
      for (const auto& [input_id, i] : index) {
        const Values& x = *sources[layer.id].at(input_id);
        if (dnn.weight_type == 0) {
          for (int32_t o = 0; o < dnn.n_outputs; ++o) {
            for (int32_t r = 0; r < dnn.n_inputs; ++r) {
              // Weights lie row by row with one row per input unit: with 4 outputs, r = 2 and o =
              // 1 read element 9.
              acc[o] += x[b][r] * static_cast<double>(layer.w[i][r * dnn.n_outputs + o]);
            }
          }
          continue;
        }
        // Eight bits: the input is quantized over the active rows' range.
        float min = std::numeric_limits<float>::max();
        // lowest() is needed because numeric_limits<float>::min() is the smallest positive normal
        // value and would give a wrong maximum for input that is all negative.
        float max = std::numeric_limits<float>::lowest();
        bool all_zero = true;
        // Covers the rows of all active entries and not just entry b, because the layer uses one
        // range for the whole batch.
        for (const auto& row : x) {
          for (const double v : row) {
            min = std::min(min, static_cast<float>(v));
            max = std::max(max, static_cast<float>(v));
            all_zero = all_zero && v == 0;
          }
        }
        // The layer skips such an input too, and a range from zero to zero would give no usable
        // scale.
        if (all_zero) continue;
        const Mapping mx(min, max);
        const Mapping mw(kWeightMin, kWeightMax);
        // Each centred byte is a value times its scale, so the sum of products carries both
        // scales. With scales 100 and 50, weight 0.5 becomes 50 and input 2 becomes 100; 5000 /
        // 5000 gives back 1.
        const float divisor = mw.scale * mx.scale;
        for (int32_t o = 0; o < dnn.n_outputs; ++o) {
          // The integer sum is exact, so rounding enters only through the conversion to float, the
          // division and the addition to acc32.
          int64_t s = 0;
          for (int32_t r = 0; r < dnn.n_inputs; ++r) {
            const int32_t qw = static_cast<int32_t>(layer.w[i][r * dnn.n_outputs + o]);
            s += int64_t{qw - mw.zero} * (mx.Byte(static_cast<float>(x[b][r])) - mx.zero);
          }
          acc32[o] = acc32[o] + static_cast<float>(s) / divisor;
        }
      }
      if (dnn.weight_type != 0) acc.assign(acc32.begin(), acc32.end());
      y[b] = acc;
      if (dnn.activation == SOFTMAX) {
        // Starts below any affine value these networks can produce, so the first unit always
        // replaces it.
        double max = -1e300;
        for (const double v : acc) max = std::max(max, v);
        double sum = 0;
        for (const double v : acc) sum += std::exp(v - max);
        for (double& v : y[b]) v = v - max - std::log(sum);
      } else {
        for (double& v : y[b]) v = Activate(dnn.activation, v);
      }
    }
    // Published only after y is complete; a consumer listed before its producer would fail at the
    // lookup above.
    for (const auto& [input_id, to] : layer.connections) sources[to][input_id] = &y;
  }
  return out;
}

// Runs the engine on the active entries of input (one frame), returning the
// output rows of the active entries.
Values RunEngine(NeuralNetworkInferenceInterface* engine, const Values& input, int32_t n_outputs) {
  // The engine is reused across calls, so the entries of the previous batch are cleared first.
  // Inactive entries are then left out by never asking for their input.
  engine->ClearBatch();
  for (size_t b = 0; b < input.size(); ++b) {
    if (input[b].empty()) continue;
    float* in = engine->MutableInput(static_cast<int32_t>(b));
    for (size_t u = 0; u < input[b].size(); ++u) in[u] = static_cast<float>(input[b][u]);
  }
  // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void.
  EXPECT_TRUE(engine->Compute());
  Values out(input.size());
  for (size_t b = 0; b < input.size(); ++b) {
    if (input[b].empty()) continue;
    const float* y = engine->Output(static_cast<int32_t>(b));
    out[b].assign(y, y + n_outputs);
  }
  return out;
}

// An inactive entry gets an empty row and draws nothing from the generator, so the activity
// pattern also affects the values of later entries.
Values RandomInput(std::mt19937* random, const std::vector<bool>& active, int32_t n) {
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  Values input(active.size());
  for (size_t b = 0; b < active.size(); ++b) {
    if (!active[b]) continue;
    for (int32_t u = 0; u < n; ++u) input[b].push_back(uniform(*random));
  }
  return input;
}

// The tolerance is absolute near zero and relative for large values: 1e-5 allows 1e-5 around 0 and
// 1e-4 around 9. Comparing row sizes also checks that both sides treat the same entries as
// inactive. A NaN fails, since it is not less than or equal to the bound.
void ExpectNear(const Values& actual, const Values& expected, double tolerance,
                const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t b = 0; b < actual.size(); ++b) {
    ASSERT_EQ(actual[b].size(), expected[b].size()) << what;
    for (size_t u = 0; u < actual[b].size(); ++u) {
      EXPECT_LE(std::fabs(actual[b][u] - expected[b][u]),
                tolerance * (1 + std::fabs(expected[b][u])))
          << what << ", entry " << b << ", unit " << u << ": " << actual[b][u] << " vs "
          << expected[b][u];
    }
  }
}

// Covers layers with one stage (LINEAR, RECTIFIED_LINEAR) as well as those with a separate
// activation stage.
const int32_t kActivations[] = {LINEAR, RECTIFIED_LINEAR, SOFTMAX, LOGISTIC, TANH};
// The second batch has its gap in the middle, so an engine that packed active rows together would
// return the wrong row for entry 2.
const std::vector<bool> kBatches[] = {{true}, {true, false, true}};

// Two start layers A and B (5 -> 6 and 5 -> 6) feed C (6 -> 4) under input
// ids 5 and 6. A and B keep exact float arithmetic (LINEAR, RECTIFIED_LINEAR)
// so that eight-bit references see the engine's own inputs.
RefNetwork TwoInputNetwork(std::mt19937* random, uint32_t weight_type, int32_t activation,
                           int32_t layout_ab, int32_t layout_c) {
  RefNetwork net{5, 4, {}};
  net.layers.push_back(RandomLayer(random, 0, 1, {{5, 2}}, 5, 6, {0}, RECTIFIED_LINEAR,
                                   weight_type, layout_ab));
  net.layers.push_back(
      RandomLayer(random, 1, 1, {{6, 2}}, 5, 6, {1}, LINEAR, weight_type, layout_ab));
  // The ids are listed as 6, 5 although A feeds 5 and B feeds 6, so weights matched by position
  // instead of by id would give wrong results.
  net.layers.push_back(
      RandomLayer(random, 2, 2, {}, 6, 4, {6, 5}, activation, weight_type, layout_c));
  return net;
}

TEST(DnnLayerTest, FloatLayersMatchTheReference) {
  std::mt19937 random(45);
  for (const int32_t activation : kActivations) {
    for (const int32_t layout : {0, 1}) {
      // C gets the opposite layout of A and B, so each network mixes both layouts.
      const RefNetwork net = TwoInputNetwork(&random, 0, activation, layout, 1 - layout);
      const auto config = LoadNetwork(net.Bytes());
      ASSERT_NE(config, nullptr);
      for (const auto& active : kBatches) {
        auto engine = CreateNeuralNetworkInference(config.get(),
                                                   static_cast<int32_t>(active.size()), 1, 1);
        ASSERT_NE(engine, nullptr);
        // The second call uses fresh input on the same engine; values left over from the first
        // call would show as a mismatch.
        for (int call = 0; call < 2; ++call) {
          const Values input = RandomInput(&random, active, 5);
          ExpectNear(RunEngine(engine.get(), input, 4), DnnReference(net, input).at(2), 1e-5,
                     "activation " + std::to_string(activation) + ", layout " +
                         std::to_string(layout) + ", batch " + std::to_string(active.size()));
        }
      }
    }
  }
}

TEST(DnnLayerTest, QuantizedLayersMatchTheReferenceAndTheirFloatTwins) {
  std::mt19937 random(8);
  for (const int32_t activation : kActivations) {
    for (const int32_t layout : {0, 1}) {
      RefNetwork net = TwoInputNetwork(&random, 1, activation, 0, layout);
      const auto config = LoadNetwork(net.Bytes());
      ASSERT_NE(config, nullptr);
      // The float twin: the same network with every byte dequantized.
      RefNetwork twin = net;
      const Mapping mw(kWeightMin, kWeightMax);
      for (RefLayer& layer : twin.layers) {
        layer.dnn.weight_type = 0;
        layer.dnn.weights.clear();
        for (std::vector<float>& w : layer.w) {
          // Inverts the byte mapping in place, so w and the stored float matrix of the twin hold
          // the same real weights that the bytes stand for.
          for (float& v : w) v = (v + static_cast<float>(mw.offset)) / mw.scale;
          layer.dnn.weights.push_back(Store(w, layer.dnn.n_inputs, layer.dnn.n_outputs, 0, 0,
                                            0, 0));
        }
      }
      const auto twin_config = LoadNetwork(twin.Bytes());
      ASSERT_NE(twin_config, nullptr);
      for (const auto& active : kBatches) {
        const int32_t batch = static_cast<int32_t>(active.size());
        auto engine = CreateNeuralNetworkInference(config.get(), batch, 1, 1);
        auto twin_engine = CreateNeuralNetworkInference(twin_config.get(), batch, 1, 1);
        ASSERT_NE(engine, nullptr);
        ASSERT_NE(twin_engine, nullptr);
        const std::string what = "activation " + std::to_string(activation) + ", layout " +
                                 std::to_string(layout) + ", batch " + std::to_string(batch);
        for (int call = 0; call < 2; ++call) {
          const Values input = RandomInput(&random, active, 5);
          const Values output = RunEngine(engine.get(), input, 4);
          // Two checks with different aims: the tight one holds the engine to the exact
          // quantization arithmetic, the loose one shows that the result still approximates the
          // float network.
          ExpectNear(output, DnnReference(net, input).at(2), 1e-5, what);
          // The difference comes mainly from rounding the inputs to bytes: a range from -2 to 2
          // has steps of about 4 / 255 = 0.016. Hence the much wider tolerance.
          ExpectNear(output, RunEngine(twin_engine.get(), input, 4), 0.1, what + " (float twin)");
        }
      }
    }
  }
}

// One layer of n_in -> n_out with zero weights, the given biases and
// activation, and its engine.
struct Single {
  // Declared before the engine so that it is destroyed after it; the layers keep references into
  // the config.
  std::unique_ptr<NeuralNetworkConfig> config;
  std::unique_ptr<NeuralNetworkInferenceInterface> engine;
};
Single SingleLayer(int32_t n_in, const std::vector<float>& biases, int32_t activation,
                   uint32_t weight_type) {
  TestDnn dnn;
  dnn.n_inputs = n_in;
  dnn.n_outputs = static_cast<int32_t>(biases.size());
  dnn.activation = activation;
  dnn.weight_type = weight_type;
  dnn.input_ids = {0};
  dnn.biases = biases;
  const size_t count = static_cast<size_t>(n_in) * biases.size();
  // The eight-bit fill of 77 is a nonzero weight, about -0.4 in the range -1 to 1. With weight
  // type 1 the biases therefore come out unchanged only if the input contributes nothing.
  dnn.weights = {TestMatrix{weight_type,
                            std::vector<uint8_t>(weight_type == 0 ? count * 4 : count, 77),
                            -1.0f, 1.0f, 0}};
  // A float weight takes four bytes, and the fill above is replaced by encoded zeros, so the
  // output depends on the biases alone whatever the input is.
  if (weight_type == 0) {
    dnn.weights[0].values = testdata::FloatBytes(std::vector<float>(count, 0.0f));
  }
  Single single;
  single.config = LoadNetwork(NetworkFile(2, static_cast<uint16_t>(n_in),
                                          static_cast<uint16_t>(biases.size()),
                                          {testdata::DnnTestLayer(0, 3, {}, dnn)}));
  single.engine = CreateNeuralNetworkInference(single.config.get(), 1, 1, 1);
  return single;
}

TEST(DnnLayerTest, SoftmaxGivesLogProbabilitiesWithoutOverflow) {
  // Equal biases give each unit the probability 1 / n, so n = 4 expects about -1.386. The sizes
  // include rows shorter than, equal to and longer than four floats.
  for (const int32_t n : {1, 3, 4, 9}) {
    Single single = SingleLayer(2, std::vector<float>(static_cast<size_t>(n), 0.25f), SOFTMAX, 0);
    ASSERT_NE(single.engine, nullptr);
    const Values out = RunEngine(single.engine.get(), {{1.0, -1.0}}, n);
    for (const double v : out[0]) EXPECT_NEAR(v, -std::log(static_cast<double>(n)), 1e-6) << n;
  }
  // Subtracting the maximum leaves 0 for the first unit and about -1e30 for the others, whose
  // exponentials vanish. The sum is 1, log_sum is 1e30, and the first output is exactly 0.
  Single large = SingleLayer(2, {1e30f, 0.0f, 1.0f, -2.0f}, SOFTMAX, 0);
  ASSERT_NE(large.engine, nullptr);
  const Values out = RunEngine(large.engine.get(), {{1.0, 2.0}}, 4);
  EXPECT_EQ(out[0][0], 0.0);
  for (int u = 1; u < 4; ++u) {
    EXPECT_TRUE(std::isfinite(out[0][u]));
    // Neighbouring floats near 1e30 are about 7.6e22 apart, so 1e24 leaves room for a few rounding
    // steps.
    EXPECT_NEAR(out[0][u], -1e30, 1e24);
  }
}

TEST(DnnLayerTest, QuantizedLayerFedZerosGivesItsBiases) {
  const std::vector<float> biases = {0.5f, -0.25f, 3.0f};
  for (const int32_t activation : {LINEAR, RECTIFIED_LINEAR}) {
    Single single = SingleLayer(4, biases, activation, 1);
    ASSERT_NE(single.engine, nullptr);
    // The negative zero must count as zero too, or the input would no longer be skipped.
    const Values out = RunEngine(single.engine.get(), {{0.0, -0.0, 0.0, 0.0}}, 3);
    for (size_t u = 0; u < biases.size(); ++u) {
      const float expected =
          activation == RECTIFIED_LINEAR && biases[u] < 0 ? 0.0f : biases[u];
      // Exact equality is right here: the biases are copied and at most clamped, so -0.25 becomes
      // 0 under RECTIFIED_LINEAR and nothing is rounded.
      EXPECT_EQ(out[0][u], expected) << u;
    }
  }
}

TEST(DnnLayerTest, ThreadsGiveTheResultsOfOneThreadBitForBit) {
  std::mt19937 random(3);
  for (const uint32_t weight_type : {0u, 1u}) {
    for (const int32_t activation : kActivations) {
      const RefNetwork net = TwoInputNetwork(&random, weight_type, activation, 1, 0);
      const auto config = LoadNetwork(net.Bytes());
      ASSERT_NE(config, nullptr);
      // The two engines differ only in the third argument, so any difference in the output comes
      // from how the work is divided.
      auto one = CreateNeuralNetworkInference(config.get(), 3, 1, 2);
      auto three = CreateNeuralNetworkInference(config.get(), 3, 3, 2);
      ASSERT_NE(one, nullptr);
      ASSERT_NE(three, nullptr);
      for (auto* engine : {one.get(), three.get()}) {
        engine->ClearBatch();
        for (const int32_t b : {0, 2}) {
          float* in = engine->MutableInput(b);
          // Seeded by the entry number, so both engines receive identical input. Entry 1 is never
          // filled and stays inactive.
          std::mt19937 values(static_cast<uint32_t>(b));
          // Ten values are two frames of five inputs, each between -2 and 1.996.
          for (int i = 0; i < 10; ++i) in[i] = static_cast<float>(values() % 1000) / 250 - 2;
        }
        ASSERT_TRUE(engine->Compute());
      }
      for (const int32_t b : {0, 2}) {
        // Compares two frames of four outputs as raw bytes. Bit equality requires that splitting
        // the units over shards leaves the order of additions within each unit unchanged.
        EXPECT_EQ(memcmp(one->Output(b), three->Output(b), 2 * 4 * sizeof(float)), 0)
            << "weight type " << weight_type << ", activation " << activation;
      }
    }
  }
}

// Ranges of the float products reach a recorder; eight-bit layers report none.
class Ranges : public RangeCollector, public RangeRecord, public RangeRecorder {
 public:
  // One object plays all three roles and hands out itself, so all reports land in the same vector.
  // Record takes no lock, which suits the single-threaded engine used below.
  RangeRecord* NewRecord() override { return this; }
  void SetComputeCounter(int32_t) override {}
  RangeRecorder* NewRecorder(int32_t, int32_t) override { return this; }
  void Record(int32_t index, const ValueRange* range, int32_t input_id) override {
    // Copies the limits, because the range is a local variable of ComputeAffine and is gone after
    // the call.
    records.push_back({index, input_id, range->min, range->max});
  }
  struct Entry {
    int32_t index;
    int32_t input_id;
    float min;
    float max;
  };
  std::vector<Entry> records;
};

TEST(DnnLayerTest, FloatProductsReportTheirRanges) {
  std::mt19937 random(5);
  for (const uint32_t weight_type : {0u, 1u}) {
    const RefNetwork net = TwoInputNetwork(&random, weight_type, LINEAR, 0, 0);
    const auto config = LoadNetwork(net.Bytes());
    NeuralNetworkInference engine(1, 1, 1);
    ASSERT_TRUE(engine.Initialize(config.get()));
    Ranges ranges;
    // The collector is installed before recording starts and must stay alive while the engine
    // computes.
    engine.SetRangeCollector(&ranges);
    engine.StartRecordingRanges();
    const Values input = {{0.5, -1.0, 2.0, 0.0, 1.5}};
    RunEngine(&engine, input, 4);
    if (weight_type == 1) {
      // The eight-bit ComputeAffine ignores its recorder.
      EXPECT_TRUE(ranges.records.empty());
      continue;
    }
    // A, B, then C's inputs 5 and 6; each product's range is of the product alone.
    const int32_t input_ids[] = {0, 1, 5, 6};
    // One record per product: with a single shard, each float layer reports once for each of its
    // inputs.
    ASSERT_EQ(ranges.records.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ranges.records[i].index, 12);
      EXPECT_EQ(ranges.records[i].input_id, input_ids[i]);
      EXPECT_LE(ranges.records[i].min, ranges.records[i].max);
    }
    // Layer A's product alone: input times its weights, without biases.
    double min = 1e300;
    double max = -1e300;
    for (int32_t o = 0; o < 6; ++o) {
      double s = 0;
      // Weight r * 6 + o belongs to input unit r and output unit o of layer A. A rectifies its
      // output, so a negative minimum can match only if the range was taken before the clamp.
      for (int32_t r = 0; r < 5; ++r) s += input[0][r] * net.layers[0].w[0][r * 6 + o];
      min = std::min(min, s);
      max = std::max(max, s);
    }
    EXPECT_NEAR(ranges.records[0].min, min, 1e-5);
    EXPECT_NEAR(ranges.records[0].max, max, 1e-5);
  }
}

}  // namespace
}  // namespace nevo
