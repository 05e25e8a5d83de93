/*
 * Tests the parts that layers share: splitting work into shards, the output array and input
 * bookkeeping of the layer base class, and the choice of a factory from the registry. Small fully
 * connected networks supply the configurations, which each test keeps alive while its layers use
 * them. Some tests change the configuration in place to steer compatibility or version checks.
 * Fatal paths run as death tests, so what they register or abort stays in a child process.
 */
#include "speech/nevo/engines/net/impl/layer.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/nevo/engines/net/engine_test_util.h"
#include "speech/nevo/engines/net/impl/dnn_layer.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/neon_support.h"
#include "speech/nevo/test_networks.h"

namespace nevo {
namespace {

using testdata::NetworkFile;
using testdata::TestDnn;
using testdata::TestMatrix;
using testing_util::LoadNetwork;

TEST(ShardTest, PiecesAreContiguousAndTheFirstOnesLonger) {
  // The remainder goes to the leading pieces: 7 into 3 gives lengths 3, 2, 2. With more shards
  // than items, as in 2 into 4, the surplus pieces are empty and start at the end, so callers must
  // accept length 0.
  const struct {
    int32_t n;
    int32_t shards;
    std::vector<ShardPiece> pieces;
  } cases[] = {
      {7, 3, {{0, 3}, {3, 2}, {5, 2}}},
      {2, 4, {{0, 1}, {1, 1}, {2, 0}, {2, 0}}},
      {6, 1, {{0, 6}}},
      {0, 2, {{0, 0}, {0, 0}}},
      {9, 3, {{0, 3}, {3, 3}, {6, 3}}},
  };
  for (const auto& c : cases) {
    for (int32_t k = 0; k < c.shards; ++k) {
      const ShardPiece piece = ShardOf(c.n, k, c.shards);
      EXPECT_EQ(piece.start, c.pieces[k].start) << c.n << " into " << c.shards << ", " << k;
      EXPECT_EQ(piece.length, c.pieces[k].length) << c.n << " into " << c.shards << ", " << k;
    }
  }
}

// A fully connected float layer of 2 inputs and 3 outputs under input id 4.
TestDnn SmallDnn(uint32_t weight_type = 0) {
  TestDnn dnn;
  dnn.n_inputs = 2;
  dnn.n_outputs = 3;
  dnn.weight_type = weight_type;
  dnn.input_ids = {4};
  dnn.biases = {1, 2, 3};
  // The 2 x 3 matrix has 6 weights: 24 bytes as floats, 6 bytes when quantized.
  dnn.weights = {TestMatrix{weight_type,
                            std::vector<uint8_t>(weight_type == 0 ? 24 : 6, 0), 0, 1, 0}};
  return dnn;
}

std::unique_ptr<NeuralNetworkConfig> SmallNetwork(uint32_t weight_type = 0) {
  return LoadNetwork(
      NetworkFile(2, 2, 3, {testdata::DnnTestLayer(3, 3, {}, SmallDnn(weight_type))}));
}

TEST(NeuralNetworkLayerTest, OutputIsReplacedOnlyPastTheCapacity) {
  const auto config = SmallNetwork();
  // Room for 2 batch entries, starting with 1 frame.
  FloatDnnLayer<PlainLayerSet> layer(*config->layers[0]->dnn(), 2, {}, 3, 1, 3);
  const struct {
    int32_t frames;
    bool replaced;
  } steps[] = {{5, true}, {3, true}, {1, true}, {1, false}, {1, false}};
  // The marker 9 tells a new array from a kept one. Going from 1 frame to 5, then 3, then 1 is
  // expected to give a zeroed array each time, shrinking included; asking for 1 again keeps the
  // array and the marker.
  for (const auto& step : steps) {
    layer.Output()[0] = 9.0f;  // a replaced array starts zeroed
    ASSERT_TRUE(layer.SetNumFrames(step.frames, false));
    EXPECT_EQ(layer.num_frames(), step.frames);
    EXPECT_EQ(layer.Output()[0], step.replaced ? 0.0f : 9.0f) << step.frames << " frames";
    // The whole array is there: the last value of the last frame can be set.
    layer.Output()[step.frames * 2 * 3 - 1] = 1.0f;
  }
}

TEST(NeuralNetworkLayerTest, InputsAreCountedAgainstTheInputIds) {
  const auto config = SmallNetwork();
  FloatDnnLayer<PlainLayerSet> layer(*config->layers[0]->dnn(), 1, {{7, 8}}, 1, 1, 3);
  EXPECT_EQ(layer.InputIds(), std::vector<int32_t>{4});
  ASSERT_EQ(layer.Connections().size(), 1u);
  EXPECT_EQ(layer.Connections()[0].id, 7);
  EXPECT_EQ(layer.Connections()[0].to, 8);
  EXPECT_EQ(layer.Id(), 3);
  EXPECT_EQ(layer.LayerMode(), 1);
  EXPECT_EQ(layer.n_inputs(), 2);
  EXPECT_EQ(layer.n_outputs(), 3);
  EXPECT_FALSE(layer.HasAllInputs());
  const float source[2] = {1, 2};
  layer.SetInput(source, 4);
  // Setting the same id twice must still count as the one input the layer waits for.
  layer.SetInput(source, 4);
  EXPECT_TRUE(layer.HasAllInputs());
  // After clearing, the layer has to wait for its input again, as it would before a new
  // computation.
  layer.ClearInputs();
  EXPECT_FALSE(layer.HasAllInputs());
  EXPECT_EQ(layer.Lookup(0), nullptr);

  // Without input ids there is nothing to wait for.
  TestDnn no_inputs = SmallDnn();
  no_inputs.input_ids.clear();
  no_inputs.weights.clear();
  const auto lone =
      LoadNetwork(NetworkFile(2, 2, 3, {testdata::DnnTestLayer(0, 2, {}, no_inputs)}));
  FloatDnnLayer<PlainLayerSet> empty(*lone->layers[0]->dnn(), 1, {}, 2, 1, 0);
  EXPECT_TRUE(empty.HasAllInputs());
}

TEST(LayerRegistryTest, FullyConnectedFactoriesPlainThenNeon) {
  const auto& factories = DnnLayerRegistry().factories();
  // The test looks at the first four positions, so it depends on registration order: plain float,
  // plain eight-bit, NEON float, NEON eight-bit.
  ASSERT_GE(factories.size(), 4u);
  const auto config = SmallNetwork();
  DnnLayerConfig* dnn = config->layers[0]->dnn();
  const int32_t priorities[] = {10, 10, 0, 0};
  const uint32_t accepted[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(factories[i]->Priority(), priorities[i]) << i;
    // Type 2 belongs to no factory, so all four must refuse it. The two NEON factories must also
    // refuse their own type on a processor without NEON.
    for (const uint32_t weight_type : {0u, 1u, 2u}) {
      dnn->weight_type = weight_type;
      EXPECT_EQ(factories[i]->IsCompatible(dnn),
                weight_type == accepted[i] && (i < 2 || HasNeonSupport()))
          << i << ", weight type " << weight_type;
    }
  }
}

TEST(LayerRegistryTest, CreatesTheSetOfTheProcessor) {
  for (const uint32_t weight_type : {0u, 1u}) {
    const auto config = SmallNetwork(weight_type);
    LayerTable layers;
    LayerData* data = CreateLayer(DnnLayerRegistry(), config->layers[0]->dnn(), 3, 3, {}, 1, 1,
                                  &layers);
    ASSERT_EQ(layers.size(), 1u);
    LayerInference* inference = layers.at(3).get();
    // LayerData and LayerInference are different bases of one object and their addresses may
    // differ, so the pointer is brought to LayerData through the common class before comparing.
    EXPECT_EQ(static_cast<LayerData*>(dynamic_cast<NeuralNetworkLayer*>(inference)), data);
    const bool neon = HasNeonSupport();
    if (weight_type == 0) {
      // The two sets yield distinct class types, so a dynamic_cast reveals which factory won:
      // exactly one of each pair must succeed.
      EXPECT_EQ(dynamic_cast<FloatDnnLayer<NeonLayerSet>*>(inference) != nullptr, neon);
      EXPECT_EQ(dynamic_cast<FloatDnnLayer<PlainLayerSet>*>(inference) != nullptr, !neon);
    } else {
      EXPECT_EQ(dynamic_cast<QuantizedDnnLayer<NeonLayerSet>*>(inference) != nullptr, neon);
      EXPECT_EQ(dynamic_cast<QuantizedDnnLayer<PlainLayerSet>*>(inference) != nullptr, !neon);
    }
  }
}

// A second plain factory for float fully connected layers.
class ExtraFactory : public LayerFactory<DnnLayerConfig> {
 public:
  void Create(const DnnLayerConfig* config, int32_t max_batch_size,
              std::vector<ConnectionRecord> connections, int32_t layer_mode, int32_t num_frames,
              int32_t id, LayerData** data, LayerInference** inference) const override {
    auto* layer = new FloatDnnLayer<PlainLayerSet>(*config, max_batch_size,
                                                   std::move(connections), layer_mode,
                                                   num_frames, id);
    *data = layer;
    *inference = layer;
  }
  // Accepts what the plain float factory accepts, at the same priority, which sets up the tie.
  bool IsCompatible(const DnnLayerConfig* config) const override {
    return config->weight_type == 0;
  }
  int32_t Priority() const override { return 10; }
};

TEST(LayerRegistryDeathTest, EqualPrioritiesAreFatalWhereTheyMeet) {
  const auto config = SmallNetwork();
  // Registered in the child only; the NEON factory, met first, is the
  // chosen one on a processor with NEON.
  const auto create = [&] {
    RegisterLayerFactory3(std::make_unique<ExtraFactory>());
    CreateNeuralNetworkInference(config.get(), 1, 1, 1);
    // Reached when creation succeeds; exit code 0 is what the NEON branch below waits for.
    exit(0);
  };
  // With NEON the scan meets 10, 0 and then the extra 10, which is compared with 0 and loses.
  // Without NEON the extra 10 meets the plain 10 and the process ends.
  if (HasNeonSupport()) {
    EXPECT_EXIT(create(), ::testing::ExitedWithCode(0), "");
  } else {
    EXPECT_DEATH(create(), "Found multiple factories with equal priority: 10 for layer with id: 3");
  }
}

TEST(LayerRegistryDeathTest, MissingFactoryAndDuplicateIdAreFatal) {
  const auto config = SmallNetwork();
  DnnLayerConfig* dnn = config->layers[0]->dnn();
  LayerTable layers;
  // Runs in the test process itself, so id 3 is already taken when the child repeats the call.
  CreateLayer(DnnLayerRegistry(), dnn, 3, 3, {}, 1, 1, &layers);
  // The expected text includes the checked expression, so renaming insert_ret or factory in
  // CreateLayer breaks these expectations.
  EXPECT_DEATH(CreateLayer(DnnLayerRegistry(), dnn, 3, 3, {}, 1, 1, &layers),
               "Check failed: insert_ret.second == true Conflicting layer id exists.");
  // No registered factory takes type 2, and the search fails before the unused id 4 could matter.
  dnn->weight_type = 2;
  EXPECT_DEATH(CreateLayer(DnnLayerRegistry(), dnn, 4, 3, {}, 1, 1, &layers),
               "Check failed: factory != nullptr Unable to find compatible factory for layer "
               "with id: 4");
}

TEST(LayerRegistryDeathTest, VersionOneKindConfigurationIsFatalInTheLayer) {
  const auto config = SmallNetwork();
  DnnLayerConfig* dnn = config->layers[0]->dnn();
  dnn->version = 1;
  EXPECT_DEATH(FloatDnnLayer<PlainLayerSet>(*dnn, 1, {}, 3, 1, 3),
               "Check failed: config_.version > 1");
  // Restores an accepted version so that a layer can be built for the stage check.
  dnn->version = 2;
  FloatDnnLayer<PlainLayerSet> layer(*dnn, 1, {}, 3, 1, 3);
  // The pointers are null, so the stage index must be rejected before anything is read through
  // them.
  EXPECT_DEATH(layer.ComputeStage(2, 1, nullptr, 0, 1, 0, nullptr),
               "Unexpected stage index: 2");
}

}  // namespace
}  // namespace nevo
