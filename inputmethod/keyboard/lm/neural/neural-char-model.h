// Character-level recurrent networks over one-hot columns: the network reads
// a text one character (column) at a time and gives, after each, its
// outputs (log-probabilities of the next output symbol).
//
// Not thread-safe: the network's recurrent state belongs to the model, so
// callers serialise every call.

#ifndef INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_MODEL_H_
#define INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_MODEL_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/lm/neural/neural-model-data.h"
#include "speech/nevo/engines/net/neural_network_inference.h"

namespace keyboard {
namespace lm {

// A column-major float matrix: one column per time step.
class CharMatrix {
 public:
  CharMatrix() = default;
  CharMatrix(int64_t rows, int64_t cols)
      : rows_(rows), cols_(cols), values_(static_cast<size_t>(rows * cols), 0.0f) {}

  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  float& at(int64_t row, int64_t col) { return values_[col * rows_ + row]; }
  float at(int64_t row, int64_t col) const { return values_[col * rows_ + row]; }
  float* column(int64_t col) { return values_.data() + col * rows_; }
  const float* column(int64_t col) const { return values_.data() + col * rows_; }

 private:
  int64_t rows_ = 0;
  int64_t cols_ = 0;
  std::vector<float> values_;
};

class NeuralCharModelInterface {
 public:
  virtual ~NeuralCharModelInterface() = default;

  // False in the library, which writes no networks (see NeuralModelData).
  virtual bool Write(std::ostream& stream) const = 0;
  virtual const ::fst::SymbolTable& input_symbols() const = 0;
  virtual const ::fst::SymbolTable& output_symbols() const = 0;
  // One input and one output label per character of the text (-1 for a
  // character without an input symbol).
  virtual void TextToLabels(const std::string& text, std::vector<int32_t>* input_labels,
                            std::vector<int32_t>* output_labels) const = 0;
  // The network's outputs after each column of `inputs` (one row per
  // network output); the state starts afresh unless `keep_state`.
  virtual CharMatrix ComputePosteriors(const CharMatrix& inputs, bool keep_state) = 0;
};

// The network of a NeuralModelData run with batch size 1, one thread and
// one frame per step. The text-to-label encoding is the subclass's.
class NeuralCharModel : public virtual NeuralCharModelInterface {
 public:
  // `model_data` (not null: fatal "'model_data' Must be non NULL") must
  // outlive the model; an engine refusing its network is fatal.
  explicit NeuralCharModel(const neural::NeuralModelData* model_data);
  // With an engine of the caller's over the model data's network.
  NeuralCharModel(const neural::NeuralModelData* model_data,
                  std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference);
  ~NeuralCharModel() override;

  NeuralCharModel(const NeuralCharModel&) = delete;
  NeuralCharModel& operator=(const NeuralCharModel&) = delete;

  bool Write(std::ostream& stream) const override;
  const ::fst::SymbolTable& input_symbols() const override { return *input_syms_; }
  const ::fst::SymbolTable& output_symbols() const override { return *output_syms_; }
  // Copies the first (number of input symbols) rows of each column into the
  // network input, the rest of the input being 0.
  CharMatrix ComputePosteriors(const CharMatrix& inputs, bool keep_state) override;

 protected:
  nevo::NeuralNetworkInferenceInterface* inference() { return inference_.get(); }

 private:
  const neural::NeuralModelData* model_data_;
  const nevo::NeuralNetworkConfig* nn_config_;
  std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference_;
  const ::fst::SymbolTable* input_syms_;
  const ::fst::SymbolTable* output_syms_;
};

// A rows x labels.size() matrix of zeros with column i set to 1 at row
// labels[i] when that is in [0, rows).
CharMatrix OneHotColumns(const std::vector<int32_t>& labels, int64_t rows);

}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_MODEL_H_
