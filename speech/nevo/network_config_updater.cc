/*
 * Turns a version-1 network, a plain chain of layers with flat weight arrays, into version 2 in
 * place. UpdateToVersion steps the version number and calls UpgradeVersion1To2, which first
 * validates all layers and only then wires and converts them one by one. Each kind's conversion
 * starts with ConnectOneInput, which sets the counts that the schema allocations depend on;
 * FillMatrix then copies the old weights into the new matrices. The many LSTM weight groups are
 * handled by two tables of member pointers. Validation has to stay complete, because the
 * conversion stops the process with CHECK and cannot report an error.
 */
#include "speech/nevo/network_config_updater.h"

#include <cstring>

#include "base/logging.h"

namespace nevo {
namespace {

using FloatArray = speech_data::AlignedArray<float>;
using ByteArray = speech_data::AlignedArray<uint8_t>;
using L = LstmLayerConfig;

// Allocation operations can only fail for lack of memory here: every count
// is 1 or the size of an array already read.
template <typename T>
void AllocateField(T* config, const char* field) {
  // The schema finds the field by name and takes its size from other fields of the same
  // configuration, so those have to be set before this call.
  CHECK(T::Schema().Allocate(config, field)) << field;
}

// Gives a new matrix the weight type as storage type, its values from the
// version-1 array of that type, and the array's range. An absent array (the
// output weights of an LSTM without projection) leaves values of no meaning;
// they are zeroed.
void FillMatrix(ConfigMatrix* matrix, uint32_t weight_type, const FloatArray& weights,
                const ByteArray& weights_uint8, float range_min, float range_max) {
  // The type has to be set before Allocate, since the buffer size depends on it: a 3 x 2 matrix
  // takes 24 bytes as float and 6 as uint8.
  matrix->storage_type = static_cast<int32_t>(weight_type);
  matrix->Allocate();
  matrix->range_min = range_min;
  matrix->range_max = range_max;
  // Whatever is not TYPE_FLOAT is taken as uint8 here; ValidKind has already refused other types.
  const void* source = weight_type != TYPE_FLOAT ? static_cast<const void*>(weights_uint8.data())
                                                 : static_cast<const void*>(weights.data());
  // Both sizes are in bytes: six floats give 24, six uint8 elements give 6.
  const size_t bytes =
      weight_type != TYPE_FLOAT ? weights_uint8.size() : weights.size() * sizeof(float);
  // A matrix with a dimension of 0 has no buffer to fill, so neither the zeroing nor the copy may
  // run.
  if (matrix->values_size() == 0) return;
  if (bytes == 0) {
    memset(matrix->mutable_values(), 0, matrix->values_size());
    return;
  }
  // A read tree's arrays hold exactly their count expression, which is the
  // matrix's size expression.
  CHECK_EQ(bytes, matrix->values_size());
  // The bytes go over unchanged, with no conversion of the elements and no reordering.
  memcpy(matrix->mutable_values(), source, bytes);
}

// The version-1 fields of a kind that the conversion reads.
template <typename T>
bool ValidKind(const T& kind, size_t layer) {
  // A kind configuration has a version of its own, apart from the network's. Versions 0 and 1 both
  // pass.
  if (kind.version > 1) {
    LOG(ERROR) << "Layer " << layer << " of a version-1 network has a configuration of version "
               << kind.version;
    return false;
  }
  // The conversion distinguishes only these two types, so any other value has to stop here, before
  // FillMatrix would read it as uint8.
  if (kind.weight_type != TYPE_FLOAT && kind.weight_type != TYPE_UINT8) {
    LOG(ERROR) << "Unknown storage type " << kind.weight_type;
    return false;
  }
  return true;
}

bool ValidLayer(const LayerConfig& layer, size_t i) {
  // Version-2 wiring must still be untouched in a version-1 tree, which is tested against a
  // freshly constructed layer and not against literal values; the default id, for example, is -1.
  const LayerConfig default_layer;
  if (layer.id != default_layer.id) {
    LOG(ERROR) << "Invalid version-1 network: config->layers[i]->id == default_layer.id"
               << " does not hold for layer " << i;
    return false;
  }
  if (layer.n_connections != default_layer.n_connections) {
    LOG(ERROR) << "Invalid version-1 network: config->layers[i]->n_connections == "
                  "default_layer.n_connections does not hold for layer "
               << i;
    return false;
  }
  if (!layer.connections.empty()) {
    LOG(ERROR) << "Invalid version-1 network: config->layers[i]->connections == "
                  "default_layer.connections does not hold for layer "
               << i;
    return false;
  }
  switch (layer.config_type) {
    case CONFIG_LSTM:
      // The accessor gives null when the layer holds another kind than config_type names. Testing
      // it first protects the dereference here and those in the later conversion.
      return layer.lstm() != nullptr && ValidKind(*layer.lstm(), i);
    case CONFIG_DNN:
      return layer.dnn() != nullptr && ValidKind(*layer.dnn(), i);
    case CONFIG_RECURRENT:
      return layer.recurrent() != nullptr && ValidKind(*layer.recurrent(), i);
    case CONFIG_CONVOLUTION:
      return layer.convolution() != nullptr && ValidKind(*layer.convolution(), i);
    default:
      LOG(ERROR) << "Unknown layer type: " << layer.config_type;
      return false;
  }
}

// Starts a kind's version-2 form with the single input connection of a
// chain, whose id is the layer's index.
template <typename T>
void ConnectOneInput(T* kind, int16_t input_id) {
  kind->version = 2;
  // Set before any allocation, because it is the length of input_connection_ids and of the
  // per-connection arrays that the callers allocate afterwards. With 0 the write to element 0
  // would fall outside the array.
  kind->n_input_connections = 1;
  AllocateField(kind, "input_connection_ids");
  // Layer 2, for example, listens on input id 2, the id under which the connection of layer 1
  // delivers.
  kind->input_connection_ids[0] = input_id;
}

// The fully connected and simple recurrent kinds share their input weights.
template <typename T>
void ConvertInputWeights(T* kind) {
  // Requires ConnectOneInput to have run: each of the three arrays gets one entry, so index 0 is
  // valid below.
  AllocateField(kind, "weight_matrices");
  AllocateField(kind, "weight_dot_input_min");
  AllocateField(kind, "weight_dot_input_max");
  FillMatrix(&kind->weight_matrices[0], kind->weight_type, kind->OBSOLETE_weights,
             kind->OBSOLETE_weights_uint8, kind->OBSOLETE_weights_range_min,
             kind->OBSOLETE_weights_range_max);
  // Version 1 had a single input and therefore one pair of limits, which becomes the entry of
  // connection 0.
  kind->weight_dot_input_min[0] = kind->OBSOLETE_weight_dot_input_min;
  kind->weight_dot_input_max[0] = kind->OBSOLETE_weight_dot_input_max;
}

// Only weights and their limits move; the biases use the same field in both versions and are not
// touched.
void ConvertDnn(DnnLayerConfig* dnn, int16_t input_id) {
  ConnectOneInput(dnn, input_id);
  ConvertInputWeights(dnn);
}

void ConvertRecurrent(RecurrentLayerConfig* recurrent, int16_t input_id) {
  ConnectOneInput(recurrent, input_id);
  ConvertInputWeights(recurrent);
  // This creates the matrix object behind the pointer that the next statement dereferences.
  AllocateField(recurrent, "recurrent_weight_matrix");
  // The recurrent weights share the layer's weight type with the input weights but have a range of
  // their own.
  FillMatrix(recurrent->recurrent_weight_matrix.get(), recurrent->weight_type,
             recurrent->OBSOLETE_recurrent_weights, recurrent->OBSOLETE_recurrent_weights_uint8,
             recurrent->OBSOLETE_recurrent_weights_range_min,
             recurrent->OBSOLETE_recurrent_weights_range_max);
}

// A convolution has one filter matrix however many inputs it has, and no input limits, so
// ConvertInputWeights does not fit it.
void ConvertConvolution(ConvolutionLayerConfig* convolution, int16_t input_id) {
  ConnectOneInput(convolution, input_id);
  AllocateField(convolution, "filter_matrix");
  FillMatrix(convolution->filter_matrix.get(), convolution->weight_type,
             convolution->OBSOLETE_filters, convolution->OBSOLETE_filters_uint8,
             convolution->OBSOLETE_filters_range_min, convolution->OBSOLETE_filters_range_max);
}

// An LSTM input-to-gate group: matrices and ranges per input connection.
struct InputGroup {
  // The names serve the schema allocation and the member pointers serve the access afterwards; a
  // name and its pointer have to denote the same field.
  const char* matrices_field;
  const char* dot_min_field;
  const char* dot_max_field;
  // Version-2 targets, each with one entry per input connection.
  std::vector<ConfigMatrix> L::*matrices;
  FloatArray L::*dot_min;
  FloatArray L::*dot_max;
  // Version-1 sources. The weight type decides which of the two arrays holds the values.
  FloatArray L::*weights;
  ByteArray L::*weights_uint8;
  float L::*range_min;
  float L::*range_max;
  float L::*obsolete_dot_min;
  float L::*obsolete_dot_max;
};

// Builds names and member pointers from the same word so that they cannot drift apart: cell gives
// both the string "input_to_cell_weight_matrices" and the member of that name. The initializers
// are positional and have to follow the order of InputGroup's members.
#define NEVO_INPUT_GROUP(G)                                                                \
  {                                                                                        \
    "input_to_" #G "_weight_matrices", "input_to_" #G "_dot_input_min",                    \
        "input_to_" #G "_dot_input_max", &L::input_to_##G##_weight_matrices,               \
        &L::input_to_##G##_dot_input_min, &L::input_to_##G##_dot_input_max,                \
        &L::OBSOLETE_input_to_##G##_weights, &L::OBSOLETE_input_to_##G##_weights_uint8,    \
        &L::OBSOLETE_input_to_##G##_weights_range_min,                                     \
        &L::OBSOLETE_input_to_##G##_weights_range_max,                                     \
        &L::OBSOLETE_input_to_##G##_dot_input_min, &L::OBSOLETE_input_to_##G##_dot_input_max \
  }

const InputGroup kInputGroups[] = {NEVO_INPUT_GROUP(input), NEVO_INPUT_GROUP(forget),
                                   NEVO_INPUT_GROUP(cell), NEVO_INPUT_GROUP(output)};

// An LSTM group with one optional matrix: recurrent-to-gate, projection and
// gate weights.
struct MatrixGroup {
  // Unlike an input group, this one has no limits and no dependence on the number of connections,
  // so a single owned pointer is enough.
  const char* matrix_field;
  std::unique_ptr<ConfigMatrix> L::*matrix;
  FloatArray L::*weights;
  ByteArray L::*weights_uint8;
  float L::*range_min;
  float L::*range_max;
};

// Takes both names in full, since the version-1 name cannot be formed from the version-2 one; the
// suffixes for the uint8 array and the range are appended to the version-1 name. The order is that
// of MatrixGroup's members.
#define NEVO_MATRIX_GROUP(matrix, weights)                                                \
  {                                                                                       \
    #matrix, &L::matrix, &L::weights, &L::weights##_uint8, &L::weights##_range_min,       \
        &L::weights##_range_max                                                           \
  }

// A further matrix of this form needs an entry here, otherwise the upgrade would leave it null.
const MatrixGroup kMatrixGroups[] = {
    NEVO_MATRIX_GROUP(recurrent_to_input_weights_matrix, OBSOLETE_recurrent_to_input_weights),
    NEVO_MATRIX_GROUP(recurrent_to_forget_weights_matrix, OBSOLETE_recurrent_to_forget_weights),
    NEVO_MATRIX_GROUP(recurrent_to_cell_weights_matrix, OBSOLETE_recurrent_to_cell_weights),
    NEVO_MATRIX_GROUP(recurrent_to_output_weights_matrix, OBSOLETE_recurrent_to_output_weights),
    NEVO_MATRIX_GROUP(output_weights_matrix, OBSOLETE_output_weights),
    NEVO_MATRIX_GROUP(input_gate_weights_matrix, OBSOLETE_input_gate_weights),
    NEVO_MATRIX_GROUP(forget_gate_weights_matrix, OBSOLETE_forget_gate_weights),
    NEVO_MATRIX_GROUP(output_gate_weights_matrix, OBSOLETE_output_gate_weights),
};

void ConvertLstm(LstmLayerConfig* lstm, int16_t input_id) {
  ConnectOneInput(lstm, input_id);
  // With coupled gates the forget group's count is 0: nothing is created.
  for (const InputGroup& group : kInputGroups) {
    AllocateField(lstm, group.matrices_field);
    AllocateField(lstm, group.dot_min_field);
    AllocateField(lstm, group.dot_max_field);
    // Skipping also keeps index 0 away from limit arrays that have no entries.
    if ((lstm->*group.matrices).empty()) continue;
    FillMatrix(&(lstm->*group.matrices)[0], lstm->weight_type, lstm->*group.weights,
               lstm->*group.weights_uint8, lstm->*group.range_min, lstm->*group.range_max);
    (lstm->*group.dot_min)[0] = lstm->*group.obsolete_dot_min;
    (lstm->*group.dot_max)[0] = lstm->*group.obsolete_dot_max;
  }
  // There is no test for emptiness as above: every entry's matrix is created and dereferenced, and
  // one whose version-1 array is empty is filled with zeros.
  for (const MatrixGroup& group : kMatrixGroups) {
    AllocateField(lstm, group.matrix_field);
    FillMatrix((lstm->*group.matrix).get(), lstm->weight_type, lstm->*group.weights,
               lstm->*group.weights_uint8, lstm->*group.range_min, lstm->*group.range_max);
  }
}

}  // namespace

bool NetworkConfigUpdater::Update(NeuralNetworkConfig* config) {
  return UpdateToVersion(config, kCurrentNetworkConfigVersion);
}

bool NetworkConfigUpdater::UpdateToVersion(NeuralNetworkConfig* config, uint16_t version) {
  // One step per round. A version-0 tree taken to version 2 passes through 0 to 1, 1 to 2 and a
  // last round that finds the versions equal.
  for (;;) {
    if (config->version == version) return true;
    // There is no way back to an older version.
    if (config->version > version) return false;
    switch (config->version) {
      case 0:
        // If the following conversion fails, a tree that came in as version 0 stays at 1.
        config->version = 1;
        break;
      case 1:
        if (!UpgradeVersion1To2(config)) return false;
        // Raised only after the conversion succeeded, so a failed tree keeps its old number.
        config->version = 2;
        break;
      // Reached when a version above 2 is asked for, since no step leads on from there.
      default:
        return false;
    }
  }
}

bool UpgradeVersion1To2(NeuralNetworkConfig* config) {
  const size_t n = config->layers.size();
  // Ids are int16_t. With at most 32767 layers the largest index is 32766, so neither the index
  // nor the id of the next layer overflows below.
  if (n != config->layers_size || n > static_cast<size_t>(INT16_MAX)) {
    LOG(ERROR) << "Invalid version-1 network of " << config->layers_size << " layers";
    return false;
  }
  // Nothing is converted unless every layer can be.
  for (size_t i = 0; i < n; ++i) {
    // A missing layer is refused first, because ValidLayer takes a reference.
    if (config->layers[i] == nullptr || !ValidLayer(*config->layers[i], i)) return false;
  }
  for (size_t i = 0; i < n; ++i) {
    LayerConfig* layer = config->layers[i].get();
    const int16_t index = static_cast<int16_t>(i);
    layer->id = index;
    // Three layers, for example, get ids 0, 1 and 2. Layer 0 has the input mode and the connection
    // (1, 1), layer 1 has mode 0 and (2, 2), and layer 2 has the output mode and no connection.
    if (i + 1 == n) {
      layer->layer_mode = LAYER_MODE_OUTPUT;
    } else {
      layer->layer_mode = i == 0 ? LAYER_MODE_INPUT : 0;
      layer->n_connections = 1;
      layer->connections.resize(1);
      // The input id and the target layer id are the same number, because ConnectOneInput gives
      // every layer its own index as input id.
      layer->connections[0].id = static_cast<int16_t>(index + 1);
      layer->connections[0].to = static_cast<int16_t>(index + 1);
    }
    // Needs no default branch, since ValidLayer has refused other kinds.
    switch (layer->config_type) {
      case CONFIG_LSTM:
        ConvertLstm(layer->lstm(), index);
        break;
      case CONFIG_DNN:
        ConvertDnn(layer->dnn(), index);
        break;
      case CONFIG_RECURRENT:
        ConvertRecurrent(layer->recurrent(), index);
        break;
      case CONFIG_CONVOLUTION:
        ConvertConvolution(layer->convolution(), index);
        break;
    }
  }
  return true;
}

}  // namespace nevo
