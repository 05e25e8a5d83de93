/*
 * Validates a layer's kind configuration and estimates the memory the layer will need.
 * CheckKindConfig picks the checker for the layer's kind; each checker stops at the first broken
 * rule and returns its text, with an empty string meaning that none was broken. The rules run in a
 * fixed order, because later ones convert, divide by or dereference values that earlier ones have
 * vetted. LayerBufferBytes reads the common widths through ShapeOf and adds up the buffers in
 * arithmetic that sticks at INT64_MAX instead of wrapping.
 */
#include "speech/nevo/engines/net/impl/layer_checks.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "base/logging.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"

namespace nevo {
namespace {

// Works for each kind because their configurations share these field names. The id pointer refers
// into config's own vector, so the shape is usable only while the configuration lives and that
// vector is unchanged.
template <typename Config>
LayerShape KindShape(const Config& config) {
  return LayerShape{config.n_inputs, config.n_outputs, config.input_connection_ids.data(),
                    static_cast<int32_t>(config.input_connection_ids.size()),
                    config.weight_type};
}

// The first of a kind's common rules that config breaks, or "".
template <typename Config>
std::string CheckCommon(const Config& config) {
  std::ostringstream error;
  // The chain rules out a negative n_input_connections before casting it to size_t, where -1 would
  // become a huge count. Callers rely on this too: once this check passes, they cast the same
  // count without testing its sign again.
  if (config.version != 2) {
    error << "kind configuration version " << config.version << ", expected 2";
  } else if (config.n_inputs < 0 || config.n_outputs < 0) {
    error << "negative width " << config.n_inputs << " x " << config.n_outputs;
  } else if (config.n_input_connections < 0 ||
             config.input_connection_ids.size() !=
                 static_cast<size_t>(config.n_input_connections)) {
    error << "input_connection_ids holds " << config.input_connection_ids.size()
          << " ids for n_input_connections " << config.n_input_connections;
  }
  return error.str();
}

// The first rule a weight matrix breaks, or "". The storage type must be the
// weight type's; weight types other than float and eight bits belong to
// factories registered by others, which read their matrices their own way.
std::string CheckMatrix(const ConfigMatrix* matrix, const char* name, uint32_t weight_type) {
  std::ostringstream error;
  // Null is tested first because the later branches dereference the matrix. This lets callers pass
  // the get() of an optional matrix directly and have its absence reported by name.
  if (matrix == nullptr) {
    error << name << " is missing";
  } else if (weight_type <= TYPE_UINT8 &&
             static_cast<uint32_t>(matrix->storage_type) != weight_type) {
    error << name << " has storage type " << matrix->storage_type << " for weight type "
          << weight_type;
  } else if (!matrix->MatchesSize()) {
    error << name << " does not hold its " << matrix->Rows() << " x " << matrix->Cols()
          << " elements";
  } else if (matrix->layout != 0 && matrix->layout != 1) {
    error << name << " has unknown layout " << matrix->layout;
  }
  return error.str();
}

std::string CheckFloats(const speech_data::AlignedArray<float>& values, const char* name,
                        int64_t count) {
  std::ostringstream error;
  // Callers pass counts already known not to be negative; -1 would turn into the largest uint64_t
  // here.
  if (values.size() != static_cast<uint64_t>(count)) {
    error << name << " holds " << values.size() << " values, expected " << count;
  }
  return error.str();
}

std::string CheckDnn(const DnnLayerConfig& config) {
  std::string error = CheckCommon(config);
  if (!error.empty()) return error;
  // A range test, so it accepts every value from LINEAR to TANH; an activation added outside that
  // range is rejected until the bounds change.
  if (config.activation < LINEAR || config.activation > TANH) {
    return "unknown activation " + std::to_string(config.activation);
  }
  error = CheckFloats(config.biases, "biases", config.n_outputs);
  if (!error.empty()) return error;
  // One matrix per input connection, in addition to the id count that CheckCommon compared, since
  // the layers index both by the same count.
  if (config.weight_matrices.size() != static_cast<size_t>(config.n_input_connections)) {
    return "weight_matrices holds " + std::to_string(config.weight_matrices.size()) +
           " matrices for " + std::to_string(config.n_input_connections) + " inputs";
  }
  for (const ConfigMatrix& matrix : config.weight_matrices) {
    error = CheckMatrix(&matrix, "weight_matrices", config.weight_type);
    if (!error.empty()) return error;
  }
  return "";
}

std::string CheckRecurrent(const RecurrentLayerConfig& config) {
  std::string error = CheckCommon(config);
  if (!error.empty()) return error;
  // Narrower than the DNN rule: only these two activations pass for this kind.
  if (config.activation != LINEAR && config.activation != RECTIFIED_LINEAR) {
    return "Check failed: config_.activation == ActivationFunctionType::LINEAR || "
           "config_.activation == ActivationFunctionType::RECTIFIED_LINEAR ";
  }
  error = CheckFloats(config.biases, "biases", config.n_outputs);
  if (!error.empty()) return error;
  if (config.weight_matrices.size() != static_cast<size_t>(config.n_input_connections)) {
    return "weight_matrices holds " + std::to_string(config.weight_matrices.size()) +
           " matrices for " + std::to_string(config.n_input_connections) + " inputs";
  }
  for (const ConfigMatrix& matrix : config.weight_matrices) {
    error = CheckMatrix(&matrix, "weight_matrices", config.weight_type);
    if (!error.empty()) return error;
  }
  return CheckMatrix(config.recurrent_weight_matrix.get(), "recurrent_weight_matrix",
                     config.weight_type);
}

std::string CheckLstm(const LstmLayerConfig& config) {
  std::string error = CheckCommon(config);
  if (!error.empty()) return error;
  if (config.n_cells < 1) return "n_cells " + std::to_string(config.n_cells) + " below 1";
  // Coupling the gates has two effects below: the forget gate's matrices are not examined, and
  // input_biases holds three groups of n_cells values instead of four.
  const bool coupled = config.couple_input_forget_gates;
  // One row per gate lets a single loop apply the same rules to all four. Row order decides which
  // problem is reported first. The cell row has no peephole, marked by its null name.
  const struct {
    const char* name;
    const std::vector<ConfigMatrix>* inputs;
    const char* recurrent_name;
    const ConfigMatrix* recurrent;
    const char* peephole_name;
    const ConfigMatrix* peephole;
    bool used;
  } gates[] = {
      {"input_to_output_weight_matrices", &config.input_to_output_weight_matrices,
       "recurrent_to_output_weights_matrix", config.recurrent_to_output_weights_matrix.get(),
       "output_gate_weights_matrix", config.output_gate_weights_matrix.get(), true},
      {"input_to_cell_weight_matrices", &config.input_to_cell_weight_matrices,
       "recurrent_to_cell_weights_matrix", config.recurrent_to_cell_weights_matrix.get(),
       nullptr, nullptr, true},
      {"input_to_forget_weight_matrices", &config.input_to_forget_weight_matrices,
       "recurrent_to_forget_weights_matrix", config.recurrent_to_forget_weights_matrix.get(),
       "forget_gate_weights_matrix", config.forget_gate_weights_matrix.get(), !coupled},
      {"input_to_input_weight_matrices", &config.input_to_input_weight_matrices,
       "recurrent_to_input_weights_matrix", config.recurrent_to_input_weights_matrix.get(),
       "input_gate_weights_matrix", config.input_gate_weights_matrix.get(), true},
  };
  for (const auto& gate : gates) {
    // With coupled gates the forget matrices may be absent or of any count, so they must be
    // skipped before the size test.
    if (!gate.used) continue;
    if (gate.inputs->size() != static_cast<size_t>(config.n_input_connections)) {
      return std::string(gate.name) + " holds " + std::to_string(gate.inputs->size()) +
             " matrices for " + std::to_string(config.n_input_connections) + " inputs";
    }
    for (const ConfigMatrix& matrix : *gate.inputs) {
      error = CheckMatrix(&matrix, gate.name, config.weight_type);
      if (!error.empty()) return error;
    }
    error = CheckMatrix(gate.recurrent, gate.recurrent_name, config.weight_type);
    if (!error.empty()) return error;
    // Tests the name, not the matrix: a null matrix in a row that has a peephole name is an error,
    // and CheckMatrix must see it to report it missing.
    if (gate.peephole_name != nullptr) {
      error = CheckMatrix(gate.peephole, gate.peephole_name, config.weight_type);
      if (!error.empty()) return error;
    }
  }
  // The multiplication is done in 64 bits because four times a large n_cells passes the int32_t
  // range. For 512 cells it expects 2048 values, or 1536 when coupled.
  error = CheckFloats(config.input_biases, "input_biases",
                      int64_t{coupled ? 3 : 4} * config.n_cells);
  if (!error.empty()) return error;
  // A projection frees n_outputs from n_cells but requires its own matrix and one bias per output.
  // Without one the cell outputs are the layer's outputs, so the two widths must agree.
  if (config.has_projection_matrix) {
    error = CheckMatrix(config.output_weights_matrix.get(), "output_weights_matrix",
                        config.weight_type);
    if (!error.empty()) return error;
    return CheckFloats(config.output_biases, "output_biases", config.n_outputs);
  }
  if (config.n_outputs != config.n_cells) {
    return "without a projection n_outputs " + std::to_string(config.n_outputs) +
           " differs from n_cells " + std::to_string(config.n_cells);
  }
  return "";
}

std::string CheckConvolution(const ConvolutionLayerConfig& config) {
  // The kind has no version rule: layers of every version run alike.
  std::ostringstream error;
  const int32_t d = config.filter_dimension;
  const int32_t f = config.n_filters;
  const int32_t p = config.n_convolutions;
  const int32_t q = config.pooling_dimension;
  if (config.n_inputs < 0 || config.n_outputs < 0) {
    error << "negative width " << config.n_inputs << " x " << config.n_outputs;
  } else if (config.n_input_connections < 0 ||
             config.input_connection_ids.size() !=
                 static_cast<size_t>(config.n_input_connections)) {
    error << "input_connection_ids holds " << config.input_connection_ids.size()
          << " ids for n_input_connections " << config.n_input_connections;
  } else if (d < 1 || f < 1 || p < 1 || q < 1) {
    // Besides rejecting empty shapes, this keeps q = 0 away from the remainder and division in the
    // branches below.
    error << "filter_dimension " << d << ", n_filters " << f << ", n_convolutions " << p
          << " and pooling_dimension " << q << " must all be at least 1";
  } else if (int64_t{p} + d - 1 > config.n_inputs) {
    // The last window starts at p - 1 and ends at p + d - 2, which must stay below n_inputs. With
    // 40 inputs and d = 5, up to 36 positions fit. Widening p first keeps the sum from
    // overflowing.
    error << "windows of " << d << " at " << p << " positions pass the " << config.n_inputs
          << " inputs";
  } else if (p % q != 0) {
    // Pooling takes whole groups of q positions, so p / q below must be exact.
    error << "pooling_dimension " << q << " does not divide n_convolutions " << p;
  } else if (int64_t{f} * (p / q) != config.n_outputs) {
    // Each filter yields one output per pool: 64 filters over 36 positions pooled by 3 give 64 *
    // 12 = 768 outputs.
    error << "n_outputs " << config.n_outputs << " is not n_filters x n_convolutions / "
          << "pooling_dimension = " << int64_t{f} * (p / q);
  } else {
    // Biases belong to filters, not outputs, so the example above needs 64 of them.
    std::string rule = CheckFloats(config.biases, "biases", f);
    if (rule.empty()) rule = CheckMatrix(config.filter_matrix.get(), "filter_matrix",
                                         config.weight_type);
    return rule;
  }
  return error.str();
}

}  // namespace

int64_t SaturatingProduct(int64_t a, int64_t b) {
  int64_t product;
  // A saturated value stays saturated through further products, unless multiplied by zero. The
  // upper limit is returned whatever the signs, which is why the operands must not be negative.
  if (__builtin_mul_overflow(a, b, &product)) return INT64_MAX;
  return product;
}

namespace {

int64_t SaturatingSum(int64_t a, int64_t b) {
  // Adding anything not negative to INT64_MAX yields INT64_MAX again, so one saturated term
  // carries through to the total.
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

// Bytes of `count` rows of `width` floats per batch entry.
int64_t FloatRows(int32_t max_batch_size, int64_t rows, int64_t width) {
  // The final factor 4 is the size of a float. A batch of 8 with 100 rows of 512 floats takes
  // 1,638,400 bytes.
  return SaturatingProduct(SaturatingProduct(SaturatingProduct(max_batch_size, rows), width),
                           4);
}

}  // namespace

LayerShape ShapeOf(const LayerConfig& layer) {
  switch (layer.config_type) {
    case CONFIG_LSTM:
      return KindShape(*layer.lstm());
    case CONFIG_DNN:
      return KindShape(*layer.dnn());
    case CONFIG_RECURRENT:
      return KindShape(*layer.recurrent());
    case CONFIG_CONVOLUTION:
      return KindShape(*layer.convolution());
  }
  // An unknown kind ends the process here, whereas HasCompatibleFactory answers false for it, so
  // ask that function first.
  LOG(FATAL) << "Invalid layer configuration type: " << layer.config_type;
  return {};
}

bool HasCompatibleFactory(const LayerConfig& layer) {
  switch (layer.config_type) {
    case CONFIG_LSTM:
      return HasCompatibleFactory(LstmLayerRegistry(), layer.lstm());
    case CONFIG_DNN:
      return HasCompatibleFactory(DnnLayerRegistry(), layer.dnn());
    case CONFIG_RECURRENT:
      return HasCompatibleFactory(RecurrentLayerRegistry(), layer.recurrent());
    case CONFIG_CONVOLUTION:
      return HasCompatibleFactory(ConvolutionLayerRegistry(), layer.convolution());
  }
  return false;
}

std::string CheckKindConfig(const LayerConfig& layer) {
  switch (layer.config_type) {
    case CONFIG_LSTM:
      return CheckLstm(*layer.lstm());
    case CONFIG_DNN:
      return CheckDnn(*layer.dnn());
    case CONFIG_RECURRENT:
      return CheckRecurrent(*layer.recurrent());
    case CONFIG_CONVOLUTION:
      return CheckConvolution(*layer.convolution());
  }
  // Reached only for a config_type without a case above; it is reported as text like any other
  // broken rule.
  return "kind " + std::to_string(layer.config_type) + " is not supported";
}

int64_t LayerBufferBytes(const LayerConfig& layer, int32_t max_batch_size,
                         int32_t num_frames) {
  const LayerShape shape = ShapeOf(layer);
  // Only the output grows with num_frames; the scratch and state added below are counted once per
  // batch entry, since they are reused from frame to frame.
  const int64_t output = FloatRows(max_batch_size, num_frames, shape.n_outputs);
  // Per batch entry: floats of scratch (and state), then bytes of quantized
  // copies.
  int64_t floats = 0;
  int64_t bytes = 0;
  switch (layer.config_type) {
    case CONFIG_DNN:
      // For 40 inputs, 100 outputs, batch 4 and 10 frames: 16,000 bytes of output, 4 * 200 * 4 =
      // 3,200 of scratch and 4 * 40 = 160 of copies, 19,360 in total.
      floats = 2 * int64_t{shape.n_outputs};  // softmax scratch, product
      bytes = shape.n_inputs;
      break;
    case CONFIG_RECURRENT:
      floats = 2 * int64_t{shape.n_outputs} + 4;  // h (rounded), product
      bytes = int64_t{shape.n_inputs} + shape.n_outputs;
      break;
    case CONFIG_LSTM: {
      const LstmLayerConfig& lstm = *layer.lstm();
      const int64_t c = lstm.n_cells;
      // c, h, saved c and h, gates, four temporaries, product, cell output,
      // peephole.
      floats = SaturatingSum(SaturatingProduct(c, 13), 2 * int64_t{shape.n_outputs} + 8);
      bytes = int64_t{shape.n_inputs} + shape.n_outputs + c;
      break;
    }
    case CONFIG_CONVOLUTION: {
      const ConvolutionLayerConfig& convolution = *layer.convolution();
      // Windows overlap, so laying each one out in full takes p * d values: 36 positions of 5 make
      // 180, although the layer has only 40 inputs.
      const int64_t windows = SaturatingProduct(convolution.n_convolutions,
                                                convolution.filter_dimension);
      // For a configuration that passed CheckConvolution, n_outputs * pooling_dimension equals
      // n_filters * n_convolutions, one value per filter and position before pooling: 768 * 3 = 64
      // * 36 = 2304.
      floats = SaturatingSum(SaturatingSum(shape.n_inputs, windows),
                             SaturatingProduct(shape.n_outputs, convolution.pooling_dimension));
      bytes = windows;
      break;
    }
  }
  return SaturatingSum(
      SaturatingSum(output, FloatRows(max_batch_size, 1, floats)),
      SaturatingProduct(max_batch_size, bytes));
}

}  // namespace nevo
