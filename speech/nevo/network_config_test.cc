/*
 * Builds network configurations as bytes, reads them back through NeuralNetworkConfig and checks
 * either the resulting tree or the exact log lines of a rejection. Valid trees come from
 * MicroDataWriter calls or short literals and are checked down to the layer and matrix values. The
 * rejection tests wrap one bad layer in a valid root, or give a bad root directly, and compare the
 * log from the innermost failure outwards. The last test cuts and damages a valid file. The order
 * of the writer calls matters throughout, since the reader needs counts and types before the
 * arrays that depend on them.
 */
#include "speech/nevo/network_config.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/nevo/test_networks.h"
#include "tools/micro_data/micro_data_writer.h"

namespace nevo {
namespace {

using speech_data::MicroDataWriter;
using testdata::FloatBytes;
using testdata::Floats;
using testdata::LogLines;
using testdata::Network;
using testdata::ReadBytes;
using testdata::WriteMatrix;

// A version-2 fully connected layer with two input connections.
void WriteDnn(MicroDataWriter* w) {
  w->Scalar<int32_t>(1, 3);  // n_inputs
  w->Scalar<int32_t>(2, 2);  // n_outputs
  w->Scalar<int32_t>(3, TANH);
  w->Scalar<uint16_t>(17, 2);
  w->Scalar<uint32_t>(7, TYPE_FLOAT);
  w->Array<float>(4, {});
  w->Array<uint8_t>(6, {});
  // One bias per output, so two values for the n_outputs of 2 written above.
  w->Array<float>(5, {0.5f, -0.5f});
  // This count governs fields 13 to 16: two input ids, two matrices and two values in each of the
  // range arrays.
  w->Scalar<int16_t>(12, 2);
  w->Array<int16_t>(13, {0, 4});
  // The id is written once for the whole array; the two matrix structs then follow one after the
  // other without ids of their own.
  w->Field(14);
  // Each matrix holds n_inputs x n_outputs = 3 x 2 = 6 floats, or 24 bytes. Only the first one has
  // layout 1, so the test can tell the two apart.
  WriteMatrix(w, 0, FloatBytes({1, 2, 3, 4, 5, 6}), 0, 0, 1);
  WriteMatrix(w, 0, FloatBytes({6, 5, 4, 3, 2, 1}));
  w->Array<float>(15, {-1, -2});
  w->Array<float>(16, {1, 2});
}

TEST(NetworkConfigTest, SmallestReadableNetworkTakesDefaults) {
  // The explicit length keeps the embedded zero bytes, at which a string built from the bare
  // literal would end.
  const std::string bytes("\x02\xFC\x01\x00\x00\x00\x03"
                          "\x02\x02\x01\x00\x00\x00\x01\x00",
                          15);
  NeuralNetworkConfig config;
  ASSERT_TRUE(ReadBytes(bytes, &config));
  EXPECT_EQ(config.version, 2);
  EXPECT_EQ(config.n_inputs, 0);
  // A fatal assertion, because the next line indexes the first layer.
  ASSERT_EQ(config.layers.size(), 1u);
  const LayerConfig& layer = *config.layers[0];
  EXPECT_EQ(layer.id, -1);
  EXPECT_EQ(layer.layer_mode, 0);
  EXPECT_TRUE(layer.connections.empty());
  EXPECT_EQ(layer.Name(), "");
  const DnnLayerConfig* dnn = layer.dnn();
  ASSERT_NE(dnn, nullptr);
  // The accessor of a kind that the layer does not hold gives null, so callers can test for a kind
  // by pointer.
  EXPECT_EQ(layer.lstm(), nullptr);
  EXPECT_EQ(dnn->version, 1);  // read without a version field
  EXPECT_EQ(dnn->activation, RECTIFIED_LINEAR);
  EXPECT_EQ(dnn->weight_type, TYPE_FLOAT);
  EXPECT_EQ(dnn->OBSOLETE_weight_dot_input_min, 1.0f);
  EXPECT_EQ(DnnLayerConfig().version, 2);  // constructed
  EXPECT_FALSE(config.Write(nullptr));
}

TEST(NetworkConfigTest, ReadsAVersionTwoLayerWithConnectionsAndMatrices) {
  MicroDataWriter w;
  w.BeginStruct();
  // The number of layers has to precede field 3; a root that stores its layers first is rejected,
  // as a later test shows.
  w.Scalar<uint32_t>(252, 1);
  w.Field(3);
  w.BeginStruct();
  w.Scalar<uint32_t>(2, CONFIG_DNN);
  w.Scalar<int16_t>(3, 7);
  // The two flags combine to 9, the number expected after reading.
  w.Scalar<int32_t>(6, LAYER_MODE_INPUT | LAYER_MODE_REVERSE);
  w.Scalar<uint16_t>(4, 2);
  w.Field(5);
  // Writes the connections (1, 8) and (2, 9) as (id, to) pairs; the second pair is the one checked
  // below.
  for (int16_t i = 0; i < 2; ++i) {
    w.BeginStruct();
    w.Scalar<int16_t>(1, static_cast<int16_t>(i + 1));
    w.Scalar<int16_t>(2, static_cast<int16_t>(8 + i));
    w.EndStruct();
  }
  // Six counts the five letters of "dense" and the zero that ends them.
  w.Scalar<uint8_t>(8, 6);
  w.Field(7);
  w.Pad();
  // The length 6 takes in the literal's own terminating zero, so the loop writes as many bytes as
  // field 8 announced.
  for (const char c : std::string("dense", 6)) w.Byte(static_cast<uint8_t>(c));
  // The kind configuration comes last here, while Network writes it directly after config_type;
  // the reader has to accept both orders.
  w.Field(1);
  w.BeginStruct();
  WriteDnn(&w);
  w.EndStruct();
  w.EndStruct();
  w.EndStruct();

  NeuralNetworkConfig config;
  ASSERT_TRUE(ReadBytes(w.bytes(), &config));
  const LayerConfig& layer = *config.layers[0];
  EXPECT_EQ(layer.id, 7);
  EXPECT_EQ(layer.layer_mode, 9);
  ASSERT_EQ(layer.connections.size(), 2u);
  EXPECT_EQ(layer.connections[1].id, 2);
  EXPECT_EQ(layer.connections[1].to, 9);
  EXPECT_EQ(layer.Name(), "dense");
  const DnnLayerConfig& dnn = *layer.dnn();
  EXPECT_EQ(dnn.version, 2);
  EXPECT_EQ(dnn.activation, TANH);
  EXPECT_EQ(dnn.biases[1], -0.5f);
  EXPECT_EQ(dnn.input_connection_ids[1], 4);
  ASSERT_EQ(dnn.weight_matrices.size(), 2u);
  // Layout 1 does not swap the reported dimensions: rows stay n_inputs and columns n_outputs.
  EXPECT_EQ(dnn.weight_matrices[0].Rows(), 3);
  EXPECT_EQ(dnn.weight_matrices[0].Cols(), 2);
  EXPECT_EQ(dnn.weight_matrices[0].layout, 1);
  // Correct values in the second matrix also show that reading the first one stopped exactly at
  // its end.
  EXPECT_EQ(Floats(dnn.weight_matrices[1]), (std::vector<float>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(dnn.weight_dot_input_max[1], 2.0f);
}

TEST(NetworkConfigTest, ReadsEveryLayerKind) {
  const std::string bytes = Network(
      2,
      {{CONFIG_RECURRENT,
        [](MicroDataWriter* w) {
          w->Scalar<uint16_t>(23, 2);
          w->Scalar<int32_t>(1, 1);
          w->Scalar<int32_t>(2, 2);
          w->Scalar<uint32_t>(9, TYPE_UINT8);
          w->Array<float>(5, {1, 2});
          // Fields 6 and 8 are required even though they are empty in version 2; a configuration
          // without them is rejected, as the first case of RejectsInvalidTreesWithOneLinePerLevel
          // shows.
          w->Array<float>(6, {});
          w->Array<uint8_t>(8, {});
          w->Field(24);
          // The recurrent matrix is n_outputs x n_outputs, here 2 x 2 = 4 elements of one byte
          // each, with a range from -1 to 1.
          WriteMatrix(w, 1, {1, 2, 3, 4}, -1, 1);
        }},
       {CONFIG_RECURRENT,
        [](MicroDataWriter* w) {
          w->Scalar<uint16_t>(23, 2);
          w->Scalar<uint32_t>(9, TYPE_FLOAT);
          // With no outputs the bias count is 0, so the layer may leave its biases out.
          w->Scalar<int32_t>(2, 0);
          w->Array<float>(6, {});
          w->Array<uint8_t>(8, {});
          w->Field(24);
          w->Byte(0);  // no recurrent matrix
          // Placed last to show that an absent matrix uses up its single byte and nothing of the
          // next field.
          w->Scalar<int32_t>(1, 5);
        }},
       {CONFIG_CONVOLUTION,
        [](MicroDataWriter* w) {
          w->Scalar<uint16_t>(17, 2);
          w->Scalar<int32_t>(3, 2);  // filter_dimension
          w->Scalar<int32_t>(4, 3);  // n_filters
          w->Field(18);
          WriteMatrix(w, 0, FloatBytes({1, 2, 3, 4, 5, 6}));
          w->Array<float>(8, {7, 8, 9});
        }},
       {CONFIG_LSTM, [](MicroDataWriter* w) {
          w->Scalar<uint16_t>(95, 2);
          w->Scalar<int32_t>(1, 2);  // n_inputs
          w->Scalar<int32_t>(2, 1);  // n_outputs
          w->Scalar<int32_t>(3, 2);  // n_cells
          // The coupling flag has to come before field 9, because it lowers the count of
          // input_biases from 4 x n_cells to 3 x n_cells.
          w->Scalar<uint8_t>(104, 1);
          w->Scalar<int16_t>(81, 1);
          w->Array<int16_t>(82, {0});
          for (const uint8_t id : {83, 89, 92}) {  // input, cell and output groups
            w->Field(id);
            // One matrix for the single input connection, n_inputs x n_cells = 2 x 2 floats; the
            // two fields after it hold that connection's minimum and maximum.
            WriteMatrix(w, 0, FloatBytes({1, 2, 3, 4}));
            w->Array<float>(static_cast<uint8_t>(id + 1), {-1});
            w->Array<float>(static_cast<uint8_t>(id + 2), {1});
          }
          w->Field(86);  // coupled: no forget matrices
          w->Array<float>(87, {});
          w->Array<float>(88, {});
          w->Array<float>(9, {1, 2, 3, 4, 5, 6});  // 3 x n_cells
          w->Array<float>(10, {0.5f});
          w->Field(101);
          // A gate weight matrix has one column and a row per cell, so two floats for two cells.
          WriteMatrix(w, 0, FloatBytes({0.5f, 0.25f}));
          // Field 97 is the recurrent-to-forget matrix; the 0 byte marks it as absent and the
          // pointer stays null.
          w->Field(97);
          w->Byte(0);
        }}});
  NeuralNetworkConfig config;
  ASSERT_TRUE(ReadBytes(bytes, &config));
  ASSERT_EQ(config.layers.size(), 4u);
  // The layers keep the order in which they were written, so each index below has to match the
  // kind whose accessor is dereferenced.
  const RecurrentLayerConfig& recurrent = *config.layers[0]->recurrent();
  ASSERT_NE(recurrent.recurrent_weight_matrix, nullptr);
  EXPECT_EQ(recurrent.recurrent_weight_matrix->Count(), 4);
  EXPECT_EQ(recurrent.recurrent_weight_matrix->storage_type, 1);
  EXPECT_EQ(recurrent.recurrent_weight_matrix->range_min, -1.0f);
  const RecurrentLayerConfig& without = *config.layers[1]->recurrent();
  EXPECT_EQ(without.recurrent_weight_matrix, nullptr);
  EXPECT_EQ(without.n_inputs, 5);  // read after the 0 byte
  const ConvolutionLayerConfig& convolution = *config.layers[2]->convolution();
  // One row per filter and one column per filter element: n_filters = 3 by filter_dimension = 2.
  EXPECT_EQ(convolution.filter_matrix->Rows(), 3);
  EXPECT_EQ(convolution.filter_matrix->Cols(), 2);
  EXPECT_EQ(convolution.biases[2], 9.0f);
  const LstmLayerConfig& lstm = *config.layers[3]->lstm();
  EXPECT_TRUE(lstm.couple_input_forget_gates);
  // Three blocks of two cells; without coupling there would be four blocks and 8 values.
  EXPECT_EQ(lstm.input_biases.size(), 6u);
  EXPECT_EQ(lstm.input_to_input_weight_matrices.size(), 1u);
  EXPECT_TRUE(lstm.input_to_forget_weight_matrices.empty());
  EXPECT_EQ(Floats(*lstm.input_gate_weights_matrix), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(lstm.input_gate_weights_matrix->Cols(), 1);
  EXPECT_EQ(lstm.recurrent_to_forget_weights_matrix, nullptr);
  EXPECT_EQ(lstm.output_gate_dot_cell_min, 1.0f);
}

// Each case is one layer's config fields (or, with a null writer, raw bytes
// of a whole root) and the log lines its rejection writes.
TEST(NetworkConfigTest, RejectsInvalidTreesWithOneLinePerLevel) {
  using Writer = std::function<void(MicroDataWriter*)>;
  // Each level adds its own line while the failure travels up. The index is 0 because every case
  // has a single layer.
  const std::vector<std::string> kOuter = {"Failed to read element 0 of a struct array",
                                           "Failed to read layers"};
  struct Case {
    uint32_t config_type;
    Writer write;
    std::vector<std::string> lines;  // followed by the outer lines
  };
  const std::vector<Case> cases = {
      {CONFIG_RECURRENT,
       [](MicroDataWriter* w) { w->Scalar<uint16_t>(23, 2); },
       {"OBSOLETE_recurrent_weights has not been set yet.", "Failed to read config.recurrent"}},
      {7, [](MicroDataWriter*) {}, {"7 is not a valid union id for config"}},
      {CONFIG_DNN,
       [](MicroDataWriter* w) { w->Scalar<int32_t>(2, 4); },
       {"biases is absent, but its count is 4", "Failed to read config.dnn"}},
      {CONFIG_DNN,
       [](MicroDataWriter* w) {
         // Without a version field the configuration reads as version 1, whose flat weight array
         // holds 2 x 2 = 4 values. The element type has to be known before that array can be read.
         w->Scalar<int32_t>(1, 2);
         w->Scalar<int32_t>(2, 2);
         w->Array<float>(4, {1, 2, 3, 4});  // a version-1 array with weight_type absent
       },
       {"weight_type has not been set yet, but is a dependency for OBSOLETE_weights.",
        "Failed to read config.dnn"}},
      {CONFIG_DNN,
       [](MicroDataWriter* w) {
         w->Scalar<int32_t>(1, 2);
         w->Scalar<int32_t>(2, 2);
         w->Scalar<int16_t>(12, 1);
         w->Field(14);
         // Three floats are 12 bytes, but a 2 x 2 float matrix needs 16.
         WriteMatrix(w, 0, FloatBytes({1, 2, 3}));
       },
       {"Loaded matrix does not match size expression", "Failed to read weight_matrices",
        "Failed to read config.dnn"}},
      {CONFIG_DNN,
       [](MicroDataWriter* w) {
         // Everything up to the matrix forms a complete 1 x 1 layer, so that only the repeated
         // n_inputs at the end can cause the rejection.
         w->Scalar<uint16_t>(17, 2);
         w->Scalar<int32_t>(1, 1);
         w->Scalar<int32_t>(2, 1);
         w->Array<float>(5, {0});
         w->Scalar<int16_t>(12, 1);
         w->Array<int16_t>(13, {0});
         w->Array<float>(15, {0});
         w->Array<float>(16, {0});
         w->Field(14);
         WriteMatrix(w, 0, FloatBytes({1}));
         // A repeated scalar simply replaces the earlier value. The check after the last field
         // then expects 2 x 1 elements and finds one.
         w->Scalar<int32_t>(1, 2);  // the matrix no longer fits
       },
       {"weight_matrices does not match its size expression", "Failed to read config.dnn"}},
      {CONFIG_DNN,
       [](MicroDataWriter* w) {
         w->Scalar<int32_t>(1, 0);
         w->Scalar<int32_t>(2, 0);
         w->Scalar<int16_t>(12, 0);
         // With a count of 0 the bare id is already a complete array, so the second id is a
         // repetition and not the start of an element.
         w->Field(14);
         w->Field(14);
       },
       {"weight_matrices occurs more than once in DnnLayerConfig",
        "Failed to read config.dnn"}},
      {CONFIG_RECURRENT,
       [](MicroDataWriter* w) {
         w->Scalar<int32_t>(2, 0);
         w->Field(24);
         // An absent matrix still counts as an occurrence, although it leaves the pointer null.
         w->Byte(0);
         w->Field(24);
         w->Byte(0);
       },
       {"recurrent_weight_matrix occurs more than once in RecurrentLayerConfig",
        "Failed to read config.recurrent"}},
      {CONFIG_DNN,
       [](MicroDataWriter* w) {
         // The negative count is accepted as a scalar and only refused when the array that uses it
         // is read.
         w->Scalar<int16_t>(12, -3);
         w->Array<int16_t>(13, {});
       },
       {"Invalid count -3 for input_connection_ids", "Failed to read input_connection_ids",
        "Failed to read config.dnn"}},
      {CONFIG_LSTM,
       [](MicroDataWriter* w) {
         w->Scalar<int32_t>(3, 2);
         // Eight values are right at this point, 4 x 2. The flag that follows changes the count to
         // 3 x 2 = 6, which the final check compares with the stored size.
         w->Array<float>(9, {1, 2, 3, 4, 5, 6, 7, 8});
         w->Scalar<uint8_t>(104, 1);  // too late: input_biases holds 4 x n_cells
       },
       {"input_biases holds 8 elements, but its count is 6", "Failed to read config.lstm"}},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps its lines apart from those of the case before.
    platform::LogCapture log;
    NeuralNetworkConfig config;
    EXPECT_FALSE(ReadBytes(Network(2, {{c.config_type, c.write}}), &config));
    // The innermost failure logs first, so the case's own lines come before the outer ones.
    std::vector<std::string> expected = c.lines;
    expected.insert(expected.end(), kOuter.begin(), kOuter.end());
    EXPECT_EQ(LogLines(log), expected) << c.lines.front();
  }
}

TEST(NetworkConfigTest, RejectsInvalidLayersAndRoots) {
  // These roots are raw bytes because Network cannot produce them: it writes the layer count
  // before the layers and config_type before config. As above, the explicit lengths keep embedded
  // zeros.
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string("\x01\x03", 2),
       {"layers_size has not been set yet, but is a dependency for layers."}},
      {std::string("\x01\xFC\x00\x00\x00\x00", 6), {"layers has not been set yet."}},
      {std::string("\x02\xFC\x01\x00\x00\x00\x03\x00", 8),
       {"config_type has not been set yet.", "Failed to read element 0 of a struct array",
        "Failed to read layers"}},
      {std::string("\x02\xFC\x01\x00\x00\x00\x03\x01\x02\x01\x00\x00\x00", 13),
       {"Not implemented yet", "Failed to read element 0 of a struct array",
        "Failed to read layers"}},
      // config_type repeated after config with another kind.
      {std::string("\x02\xFC\x01\x00\x00\x00\x03\x03\x02\x01\x00\x00\x00\x01\x00"
                    "\x02\x00\x00\x00\x00",
                    20),
       {"config does not hold the kind that config_type 0 names",
        "Failed to read element 0 of a struct array", "Failed to read layers"}},
      // layers_size repeated after the layers.
      {std::string("\x03\xFC\x01\x00\x00\x00\x03\x02\x02\x01\x00\x00\x00\x01\x00"
                    "\xFC\x02\x00\x00\x00",
                    20),
       {"layers holds 1 elements, but its count is 2"}},
  };
  for (const auto& c : cases) {
    platform::LogCapture log;
    NeuralNetworkConfig config;
    EXPECT_FALSE(ReadBytes(c.bytes, &config));
    EXPECT_EQ(LogLines(log), c.lines);
  }
}

// Every proper prefix of a valid file is rejected, and damaged bytes never
// crash the reader.
TEST(NetworkConfigTest, TruncatedAndDamagedFilesAreRejectedSafely) {
  // Two layers, so that cuts and damage also fall between array elements and inside the second
  // one.
  const std::string bytes = Network(2, {{CONFIG_DNN, WriteDnn}, {CONFIG_DNN, WriteDnn}});
  {
    NeuralNetworkConfig config;
    // The intact file has to be readable, otherwise the rejections below would prove nothing.
    ASSERT_TRUE(ReadBytes(bytes, &config));
  }
  // The loops below would flood stderr with rejection lines. They use no fatal assertions, so the
  // echo is turned on again at the end even when an expectation fails.
  platform::SetLogStderrEcho(false);
  // Runs from the empty string up to one byte less than the whole file.
  for (size_t length = 0; length < bytes.size(); ++length) {
    NeuralNetworkConfig config;
    EXPECT_FALSE(ReadBytes(bytes.substr(0, length), &config)) << length;
  }
  // The fixed seed gives the same damage in every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    std::string damaged = bytes;
    for (int i = 0; i < 3; ++i) {
      // The same position may be drawn twice and a new byte may equal the old one, so a round can
      // change fewer than three bytes or none.
      damaged[random() % damaged.size()] = static_cast<char>(random() % 256);
    }
    NeuralNetworkConfig config;
    // The result is ignored on purpose: a changed weight value, for instance, still leaves a
    // readable file. The test only asks that the call returns.
    ReadBytes(damaged, &config);
  }
  platform::SetLogStderrEcho(true);
}

}  // namespace
}  // namespace nevo
