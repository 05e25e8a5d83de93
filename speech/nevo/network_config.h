// The network configuration tree: a NeuralNetworkConfig holds its layers,
// each layer its outgoing connections and the configuration of its kind,
// whose weights are ConfigMatrix objects. Every struct is read from the
// MicroData encoding by its schema (speech/micro/data/struct_schema.h) and
// is read-only here (Write returns false).
//
// Layer-kind structs carry a format version: a new struct has version 2,
// one read from a stream without a version field has 1. Version 1 kept the
// weights in the flat OBSOLETE_ arrays (one range per array); from version 2
// on they are matrices, one per input connection, and the OBSOLETE_ arrays
// are empty. The _dot_ ranges are the expected value ranges of the
// corresponding products.
//
// After a successful read every array holds exactly the elements its count
// expression gives on the struct's fields, and every matrix agrees with its
// size expression, so code may index them by the struct's counts. Trees that
// the engine runs must also hold the version-2 invariants: version 2
// throughout, unique layer ids, connections to existing layers, exactly one
// output layer, matrices of their struct's weight type.
//
// Structs holding matrices are not copyable: a matrix computes its size from
// the struct that holds it.

#ifndef SPEECH_NEVO_NETWORK_CONFIG_H_
#define SPEECH_NEVO_NETWORK_CONFIG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/micro/data/aligned_array.h"
#include "speech/micro/data/struct_schema.h"
#include "speech/nevo/config_matrix.h"

namespace nevo {

enum ActivationFunctionType : int32_t {
  LINEAR = 0,
  RECTIFIED_LINEAR = 1,
  SOFTMAX = 2,
  LOGISTIC = 3,
  TANH = 4,
};

// weight_type of the layer kinds; also the storage type of their matrices.
enum WeightType : uint32_t {
  TYPE_FLOAT = 0,  // float32 weights
  TYPE_UINT8 = 1,  // 8-bit weights over a float range
};

// config_type of a layer: the kind of its config.
enum LayerConfigType : uint32_t {
  CONFIG_LSTM = 0,
  CONFIG_DNN = 1,
  CONFIG_RECURRENT = 2,
  CONFIG_CONVOLUTION = 3,
};

// Bits of LayerConfig::layer_mode.
enum LayerModeBits : int32_t {
  LAYER_MODE_INPUT = 1,    // receives the network input
  LAYER_MODE_OUTPUT = 2,   // gives the network output
  LAYER_MODE_REVERSE = 8,  // computes its frames in reverse order
};

// An edge from the layer that holds it to the layer `to`, which receives
// this layer's output under the input id `id`.
struct Connection : speech_data::SchemaStruct<Connection> {
  int16_t id = -1;
  int16_t to = -1;

  static const speech_data::StructSchema<Connection>& Schema();
};

// Fully connected layer.
struct DnnLayerConfig : speech_data::SchemaStruct<DnnLayerConfig> {
  DnnLayerConfig() = default;
  DnnLayerConfig(const DnnLayerConfig&) = delete;
  DnnLayerConfig& operator=(const DnnLayerConfig&) = delete;

  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  ActivationFunctionType activation = RECTIFIED_LINEAR;
  uint16_t version = 2;
  speech_data::AlignedArray<float> OBSOLETE_weights;  // n_outputs x n_inputs
  speech_data::AlignedArray<uint8_t> OBSOLETE_weights_uint8;
  float OBSOLETE_weights_range_min = 0.0f;
  float OBSOLETE_weights_range_max = 0.0f;
  float OBSOLETE_weight_dot_input_min = 1.0f;
  float OBSOLETE_weight_dot_input_max = 0.0f;
  speech_data::AlignedArray<float> biases;  // n_outputs
  uint32_t weight_type = TYPE_FLOAT;
  int16_t n_input_connections = 0;
  speech_data::AlignedArray<int16_t> input_connection_ids;
  std::vector<ConfigMatrix> weight_matrices;  // each n_inputs x n_outputs
  speech_data::AlignedArray<float> weight_dot_input_min;
  speech_data::AlignedArray<float> weight_dot_input_max;

