/*
 * Breaks small, valid network trees one rule at a time and checks that the engine is refused with
 * exactly the expected error line. Helpers describe a network and NetworkFile turns it into bytes;
 * each test loads those bytes, changes fields of the loaded tree where needed, and asks for an
 * engine while a log capture is open. The change comes after loading, so the loader has no say in
 * it. One table breaks networks of DNN layers, a second one networks of the other kinds, and a
 * separate test covers the size of the buffers and its saturation.
 */
#include "speech/nevo/engines/net/network_validation.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/nevo/engines/net/engine_test_util.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/test_networks.h"

namespace nevo {
namespace {

using testdata::NetworkFile;
using testdata::TestDnn;
using testdata::TestMatrix;
using testing_util::ErrorLines;
using testing_util::LoadNetwork;

// Builds a DNN description whose parts agree: one bias per output and, for each input id, one
// matrix of n_in x n_out floats. Dnn(6, 4, {5, 6}) gets 4 biases and two matrices of 24 values.
TestDnn Dnn(int32_t n_in, int32_t n_out, std::vector<int16_t> input_ids) {
  TestDnn dnn;
  dnn.n_inputs = n_in;
  dnn.n_outputs = n_out;
  dnn.input_ids = input_ids;
  dnn.biases.assign(static_cast<size_t>(n_out), 0.5f);
  for (size_t i = 0; i < input_ids.size(); ++i) {
    dnn.weights.push_back(TestMatrix{
        0, testdata::FloatBytes(std::vector<float>(static_cast<size_t>(n_in * n_out), 0.25f))});
  }
  return dnn;
}

// Start layers A (0) and B (1), 5 -> 6, feed C (2), 6 -> 4, under input ids
// 5 and 6.
std::string ValidNetwork() {
  // Version 2, input width 5, output width 4. Layer mode 1 marks a start layer and 2 the output
  // layer; a pair such as {5, 2} connects to layer 2 under input id 5.
  return NetworkFile(2, 5, 4,
                     {testdata::DnnTestLayer(0, 1, {{5, 2}}, Dnn(5, 6, {0})),
                      testdata::DnnTestLayer(1, 1, {{6, 2}}, Dnn(5, 6, {1})),
                      testdata::DnnTestLayer(2, 2, {}, Dnn(6, 4, {5, 6}))});
}

// S (0) feeds X (1) under 1; X feeds Y (2) under 3; Y feeds X under 2.
std::string CyclicNetwork() {
  // Each input id is fed once and all widths agree, so the wiring checks pass and it falls to the
  // cycle search to refuse the tree. Going from 0 to 1 to 2, it meets layer 1 again while that is
  // still on the path, hence the error names layer 2 and its connection to 1.
  return NetworkFile(2, 5, 4,
                     {testdata::DnnTestLayer(0, 1, {{1, 1}}, Dnn(5, 4, {0})),
                      testdata::DnnTestLayer(1, 0, {{3, 2}}, Dnn(4, 4, {1, 2})),
                      testdata::DnnTestLayer(2, 2, {{2, 1}}, Dnn(4, 4, {3}))});
}

// Indexes by position in the file, not by layer id; the two agree until a case changes an id.
LayerConfig& Layer(NeuralNetworkConfig* config, int i) { return *config->layers[i]; }
DnnLayerConfig& Kind(NeuralNetworkConfig* config, int i) { return *config->layers[i]->dnn(); }

// Empties the count, the ids and the matrices together, so that the three still agree with one
// another.
void DropInputs(DnnLayerConfig* dnn) {
  dnn->n_input_connections = 0;
  dnn->input_connection_ids.Reset();
  dnn->weight_matrices.clear();
}

TEST(NetworkValidationTest, ValidTreesPass) {
  for (const std::string& bytes : {ValidNetwork()}) {
    const auto config = LoadNetwork(bytes);
    // Opened after loading, so the list holds only what validation and engine creation log.
    platform::LogCapture log;
    EXPECT_TRUE(ValidateNetworkConfig(*config));
    EXPECT_NE(CreateNeuralNetworkInference(config.get(), 2, 1, 3), nullptr);
    EXPECT_TRUE(ErrorLines(log).empty());
  }
}

// Each mutation has to pass the checks that come before its own, since the first violation ends
// validation; several cases therefore change more than one field. Comparing the whole list of
// lines also catches a second error line.
TEST(NetworkValidationTest, EachBrokenRuleGivesOneErrorLine) {
  const struct {
    const char* rule;
    std::function<void(NeuralNetworkConfig*)> breakit;
    std::string line;
    // Starts the case from CyclicNetwork; the default lets the other rows leave it out.
    bool cyclic = false;
  } cases[] = {
      {"root version", [](NeuralNetworkConfig* c) { c->version = 3; },
       "Invalid version. The model's version is: 3, whereas the binary expects version: 2"},
      {"no layers", [](NeuralNetworkConfig* c) { c->layers.clear(); },
       "Check failed: !layers_.empty() "},
      {"duplicate id", [](NeuralNetworkConfig* c) { Layer(c, 2).id = 0; },
       "Invalid network: layer 0: layer id occurs more than once"},
      {"config type", [](NeuralNetworkConfig* c) { Layer(c, 1).config_type = 4; },
       "Invalid network: layer 1: Invalid layer configuration type: 4"},
      {"kind missing", [](NeuralNetworkConfig* c) { Layer(c, 1).config_type = CONFIG_LSTM; },
       "Invalid network: layer 1: kind configuration is missing"},
      {"connection to nowhere", [](NeuralNetworkConfig* c) { Layer(c, 0).connections[0].to = 9; },
       "Invalid network: layer 0: connection to 9, which names no layer"},
      {"unknown input id",
       [](NeuralNetworkConfig* c) { Layer(c, 0).connections[0].id = 9; },
       "Invalid network: layer 0: connection to 2 under input id 9, which that layer does "
       "not have"},
      {"input id listed twice",
       [](NeuralNetworkConfig* c) { Kind(c, 2).input_connection_ids[1] = 5; },
       "Invalid network: layer 2: input id 5 listed twice"},
      {"input never fed",
       [](NeuralNetworkConfig* c) {
         // The count goes with the list, or the mismatch with n_connections would be reported
         // before the unfed input.
         Layer(c, 1).connections.clear();
         Layer(c, 1).n_connections = 0;
       },
       "Invalid network: layer 2: input id 6 is fed 0 times"},
      {"input fed twice",
       [](NeuralNetworkConfig* c) { Layer(c, 1).connections[0].id = 5; },
       "Invalid network: layer 2: input id 5 is fed 2 times"},
      {"start layer without input ids", [](NeuralNetworkConfig* c) { DropInputs(&Kind(c, 0)); },
       "Invalid network: layer 0: start layer without input ids"},
      {"start layer with two input ids",
       [](NeuralNetworkConfig* c) {
         // Id 7 is distinct from 0, so the test for repeated ids passes and the count of two is
         // what gets refused. The single weight matrix does not matter, as the kind rules are
         // checked later.
         DnnLayerConfig& a = Kind(c, 0);
         a.n_input_connections = 2;
         a.input_connection_ids.Allocate(2);
         a.input_connection_ids[0] = 0;
         a.input_connection_ids[1] = 7;
       },
       "Invalid network: layer 0: start layer with more than one input id"},
      {"start layer width", [](NeuralNetworkConfig* c) { c->n_inputs = 4; },
       "Invalid network: layer 0: start layer width 5 differs from the network input width 4"},
      {"cycle", [](NeuralNetworkConfig*) {},
       "Invalid network: layer 2: connection to 1 closes a cycle", true},
      {"no output layer", [](NeuralNetworkConfig* c) { Layer(c, 2).layer_mode = 0; },
       "Invalid network: no layer gives the network output"},
      {"second output layer",
       [](NeuralNetworkConfig* c) {
         // Layer 1 becomes start and output layer at once (mode 3) and is 6 wide, so the network's
         // output width moves to 6; at 4, the width of layer 1 would be refused first. Layer 2 is
         // widened to match, and the error names it because layers are visited by ascending id.
         c->n_outputs = 6;
         Layer(c, 1).layer_mode = 3;
         Kind(c, 2).n_outputs = 6;
         Kind(c, 2).biases.Allocate(6);
       },
       "Invalid network: layer 2: Check failed: output_layer_ == nullptr "},
      {"output never reached",
       [](NeuralNetworkConfig* c) {
         // Without these connections the input ids of layer 2 would count as unfed, so they are
         // dropped too. The wiring then passes, and layer 2, waiting for nothing, is never queued,
         // because only an arriving input queues a layer.
         for (int i : {0, 1}) {
           Layer(c, i).connections.clear();
           Layer(c, i).n_connections = 0;
         }
         DropInputs(&Kind(c, 2));
       },
       "Invalid network: layer 2: the output layer is never reached from the network input"},
      {"width along a connection", [](NeuralNetworkConfig* c) { Kind(c, 1).n_outputs = 7; },
       "Invalid network: layer 1: output width 7 differs from the input width 6 of layer 2"},
      {"output width", [](NeuralNetworkConfig* c) { c->n_outputs = 3; },
       "Invalid network: layer 2: output layer width 4 differs from the network output "
       "width 3"},
      {"unknown weight type", [](NeuralNetworkConfig* c) { Kind(c, 2).weight_type = 2; },
       "Unable to find compatible factory for layer with id: 2"},
      {"kind version", [](NeuralNetworkConfig* c) { Kind(c, 1).version = 1; },
       "Invalid network: layer 1: kind configuration version 1, expected 2"},
      {"activation", [](NeuralNetworkConfig* c) {
         Kind(c, 1).activation = static_cast<ActivationFunctionType>(9);
       },
       "Invalid network: layer 1: unknown activation 9"},
      {"biases", [](NeuralNetworkConfig* c) { Kind(c, 2).biases.Allocate(3); },
       "Invalid network: layer 2: biases holds 3 values, expected 4"},
      {"ids and their count",
       [](NeuralNetworkConfig* c) { Kind(c, 2).n_input_connections = 3; },
       "Invalid network: layer 2: input_connection_ids holds 2 ids for n_input_connections 3"},
      {"matrix count", [](NeuralNetworkConfig* c) { Kind(c, 2).weight_matrices.pop_back(); },
       "Invalid network: layer 2: weight_matrices holds 1 matrices for 2 inputs"},
      {"storage type", [](NeuralNetworkConfig* c) { Kind(c, 2).weight_type = TYPE_UINT8; },
       "Invalid network: layer 2: weight_matrices has storage type 0 for weight type 1"},
      {"layout", [](NeuralNetworkConfig* c) { Kind(c, 0).weight_matrices[0].layout = 2; },
       "Invalid network: layer 0: weight_matrices has unknown layout 2"},
      {"matrix size",
       [](NeuralNetworkConfig* c) { Kind(c, 0).weight_matrices[0].storage_type = 1; },
       "Invalid network: layer 0: weight_matrices has storage type 1 for weight type 0"},
  };
  for (const auto& c : cases) {
    const auto config = LoadNetwork(c.cyclic ? CyclicNetwork() : ValidNetwork());
    ASSERT_NE(config, nullptr);
    c.breakit(config.get());
    platform::LogCapture log;
    // Goes through engine creation rather than ValidateNetworkConfig alone, which shows that no
    // engine comes out of a refused tree.
    EXPECT_EQ(CreateNeuralNetworkInference(config.get(), 1, 1, 1), nullptr) << c.rule;
    EXPECT_EQ(ErrorLines(log), std::vector<std::string>{c.line}) << c.rule;
  }
}

TEST(NetworkValidationTest, BuffersThatDoNotFitAreRefused) {
  const auto config = LoadNetwork(ValidNetwork());
  platform::LogCapture log;
  // 1000 x 100000 rows of 5 floats take 2000000000 bytes, and a batch above 1 counts the input
  // twice: 4000000000 is past the limit of 2147483647.
  EXPECT_EQ(CreateNeuralNetworkInference(config.get(), 1000, 1, 100000), nullptr);
  // At batch 1 the input is counted once, yet its 2147483647 x 5 x 4 bytes alone are past the
  // limit.
  EXPECT_EQ(CreateNeuralNetworkInference(config.get(), 1, 1, INT32_MAX), nullptr);
  const std::vector<std::string> lines = ErrorLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Invalid network: its buffers take"), std::string::npos) << lines[0];
  EXPECT_LE(NetworkBufferBytes(*config, 1, 1), 1000);
  // The row count, 2147483647 x 2147483647, still fits in 64 bits; multiplying by the 5 inputs
  // overflows, and the result stays at INT64_MAX through the later sums.
  EXPECT_EQ(NetworkBufferBytes(*config, INT32_MAX, INT32_MAX), INT64_MAX);
}

// One-layer networks of the other kinds, as the tests below break them.
TestMatrix Floats(int32_t count, float value = 0.1f) {
  // Storage type 0 goes with float bytes. count is rows times columns, which the caller works out.
  return TestMatrix{0, testdata::FloatBytes(std::vector<float>(static_cast<size_t>(count), value))};
}

// 3 inputs x 2 outputs give 6 input weights, 2 x 2 give the 4 recurrent ones, and each output has
// a bias. Mode 3 makes the one layer both start and output layer.
std::string RecurrentNetwork() {
  testdata::TestRecurrent r;
  r.n_inputs = 3;
  r.n_outputs = 2;
  r.input_ids = {0};
  r.weights = {Floats(6)};
  r.recurrent = Floats(4);
  r.biases = {0, 0};
  return NetworkFile(2, 3, 2, {testdata::RecurrentTestLayer(0, 3, {}, r)});
}

std::string LstmNetwork(bool projection) {
  testdata::TestLstm l;
  l.n_inputs = 3;
  l.n_cells = 4;
  // Without a projection the cells are the outputs, so the two counts have to be equal; the table
  // breaks this by clearing has_projection_matrix on the network with 2 outputs.
  l.n_outputs = projection ? 2 : 4;
  l.has_projection = projection;
  l.input_ids = {0};
  for (int gate = 0; gate < 4; ++gate) {
    l.inputs[gate] = {Floats(12)};
    // Recurrent weights join outputs to cells: 4 x 2 = 8 values with the projection, 4 x 4 = 16
    // without.
    l.recurrent[gate] = {Floats(4 * l.n_outputs)};
  }
  for (int gate = 0; gate < 3; ++gate) l.peepholes[gate] = {Floats(4)};
  if (projection) l.projection = {Floats(8)};
  // Four blocks of 4 cells each; the output biases are one per output instead.
  l.input_biases.assign(16, 0.0f);
  l.output_biases.assign(static_cast<size_t>(l.n_outputs), 0.0f);
  return NetworkFile(2, 3, static_cast<uint16_t>(l.n_outputs),
                     {testdata::LstmTestLayer(0, 3, {}, l)});
}

std::string ConvolutionNetwork() {
  testdata::TestConvolution c;
  c.n_inputs = 6;
  c.n_outputs = 4;  // F 2 x P 4 / Q 2
  c.filter_dimension = 3;
  c.n_filters = 2;
  // Windows of 3 at 4 positions cover 3 + 4 - 1 = 6 inputs, exactly the layer's width, so a fifth
  // position would pass the end.
  c.n_convolutions = 4;
  // The table also tries 3, which does not divide 4, and 4, which divides it but gives 2 x 4 / 4 =
  // 2 outputs instead of 4.
  c.pooling_dimension = 2;
  c.input_ids = {0};
  c.filter = Floats(6);
  c.biases = {0, 0};
  return NetworkFile(2, 6, 4, {testdata::ConvolutionTestLayer(0, 3, {}, c)});
}

TEST(NetworkValidationTest, EachKindsBrokenRuleGivesOneErrorLine) {
  // The rows capture these three by reference, so they have to live until the loop below has run.
  // Each reads layer 0, the sole layer of these networks.
  const auto recurrent = [](NeuralNetworkConfig* c) { return c->layers[0]->recurrent(); };
  const auto lstm = [](NeuralNetworkConfig* c) { return c->layers[0]->lstm(); };
  const auto conv = [](NeuralNetworkConfig* c) { return c->layers[0]->convolution(); };
  const struct {
    const char* rule;
    std::string network;
    std::function<void(NeuralNetworkConfig*)> breakit;
    // Empty for a tree that must be accepted; then the engine has to exist and no error line may
    // be logged.
    std::string line;
  } cases[] = {
      {"valid recurrent", RecurrentNetwork(), [](NeuralNetworkConfig*) {}, ""},
      {"valid LSTM", LstmNetwork(true), [](NeuralNetworkConfig*) {}, ""},
      {"valid LSTM without projection", LstmNetwork(false), [](NeuralNetworkConfig*) {}, ""},
      {"valid convolution", ConvolutionNetwork(), [](NeuralNetworkConfig*) {}, ""},
      {"recurrent version", RecurrentNetwork(),
       [&](NeuralNetworkConfig* c) { recurrent(c)->version = 3; },
       "Invalid network: layer 0: kind configuration version 3, expected 2"},
      {"recurrent matrix", RecurrentNetwork(),
       [&](NeuralNetworkConfig* c) { recurrent(c)->recurrent_weight_matrix.reset(); },
       "Invalid network: layer 0: recurrent_weight_matrix is missing"},
      {"recurrent activation", RecurrentNetwork(),
       [&](NeuralNetworkConfig* c) { recurrent(c)->activation = SOFTMAX; },
       "Invalid network: layer 0: Check failed: config_.activation == "
       "ActivationFunctionType::LINEAR || config_.activation == "
       "ActivationFunctionType::RECTIFIED_LINEAR "},
      {"recurrent matrix type", RecurrentNetwork(),
       [&](NeuralNetworkConfig* c) { recurrent(c)->recurrent_weight_matrix->storage_type = 1; },
       "Invalid network: layer 0: recurrent_weight_matrix has storage type 1 for weight type 0"},
      {"LSTM version", LstmNetwork(true), [&](NeuralNetworkConfig* c) { lstm(c)->version = 1; },
       "Invalid network: layer 0: kind configuration version 1, expected 2"},
      {"LSTM cells", LstmNetwork(true), [&](NeuralNetworkConfig* c) { lstm(c)->n_cells = 0; },
       "Invalid network: layer 0: n_cells 0 below 1"},
      {"LSTM input matrices", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) { lstm(c)->input_to_cell_weight_matrices.clear(); },
       "Invalid network: layer 0: input_to_cell_weight_matrices holds 0 matrices for 1 "
       "inputs"},
      {"LSTM recurrent matrix", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) { lstm(c)->recurrent_to_forget_weights_matrix.reset(); },
       "Invalid network: layer 0: recurrent_to_forget_weights_matrix is missing"},
      {"LSTM peephole", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) { lstm(c)->input_gate_weights_matrix.reset(); },
       "Invalid network: layer 0: input_gate_weights_matrix is missing"},
      {"LSTM coupled forget peephole is not needed", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) {
         // Coupled: no forget matrices, three bias blocks.
         LstmLayerConfig* l = lstm(c);
         l->couple_input_forget_gates = true;
         l->input_to_forget_weight_matrices.clear();
         l->recurrent_to_forget_weights_matrix.reset();
         l->forget_gate_weights_matrix.reset();
         // 3 blocks x 4 cells = 12. Setting the flag alone leaves 16 values, which the row after
         // this one expects to be refused.
         l->input_biases.Allocate(12);
       },
       ""},
      {"LSTM input biases", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) { lstm(c)->couple_input_forget_gates = true; },
       "Invalid network: layer 0: input_biases holds 16 values, expected 12"},
      {"LSTM projection", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) { lstm(c)->output_weights_matrix.reset(); },
       "Invalid network: layer 0: output_weights_matrix is missing"},
      {"LSTM output biases", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) { lstm(c)->output_biases.Allocate(1); },
       "Invalid network: layer 0: output_biases holds 1 values, expected 2"},
      {"LSTM without projection", LstmNetwork(true),
       [&](NeuralNetworkConfig* c) { lstm(c)->has_projection_matrix = false; },
       "Invalid network: layer 0: without a projection n_outputs 2 differs from n_cells 4"},
      {"convolution filter", ConvolutionNetwork(),
       [&](NeuralNetworkConfig* c) { conv(c)->filter_matrix.reset(); },
       "Invalid network: layer 0: filter_matrix is missing"},
      {"convolution biases", ConvolutionNetwork(),
       [&](NeuralNetworkConfig* c) { conv(c)->biases.Allocate(1); },
       "Invalid network: layer 0: biases holds 1 values, expected 2"},
      {"convolution pooling of 0", ConvolutionNetwork(),
       [&](NeuralNetworkConfig* c) { conv(c)->pooling_dimension = 0; },
       "Invalid network: layer 0: filter_dimension 3, n_filters 2, n_convolutions 4 and "
       "pooling_dimension 0 must all be at least 1"},
      {"convolution windows", ConvolutionNetwork(),
       [&](NeuralNetworkConfig* c) { conv(c)->n_convolutions = 5; },
       "Invalid network: layer 0: windows of 3 at 5 positions pass the 6 inputs"},
      {"convolution pooling", ConvolutionNetwork(),
       [&](NeuralNetworkConfig* c) { conv(c)->pooling_dimension = 3; },
       "Invalid network: layer 0: pooling_dimension 3 does not divide n_convolutions 4"},
      {"convolution outputs", ConvolutionNetwork(),
       [&](NeuralNetworkConfig* c) { conv(c)->pooling_dimension = 4; },
       "Invalid network: layer 0: n_outputs 4 is not n_filters x n_convolutions / "
       "pooling_dimension = 2"},
      {"convolution version is not checked", ConvolutionNetwork(),
       [&](NeuralNetworkConfig* c) { conv(c)->version = 1; }, ""},
  };
  for (const auto& c : cases) {
    const auto config = LoadNetwork(c.network);
    ASSERT_NE(config, nullptr) << c.rule;
    c.breakit(config.get());
    platform::LogCapture log;
    const auto engine = CreateNeuralNetworkInference(config.get(), 2, 1, 2);
    if (c.line.empty()) {
      EXPECT_NE(engine, nullptr) << c.rule;
      EXPECT_EQ(ErrorLines(log), std::vector<std::string>{}) << c.rule;
    } else {
      EXPECT_EQ(engine, nullptr) << c.rule;
      EXPECT_EQ(ErrorLines(log), std::vector<std::string>{c.line}) << c.rule;
    }
  }
}

}  // namespace
}  // namespace nevo
