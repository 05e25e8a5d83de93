// A small log-linear classifier over 8-bit quantised weights: one output
// layer, optionally preceded by hidden layers whose inputs are quantised to
// 8 bits at run time, so that every hidden dot product is an integer product
// of bytes.
//
// The model is a big-endian blob (signed 32-bit integers, IEEE single
// floats, no magic, no padding):
//   C (classes), N (values the output layer reads), a spare word,
//   a flag byte: bit 0 output bias input, bit 1 hidden layers present,
//     bit 2 bias input on hidden layer 0, bit 4 tanh on the input of every
//     layer but hidden layer 0, bit 5 layer count present,
//   output offset, output scale, C rows of N + bit 0 weight bytes;
//   with bit 1: the layer count L (when bit 5; else 1), then per layer
//   I, O, offset, scale and O rows of I + bias weight bytes (the bias is
//   bit 2 for layer 0 and always there for later layers).
// A weight byte q of a layer stands for offset + scale * q.

#ifndef LEARNING_LIB_KELM_MODELS_LOGLIN_SMALL_LOGLIN_CLASSIFIER_H_
#define LEARNING_LIB_KELM_MODELS_LOGLIN_SMALL_LOGLIN_CLASSIFIER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "learning/lib/kelm/models/loglin/aligned_allocator.h"

namespace kelm {

class SmallLogLinClassifier {
 public:
  SmallLogLinClassifier() = default;
  SmallLogLinClassifier(const SmallLogLinClassifier&) = delete;
  SmallLogLinClassifier& operator=(const SmallLogLinClassifier&) = delete;
  virtual ~SmallLogLinClassifier() = default;

  // Reads the model blob. A blob that is not exactly as long as its header
  // and layer records require, or that describes no class, an empty row or
  // layers whose sizes do not chain (each layer reads what the previous one
  // writes; the output layer reads N of the last), is refused with an error
  // logged: false, and the classifier stays empty. Must not overlap
  // Classify or ScoreClasses.
  virtual bool Load(const std::string& blob);

  // Number of classes; 0 while empty.
  int32_t num_classes() const { return num_classes_; }
  // Values the feature vector must hold: N without hidden layers, the first
  // layer's input count with them.
  int32_t num_features() const;

  // Fills one log-probability per class (output resized to the class count)
  // and answers the first class with the highest score. A feature vector of
  // the wrong size, or an empty classifier, gives -1 and an empty output.
  int32_t Classify(const std::vector<float>& features, std::vector<float>* output) const;

  // The raw output score of each listed class, unnormalised, NaN for -1
  // and for any index that names no class. Output resized to the list's
  // length; all NaN for a feature vector of the wrong size.
  void ScoreClasses(const std::vector<float>& features, const std::vector<int32_t>& classes,
                    std::vector<float>* output) const;

 private:
  static constexpr int kAlignUnit = 16;
  using Bytes = AlignedVector<uint8_t, kAlignUnit>;
  using Floats = AlignedVector<float, 4 * kAlignUnit>;

  struct HiddenLayer {
    int32_t inputs = 0;      // I
    int32_t outputs = 0;     // O
    bool bias = false;       // a bias input at position I
    int32_t padded_row = 0;  // I + bias rounded up to a multiple of 16
    float offset = 0;
    float scale = 0;
    Bytes weights;                  // O rows of padded_row bytes
    std::vector<uint32_t> row_sums;  // sum of each row's weight bytes
  };

  void Clear();
  // Runs the hidden layers and prepares the output layer's input; false
  // when the feature count is wrong or the classifier is empty.
  bool OutputInput(const std::vector<float>& features, Floats* input) const;
  // Raw score of class j over the prepared output input.
  float Score(const Floats& input, float base, int32_t j) const;
  float Base(const Floats& input) const;
  void RunHiddenLayer(const HiddenLayer& layer, const Floats& input,
                      std::vector<float>* output) const;

  int32_t num_classes_ = 0;     // C
  int32_t output_inputs_ = 0;   // N
  int32_t spare_word_ = 0;
  int32_t output_row_ = 0;      // N + output bias
  int32_t output_padded_row_ = 0;
  bool output_bias_ = false;
  bool has_hidden_layers_ = false;
  bool first_layer_bias_ = false;
  bool tanh_ = false;
  bool has_layer_count_ = false;
  float output_offset_ = 0;
  float output_scale_ = 0;
  Bytes output_weights_;  // C rows of output_padded_row_ bytes
  std::vector<HiddenLayer> layers_;
};

}  // namespace kelm

#endif  // LEARNING_LIB_KELM_MODELS_LOGLIN_SMALL_LOGLIN_CLASSIFIER_H_