  static const speech_data::StructSchema<DnnLayerConfig>& Schema();
};

// Simple recurrent layer.
struct RecurrentLayerConfig : speech_data::SchemaStruct<RecurrentLayerConfig> {
  RecurrentLayerConfig() = default;
  RecurrentLayerConfig(const RecurrentLayerConfig&) = delete;
  RecurrentLayerConfig& operator=(const RecurrentLayerConfig&) = delete;

  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  ActivationFunctionType activation = RECTIFIED_LINEAR;
  uint16_t version = 2;
  speech_data::AlignedArray<float> OBSOLETE_weights;  // n_outputs x n_inputs
  speech_data::AlignedArray<uint8_t> OBSOLETE_weights_uint8;
  float OBSOLETE_weights_range_min = 0.0f;
  float OBSOLETE_weights_range_max = 0.0f;
  float OBSOLETE_weight_dot_input_min = 1.0f;
  float OBSOLETE_weight_dot_input_max = 0.0f;
  speech_data::AlignedArray<float> biases;  // n_outputs
  // Required in every version: a version-2 stream carries each as the field
  // id alone.
  speech_data::AlignedArray<float> OBSOLETE_recurrent_weights;  // n_outputs x n_outputs
  speech_data::AlignedArray<uint8_t> OBSOLETE_recurrent_weights_uint8;
  float OBSOLETE_recurrent_weights_range_min = 0.0f;
  float OBSOLETE_recurrent_weights_range_max = 0.0f;
  float recurrent_dot_hidden_min = 1.0f;
  float recurrent_dot_hidden_max = 0.0f;
  uint32_t weight_type = TYPE_FLOAT;
  int16_t n_input_connections = 0;
  speech_data::AlignedArray<int16_t> input_connection_ids;
  std::vector<ConfigMatrix> weight_matrices;  // each n_inputs x n_outputs
  speech_data::AlignedArray<float> weight_dot_input_min;
  speech_data::AlignedArray<float> weight_dot_input_max;
  std::unique_ptr<ConfigMatrix> recurrent_weight_matrix;  // n_outputs x n_outputs

  static const speech_data::StructSchema<RecurrentLayerConfig>& Schema();
};

// One-dimensional convolution layer.
struct ConvolutionLayerConfig : speech_data::SchemaStruct<ConvolutionLayerConfig> {
  ConvolutionLayerConfig() = default;
  ConvolutionLayerConfig(const ConvolutionLayerConfig&) = delete;
  ConvolutionLayerConfig& operator=(const ConvolutionLayerConfig&) = delete;

  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  uint16_t version = 2;
  int32_t filter_dimension = 0;
  int32_t n_filters = 0;
  int32_t n_convolutions = 0;
  int32_t pooling_dimension = 0;
  speech_data::AlignedArray<float> OBSOLETE_filters;  // n_filters x filter_dimension
  speech_data::AlignedArray<uint8_t> OBSOLETE_filters_uint8;
  float OBSOLETE_filters_range_min = 0.0f;
  float OBSOLETE_filters_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> filter_matrix;  // n_filters x filter_dimension
  float filters_dot_input_min = 1.0f;
  float filters_dot_input_max = 0.0f;
  speech_data::AlignedArray<float> biases;  // n_filters
  uint32_t weight_type = TYPE_FLOAT;
  int16_t n_input_connections = 0;
  speech_data::AlignedArray<int16_t> input_connection_ids;

  static const speech_data::StructSchema<ConvolutionLayerConfig>& Schema();
};

// LSTM layer.
struct LstmLayerConfig : speech_data::SchemaStruct<LstmLayerConfig> {
  LstmLayerConfig() = default;
  LstmLayerConfig(const LstmLayerConfig&) = delete;
  LstmLayerConfig& operator=(const LstmLayerConfig&) = delete;

  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  int32_t n_cells = 0;
  float cell_limit = 0.0f;
  bool has_projection_matrix = false;
  int16_t n_input_connections = 0;
  speech_data::AlignedArray<int16_t> input_connection_ids;
  uint16_t version = 2;

