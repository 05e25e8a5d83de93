#include "speech/nevo/engines/net/impl/layer_checks.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "base/logging.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"

namespace nevo {
namespace {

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
  if (values.size() != static_cast<uint64_t>(count)) {
    error << name << " holds " << values.size() << " values, expected " << count;
  }
  return error.str();
}

std::string CheckDnn(const DnnLayerConfig& config) {
  std::string error = CheckCommon(config);
  if (!error.empty()) return error;
  if (config.activation < LINEAR || config.activation > TANH) {
    return "unknown activation " + std::to_string(config.activation);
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
  return "";
}

}  // namespace

int64_t SaturatingProduct(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return INT64_MAX;
  return product;
}

namespace {

int64_t SaturatingSum(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

// Bytes of `count` rows of `width` floats per batch entry.
int64_t FloatRows(int32_t max_batch_size, int64_t rows, int64_t width) {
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
    case CONFIG_DNN:
      return CheckDnn(*layer.dnn());
    default:
      return "kind " + std::to_string(layer.config_type) + " is not supported";
  }
}

int64_t LayerBufferBytes(const LayerConfig& layer, int32_t max_batch_size,
                         int32_t num_frames) {
  const LayerShape shape = ShapeOf(layer);
  const int64_t output = FloatRows(max_batch_size, num_frames, shape.n_outputs);
  switch (layer.config_type) {
    case CONFIG_DNN:
      // Softmax scratch; the eight-bit layer's quantized input and product.
      return SaturatingSum(
          SaturatingSum(output, SaturatingProduct(FloatRows(max_batch_size, 1, shape.n_outputs), 2)),
          SaturatingProduct(max_batch_size, shape.n_inputs));
    default:
      return output;
  }
}

}  // namespace nevo
