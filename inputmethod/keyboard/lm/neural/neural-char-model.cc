/*
 * Feeds a matrix to the inference engine column by column and gathers the engine's output after
 * each into a matrix of the same width. OneHotColumns builds such inputs from labels. The
 * configuration and symbol tables are borrowed from the model data; only the engine is owned.
 */
#include "inputmethod/keyboard/lm/neural/neural-char-model.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace lm {

// The null test keeps nn_config() from being called on null data; the constructor delegated to
// then ends in the fatal message.
NeuralCharModel::NeuralCharModel(const neural::NeuralModelData* model_data)
    : NeuralCharModel(model_data,
                      model_data == nullptr
                          ? nullptr
                          : nevo::CreateNeuralNetworkInference(&model_data->nn_config(), 1, 1, 1)) {
}

NeuralCharModel::NeuralCharModel(const neural::NeuralModelData* model_data,
                                 std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference)
    : model_data_(model_data), inference_(std::move(inference)) {
  CHECK(model_data_ != nullptr) << "'model_data' Must be non NULL";
  CHECK(inference_ != nullptr);
  nn_config_ = &model_data_->nn_config();
  input_syms_ = &model_data_->input_syms();
  output_syms_ = &model_data_->output_syms();
}

NeuralCharModel::~NeuralCharModel() = default;

bool NeuralCharModel::Write(std::ostream& stream) const { return model_data_->Write(stream); }

CharMatrix NeuralCharModel::ComputePosteriors(const CharMatrix& inputs, bool keep_state) {
  // Reset once, ahead of the loop: the columns of one call have to share the recurrent state.
  if (!keep_state) inference_->ResetAllStates();
  const int64_t n_inputs = nn_config_->n_inputs;
  const int64_t n_outputs = nn_config_->n_outputs;
  // The smallest of the three bounds both the read and the write: 12 rows, 12 symbols and 15
  // inputs copy 12 values and leave 3 at 0.
  const int64_t copied =
      std::min({inputs.rows(), static_cast<int64_t>(input_syms_->NumSymbols()), n_inputs});
  CharMatrix posteriors(n_outputs, inputs.cols());
  for (int64_t i = 0; i < inputs.cols(); ++i) {
    inference_->ClearBatch();
    float* in = inference_->MutableInput(0);
    std::fill(in, in + n_inputs, 0.0f);
    std::copy(inputs.column(i), inputs.column(i) + copied, in);
    inference_->Compute();
    const float* out = inference_->Output(0);
    std::copy(out, out + n_outputs, posteriors.column(i));
  }
  return posteriors;
}

CharMatrix OneHotColumns(const std::vector<int32_t>& labels, int64_t rows) {
  CharMatrix matrix(rows, static_cast<int64_t>(labels.size()));
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] >= 0 && labels[i] < rows) matrix.at(labels[i], static_cast<int64_t>(i)) = 1.0f;
  }
  return matrix;
}

}  // namespace lm
}  // namespace keyboard