  // Input to the input gate.
  speech_data::AlignedArray<float> OBSOLETE_input_to_input_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_input_to_input_weights_uint8;
  float OBSOLETE_input_to_input_weights_range_min = 0.0f;
  float OBSOLETE_input_to_input_weights_range_max = 0.0f;
  float OBSOLETE_input_to_input_dot_input_min = 1.0f;
  float OBSOLETE_input_to_input_dot_input_max = 0.0f;
  std::vector<ConfigMatrix> input_to_input_weight_matrices;  // n_cells x n_inputs
  speech_data::AlignedArray<float> input_to_input_dot_input_min;
  speech_data::AlignedArray<float> input_to_input_dot_input_max;

  // Input to the forget gate.
  speech_data::AlignedArray<float> OBSOLETE_input_to_forget_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_input_to_forget_weights_uint8;
  float OBSOLETE_input_to_forget_weights_range_min = 0.0f;
  float OBSOLETE_input_to_forget_weights_range_max = 0.0f;
  float OBSOLETE_input_to_forget_dot_input_min = 1.0f;
  float OBSOLETE_input_to_forget_dot_input_max = 0.0f;
  // With coupled gates the forget group has no matrices and no
  // per-connection ranges; the flag must precede them in a stream.
  bool couple_input_forget_gates = false;
  std::vector<ConfigMatrix> input_to_forget_weight_matrices;  // n_cells x n_inputs
  speech_data::AlignedArray<float> input_to_forget_dot_input_min;
  speech_data::AlignedArray<float> input_to_forget_dot_input_max;

  // Input to the cell gate.
  speech_data::AlignedArray<float> OBSOLETE_input_to_cell_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_input_to_cell_weights_uint8;
  float OBSOLETE_input_to_cell_weights_range_min = 0.0f;
  float OBSOLETE_input_to_cell_weights_range_max = 0.0f;
  float OBSOLETE_input_to_cell_dot_input_min = 1.0f;
  float OBSOLETE_input_to_cell_dot_input_max = 0.0f;
  std::vector<ConfigMatrix> input_to_cell_weight_matrices;  // n_cells x n_inputs
  speech_data::AlignedArray<float> input_to_cell_dot_input_min;
  speech_data::AlignedArray<float> input_to_cell_dot_input_max;

  // Input to the output gate.
  speech_data::AlignedArray<float> OBSOLETE_input_to_output_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_input_to_output_weights_uint8;
  float OBSOLETE_input_to_output_weights_range_min = 0.0f;
  float OBSOLETE_input_to_output_weights_range_max = 0.0f;
  float OBSOLETE_input_to_output_dot_input_min = 1.0f;
  float OBSOLETE_input_to_output_dot_input_max = 0.0f;
  std::vector<ConfigMatrix> input_to_output_weight_matrices;  // n_cells x n_inputs
  speech_data::AlignedArray<float> input_to_output_dot_input_min;
  speech_data::AlignedArray<float> input_to_output_dot_input_max;

  // Recurrent input to the input gate.
  speech_data::AlignedArray<float> OBSOLETE_recurrent_to_input_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_recurrent_to_input_weights_uint8;
  float OBSOLETE_recurrent_to_input_weights_range_min = 0.0f;
  float OBSOLETE_recurrent_to_input_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> recurrent_to_input_weights_matrix;  // n_cells x n_outputs
  float recurrent_to_input_dot_input_min = 1.0f;
  float recurrent_to_input_dot_input_max = 0.0f;

  // Recurrent input to the forget gate.
  speech_data::AlignedArray<float> OBSOLETE_recurrent_to_forget_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_recurrent_to_forget_weights_uint8;
  float OBSOLETE_recurrent_to_forget_weights_range_min = 0.0f;
  float OBSOLETE_recurrent_to_forget_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> recurrent_to_forget_weights_matrix;  // n_cells x n_outputs
  float recurrent_to_forget_dot_input_min = 1.0f;
  float recurrent_to_forget_dot_input_max = 0.0f;

  // Recurrent input to the cell gate.
  speech_data::AlignedArray<float> OBSOLETE_recurrent_to_cell_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_recurrent_to_cell_weights_uint8;
  float OBSOLETE_recurrent_to_cell_weights_range_min = 0.0f;
  float OBSOLETE_recurrent_to_cell_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> recurrent_to_cell_weights_matrix;  // n_cells x n_outputs
  float recurrent_to_cell_dot_input_min = 1.0f;
  float recurrent_to_cell_dot_input_max = 0.0f;

