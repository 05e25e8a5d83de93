/*
 * Serializes a network tree into a byte string by walking it from the config through its layers to
 * each layer's kind and matrices, with one MicroDataWriter passed down the whole way. The
 * functions here choose field ids and order, while the writer counts the fields of each open
 * struct and pads arrays. Arrays and lists carry no length of their own, so the scalars that size
 * them go out first and must agree with what the tree holds. A layer without a kind fails the
 * whole walk, and the caller's string is then left untouched.
 */
#include "tools/micro_data/network_config_writer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/micro_data/micro_data_writer.h"

namespace nevo_tools {
namespace {

using speech_data::MicroDataWriter;

// Unpacks an AlignedArray into pointer and count for the writer. The count shapes the output but
// is not stored in it, so a reader has to know it from fields written earlier.
template <typename T>
void Array(MicroDataWriter* w, uint8_t id, const speech_data::AlignedArray<T>& values) {
  w->Array(id, values.data(), values.size());
}

// The flat weights of version 1. Version 2 keeps them in matrices, and the
// reader counts no elements for these arrays whatever they still hold (an
// upgraded tree keeps them): they are left out, or, where the reader
// requires the field, written as their id alone.
template <typename S, typename T>
void Obsolete(MicroDataWriter* w, uint8_t id, const S& s,
              const speech_data::AlignedArray<T>& values, bool required = false) {
  // The version comes from the layer's own struct, so layers of different versions in one tree are
  // handled separately.
  if (s.version <= 1) {
    Array(w, id, values);
  } else if (required) {
    // Field still raises the struct's field count, so the id without elements reads as an empty
    // array.
    w->Field(id);
  }
}

// One SerializedNevoMatrix.
void Matrix(MicroDataWriter* w, const nevo::ConfigMatrix& matrix) {
  w->BeginStruct();
  // The size goes ahead of the array because the array itself stores none. It counts bytes, not
  // elements: six floats give 24.
  w->Scalar<uint32_t>(253, static_cast<uint32_t>(matrix.values_size()));
  w->Array(2, static_cast<const uint8_t*>(matrix.values()), matrix.values_size());
  w->Scalar<uint32_t>(3, static_cast<uint32_t>(matrix.storage_type));
  w->Scalar<float>(4, matrix.range_min);
  w->Scalar<float>(5, matrix.range_max);
  w->Scalar<int32_t>(6, matrix.layout);
  w->EndStruct();
}

void Matrices(MicroDataWriter* w, uint8_t id,
              const std::vector<nevo::ConfigMatrix>& matrices) {
  // The whole list is one field of the enclosing struct: BeginStruct in Matrix does not raise the
  // parent's count. The number of matrices is not written here, so it has to follow from the
  // counts already out, and an empty list leaves the id alone.
  w->Field(id);
  for (const nevo::ConfigMatrix& matrix : matrices) Matrix(w, matrix);
}

// An absent optional matrix is a single 0 byte.
void OptionalMatrix(MicroDataWriter* w, uint8_t id,
                    const std::unique_ptr<nevo::ConfigMatrix>& matrix) {
  w->Field(id);
  // The 0 byte stands where a matrix would have its field count. Matrix writes six fields, so a
  // present matrix starts with 6 and the two cases cannot be confused.
  if (matrix == nullptr) {
    w->Byte(0);
  } else {
    Matrix(w, *matrix);
  }
}

// Ids need not ascend; what matters is that the version and the counts precede the arrays. A
// version 2 layer writes 15 fields, a version 1 layer 17, the two more being the flat weight
// arrays.
void Dnn(MicroDataWriter* w, const nevo::DnnLayerConfig& c) {
  w->BeginStruct();
  w->Scalar<int32_t>(1, c.n_inputs);
  w->Scalar<int32_t>(2, c.n_outputs);
  w->Scalar<int32_t>(3, c.activation);
  w->Scalar<uint16_t>(17, c.version);
  w->Scalar<uint32_t>(7, c.weight_type);
  w->Scalar<float>(8, c.OBSOLETE_weights_range_min);
  w->Scalar<float>(9, c.OBSOLETE_weights_range_max);
  w->Scalar<float>(10, c.OBSOLETE_weight_dot_input_min);
  w->Scalar<float>(11, c.OBSOLETE_weight_dot_input_max);
  w->Scalar<int16_t>(12, c.n_input_connections);
  Obsolete(w, 4, c, c.OBSOLETE_weights);
  Obsolete(w, 6, c, c.OBSOLETE_weights_uint8);
  Array(w, 5, c.biases);
  Array(w, 13, c.input_connection_ids);
  Matrices(w, 14, c.weight_matrices);
  Array(w, 15, c.weight_dot_input_min);
  Array(w, 16, c.weight_dot_input_max);
  w->EndStruct();
}

// Follows the same order as Dnn, with a second set of weights for the recurrent input. Those are
// held in one optional matrix instead of a list with one entry per connection.
void Recurrent(MicroDataWriter* w, const nevo::RecurrentLayerConfig& c) {
  w->BeginStruct();
  w->Scalar<int32_t>(1, c.n_inputs);
  w->Scalar<int32_t>(2, c.n_outputs);
  w->Scalar<int32_t>(3, c.activation);
  w->Scalar<uint16_t>(23, c.version);
  w->Scalar<uint32_t>(9, c.weight_type);
  w->Scalar<float>(10, c.OBSOLETE_weights_range_min);
  w->Scalar<float>(11, c.OBSOLETE_weights_range_max);
  w->Scalar<float>(14, c.OBSOLETE_weight_dot_input_min);
  w->Scalar<float>(15, c.OBSOLETE_weight_dot_input_max);
  w->Scalar<float>(12, c.OBSOLETE_recurrent_weights_range_min);
  w->Scalar<float>(13, c.OBSOLETE_recurrent_weights_range_max);
  w->Scalar<float>(16, c.recurrent_dot_hidden_min);
  w->Scalar<float>(17, c.recurrent_dot_hidden_max);
  w->Scalar<int16_t>(18, c.n_input_connections);
  Obsolete(w, 4, c, c.OBSOLETE_weights);
  Obsolete(w, 7, c, c.OBSOLETE_weights_uint8);
  Array(w, 5, c.biases);
  // Unlike the input weights above, ids 6 and 8 stay in the output for version 2 too, without
  // elements; dropping them would leave out fields the reader requires.
  Obsolete(w, 6, c, c.OBSOLETE_recurrent_weights, /*required=*/true);
  Obsolete(w, 8, c, c.OBSOLETE_recurrent_weights_uint8, /*required=*/true);
  Array(w, 19, c.input_connection_ids);
  Matrices(w, 20, c.weight_matrices);
  Array(w, 21, c.weight_dot_input_min);
  Array(w, 22, c.weight_dot_input_max);
  OptionalMatrix(w, 24, c.recurrent_weight_matrix);
  w->EndStruct();
}

// There is one filter matrix whatever the number of input connections, so it goes through
// OptionalMatrix, and the dot ranges are plain scalars instead of arrays.
void Convolution(MicroDataWriter* w, const nevo::ConvolutionLayerConfig& c) {
  w->BeginStruct();
  w->Scalar<int32_t>(1, c.n_inputs);
  w->Scalar<int32_t>(2, c.n_outputs);
  w->Scalar<uint16_t>(17, c.version);
  w->Scalar<int32_t>(3, c.filter_dimension);
  w->Scalar<int32_t>(4, c.n_filters);
  w->Scalar<int32_t>(5, c.n_convolutions);
  w->Scalar<int32_t>(6, c.pooling_dimension);
  w->Scalar<uint32_t>(10, c.weight_type);
  w->Scalar<float>(11, c.OBSOLETE_filters_range_min);
  w->Scalar<float>(12, c.OBSOLETE_filters_range_max);
  w->Scalar<float>(13, c.filters_dot_input_min);
  w->Scalar<float>(14, c.filters_dot_input_max);
  w->Scalar<int16_t>(15, c.n_input_connections);
  Obsolete(w, 7, c, c.OBSOLETE_filters);
  Obsolete(w, 9, c, c.OBSOLETE_filters_uint8);
  OptionalMatrix(w, 18, c.filter_matrix);
  Array(w, 8, c.biases);
  Array(w, 16, c.input_connection_ids);
  w->EndStruct();
}

// The field ids of one LSTM weight group, as the reader's schema numbers
// them.
struct LstmInputGroup {
  // The id tables in Lstm fill these members by position, and all are uint8_t, so a changed order
  // here would still compile and write values under wrong ids.
  uint8_t weights, weights_uint8, range_min, range_max, dot_min, dot_max,
      matrices, per_connection_min, per_connection_max;
};
// The matrix id sits before the dot range ids, whereas LstmInputGroup has its matrices after them;
// keep that in mind when copying a row between the two kinds of table.
struct LstmSingleGroup {
  uint8_t weights, weights_uint8, range_min, range_max, matrix, dot_min, dot_max;
};

// G is pasted into the member names, and the expansion uses the `w` and `c` of the enclosing
// function. For instance, G = forget with kForget writes
// c.OBSOLETE_input_to_forget_weights_range_min under id 35. It expands to several statements, so
// it cannot be the unbraced body of an if.
#define NEVO_LSTM_INPUT_SCALARS(G, ids)                                         \
  w->Scalar<float>(ids.range_min, c.OBSOLETE_input_to_##G##_weights_range_min); \
  w->Scalar<float>(ids.range_max, c.OBSOLETE_input_to_##G##_weights_range_max); \
  w->Scalar<float>(ids.dot_min, c.OBSOLETE_input_to_##G##_dot_input_min);       \
  w->Scalar<float>(ids.dot_max, c.OBSOLETE_input_to_##G##_dot_input_max);
// Expects the version, the connection count and the coupling flag to be out already. A group whose
// lists are empty, such as the forget group of a coupled LSTM, still writes its three ids.
#define NEVO_LSTM_INPUT_ARRAYS(G, ids)                                   \
  Obsolete(w, ids.weights, c, c.OBSOLETE_input_to_##G##_weights);             \
  Obsolete(w, ids.weights_uint8, c, c.OBSOLETE_input_to_##G##_weights_uint8); \
  Matrices(w, ids.matrices, c.input_to_##G##_weight_matrices);          \
  Array(w, ids.per_connection_min, c.input_to_##G##_dot_input_min);     \
  Array(w, ids.per_connection_max, c.input_to_##G##_dot_input_max);
// Here the dot ranges are current fields and only the weights and their ranges are obsolete, since
// a recurrent group has one matrix and needs no range per connection.
#define NEVO_LSTM_RECURRENT(G, ids)                                                  \
  w->Scalar<float>(ids.range_min, c.OBSOLETE_recurrent_to_##G##_weights_range_min); \
  w->Scalar<float>(ids.range_max, c.OBSOLETE_recurrent_to_##G##_weights_range_max); \
  w->Scalar<float>(ids.dot_min, c.recurrent_to_##G##_dot_input_min);                \
  w->Scalar<float>(ids.dot_max, c.recurrent_to_##G##_dot_input_max);                \
  Obsolete(w, ids.weights, c, c.OBSOLETE_recurrent_to_##G##_weights);                     \
  Obsolete(w, ids.weights_uint8, c, c.OBSOLETE_recurrent_to_##G##_weights_uint8);         \
  OptionalMatrix(w, ids.matrix, c.recurrent_to_##G##_weights_matrix);
// Same shape as the recurrent groups but with other member names: G = input with kInputGate writes
// c.input_gate_dot_cell_min under id 73. A missing gate matrix becomes the 0 byte.
#define NEVO_LSTM_GATE(G, ids)                                                \
  w->Scalar<float>(ids.range_min, c.OBSOLETE_##G##_gate_weights_range_min);   \
  w->Scalar<float>(ids.range_max, c.OBSOLETE_##G##_gate_weights_range_max);   \
  w->Scalar<float>(ids.dot_min, c.G##_gate_dot_cell_min);                     \
  w->Scalar<float>(ids.dot_max, c.G##_gate_dot_cell_max);                     \
  Obsolete(w, ids.weights, c, c.OBSOLETE_##G##_gate_weights);                       \
  Obsolete(w, ids.weights_uint8, c, c.OBSOLETE_##G##_gate_weights_uint8);           \
  OptionalMatrix(w, ids.matrix, c.G##_gate_weights_matrix);

// In version 1 the ids 1 to 104 are each written once. Version 2 drops the 24 flat weight arrays,
// two for each of the twelve weight groups, and writes 80 fields. Both fit the single byte that
// holds a struct's field count. A new field needs an id that no table below uses.
void Lstm(MicroDataWriter* w, const nevo::LstmLayerConfig& c) {
  constexpr LstmInputGroup kInput{6, 14, 21, 22, 57, 58, 83, 84, 85};
  constexpr LstmInputGroup kForget{33, 34, 35, 36, 59, 60, 86, 87, 88};
  constexpr LstmInputGroup kCell{37, 38, 39, 40, 61, 62, 89, 90, 91};
  constexpr LstmInputGroup kOutput{41, 42, 43, 44, 63, 64, 92, 93, 94};
  constexpr LstmSingleGroup kRecurrentInput{7, 15, 23, 24, 96, 65, 66};
  constexpr LstmSingleGroup kRecurrentForget{45, 46, 47, 48, 97, 67, 68};
  constexpr LstmSingleGroup kRecurrentCell{49, 50, 51, 52, 98, 69, 70};
  constexpr LstmSingleGroup kRecurrentOutput{53, 54, 55, 56, 99, 71, 72};
  constexpr LstmSingleGroup kInputGate{11, 17, 27, 28, 101, 73, 74};
  constexpr LstmSingleGroup kForgetGate{12, 18, 29, 30, 102, 75, 76};
  constexpr LstmSingleGroup kOutputGate{13, 19, 31, 32, 103, 77, 78};

  w->BeginStruct();
  w->Scalar<int32_t>(1, c.n_inputs);
  w->Scalar<int32_t>(2, c.n_outputs);
  w->Scalar<int32_t>(3, c.n_cells);
  w->Scalar<float>(4, c.cell_limit);
  w->Scalar<bool>(5, c.has_projection_matrix);
  w->Scalar<int16_t>(81, c.n_input_connections);
  w->Scalar<uint16_t>(95, c.version);
  w->Scalar<uint32_t>(20, c.weight_type);
  // The coupling decides the forget group's counts: it goes first.
  w->Scalar<bool>(104, c.couple_input_forget_gates);
  Array(w, 82, c.input_connection_ids);

  NEVO_LSTM_INPUT_SCALARS(input, kInput)
  NEVO_LSTM_INPUT_ARRAYS(input, kInput)
  NEVO_LSTM_INPUT_SCALARS(forget, kForget)
  NEVO_LSTM_INPUT_ARRAYS(forget, kForget)
  NEVO_LSTM_INPUT_SCALARS(cell, kCell)
  NEVO_LSTM_INPUT_ARRAYS(cell, kCell)
  NEVO_LSTM_INPUT_SCALARS(output, kOutput)
  NEVO_LSTM_INPUT_ARRAYS(output, kOutput)

  NEVO_LSTM_RECURRENT(input, kRecurrentInput)
  NEVO_LSTM_RECURRENT(forget, kRecurrentForget)
  NEVO_LSTM_RECURRENT(cell, kRecurrentCell)
  NEVO_LSTM_RECURRENT(output, kRecurrentOutput)

  w->Scalar<float>(25, c.OBSOLETE_output_weights_range_min);
  w->Scalar<float>(26, c.OBSOLETE_output_weights_range_max);
  w->Scalar<float>(79, c.output_weights_dot_block_output_min);
  w->Scalar<float>(80, c.output_weights_dot_block_output_max);
  // The output weights form a group of their own with ids given inline, as no macro matches their
  // member names.
  Obsolete(w, 8, c, c.OBSOLETE_output_weights);
  Obsolete(w, 16, c, c.OBSOLETE_output_weights_uint8);
  OptionalMatrix(w, 100, c.output_weights_matrix);

  // No count is written for the biases, so their sizes have to be those the reader works out from
  // the cell and output counts and the flags above.
  Array(w, 9, c.input_biases);
  Array(w, 10, c.output_biases);

  NEVO_LSTM_GATE(input, kInputGate)
  NEVO_LSTM_GATE(forget, kForgetGate)
  NEVO_LSTM_GATE(output, kOutputGate)
  w->EndStruct();
}

#undef NEVO_LSTM_INPUT_SCALARS
#undef NEVO_LSTM_INPUT_ARRAYS
#undef NEVO_LSTM_RECURRENT
#undef NEVO_LSTM_GATE

// False means that no kind was found. The structs opened so far then stay open, so the writer's
// bytes are unusable and the caller has to drop them.
bool Layer(MicroDataWriter* w, const nevo::LayerConfig& layer) {
  w->BeginStruct();
  // The type goes ahead of field 1 so that a sequential reader knows which kind of struct follows.
  w->Scalar<uint32_t>(2, layer.config_type);
  w->Field(1);
  // The accessors pick the branch: the first that returns non-null decides which struct is written
  // as the value of field 1.
  if (const nevo::LstmLayerConfig* lstm = layer.lstm()) {
    Lstm(w, *lstm);
  } else if (const nevo::DnnLayerConfig* dnn = layer.dnn()) {
    Dnn(w, *dnn);
  } else if (const nevo::RecurrentLayerConfig* recurrent = layer.recurrent()) {
    Recurrent(w, *recurrent);
  } else if (const nevo::ConvolutionLayerConfig* convolution = layer.convolution()) {
    Convolution(w, *convolution);
  } else {
    return false;
  }
  w->Scalar<int32_t>(6, layer.layer_mode);
  w->Scalar<int16_t>(3, layer.id);
  // This count is taken from its own member, not from connections.size(), and the structs below
  // follow one another without a separator. The two must agree: with a count of 2 and one
  // connection, a reader would take the following fields for the second.
  w->Scalar<uint16_t>(4, layer.n_connections);
  w->Field(5);
  for (const nevo::Connection& connection : layer.connections) {
    w->BeginStruct();
    w->Scalar<int16_t>(1, connection.id);
    w->Scalar<int16_t>(2, connection.to);
    w->EndStruct();
  }
  // The length precedes the name it sizes although its id is higher, and it must equal the size of
  // the name array.
  w->Scalar<uint8_t>(8, layer.name_length);
  Array(w, 7, layer.name);
  w->EndStruct();
  return true;
}

}  // namespace

bool NetworkConfigBytes(const nevo::NeuralNetworkConfig& config, size_t origin,
                        std::string* bytes) {
  // The origin shifts the padding only. At origin 5, an array whose id ends 8 bytes in gets 3
  // bytes of padding, as 5 + 8 + 3 = 16.
  MicroDataWriter w(origin);
  w.BeginStruct();
  w.Scalar<uint16_t>(4, config.version);
  w.Scalar<uint16_t>(1, config.n_inputs);
  w.Scalar<uint16_t>(2, config.n_outputs);
  // Taken from the member, not from layers.size(), so whoever builds the tree has to keep both
  // equal.
  w.Scalar<uint32_t>(252, config.layers_size);
  w.Field(3);
  for (const std::unique_ptr<nevo::LayerConfig>& layer : config.layers) {
    // Returns before `*bytes` is assigned, so the caller never receives part of a tree.
    if (layer == nullptr || !Layer(&w, *layer)) return false;
  }
  w.EndStruct();
  *bytes = w.bytes();
  return true;
}

bool WriteNetworkConfig(const nevo::NeuralNetworkConfig& config,
                        speech_data::OutputStream* stream) {
  // The stream's position becomes the origin, so arrays are aligned relative to the start of the
  // stream even when other data precedes the tree.
  const int32_t origin = stream->Tell();
  // A negative position has to be caught before the cast to size_t, which would turn it into a
  // huge origin.
  if (origin < 0) return false;
  std::string bytes;
  // The tree is built completely in memory first, so one that cannot be written leaves the stream
  // as it was.
  return NetworkConfigBytes(config, static_cast<size_t>(origin), &bytes) &&
         stream->Write(bytes.data(), bytes.size());
}

}  // namespace nevo_tools
