// Writes the network files that start the inference engine's fuzz target:
// small version-2 trees of every layer kind the engine builds, float and
// eight-bit, with several start layers, a layer of two inputs and every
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

using nevo::testdata::DnnTestLayer;
using nevo::testdata::NetworkFile;
using nevo::testdata::TestDnn;
using nevo::testdata::TestMatrix;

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
  std::mt19937 random(seed);
  return NetworkFile(
      2, 6, 3,
      {DnnTestLayer(0, 1, {{5, 2}}, Dnn(&random, 6, 5, {0}, 1, weight_type, 0)),
       DnnTestLayer(1, 9, {{6, 2}}, Dnn(&random, 6, 5, {1}, 4, weight_type, 1)),
       DnnTestLayer(2, 0, {{7, 3}}, Dnn(&random, 5, 4, {6, 5}, 3, weight_type, 1)),
       DnnTestLayer(3, 2, {}, Dnn(&random, 4, 3, {7}, 2, weight_type, 0))});
}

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
  const bool ok = Write(folder + "/fully_connected_float.net", FullyConnected(0, 1)) &&
                  Write(folder + "/fully_connected_uint8.net", FullyConnected(1, 2));
  if (!ok) {
    fprintf(stderr, "cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