  // Recurrent input to the output gate.
  speech_data::AlignedArray<float> OBSOLETE_recurrent_to_output_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_recurrent_to_output_weights_uint8;
  float OBSOLETE_recurrent_to_output_weights_range_min = 0.0f;
  float OBSOLETE_recurrent_to_output_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> recurrent_to_output_weights_matrix;  // n_cells x n_outputs
  float recurrent_to_output_dot_input_min = 1.0f;
  float recurrent_to_output_dot_input_max = 0.0f;

  // Projection of the cell outputs.
  speech_data::AlignedArray<float> OBSOLETE_output_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_output_weights_uint8;
  float OBSOLETE_output_weights_range_min = 0.0f;
  float OBSOLETE_output_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> output_weights_matrix;  // n_outputs x n_cells
  float output_weights_dot_block_output_min = 1.0f;
  float output_weights_dot_block_output_max = 0.0f;

  speech_data::AlignedArray<float> input_biases;  // (couple_input_forget_gates ? 3 : 4) x n_cells
  speech_data::AlignedArray<float> output_biases;  // n_outputs

  // Per-cell weights of the input gate.
  speech_data::AlignedArray<float> OBSOLETE_input_gate_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_input_gate_weights_uint8;
  float OBSOLETE_input_gate_weights_range_min = 0.0f;
  float OBSOLETE_input_gate_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> input_gate_weights_matrix;  // n_cells x 1
  float input_gate_dot_cell_min = 1.0f;
  float input_gate_dot_cell_max = 0.0f;

  // Per-cell weights of the forget gate.
  speech_data::AlignedArray<float> OBSOLETE_forget_gate_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_forget_gate_weights_uint8;
  float OBSOLETE_forget_gate_weights_range_min = 0.0f;
  float OBSOLETE_forget_gate_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> forget_gate_weights_matrix;  // n_cells x 1
  float forget_gate_dot_cell_min = 1.0f;
  float forget_gate_dot_cell_max = 0.0f;

  // Per-cell weights of the output gate.
  speech_data::AlignedArray<float> OBSOLETE_output_gate_weights;
  speech_data::AlignedArray<uint8_t> OBSOLETE_output_gate_weights_uint8;
  float OBSOLETE_output_gate_weights_range_min = 0.0f;
  float OBSOLETE_output_gate_weights_range_max = 0.0f;
  std::unique_ptr<ConfigMatrix> output_gate_weights_matrix;  // n_cells x 1
  float output_gate_dot_cell_min = 1.0f;
  float output_gate_dot_cell_max = 0.0f;

  uint32_t weight_type = TYPE_FLOAT;

  static const speech_data::StructSchema<LstmLayerConfig>& Schema();
};

struct LayerConfig : speech_data::SchemaStruct<LayerConfig> {
  // The kind configuration named by config_type, owned. A read tree always
  // holds the kind that config_type names.
  std::unique_ptr<speech_data::DataStruct> config;
  uint32_t config_type = CONFIG_DNN;
  int32_t layer_mode = 0;  // LayerModeBits
  int16_t id = -1;         // unique in the network
  uint16_t n_connections = 0;
  std::vector<Connection> connections;  // outgoing
  // The layer's name and a terminating zero byte.
  speech_data::AlignedArray<uint8_t> name;
  uint8_t name_length = 0;

  // The kind configuration, or null when config holds another kind.
  LstmLayerConfig* lstm() const;
  DnnLayerConfig* dnn() const;
  RecurrentLayerConfig* recurrent() const;
  ConvolutionLayerConfig* convolution() const;

  // The first name_length - 1 bytes of name.
  std::string Name() const;

  static const speech_data::StructSchema<LayerConfig>& Schema();
};

// The root of a network configuration.
struct NeuralNetworkConfig : speech_data::SchemaStruct<NeuralNetworkConfig> {
  uint16_t version = 2;  // format version of the tree
  uint16_t n_inputs = 0;   // floats per frame of the network input
  uint16_t n_outputs = 0;  // floats per frame of the network output
  uint32_t layers_size = 0;
  std::vector<std::unique_ptr<LayerConfig>> layers;

  static const speech_data::StructSchema<NeuralNetworkConfig>& Schema();
};

}  // namespace nevo

#endif  // SPEECH_NEVO_NETWORK_CONFIG_H_
