// Writes the network files that start the inference engine's fuzz target:
// small version-2 trees of every layer kind, float and eight-bit, with
// several start layers, layers of two inputs, a reversed layer and every
// activation.
//
//   write_test_networks <folder>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "speech/nevo/test_networks.h"

namespace {

using nevo::testdata::ConvolutionTestLayer;
using nevo::testdata::DnnTestLayer;
using nevo::testdata::LstmTestLayer;
using nevo::testdata::NetworkFile;
using nevo::testdata::RecurrentTestLayer;
using nevo::testdata::TestConvolution;
using nevo::testdata::TestDnn;
using nevo::testdata::TestLstm;
using nevo::testdata::TestMatrix;
using nevo::testdata::TestRecurrent;

// A stored rows x cols matrix of random floats or bytes.
TestMatrix Matrix(std::mt19937* random, int32_t rows, int32_t cols, uint32_t weight_type,
                  int32_t layout) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  TestMatrix m;
  m.storage_type = weight_type;
  m.layout = layout;
  m.range_min = -0.5f;
  m.range_max = 0.75f;
  std::vector<float> values(static_cast<size_t>(rows * cols));
  for (float& v : values) v = uniform(*random);
  if (weight_type == 0) {
    m.values = nevo::testdata::FloatBytes(values);
  } else {
    // The floats drawn above set the number of bytes and have already advanced the generator, so
    // leaving them out would change every eight-bit file.
    for (size_t j = 0; j < values.size(); ++j) m.values.push_back((*random)() % 256);
  }
  return m;
}

std::vector<float> Floats(std::mt19937* random, int32_t count) {
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> values(static_cast<size_t>(count));
  for (float& v : values) v = uniform(*random);
  return values;
}

// Each input id gets a weight matrix of its own, all n_in x n_out, so a layer's inputs must share
// one width. With ids {6, 5}, n_in 5 and n_out 4 it draws 4 biases, then two matrices of 20
// values; another order of draws gives other bytes for the same seed.
TestDnn Dnn(std::mt19937* random, int32_t n_in, int32_t n_out, std::vector<int16_t> ids,
            int32_t activation, uint32_t weight_type, int32_t layout) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  TestDnn dnn;
  dnn.n_inputs = n_in;
  dnn.n_outputs = n_out;
  dnn.activation = activation;
  dnn.weight_type = weight_type;
  dnn.input_ids = ids;
  for (int32_t o = 0; o < n_out; ++o) dnn.biases.push_back(uniform(*random));
  for (size_t i = 0; i < ids.size(); ++i) {
    TestMatrix m;
    m.storage_type = weight_type;
    m.layout = layout;
    m.range_min = -0.5f;
    m.range_max = 0.75f;
    std::vector<float> values(static_cast<size_t>(n_in * n_out));
    for (float& v : values) v = uniform(*random);
    if (weight_type == 0) {
      m.values = nevo::testdata::FloatBytes(values);
    } else {
      for (size_t j = 0; j < values.size(); ++j) m.values.push_back((*random)() % 256);
    }
    dnn.weights.push_back(m);
  }
  return dnn;
}

// Start layers 0 and 1 feed layer 2, which feeds the output layer 3.
std::string FullyConnected(uint32_t weight_type, uint32_t seed) {
  // One generator serves all four layers. A braced list is evaluated left to right, so moving or
  // adding a layer changes the values of those after it.
  std::mt19937 random(seed);
  // A pair such as {5, 2} sends a layer's output under id 5 to layer 2, which must list 5 among
  // its input ids. Widths must agree along the way: 6 to 5 in layers 0 and 1, 5 to 4 in layer 2, 4
  // to 3 in layer 3.
  return NetworkFile(
      2, 6, 3,
      {DnnTestLayer(0, 1, {{5, 2}}, Dnn(&random, 6, 5, {0}, 1, weight_type, 0)),
       DnnTestLayer(1, 9, {{6, 2}}, Dnn(&random, 6, 5, {1}, 4, weight_type, 1)),
       DnnTestLayer(2, 0, {{7, 3}}, Dnn(&random, 5, 4, {6, 5}, 3, weight_type, 1)),
       DnnTestLayer(3, 2, {}, Dnn(&random, 4, 3, {7}, 2, weight_type, 0))});
}

