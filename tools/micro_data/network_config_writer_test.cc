/*
 * Checks the writer by round trips: trees are written, read back through the library's own reader
 * and compared, both by writing them again and by looking at chosen fields. EveryKind builds the
 * main tree, with values spread by seeds so that swapped or lost fields show up. The other tests
 * cover version 1 trees with and without an upgrade, and a layer that has no kind.
 */
#include "tools/micro_data/network_config_writer.h"

#include <cstring>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/network_config_loader.h"
#include "speech/nevo/test_networks.h"
#include "tools/micro_data/micro_data_writer.h"

namespace nevo_tools {
namespace {

using nevo::ConfigMatrix;
using speech_data::MicroDataWriter;

// Fills every element with a value that differs from its neighbours'.
template <typename T>
void Fill(speech_data::AlignedArray<T>* array, size_t count, int seed) {
  // A failed ASSERT returns from Fill alone, and the caller carries on. Element i gets seed + 3 *
  // i, so seed 1 with four elements gives 1, 4, 7, 10.
  ASSERT_TRUE(array->Allocate(count));
  for (size_t i = 0; i < count; ++i) (*array)[i] = static_cast<T>(seed + 3 * i);
}

// The storage type is set before Allocate, which is given no size. The elements are filled as raw
// bytes whatever that type is, so tests compare them through MatrixBytes and not as numbers.
void FillMatrix(ConfigMatrix* matrix, int32_t storage_type, int seed) {
  matrix->storage_type = storage_type;
  matrix->layout = seed % 2;
  matrix->range_min = -seed;
  matrix->range_max = seed;
  matrix->Allocate();
  auto* bytes = static_cast<uint8_t*>(matrix->mutable_values());
  for (size_t i = 0; i < matrix->values_size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i);
}

// One layer of each kind, each field set to a value of its own, matrices
// of both storage types, an absent optional matrix and a coupled LSTM.
std::unique_ptr<nevo::NeuralNetworkConfig> EveryKind() {
  auto config = std::make_unique<nevo::NeuralNetworkConfig>();
  config->n_inputs = 3;
  config->n_outputs = 2;
  // Appends a layer and takes over its kind, so the kind must be complete before the call. Calls
  // go in the order of the ids, because the tests use an id as the index into `layers`.
  auto add_layer = [&](nevo::LayerConfigType type, std::unique_ptr<speech_data::DataStruct> kind,
                       int16_t id) {
    auto layer = std::make_unique<nevo::LayerConfig>();
    layer->config_type = type;
    layer->config = std::move(kind);
    layer->id = id;
    layer->layer_mode = id == 0 ? nevo::LAYER_MODE_INPUT : 0;
    layer->n_connections = 1;
    layer->connections.resize(1);
    layer->connections[0].id = 7;
    layer->connections[0].to = static_cast<int16_t>(id + 1);
    const std::string name = "layer" + std::to_string(id);
    // The length includes the terminating NUL: "layer0" has 6 characters and gives 7. The array
    // assigned below has the same size.
    layer->name_length = static_cast<uint8_t>(name.size() + 1);
    EXPECT_TRUE(layer->name.Assign(reinterpret_cast<const uint8_t*>(name.c_str()),
                                   name.size() + 1));
    config->layers.push_back(std::move(layer));
  };

  auto dnn = std::make_unique<nevo::DnnLayerConfig>();
  dnn->n_inputs = 3;
  dnn->n_outputs = 4;
  dnn->activation = nevo::TANH;
  dnn->weight_type = nevo::TYPE_UINT8;
  // Two connections mean two entries in each array or list kept per connection: the ids, the
  // matrices and both dot ranges. The count has to be set before Allocate, which sizes the matrix
  // list from it.
  dnn->n_input_connections = 2;
  Fill(&dnn->biases, 4, 1);
  Fill(&dnn->input_connection_ids, 2, -1);
  // EXPECT and not ASSERT, because ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_TRUE(nevo::DnnLayerConfig::Schema().Allocate(dnn.get(), "weight_matrices"));
  FillMatrix(&dnn->weight_matrices[0], 1, 5);
  FillMatrix(&dnn->weight_matrices[1], 1, 6);
  Fill(&dnn->weight_dot_input_min, 2, 7);
  Fill(&dnn->weight_dot_input_max, 2, 8);
  add_layer(nevo::CONFIG_DNN, std::move(dnn), 0);

  auto recurrent = std::make_unique<nevo::RecurrentLayerConfig>();
  recurrent->n_inputs = 4;
  recurrent->n_outputs = 2;
  // A negative value in one of the scalar ranges; the round trip test looks for it by name.
  recurrent->recurrent_dot_hidden_min = -9;
  recurrent->n_input_connections = 1;
  Fill(&recurrent->biases, 2, 2);
  Fill(&recurrent->input_connection_ids, 1, 0);
  EXPECT_TRUE(nevo::RecurrentLayerConfig::Schema().Allocate(recurrent.get(), "weight_matrices"));
  FillMatrix(&recurrent->weight_matrices[0], 0, 9);
  Fill(&recurrent->weight_dot_input_min, 1, 10);
  Fill(&recurrent->weight_dot_input_max, 1, 11);
  // The same call also creates an optional matrix, which otherwise stays null and could not be
  // filled below.
  EXPECT_TRUE(nevo::RecurrentLayerConfig::Schema().Allocate(recurrent.get(),
                                                            "recurrent_weight_matrix"));
  FillMatrix(recurrent->recurrent_weight_matrix.get(), 0, 12);
  add_layer(nevo::CONFIG_RECURRENT, std::move(recurrent), 1);

  auto convolution = std::make_unique<nevo::ConvolutionLayerConfig>();
  convolution->n_inputs = 2;
  convolution->n_outputs = 6;
  convolution->filter_dimension = 2;
  convolution->n_filters = 3;
  convolution->n_convolutions = 2;
  convolution->pooling_dimension = 1;
  convolution->filters_dot_input_max = 13;
  convolution->n_input_connections = 1;
  Fill(&convolution->biases, 3, 3);
  Fill(&convolution->input_connection_ids, 1, 1);
  // No filter matrix: written as the single 0 byte.
  add_layer(nevo::CONFIG_CONVOLUTION, std::move(convolution), 2);

  auto lstm = std::make_unique<nevo::LstmLayerConfig>();
  lstm->n_inputs = 6;
  lstm->n_outputs = 2;
  lstm->n_cells = 3;
  lstm->cell_limit = 50;
  lstm->has_projection_matrix = true;
  // Has to be set before the Allocate calls below, since it decides the size of the forget group's
  // matrix list.
  lstm->couple_input_forget_gates = true;
  lstm->n_input_connections = 1;
  Fill(&lstm->input_connection_ids, 1, 2);
  const auto& schema = nevo::LstmLayerConfig::Schema();
  int seed = 20;
  // The forget gate's matrix is left out on purpose, so it stays null and is written as a 0 byte.
  // The forget input list is included although the LSTM is coupled: allocating it must succeed and
  // yield no matrices.
  for (const char* field :
       {"input_to_input_weight_matrices", "input_to_forget_weight_matrices",
        "input_to_cell_weight_matrices", "input_to_output_weight_matrices",
        "recurrent_to_input_weights_matrix", "recurrent_to_forget_weights_matrix",
        "recurrent_to_cell_weights_matrix", "recurrent_to_output_weights_matrix",
        "output_weights_matrix", "input_gate_weights_matrix", "output_gate_weights_matrix"}) {
    EXPECT_TRUE(schema.Allocate(lstm.get(), field)) << field;
  }
  // Seeds go up by one for each item: 21 to 23 here, 24 to 30 for the single matrices and 31 to 36
  // for the ranges. They stay below the 40 to 42 used further down, so no two items share a seed.
  for (auto* matrices : {&lstm->input_to_input_weight_matrices, &lstm->input_to_cell_weight_matrices,
                         &lstm->input_to_output_weight_matrices}) {
    FillMatrix(&(*matrices)[0], 0, ++seed);
  }
  EXPECT_TRUE(lstm->input_to_forget_weight_matrices.empty());  // coupled
  for (auto* matrix : {&lstm->recurrent_to_input_weights_matrix,
                       &lstm->recurrent_to_forget_weights_matrix,
                       &lstm->recurrent_to_cell_weights_matrix,
                       &lstm->recurrent_to_output_weights_matrix, &lstm->output_weights_matrix,
                       &lstm->input_gate_weights_matrix, &lstm->output_gate_weights_matrix}) {
    FillMatrix(matrix->get(), 0, ++seed);
  }
  for (auto* range : {&lstm->input_to_input_dot_input_min, &lstm->input_to_input_dot_input_max,
                      &lstm->input_to_cell_dot_input_min, &lstm->input_to_cell_dot_input_max,
                      &lstm->input_to_output_dot_input_min, &lstm->input_to_output_dot_input_max}) {
    Fill(range, 1, ++seed);
  }
  lstm->output_gate_dot_cell_max = 40;
  // Nine is three biases for each of the 3 cells. The size is not stored in the bytes, so it has
  // to match what the reader works out for a coupled LSTM.
  Fill(&lstm->input_biases, 9, 41);
  Fill(&lstm->output_biases, 2, 42);
  add_layer(nevo::CONFIG_LSTM, std::move(lstm), 3);

  // Set last, once the layers are in place, because the writer stores this member and not the size
  // of the vector.
  config->layers_size = static_cast<uint32_t>(config->layers.size());
  return config;
}

// Takes the whole stream and seeks to the tree instead of cutting the leading bytes off: array
// padding counts from the stream's start, so positions must be the same as when writing. Null when
// the read fails.
std::unique_ptr<nevo::NeuralNetworkConfig> ReadAt(const std::string& stream_bytes,
                                                  size_t offset) {
  std::istringstream in(stream_bytes);
  in.seekg(static_cast<std::streamoff>(offset));
  speech_data::StdInputStream stream(&in);
  auto config = std::make_unique<nevo::NeuralNetworkConfig>();
  if (!config->Read(&stream)) return nullptr;
  return config;
}

// Copies values_size() bytes, so matrices of any storage type compare with == and a difference in
// size shows as well.
std::vector<uint8_t> MatrixBytes(const ConfigMatrix& m) {
  const auto* values = static_cast<const uint8_t*>(m.values());
  return std::vector<uint8_t>(values, values + m.values_size());
}

TEST(NetworkConfigWriterTest, EveryKindReadsBackFieldForField) {
  const std::unique_ptr<nevo::NeuralNetworkConfig> config = EveryKind();
  // Origins 0 and 16 need the same padding, 5 a different one, so the test fails if the writer
  // ignores where the stream stands.
  for (size_t origin : {0, 5, 16}) {
    SCOPED_TRACE(origin);
    std::ostringstream out;
    out << std::string(origin, 'x');
    speech_data::StdOutputStream stream(&out);
    // The filler written before gives the stream its position, which WriteNetworkConfig asks for
    // itself.
    ASSERT_TRUE(WriteNetworkConfig(*config, &stream));
    const std::string bytes = out.str();
    std::unique_ptr<nevo::NeuralNetworkConfig> read = ReadAt(bytes, origin);
    ASSERT_NE(read, nullptr);

    // Writing what was read gives the same bytes: nothing was lost.
    std::string again;
    // Both trees are written again at origin 0, as the bytes from origin 5 are padded differently
    // and would not compare equal even for the same tree.
    ASSERT_TRUE(NetworkConfigBytes(*read, 0, &again));
    std::string first;
    ASSERT_TRUE(NetworkConfigBytes(*config, 0, &first));
    EXPECT_EQ(again, first);

    ASSERT_EQ(read->layers.size(), 4u);
    EXPECT_EQ(read->n_inputs, 3);
    EXPECT_EQ(read->layers[3]->Name(), "layer3");
    EXPECT_EQ(read->layers[1]->connections[0].to, 2);
    const nevo::DnnLayerConfig& dnn = *read->layers[0]->dnn();
    EXPECT_EQ(dnn.activation, nevo::TANH);
    EXPECT_EQ(dnn.weight_matrices[1].storage_type, 1);
    EXPECT_EQ(MatrixBytes(dnn.weight_matrices[1]),
              MatrixBytes(config->layers[0]->dnn()->weight_matrices[1]));
    // Checks the array's address in memory after reading, which is separate from its alignment in
    // the stream.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dnn.biases.data()) % 16, 0u);
    EXPECT_EQ(read->layers[1]->recurrent()->recurrent_dot_hidden_min, -9);
    // The 0 byte must come back as an absent matrix, not as an empty one.
    EXPECT_EQ(read->layers[2]->convolution()->filter_matrix, nullptr);
    const nevo::LstmLayerConfig& lstm = *read->layers[3]->lstm();
    EXPECT_TRUE(lstm.couple_input_forget_gates);
    EXPECT_EQ(lstm.input_biases.size(), 9u);
    EXPECT_EQ(lstm.forget_gate_weights_matrix, nullptr);
    EXPECT_EQ(MatrixBytes(*lstm.output_weights_matrix),
              MatrixBytes(*config->layers[3]->lstm()->output_weights_matrix));
  }
}

TEST(NetworkConfigWriterTest, VersionOneTreesKeepTheirFlatWeights) {
  // Read without an upgrade the tree keeps version 1; after it the flat
  // weights still hold their values but are no longer part of the form.
  const std::string v1 = nevo::testdata::Network(1, {{nevo::CONFIG_DNN, [](MicroDataWriter* w) {
                                                      // Fields of a version 1 layer: 3 inputs and 2
                                                      // outputs call for the 6 flat weights under id 4 and
                                                      // the 2 biases under id 5.
                                                      w->Scalar<int32_t>(1, 3);
                                                      w->Scalar<int32_t>(2, 2);
                                                      w->Scalar<uint32_t>(7, nevo::TYPE_FLOAT);
                                                      w->Array<float>(4, {1, 2, 3, 4, 5, 6});
                                                      w->Array<float>(5, {7, 8});
                                                    }}});
  for (bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade);
    nevo::NeuralNetworkConfig config;
    std::istringstream in(v1);
    speech_data::StdInputStream stream(&in);
    auto loader = nevo::CreateNetworkConfigLoader(&config);
    loader->SetUpgrade(upgrade);
    ASSERT_EQ(loader->Load(&stream), nevo::kNetworkConfigLoaded);
    std::string bytes;
    ASSERT_TRUE(NetworkConfigBytes(config, 0, &bytes));
    // ReadAt calls the tree's own Read, not the loader used above, so a tree written as version 1
    // comes back as version 1.
    std::unique_ptr<nevo::NeuralNetworkConfig> read = ReadAt(bytes, 0);
    ASSERT_NE(read, nullptr);
    const nevo::DnnLayerConfig& dnn = *read->layers[0]->dnn();
    EXPECT_EQ(dnn.version, upgrade ? 2 : 1);
    // Without the upgrade the 6 flat weights return and there are no matrices. With it the flat
    // arrays are left out of the bytes, and the weights come back in one matrix.
    EXPECT_EQ(dnn.OBSOLETE_weights.size(), upgrade ? 0u : 6u);
    EXPECT_EQ(dnn.weight_matrices.size(), upgrade ? 1u : 0u);
  }
}

TEST(NetworkConfigWriterTest, RefusesALayerWithoutItsKind) {
  nevo::NeuralNetworkConfig config;
  config.layers.push_back(std::make_unique<nevo::LayerConfig>());
  // The count agrees with the one layer, so the missing kind is the one thing for the writer to
  // refuse.
  config.layers_size = 1;
  std::string bytes;
  EXPECT_FALSE(NetworkConfigBytes(config, 0, &bytes));
}

}  // namespace
}  // namespace nevo_tools
