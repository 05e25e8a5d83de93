/*
 * Exercises loading and upgrading end to end: layer writers put numbered fields into a byte string
 * made by Network, LoadBytes or a temporary file feeds it to a loader, and the resulting tree is
 * inspected. Two tests call NetworkConfigUpdater directly, to damage a tree between reading and
 * upgrading or to pick the target version. Weights are mostly consecutive numbers, so that an
 * array copied to the wrong matrix, or in the wrong order, shows up in the comparison. Field
 * numbers belong to a layer type: the storage type is field 7 in a DNN layer but 9, 10 or 20 in
 * the others.
 */
#include "speech/nevo/network_config_loader.h"

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/network_config_updater.h"
#include "speech/nevo/test_networks.h"
#include "tools/micro_data/micro_data_writer.h"

namespace nevo {
namespace {

using speech_data::MicroDataWriter;
using testdata::FloatBytes;
using testdata::Floats;
using testdata::LogLines;
using testdata::Network;
using testdata::WriteMatrix;

// Copies the raw storage, taking values_size() as a count of bytes. It is used on the 8-bit
// matrices, where a byte is one weight; float matrices are compared through Floats instead.
std::vector<uint8_t> Bytes(const ConfigMatrix& m) {
  const uint8_t* values = static_cast<const uint8_t*>(m.values());
  return std::vector<uint8_t>(values, values + m.values_size());
}

// A version-1 fully connected layer of float weights that start at first.
std::function<void(MicroDataWriter*)> DnnV1(int32_t n_inputs, int32_t n_outputs, float first) {
  // Captures by value, because the returned function runs after the arguments of DnnV1 are gone.
  return [=](MicroDataWriter* w) {
    w->Scalar<int32_t>(1, n_inputs);
    w->Scalar<int32_t>(2, n_outputs);
    w->Scalar<uint32_t>(7, TYPE_FLOAT);
    // One weight per input and output pair: DnnV1(3, 2, 10) writes six weights, 10 to 15.
    std::vector<float> weights(static_cast<size_t>(n_inputs * n_outputs));
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = first + static_cast<float>(i);
    w->Array<float>(4, weights);
    // Fields 8 and 9 are the range of the weights, 10 and 11 that of the weight and input dot
    // product. Deriving all four from first gives each layer its own values: first = 10 yields
    // -10, 10, -20 and 20. They are markers to follow through the upgrade, not true bounds of the
    // weights.
    w->Scalar<float>(8, -first);
    w->Scalar<float>(9, first);
    w->Scalar<float>(10, -2.0f * first);
    w->Scalar<float>(11, 2.0f * first);
    w->Array<float>(5, std::vector<float>(static_cast<size_t>(n_outputs), 0.5f));
  };
}

// Loads from memory into config, which the caller keeps and inspects. The string stream is
// declared before its wrapper and so outlives it.
int32_t LoadBytes(const std::string& bytes, NeuralNetworkConfig* config, bool upgrade = true) {
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  std::unique_ptr<NetworkConfigLoader> loader = CreateNetworkConfigLoader(config);
  // SetUpgrade is called just to switch upgrading off, so the other loads also test that a new
  // loader has it on.
  if (!upgrade) loader->SetUpgrade(false);
  return loader->Load(&stream);
}

TEST(NetworkConfigLoaderTest, VersionTwoIsLoadedUnchanged) {
  // Field 17 marks the layer itself as version 2, and field 13 gives it input connection 5, a
  // number that converting a lone layer would not produce.
  const std::string bytes = Network(2, {{CONFIG_DNN, [](MicroDataWriter* w) {
                                           w->Scalar<uint16_t>(17, 2);
                                           w->Scalar<int32_t>(1, 0);
                                           w->Scalar<int32_t>(2, 0);
                                           w->Scalar<int16_t>(12, 1);
                                           w->Array<int16_t>(13, {5});
                                           w->Field(14);
                                           WriteMatrix(w, 0, {});
                                           w->Array<float>(15, {0});
                                           w->Array<float>(16, {0});
                                         }}});
  for (const bool upgrade : {true, false}) {
    NeuralNetworkConfig config;
    EXPECT_EQ(LoadBytes(bytes, &config, upgrade), kNetworkConfigLoaded);
    const LayerConfig& layer = *config.layers[0];
    // Converting a single version-1 layer would set id 0, the output mode and input connection 0.
    // The values -1, 0 and 5 show that the tree stays as read, with upgrading on or off.
    EXPECT_EQ(layer.id, -1);
    EXPECT_EQ(layer.layer_mode, 0);
    EXPECT_EQ(layer.dnn()->input_connection_ids[0], 5);
  }
}

TEST(NetworkConfigLoaderTest, ResultsByVersion) {
  // Versions 0 and 1 both end at 2. Version 3 is above the version the updater brings trees to, so
  // with upgrading on it is refused and keeps its number; with upgrading off, Load returns before
  // the updater runs and the same bytes count as loaded.
  const struct {
    uint16_t version;
    bool upgrade;
    int32_t result;
    uint16_t version_after;
  } cases[] = {
      {0, true, kNetworkConfigLoaded, 2},      {1, true, kNetworkConfigLoaded, 2},
      {1, false, kNetworkConfigLoaded, 1},     {3, true, kNetworkConfigNotUpgraded, 3},
      {3, false, kNetworkConfigLoaded, 3},
  };
  for (const auto& c : cases) {
    NeuralNetworkConfig config;
    EXPECT_EQ(LoadBytes(Network(c.version, {{CONFIG_DNN, DnnV1(2, 2, 1)}}), &config, c.upgrade),
              c.result)
        << c.version;
    EXPECT_EQ(config.version, c.version_after);
    // The layer has a version of its own, which moves to 2 together with the network's. DnnV1
    // writes no version field, so an unconverted layer reports 1, even inside a network of version
    // 3.
    EXPECT_EQ(config.layers[0]->dnn()->version, c.version_after == 2 ? 2 : 1);
  }
}

TEST(NetworkConfigLoaderTest, TruncatedStreamIsUnreadable) {
  const std::string bytes = Network(1, {{CONFIG_DNN, DnnV1(2, 2, 1)}});
  platform::LogCapture log;
  NeuralNetworkConfig config;
  // One missing byte at the end is enough to fail the read; what was filled in before it does not
  // turn the result into a success.
  EXPECT_EQ(LoadBytes(bytes.substr(0, bytes.size() - 1), &config), kNetworkConfigUnreadable);
  // Only the last line is compared, since reading may log details of its own before the loader
  // adds this one.
  EXPECT_EQ(LogLines(log).back(), "Unable to read model from stream.");
}

// Version 1 implies the wiring by layer order. The upgrade has to spell it out as ids, modes and
// connections, and move the weights into matrices, without changing any weight.
TEST(NetworkConfigLoaderTest, VersionOneChainBecomesExplicitlyWired) {
  NeuralNetworkConfig config;
  // The sizes chain: 3 inputs to 2 outputs, 2 to 2, then 2 to 1. The starting weights 10, 20 and
  // 30 tell the layers apart.
  ASSERT_EQ(LoadBytes(Network(1, {{CONFIG_DNN, DnnV1(3, 2, 10)},
                                  {CONFIG_DNN, DnnV1(2, 2, 20)},
                                  {CONFIG_DNN, DnnV1(2, 1, 30)}}),
                      &config),
            kNetworkConfigLoaded);
  EXPECT_EQ(config.version, 2);
  // Only the ends of the chain have a mode; a layer in between keeps 0.
  const int32_t modes[] = {LAYER_MODE_INPUT, 0, LAYER_MODE_OUTPUT};
  for (int16_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const LayerConfig& layer = *config.layers[i];
    EXPECT_EQ(layer.id, i);
    EXPECT_EQ(layer.layer_mode, modes[i]);
    // Each layer but the last gets one outgoing connection, whose id equals the index of the layer
    // it leads to. Layer 0 gets connection 1 to layer 1, and layer 1 gets connection 2 to layer 2.
    if (i < 2) {
      EXPECT_EQ(layer.n_connections, 1);
      ASSERT_EQ(layer.connections.size(), 1u);
      EXPECT_EQ(layer.connections[0].id, i + 1);
      EXPECT_EQ(layer.connections[0].to, i + 1);
    } else {
      EXPECT_EQ(layer.n_connections, 0);
      EXPECT_TRUE(layer.connections.empty());
    }
    const DnnLayerConfig& dnn = *layer.dnn();
    // Repeats the starting weights passed to DnnV1 above: 10, 20 and 30 for i = 0, 1 and 2.
    const float first = 10.0f * (i + 1);
    EXPECT_EQ(dnn.version, 2);
    EXPECT_EQ(dnn.n_input_connections, 1);
    ASSERT_EQ(dnn.input_connection_ids.size(), 1u);
    // The receiving side of the same numbering: layer 1 lists connection 1, the one layer 0 sends
    // out. Layer 0 lists connection 0, which no layer sends.
    EXPECT_EQ(dnn.input_connection_ids[0], i);
    ASSERT_EQ(dnn.weight_matrices.size(), 1u);
    const ConfigMatrix& matrix = dnn.weight_matrices[0];
    // Storage type 0 stands for float weights; the 8-bit layers further down give 1.
    EXPECT_EQ(matrix.storage_type, 0);
    // Rows are inputs and columns are outputs, so layer 0 becomes a 3 by 2 matrix. The weights
    // keep their stored order and are not transposed.
    EXPECT_EQ(matrix.Rows(), dnn.n_inputs);
    EXPECT_EQ(matrix.Cols(), dnn.n_outputs);
    std::vector<float> expected(static_cast<size_t>(dnn.n_inputs * dnn.n_outputs));
    for (size_t k = 0; k < expected.size(); ++k) expected[k] = first + static_cast<float>(k);
    EXPECT_EQ(Floats(matrix), expected);
    EXPECT_EQ(matrix.range_min, -first);
    EXPECT_EQ(matrix.range_max, first);
    EXPECT_EQ(dnn.weight_dot_input_min[0], -2 * first);
    EXPECT_EQ(dnn.weight_dot_input_max[0], 2 * first);
    // The version-1 arrays stay in place.
    EXPECT_EQ(dnn.OBSOLETE_weights.size(), expected.size());
  }
}

// Here the first layer is also the last. The output mode wins over the input mode that layer 0 has
// in a longer chain, and the input connection is still 0.
TEST(NetworkConfigLoaderTest, SingleLayerIsTheOutputLayer) {
  NeuralNetworkConfig config;
  ASSERT_EQ(LoadBytes(Network(1, {{CONFIG_DNN, DnnV1(1, 1, 1)}}), &config),
            kNetworkConfigLoaded);
  const LayerConfig& layer = *config.layers[0];
  EXPECT_EQ(layer.id, 0);
  EXPECT_EQ(layer.layer_mode, LAYER_MODE_OUTPUT);
  EXPECT_TRUE(layer.connections.empty());
  EXPECT_EQ(layer.dnn()->input_connection_ids[0], 0);
}

// Covers the other layer types and 8-bit storage in one chain, so that connection ids are also
// checked across layers of different types. The layer sizes need not fit each other for the
// upgrade to succeed.
TEST(NetworkConfigLoaderTest, UpgradesEightBitRecurrentAndConvolutionLayers) {
  NeuralNetworkConfig config;
  const std::string bytes = Network(
      1, {{CONFIG_DNN,
           [](MicroDataWriter* w) {
             w->Scalar<int32_t>(1, 3);
             w->Scalar<int32_t>(2, 2);
             w->Scalar<uint32_t>(7, TYPE_UINT8);
             // Six bytes for 3 inputs times 2 outputs.
             w->Array<uint8_t>(6, {1, 2, 3, 4, 5, 6});
             w->Scalar<float>(8, -4.0f);
             w->Scalar<float>(9, 4.0f);
             w->Array<float>(5, {0, 0});
           }},
          {CONFIG_RECURRENT,
           [](MicroDataWriter* w) {
             w->Scalar<int32_t>(1, 2);
             w->Scalar<int32_t>(2, 2);
             w->Scalar<uint32_t>(9, TYPE_FLOAT);
             // Fields 4 and 6 hold the input and the recurrent weights. Their values do not
             // overlap, so swapping the two matrices would fail the checks below.
             w->Array<float>(4, {1, 2, 3, 4});
             w->Array<float>(5, {0, 0});
             w->Array<float>(6, {5, 6, 7, 8});
             w->Array<uint8_t>(8, {});
             // Fields 12 and 13 are the range of the recurrent weights, expected on
             // recurrent_weight_matrix.
             w->Scalar<float>(12, -8.0f);
             w->Scalar<float>(13, 8.0f);
           }},
          {CONFIG_CONVOLUTION, [](MicroDataWriter* w) {
             w->Scalar<uint32_t>(10, TYPE_UINT8);
             w->Scalar<int32_t>(3, 2);  // filter_dimension
             w->Scalar<int32_t>(4, 2);  // n_filters
             // Four bytes for a filter dimension of 2 times 2 filters, in descending order so that
             // they differ from the DNN layer's bytes.
             w->Array<uint8_t>(9, {9, 8, 7, 6});
             w->Scalar<float>(11, -1.0f);
             w->Scalar<float>(12, 1.0f);
             w->Array<float>(8, {0, 0});
           }}});
  ASSERT_EQ(LoadBytes(bytes, &config), kNetworkConfigLoaded);

  const ConfigMatrix& dnn = config.layers[0]->dnn()->weight_matrices[0];
  EXPECT_EQ(dnn.storage_type, 1);
  EXPECT_EQ(Bytes(dnn), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dnn.range_max, 4.0f);

  const RecurrentLayerConfig& recurrent = *config.layers[1]->recurrent();
  EXPECT_EQ(Floats(recurrent.weight_matrices[0]), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(Floats(*recurrent.recurrent_weight_matrix), (std::vector<float>{5, 6, 7, 8}));
  EXPECT_EQ(recurrent.recurrent_weight_matrix->range_min, -8.0f);
  // The input connection is the layer's index whatever the layer type: 1 here and 2 for the
  // convolution layer.
  EXPECT_EQ(recurrent.input_connection_ids[0], 1);

  const ConvolutionLayerConfig& convolution = *config.layers[2]->convolution();
  EXPECT_EQ(convolution.version, 2);
  EXPECT_EQ(convolution.filter_matrix->storage_type, 1);
  EXPECT_EQ(Bytes(*convolution.filter_matrix), (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(convolution.filter_matrix->range_min, -1.0f);
  EXPECT_EQ(convolution.input_connection_ids[0], 2);
}

// An LSTM of 2 inputs, 1 output and 2 cells, with coupled gates and no
// projection: weights of group g start at 10 * g. Version 1 stores the
// forget group's input weights even with coupled gates; they are not
// converted.
TEST(NetworkConfigLoaderTest, UpgradesLstmGroups) {
  const std::string bytes = Network(1, {{CONFIG_LSTM, [](MicroDataWriter* w) {
                                           w->Scalar<int32_t>(1, 2);
                                           w->Scalar<int32_t>(2, 1);
                                           w->Scalar<int32_t>(3, 2);
                                           w->Scalar<uint8_t>(104, 1);
                                           w->Scalar<uint32_t>(20, TYPE_FLOAT);
                                           const uint8_t input_ids[] = {6, 33, 37, 41};
                                           // Carries on through all three loops, so the order of
                                           // the ids decides the values. Both lists of four run
                                           // input, forget, cell, output: input weights start at
                                           // 10, 20, 30 and 40, recurrent weights at 50, 60, 70
                                           // and 80. The gate weights follow at 90, 100 and 110.
                                           float first = 10;
                                           for (const uint8_t id : input_ids) {
                                             // Four weights for 2 inputs times 2 cells; a
                                             // recurrent group below has two, for 1 output times 2
                                             // cells.
                                             w->Array<float>(id, {first, first + 1, first + 2,
                                                                  first + 3});
                                             first += 10;
                                           }
                                           const uint8_t recurrent_ids[] = {7, 45, 49, 53};
                                           for (const uint8_t id : recurrent_ids) {
                                             w->Array<float>(id, {first, first + 1});
                                             first += 10;
                                           }
                                           const uint8_t gate_ids[] = {11, 12, 13};
                                           for (const uint8_t id : gate_ids) {
                                             w->Array<float>(id, {first, first + 1});
                                             first += 10;
                                           }
                                           w->Scalar<float>(57, -3.0f);
                                           w->Scalar<float>(58, 3.0f);
                                           w->Scalar<float>(47, -5.0f);
                                           w->Array<float>(9, {0, 0, 0, 0, 0, 0});
                                           w->Array<float>(10, {0});
                                         }}});
  NeuralNetworkConfig config;
  ASSERT_EQ(LoadBytes(bytes, &config), kNetworkConfigLoaded);
  const LstmLayerConfig& lstm = *config.layers[0]->lstm();
  EXPECT_EQ(lstm.version, 2);
  EXPECT_EQ(Floats(lstm.input_to_input_weight_matrices[0]), (std::vector<float>{10, 11, 12, 13}));
  EXPECT_EQ(lstm.input_to_input_dot_input_min[0], -3.0f);
  EXPECT_EQ(lstm.input_to_input_dot_input_max[0], 3.0f);
  // The group starting at 20 was in the stream but is dropped. Its lists stay empty rather than
  // holding an empty matrix, so with coupled gates they must not be indexed.
  EXPECT_TRUE(lstm.input_to_forget_weight_matrices.empty());
  EXPECT_TRUE(lstm.input_to_forget_dot_input_min.empty());
  EXPECT_EQ(Floats(lstm.input_to_cell_weight_matrices[0]), (std::vector<float>{30, 31, 32, 33}));
  EXPECT_EQ(Floats(lstm.input_to_output_weight_matrices[0]),
            (std::vector<float>{40, 41, 42, 43}));
  EXPECT_EQ(Floats(*lstm.recurrent_to_input_weights_matrix), (std::vector<float>{50, 51}));
  // Coupled gates drop just the input weights of the forget group; its recurrent weights and their
  // range, from field 47, are still converted.
  EXPECT_EQ(Floats(*lstm.recurrent_to_forget_weights_matrix), (std::vector<float>{60, 61}));
  EXPECT_EQ(lstm.recurrent_to_forget_weights_matrix->range_min, -5.0f);
  EXPECT_EQ(Floats(*lstm.recurrent_to_output_weights_matrix), (std::vector<float>{80, 81}));
  EXPECT_EQ(Floats(*lstm.input_gate_weights_matrix), (std::vector<float>{90, 91}));
  EXPECT_EQ(Floats(*lstm.output_gate_weights_matrix), (std::vector<float>{110, 111}));
  // Without projection the output matrix exists, its values without meaning.
  ASSERT_NE(lstm.output_weights_matrix, nullptr);
  // Two values, for 2 cells times 1 output.
  EXPECT_EQ(lstm.output_weights_matrix->Count(), 2);
  EXPECT_TRUE(lstm.output_weights_matrix->MatchesSize());
}

// Each case breaks layer 1 and leaves layer 0 valid, which shows whether a failure found late
// still leaves the earlier layer alone.
TEST(NetworkConfigLoaderTest, InvalidVersionOneTreesAreLeftUnconverted) {
  struct Case {
    std::string name;
    std::function<void(NeuralNetworkConfig*)> damage;
    std::string line;
  };
  // The lines are compared in full and some quote a condition with its variable names, so renaming
  // those in the updater means changing the text here too. Ids, connection counts and connections
  // must still have their defaults in a version-1 tree, as it has no explicit wiring.
  const std::vector<Case> cases = {
      {"id", [](NeuralNetworkConfig* c) { c->layers[1]->id = 4; },
       "Invalid version-1 network: config->layers[i]->id == default_layer.id does not hold "
       "for layer 1"},
      {"n_connections", [](NeuralNetworkConfig* c) { c->layers[1]->n_connections = 1; },
       "Invalid version-1 network: config->layers[i]->n_connections == "
       "default_layer.n_connections does not hold for layer 1"},
      {"connections", [](NeuralNetworkConfig* c) { c->layers[1]->connections.resize(1); },
       "Invalid version-1 network: config->layers[i]->connections == "
       "default_layer.connections does not hold for layer 1"},
      {"config_type", [](NeuralNetworkConfig* c) { c->layers[1]->config_type = 9; },
       "Unknown layer type: 9"},
      {"version", [](NeuralNetworkConfig* c) { c->layers[1]->dnn()->version = 2; },
       "Layer 1 of a version-1 network has a configuration of version 2"},
      {"weight_type", [](NeuralNetworkConfig* c) { c->layers[1]->dnn()->weight_type = 5; },
       "Unknown storage type 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NeuralNetworkConfig config;
    // Upgrading is off so that the tree stays at version 1 and can be damaged before the updater
    // sees it.
    ASSERT_EQ(LoadBytes(Network(1, {{CONFIG_DNN, DnnV1(2, 2, 1)}, {CONFIG_DNN, DnnV1(2, 2, 1)}}),
                        &config, false),
              kNetworkConfigLoaded);
    c.damage(&config);
    // Set up after the load, so the comparison covers the updater's output: exactly one line for
    // each failure.
    platform::LogCapture log;
    NetworkConfigUpdater updater;
    EXPECT_FALSE(updater.Update(&config));
    EXPECT_EQ(LogLines(log), std::vector<std::string>{c.line});
    EXPECT_EQ(config.version, 1);
    // Layer 0 passes every check, yet must keep its id of -1 and have no matrices. An updater that
    // converted layers in place as it went would fail here.
    EXPECT_EQ(config.layers[0]->id, -1);
    EXPECT_TRUE(config.layers[0]->dnn()->weight_matrices.empty());
  }
}

TEST(NetworkConfigLoaderTest, UpdatesNeverGoDown) {
  NetworkConfigUpdater updater;
  NeuralNetworkConfig config;
  config.version = 1;
  // A target below the current version is refused and the tree keeps its number.
  EXPECT_FALSE(updater.UpdateToVersion(&config, 0));
  EXPECT_EQ(config.version, 1);
  config.version = 0;
  // Stops at the version asked for: 0 becomes 1, not 2.
  EXPECT_TRUE(updater.UpdateToVersion(&config, 1));
  EXPECT_EQ(config.version, 1);
}

TEST(NetworkConfigLoaderTest, LoadsFromFile) {
  std::string path = ::testing::TempDir() + "network_config_XXXXXX";
  // mkstemp replaces the X characters in place, so path names the real file from here on.
  const int fd = mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  // Longer than the read-ahead buffer, so weights cross refills.
  const std::string bytes = Network(1, {{CONFIG_DNN, DnnV1(20, 20, 1)}});
  ASSERT_GT(bytes.size(), 1024u);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);

  NeuralNetworkConfig config;
  EXPECT_EQ(CreateNetworkConfigLoader(&config)->LoadFromFile(path), kNetworkConfigLoaded);
  // The last weight is 1 + 399 = 400, so the data arrived in order up to the end of the array.
  EXPECT_EQ(Floats(config.layers[0]->dnn()->weight_matrices[0])[399], 400.0f);
  unlink(path.c_str());

  platform::LogCapture log;
  NeuralNetworkConfig missing;
  // The file was just unlinked, so the same path now names nothing. The loader reports this
  // through its result and does not abort.
  EXPECT_EQ(CreateNetworkConfigLoader(&missing)->LoadFromFile(path), kNetworkConfigUnreadable);
}

// The expected text includes the checked condition, so renaming the parameters model or
// model_stream in the loader breaks these patterns. EXPECT_DEATH runs its statement in a child
// process, which lets the test continue after the first abort.
TEST(NetworkConfigLoaderDeathTest, NullArgumentsAreFatal) {
  EXPECT_DEATH(CreateNetworkConfigLoader(nullptr), "Check failed: model != nullptr ");
  NeuralNetworkConfig config;
  EXPECT_DEATH(CreateNetworkConfigLoader(&config)->Load(nullptr),
               "Check failed: model_stream != nullptr ");
}

}  // namespace
}  // namespace nevo