// Convolution (8 -> 6) and a recurrent layer (8 -> 6) both fed by the input
// feed an LSTM (two inputs, 5 cells, projection to 4), which feeds a
// SOFTMAX layer (4 -> 3).
std::string Sequence(uint32_t weight_type, uint32_t seed, bool coupled) {
  std::mt19937 random(seed);
  TestConvolution conv;
  conv.n_inputs = 8;
  conv.n_outputs = 6;
  // A filter 3 wide fits 8 inputs at 8 - 3 + 1 = 6 places; 2 filters give 12 values, and pooling
  // by 2 leaves the 6 outputs. Changing one number means working out the others again.
  conv.filter_dimension = 3;
  conv.n_filters = 2;
  conv.n_convolutions = 6;
  conv.pooling_dimension = 2;
  conv.weight_type = weight_type;
  conv.input_ids = {0};
  conv.filter = Matrix(&random, 3, 2, weight_type, 1);
  conv.biases = Floats(&random, 2);
  TestRecurrent recurrent;
  recurrent.n_inputs = 8;
  recurrent.n_outputs = 6;
  recurrent.activation = 1;
  recurrent.weight_type = weight_type;
  recurrent.input_ids = {1};
  recurrent.weights = {Matrix(&random, 8, 6, weight_type, 0)};
  recurrent.recurrent = Matrix(&random, 6, 6, weight_type, 1);
  recurrent.biases = Floats(&random, 6);
  TestLstm lstm;
  lstm.n_inputs = 6;
  lstm.n_cells = 5;
  lstm.n_outputs = 4;
  lstm.cell_limit = 3.0f;
  lstm.has_projection = true;
  lstm.coupled = coupled;
  lstm.weight_type = weight_type;
  lstm.input_ids = {2, 3};
  for (int gate = 0; gate < 4; ++gate) {
    // The coupled form stores nothing for gate 2, so its input and recurrent matrices stay empty.
    if (coupled && gate == 2) continue;
    for (int input = 0; input < 2; ++input) {
      // The input's number doubles as the layout, so each stored gate has one matrix of either
      // layout.
      lstm.inputs[gate].push_back(Matrix(&random, 6, 5, weight_type, input));
    }
    // What returns to the gates is the projected output, 4 wide, not the 5 cells.
    lstm.recurrent[gate] = {Matrix(&random, 4, 5, weight_type, 0)};
  }
  for (int gate = 0; gate < 3; ++gate) {
    // Peepholes are numbered apart from the gates: the coupled form drops index 1 here but index 2
    // above.
    if (coupled && gate == 1) continue;
    lstm.peepholes[gate] = {Matrix(&random, 5, 1, weight_type, 0)};
  }
  lstm.projection = {Matrix(&random, 5, 4, weight_type, 1)};
  // One bias for each cell of each stored gate: 4 x 5 = 20, or 3 x 5 = 15 when coupled.
  lstm.input_biases = Floats(&random, (coupled ? 3 : 4) * 5);
  lstm.output_biases = Floats(&random, 4);
  return NetworkFile(2, 8, 3,
                     {ConvolutionTestLayer(0, 1, {{2, 2}}, conv),
                      RecurrentTestLayer(1, 1, {{3, 2}}, recurrent),
                      LstmTestLayer(2, 8, {{4, 3}}, lstm),
                      DnnTestLayer(3, 2, {}, Dnn(&random, 4, 3, {4}, 2, weight_type, 0))});
}

// A path that cannot be opened leaves the stream failed, so the write does nothing and the result
// is false.
bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The chain stops at the first failure and leaves the files already written. Only the last file
  // has a coupled LSTM.
  const bool ok = Write(folder + "/fully_connected_float.net", FullyConnected(0, 1)) &&
                  Write(folder + "/fully_connected_uint8.net", FullyConnected(1, 2)) &&
                  Write(folder + "/sequence_float.net", Sequence(0, 3, false)) &&
                  Write(folder + "/sequence_uint8.net", Sequence(1, 4, true));
  if (!ok) {
    fprintf(stderr, "cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
