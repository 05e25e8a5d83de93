/*
 * Wraps caller-supplied weights and biases in a one-layer network tree. The counts are checked
 * first, then the layer's kind is filled, moved into a layer marked as both input and output, and
 * moved into the returned config.
 */
#include "tools/micro_data/dense_network.h"

#include <cstring>

namespace nevo_tools {

std::unique_ptr<nevo::NeuralNetworkConfig> DenseNetwork(int32_t n_inputs, int32_t n_outputs,
                                                        const std::vector<float>& weights,
                                                        const std::vector<float>& biases,
                                                        nevo::ActivationFunctionType activation) {
  // The sign checks come first, so the casts to size_t cannot wrap; the upper bound keeps the
  // uint16_t counts of the config exact. With 3 inputs and 2 outputs, 6 weights and 2 biases are
  // required.
  if (n_inputs <= 0 || n_outputs <= 0 || n_inputs > UINT16_MAX || n_outputs > UINT16_MAX ||
      weights.size() != static_cast<size_t>(n_inputs) * n_outputs ||
      biases.size() != static_cast<size_t>(n_outputs)) {
    return nullptr;
  }
  auto dnn = std::make_unique<nevo::DnnLayerConfig>();
  dnn->n_inputs = n_inputs;
  dnn->n_outputs = n_outputs;
  dnn->activation = activation;
  dnn->weight_type = nevo::TYPE_FLOAT;
  dnn->n_input_connections = 1;
  if (!dnn->biases.Assign(biases.data(), biases.size())) return nullptr;
  const int16_t input_id = 0;
  if (!dnn->input_connection_ids.Assign(&input_id, 1)) return nullptr;
  // Allocate is given no size, so the layer's counts have to be set before it; one input
  // connection makes the one matrix used below.
  if (!nevo::DnnLayerConfig::Schema().Allocate(dnn.get(), "weight_matrices")) return nullptr;
  nevo::ConfigMatrix& matrix = dnn->weight_matrices[0];
  matrix.storage_type = nevo::TYPE_FLOAT;
  matrix.layout = 0;
  matrix.Allocate();
  std::memcpy(matrix.mutable_values(), weights.data(), weights.size() * sizeof(float));
  const float no_range = 0.0f;
  if (!dnn->weight_dot_input_min.Assign(&no_range, 1) ||
      !dnn->weight_dot_input_max.Assign(&no_range, 1)) {
    return nullptr;
  }

  auto layer = std::make_unique<nevo::LayerConfig>();
  layer->config_type = nevo::CONFIG_DNN;
  layer->config = std::move(dnn);
  layer->id = 0;
  layer->layer_mode = nevo::LAYER_MODE_INPUT | nevo::LAYER_MODE_OUTPUT;

  auto config = std::make_unique<nevo::NeuralNetworkConfig>();
  config->n_inputs = static_cast<uint16_t>(n_inputs);
  config->n_outputs = static_cast<uint16_t>(n_outputs);
  config->layers_size = 1;
  config->layers.push_back(std::move(layer));
  return config;
}

}  // namespace nevo_tools
