// Writes classifier blobs in the format SmallLogLinClassifier::Load reads,
// and quantises float weights to the bytes the blob holds. Used by the
// model builder and by tests that hand-write small models.

#ifndef LEARNING_LIB_KELM_MODELS_LOGLIN_SMALL_LOGLIN_BLOB_WRITER_H_
#define LEARNING_LIB_KELM_MODELS_LOGLIN_SMALL_LOGLIN_BLOB_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kelm {

// A layer of weight bytes: `rows` rows of `row_length` bytes (the inputs
// plus a bias byte when the layer has one); byte q stands for
// offset + scale * q.
struct QuantizedLayer {
  int32_t inputs = 0;
  int32_t outputs = 0;
  float offset = 0;
  float scale = 1;
  std::vector<uint8_t> weights;
};

struct SmallLogLinModel {
  bool output_bias = false;
  bool first_layer_bias = false;
  bool tanh = false;
  // The output layer: `outputs` classes over `inputs` values.
  QuantizedLayer output;
  // Hidden layers in the order they run; later layers always have a bias.
  std::vector<QuantizedLayer> hidden;
};

// The blob of the model: the layer count is written whenever there are
// hidden layers.
std::string WriteSmallLogLinBlob(const SmallLogLinModel& model);

// Quantises row-major float weights evenly between their smallest and
// largest value (a constant matrix gets scale 1).
QuantizedLayer QuantizeLayer(int32_t inputs, int32_t outputs, const std::vector<float>& weights);

}  // namespace kelm

#endif  // LEARNING_LIB_KELM_MODELS_LOGLIN_SMALL_LOGLIN_BLOB_WRITER_H_
