/*
 * Tells the MicroData reader how each struct of the network configuration tree is laid out: which
 * numbered field fills which member, and how many elements an array must have given the other
 * members. One builder per struct assembles a schema; the struct's Schema() runs it on first use
 * and hands out the same object afterwards. The tree is described from NeuralNetworkConfig down
 * through its layers to the layer kind, which the config union picks by config_type. The accessors
 * at the end serve code that walks a finished tree.
 */
#include "speech/nevo/network_config.h"

#include <algorithm>

#include "speech/micro/data/struct_schema.h"
#include "speech/nevo/matrix_fields.h"

namespace nevo {
namespace {

using speech_data::Field;
using speech_data::PrimitiveArray;
using speech_data::Required;
using speech_data::Scalar;
using speech_data::StructSchema;

// Count of a version-1 weight array: present only in structs of that weight
// type and of version 1 or earlier.
template <typename T>
int64_t Obsolete(const T& s, uint32_t weight_type, int64_t rows, int64_t cols) {
  // The parameters are 64-bit, so 32-bit dimensions are widened before they are multiplied: 70000
  // x 70000 gives 4900000000 instead of overflowing. For a version-1 struct of TYPE_UINT8 with 3
  // rows and 4 columns, the uint8 array counts 12 and its float twin 0; in version 2 both count 0.
  return s.weight_type == weight_type && s.version <= 1 ? rows * cols : 0;
}

// Structs read without a version field have version 1.
template <typename T>
void ReadVersionOne(T* s) {
  // This has to happen before the fields are read, so that a version field in the stream can still
  // replace it. The member's own default of 2 is for structs built in code.
  s->version = 1;
}

// Fields shared by the kinds with one weight matrix per input connection.
template <typename T>
int64_t Connections(const T& s) {
  return s.n_input_connections;
}

// Expands to a function pointer formed from the local alias S, so it works only inside a builder
// that has declared S.
#define DIM(field) (&FieldDimension<S, &S::field>)

StructSchema<Connection>* NewConnectionSchema() {
  using S = Connection;
  // As in the other builders, the schema leaves here as a raw pointer; the struct's Schema() keeps
  // it in a static and nothing deletes it.
  auto* s = new StructSchema<S>("Connection");
  s->Add(Scalar(1, "id", &S::id));
  s->Add(Scalar(2, "to", &S::to));
  // Comes after the last Add in every builder. Dependency lists may name fields that are added
  // later, as OBSOLETE_weights of the DNN layer names weight_type, so the names can be matched
  // only once the schema is complete.
  s->Resolve();
  return s;
}

// The numbers are the field ids used in the stream and need not follow the order of the Add calls.
// Each id from 1 to 17 is taken once here, so a further field needs a new number, and renumbering
// a field would break the match with existing streams.
StructSchema<DnnLayerConfig>* NewDnnLayerConfigSchema() {
  using S = DnnLayerConfig;
  auto* s = new StructSchema<S>("DnnLayerConfig", &ReadVersionOne<S>);
  s->Add(Scalar(1, "n_inputs", &S::n_inputs));
  s->Add(Scalar(2, "n_outputs", &S::n_outputs));
  s->Add(Scalar(3, "activation", &S::activation));
  s->Add(Scalar(17, "version", &S::version));
  // The list at the end names fields of the same struct that the count is computed from. The float
  // and uint8 arrays test different weight types, so at most one of them can have elements.
  s->Add(PrimitiveArray(
      4, "OBSOLETE_weights", &S::OBSOLETE_weights,
      [](const S& c) { return Obsolete(c, TYPE_FLOAT, c.n_outputs, c.n_inputs); },
      {"weight_type", "n_outputs", "n_inputs"}));
  s->Add(PrimitiveArray(
      6, "OBSOLETE_weights_uint8", &S::OBSOLETE_weights_uint8,
      [](const S& c) { return Obsolete(c, TYPE_UINT8, c.n_outputs, c.n_inputs); },
      {"weight_type", "n_outputs", "n_inputs"}));
  s->Add(Scalar(8, "OBSOLETE_weights_range_min", &S::OBSOLETE_weights_range_min));
  s->Add(Scalar(9, "OBSOLETE_weights_range_max", &S::OBSOLETE_weights_range_max));
  s->Add(Scalar(10, "OBSOLETE_weight_dot_input_min", &S::OBSOLETE_weight_dot_input_min));
  s->Add(Scalar(11, "OBSOLETE_weight_dot_input_max", &S::OBSOLETE_weight_dot_input_max));
  // The count does not go through Obsolete, so the biases are stored the same way in both
  // versions: one float per output.
  s->Add(PrimitiveArray(5, "biases", &S::biases,
                        [](const S& c) -> int64_t { return c.n_outputs; }, {"n_outputs"}));
  s->Add(Scalar(7, "weight_type", &S::weight_type));
  s->Add(Scalar(12, "n_input_connections", &S::n_input_connections));
  s->Add(PrimitiveArray(13, "input_connection_ids", &S::input_connection_ids,
                        &Connections<S>, {"n_input_connections"}));
  // The matrices are the other way round from the version-1 arrays: a layer with 4 inputs and 3
  // outputs has a 3 x 4 OBSOLETE array but 4 x 3 matrices here. Swapping the two dimensions would
  // go unnoticed for square layers only.
  s->Add(MatrixArray(14, "weight_matrices", &S::weight_matrices, &Connections<S>,
                     DIM(n_inputs), DIM(n_outputs),
                     {"n_input_connections", "n_inputs", "n_outputs"}));
  s->Add(PrimitiveArray(15, "weight_dot_input_min", &S::weight_dot_input_min,
                        &Connections<S>, {"n_input_connections"}));
  s->Add(PrimitiveArray(16, "weight_dot_input_max", &S::weight_dot_input_max,
                        &Connections<S>, {"n_input_connections"}));
  s->Resolve();
  return s;
}

// Follows the DNN layer for the input side but has its own numbering: version is field 23 here and
// 17 there, so lines cannot be copied between the two builders without changing their ids. The ids
// 1 to 24 are all taken.
StructSchema<RecurrentLayerConfig>* NewRecurrentLayerConfigSchema() {
  using S = RecurrentLayerConfig;
  auto* s = new StructSchema<S>("RecurrentLayerConfig", &ReadVersionOne<S>);
  s->Add(Scalar(1, "n_inputs", &S::n_inputs));
  s->Add(Scalar(2, "n_outputs", &S::n_outputs));
  s->Add(Scalar(3, "activation", &S::activation));
  s->Add(Scalar(23, "version", &S::version));
  s->Add(PrimitiveArray(
      4, "OBSOLETE_weights", &S::OBSOLETE_weights,
      [](const S& c) { return Obsolete(c, TYPE_FLOAT, c.n_outputs, c.n_inputs); },
      {"weight_type", "n_outputs", "n_inputs"}));
  s->Add(PrimitiveArray(
      7, "OBSOLETE_weights_uint8", &S::OBSOLETE_weights_uint8,
      [](const S& c) { return Obsolete(c, TYPE_UINT8, c.n_outputs, c.n_inputs); },
      {"weight_type", "n_outputs", "n_inputs"}));
  s->Add(Scalar(10, "OBSOLETE_weights_range_min", &S::OBSOLETE_weights_range_min));
  s->Add(Scalar(11, "OBSOLETE_weights_range_max", &S::OBSOLETE_weights_range_max));
  s->Add(Scalar(14, "OBSOLETE_weight_dot_input_min", &S::OBSOLETE_weight_dot_input_min));
  s->Add(Scalar(15, "OBSOLETE_weight_dot_input_max", &S::OBSOLETE_weight_dot_input_max));
  s->Add(PrimitiveArray(5, "biases", &S::biases,
                        [](const S& c) -> int64_t { return c.n_outputs; }, {"n_outputs"}));
  // Both recurrent arrays are wrapped in Required although weight_type leaves at least one of them
  // with no elements. An empty array must still appear in the stream, so a count of 0 is no reason
  // for a writer to leave the field out.
  s->Add(Required(PrimitiveArray(
      6, "OBSOLETE_recurrent_weights", &S::OBSOLETE_recurrent_weights,
      [](const S& c) { return Obsolete(c, TYPE_FLOAT, c.n_outputs, c.n_outputs); },
      {"weight_type", "n_outputs"})));
  s->Add(Required(PrimitiveArray(
      8, "OBSOLETE_recurrent_weights_uint8", &S::OBSOLETE_recurrent_weights_uint8,
      [](const S& c) { return Obsolete(c, TYPE_UINT8, c.n_outputs, c.n_outputs); },
      {"weight_type", "n_outputs"})));
  s->Add(Scalar(12, "OBSOLETE_recurrent_weights_range_min",
                &S::OBSOLETE_recurrent_weights_range_min));
  s->Add(Scalar(13, "OBSOLETE_recurrent_weights_range_max",
                &S::OBSOLETE_recurrent_weights_range_max));
  // These two carry no OBSOLETE prefix because they serve both versions: the layer has a single
  // recurrent matrix, so one scalar range is enough where the input side needs one per connection.
  // By default min is 1 and max is 0, which is not a valid interval.
  s->Add(Scalar(16, "recurrent_dot_hidden_min", &S::recurrent_dot_hidden_min));
  s->Add(Scalar(17, "recurrent_dot_hidden_max", &S::recurrent_dot_hidden_max));
  s->Add(Scalar(9, "weight_type", &S::weight_type));
  s->Add(Scalar(18, "n_input_connections", &S::n_input_connections));
  s->Add(PrimitiveArray(19, "input_connection_ids", &S::input_connection_ids,
                        &Connections<S>, {"n_input_connections"}));
  s->Add(MatrixArray(20, "weight_matrices", &S::weight_matrices, &Connections<S>,
                     DIM(n_inputs), DIM(n_outputs),
                     {"n_input_connections", "n_inputs", "n_outputs"}));
  s->Add(PrimitiveArray(21, "weight_dot_input_min", &S::weight_dot_input_min,
                        &Connections<S>, {"n_input_connections"}));
  s->Add(PrimitiveArray(22, "weight_dot_input_max", &S::weight_dot_input_max,
                        &Connections<S>, {"n_input_connections"}));
  // The matrix is square, which is why n_outputs gives both dimensions and is listed once as a
  // dependency. The field is optional and held by pointer, so code must allow for null.
  s->Add(OptionalMatrix(24, "recurrent_weight_matrix", &S::recurrent_weight_matrix,
                        DIM(n_outputs), DIM(n_outputs), {"n_outputs"}));
  s->Resolve();
  return s;
}

// Has no activation field and no per-connection matrices: one set of filters serves the whole
// layer, and the connections contribute only their ids. The ids 1 to 18 are all taken.
StructSchema<ConvolutionLayerConfig>* NewConvolutionLayerConfigSchema() {
  using S = ConvolutionLayerConfig;
  auto* s = new StructSchema<S>("ConvolutionLayerConfig", &ReadVersionOne<S>);
  s->Add(Scalar(1, "n_inputs", &S::n_inputs));
  s->Add(Scalar(2, "n_outputs", &S::n_outputs));
  s->Add(Scalar(17, "version", &S::version));
  s->Add(Scalar(3, "filter_dimension", &S::filter_dimension));
  s->Add(Scalar(4, "n_filters", &S::n_filters));
  s->Add(Scalar(5, "n_convolutions", &S::n_convolutions));
  s->Add(Scalar(6, "pooling_dimension", &S::pooling_dimension));
  s->Add(PrimitiveArray(
      7, "OBSOLETE_filters", &S::OBSOLETE_filters,
      [](const S& c) { return Obsolete(c, TYPE_FLOAT, c.n_filters, c.filter_dimension); },
      {"weight_type", "n_filters", "filter_dimension"}));
  s->Add(PrimitiveArray(
      9, "OBSOLETE_filters_uint8", &S::OBSOLETE_filters_uint8,
      [](const S& c) { return Obsolete(c, TYPE_UINT8, c.n_filters, c.filter_dimension); },
      {"weight_type", "n_filters", "filter_dimension"}));
  s->Add(Scalar(11, "OBSOLETE_filters_range_min", &S::OBSOLETE_filters_range_min));
  s->Add(Scalar(12, "OBSOLETE_filters_range_max", &S::OBSOLETE_filters_range_max));
  // Keeps the orientation of the version-1 arrays, one filter per row, unlike the weight matrices
  // of the DNN and recurrent layers, which are turned round.
  s->Add(OptionalMatrix(18, "filter_matrix", &S::filter_matrix, DIM(n_filters),
                        DIM(filter_dimension), {"n_filters", "filter_dimension"}));
  s->Add(Scalar(13, "filters_dot_input_min", &S::filters_dot_input_min));
  s->Add(Scalar(14, "filters_dot_input_max", &S::filters_dot_input_max));
  // There is one bias per filter, not per output: with 8 filters the array holds 8 floats whatever
  // n_outputs is.
  s->Add(PrimitiveArray(8, "biases", &S::biases,
                        [](const S& c) -> int64_t { return c.n_filters; }, {"n_filters"}));
  s->Add(Scalar(10, "weight_type", &S::weight_type));
  s->Add(Scalar(15, "n_input_connections", &S::n_input_connections));
  s->Add(PrimitiveArray(16, "input_connection_ids", &S::input_connection_ids,
                        &Connections<S>, {"n_input_connections"}));
  s->Resolve();
  return s;
}

// The forget group has no per-connection fields when the gates are coupled.
int64_t ForgetConnections(const LstmLayerConfig& c) {
  return c.couple_input_forget_gates ? 0 : c.n_input_connections;
}

// One input-to-gate group: version-1 weights, scalar ranges, then one matrix
// (n_cells x n_inputs) and one range per input connection.
#define NEVO_LSTM_INPUT_GROUP(G, id_w, id_u8, id_rmin, id_rmax, id_dmin, id_dmax, id_m,    \
                              id_pmin, id_pmax, count)                                     \
  s->Add(PrimitiveArray(                                                                   \
      id_w, "OBSOLETE_input_to_" #G "_weights", &S::OBSOLETE_input_to_##G##_weights,      \
      [](const S& c) { return Obsolete(c, TYPE_FLOAT, c.n_cells, c.n_inputs); },           \
      {"weight_type", "n_cells", "n_inputs"}));                                            \
  s->Add(PrimitiveArray(                                                                   \
      id_u8, "OBSOLETE_input_to_" #G "_weights_uint8",                                     \
      &S::OBSOLETE_input_to_##G##_weights_uint8,                                           \
      [](const S& c) { return Obsolete(c, TYPE_UINT8, c.n_cells, c.n_inputs); },           \
      {"weight_type", "n_cells", "n_inputs"}));                                            \
  s->Add(Scalar(id_rmin, "OBSOLETE_input_to_" #G "_weights_range_min",                     \
                &S::OBSOLETE_input_to_##G##_weights_range_min));                           \
  s->Add(Scalar(id_rmax, "OBSOLETE_input_to_" #G "_weights_range_max",                     \
                &S::OBSOLETE_input_to_##G##_weights_range_max));                           \
  s->Add(Scalar(id_dmin, "OBSOLETE_input_to_" #G "_dot_input_min",                         \
                &S::OBSOLETE_input_to_##G##_dot_input_min));                               \
  s->Add(Scalar(id_dmax, "OBSOLETE_input_to_" #G "_dot_input_max",                         \
                &S::OBSOLETE_input_to_##G##_dot_input_max));                               \
  if (std::string(#G) == "forget") {                                                      \
    s->Add(Scalar(104, "couple_input_forget_gates", &S::couple_input_forget_gates));       \
  }                                                                                        \
  s->Add(MatrixArray(id_m, "input_to_" #G "_weight_matrices",                              \
                     &S::input_to_##G##_weight_matrices, count, DIM(n_cells),              \
                     DIM(n_inputs), {"n_input_connections", "n_cells", "n_inputs"}));      \
  s->Add(PrimitiveArray(id_pmin, "input_to_" #G "_dot_input_min",                          \
                        &S::input_to_##G##_dot_input_min, count,                           \
                        {"n_input_connections"}));                                         \
  s->Add(PrimitiveArray(id_pmax, "input_to_" #G "_dot_input_max",                          \
                        &S::input_to_##G##_dot_input_max, count,                           \
                        {"n_input_connections"}));

// One recurrent-to-gate group: version-1 weights, then one optional matrix
// (n_cells x n_outputs) and its scalar ranges.
#define NEVO_LSTM_RECURRENT_GROUP(G, id_w, id_u8, id_rmin, id_rmax, id_m, id_dmin, id_dmax) \
  s->Add(PrimitiveArray(                                                                   \
      id_w, "OBSOLETE_recurrent_to_" #G "_weights",                                        \
      &S::OBSOLETE_recurrent_to_##G##_weights,                                             \
      [](const S& c) { return Obsolete(c, TYPE_FLOAT, c.n_cells, c.n_outputs); },          \
      {"weight_type", "n_cells", "n_outputs"}));                                           \
  s->Add(PrimitiveArray(                                                                   \
      id_u8, "OBSOLETE_recurrent_to_" #G "_weights_uint8",                                 \
      &S::OBSOLETE_recurrent_to_##G##_weights_uint8,                                       \
      [](const S& c) { return Obsolete(c, TYPE_UINT8, c.n_cells, c.n_outputs); },          \
      {"weight_type", "n_cells", "n_outputs"}));                                           \
  s->Add(Scalar(id_rmin, "OBSOLETE_recurrent_to_" #G "_weights_range_min",                 \
                &S::OBSOLETE_recurrent_to_##G##_weights_range_min));                       \
  s->Add(Scalar(id_rmax, "OBSOLETE_recurrent_to_" #G "_weights_range_max",                 \
                &S::OBSOLETE_recurrent_to_##G##_weights_range_max));                       \
  s->Add(OptionalMatrix(id_m, "recurrent_to_" #G "_weights_matrix",                        \
                        &S::recurrent_to_##G##_weights_matrix, DIM(n_cells),               \
                        DIM(n_outputs), {"n_cells", "n_outputs"}));                        \
  s->Add(Scalar(id_dmin, "recurrent_to_" #G "_dot_input_min",                              \
                &S::recurrent_to_##G##_dot_input_min));                                    \
  s->Add(Scalar(id_dmax, "recurrent_to_" #G "_dot_input_max",                              \
                &S::recurrent_to_##G##_dot_input_max));

// One gate-weight group: per-cell version-1 weights, then one optional
// matrix (n_cells x 1) and its scalar ranges.
#define NEVO_LSTM_GATE_GROUP(G, id_w, id_u8, id_rmin, id_rmax, id_m, id_dmin, id_dmax)     \
  s->Add(PrimitiveArray(                                                                   \
      id_w, "OBSOLETE_" #G "_gate_weights", &S::OBSOLETE_##G##_gate_weights,              \
      [](const S& c) { return Obsolete(c, TYPE_FLOAT, c.n_cells, 1); },                    \
      {"weight_type", "n_cells"}));                                                        \
  s->Add(PrimitiveArray(                                                                   \
      id_u8, "OBSOLETE_" #G "_gate_weights_uint8", &S::OBSOLETE_##G##_gate_weights_uint8, \
      [](const S& c) { return Obsolete(c, TYPE_UINT8, c.n_cells, 1); },                    \
      {"weight_type", "n_cells"}));                                                        \
  s->Add(Scalar(id_rmin, "OBSOLETE_" #G "_gate_weights_range_min",                         \
                &S::OBSOLETE_##G##_gate_weights_range_min));                               \
  s->Add(Scalar(id_rmax, "OBSOLETE_" #G "_gate_weights_range_max",                         \
                &S::OBSOLETE_##G##_gate_weights_range_max));                               \
  s->Add(OptionalMatrix(id_m, #G "_gate_weights_matrix", &S::G##_gate_weights_matrix,      \
                        DIM(n_cells), &UnitDimension, {"n_cells"}));                       \
  s->Add(Scalar(id_dmin, #G "_gate_dot_cell_min", &S::G##_gate_dot_cell_min));             \
  s->Add(Scalar(id_dmax, #G "_gate_dot_cell_max", &S::G##_gate_dot_cell_max));

// The gates repeat the same field patterns, so the macros above expand into Add calls on the local
// s and need both s and S under exactly these names. The calls together use every id from 1 to 104
// once; a further field needs a number outside that range.
StructSchema<LstmLayerConfig>* NewLstmLayerConfigSchema() {
  using S = LstmLayerConfig;
  auto* s = new StructSchema<S>("LstmLayerConfig", &ReadVersionOne<S>);
  s->Add(Scalar(1, "n_inputs", &S::n_inputs));
  s->Add(Scalar(2, "n_outputs", &S::n_outputs));
  s->Add(Scalar(3, "n_cells", &S::n_cells));
  s->Add(Scalar(4, "cell_limit", &S::cell_limit));
  s->Add(Scalar(5, "has_projection_matrix", &S::has_projection_matrix));
  s->Add(Scalar(81, "n_input_connections", &S::n_input_connections));
  s->Add(PrimitiveArray(82, "input_connection_ids", &S::input_connection_ids,
                        &Connections<S>, {"n_input_connections"}));
  s->Add(Scalar(95, "version", &S::version));

  // The ids are passed by position, and a swapped pair would compile and fill the wrong member.
  // For the input gate, 6 and 14 are the version-1 arrays, 21 and 22 their range, 57 and 58 the
  // scalar product range, 83 the matrices, 84 and 85 the ranges per connection. The forget group
  // alone counts with ForgetConnections, and its expansion also adds couple_input_forget_gates,
  // just ahead of the matrices that depend on it.
  NEVO_LSTM_INPUT_GROUP(input, 6, 14, 21, 22, 57, 58, 83, 84, 85, &Connections<S>)
  NEVO_LSTM_INPUT_GROUP(forget, 33, 34, 35, 36, 59, 60, 86, 87, 88, &ForgetConnections)
  NEVO_LSTM_INPUT_GROUP(cell, 37, 38, 39, 40, 61, 62, 89, 90, 91, &Connections<S>)
  NEVO_LSTM_INPUT_GROUP(output, 41, 42, 43, 44, 63, 64, 92, 93, 94, &Connections<S>)

  NEVO_LSTM_RECURRENT_GROUP(input, 7, 15, 23, 24, 96, 65, 66)
  NEVO_LSTM_RECURRENT_GROUP(forget, 45, 46, 47, 48, 97, 67, 68)
  NEVO_LSTM_RECURRENT_GROUP(cell, 49, 50, 51, 52, 98, 69, 70)
  NEVO_LSTM_RECURRENT_GROUP(output, 53, 54, 55, 56, 99, 71, 72)

  s->Add(PrimitiveArray(
      8, "OBSOLETE_output_weights", &S::OBSOLETE_output_weights,
      [](const S& c) {
        // Without a projection the count is 0 whatever the version and type. With one, a version-1
        // float layer of 2 outputs and 5 cells has 10 weights.
        return c.has_projection_matrix ? Obsolete(c, TYPE_FLOAT, c.n_outputs, c.n_cells) : 0;
      },
      {"has_projection_matrix", "weight_type", "n_cells", "n_outputs"}));
  s->Add(PrimitiveArray(
      16, "OBSOLETE_output_weights_uint8", &S::OBSOLETE_output_weights_uint8,
      [](const S& c) {
        return c.has_projection_matrix ? Obsolete(c, TYPE_UINT8, c.n_outputs, c.n_cells) : 0;
      },
      {"has_projection_matrix", "weight_type", "n_cells", "n_outputs"}));
  s->Add(Scalar(25, "OBSOLETE_output_weights_range_min", &S::OBSOLETE_output_weights_range_min));
  s->Add(Scalar(26, "OBSOLETE_output_weights_range_max", &S::OBSOLETE_output_weights_range_max));
  // Unlike the two arrays above, this field does not consult has_projection_matrix. It is
  // optional, so the pointer itself tells whether there is a matrix.
  s->Add(OptionalMatrix(100, "output_weights_matrix", &S::output_weights_matrix,
                        DIM(n_outputs), DIM(n_cells), {"n_cells", "n_outputs"}));
  s->Add(Scalar(79, "output_weights_dot_block_output_min",
                &S::output_weights_dot_block_output_min));
  s->Add(Scalar(80, "output_weights_dot_block_output_max",
                &S::output_weights_dot_block_output_max));

  // Coupled gates drop one of the four groups of n_cells biases: 100 cells need 400 floats, or 300
  // when coupled. The cast widens n_cells before the multiplication, so a large cell count does
  // not overflow 32 bits.
  s->Add(PrimitiveArray(
      9, "input_biases", &S::input_biases,
      [](const S& c) { return (c.couple_input_forget_gates ? 3 : 4) * int64_t{c.n_cells}; },
      {"n_cells"}));
  s->Add(PrimitiveArray(10, "output_biases", &S::output_biases,
                        [](const S& c) -> int64_t { return c.n_outputs; }, {"n_outputs"}));

  // These weights are one value per cell, so the matrix has a fixed second dimension of 1 from
  // UnitDimension, and the version-1 count is n_cells x 1. For the input gate, 11 and 17 are the
  // arrays, 27 and 28 their range, 101 the matrix, 73 and 74 the product range.
  NEVO_LSTM_GATE_GROUP(input, 11, 17, 27, 28, 101, 73, 74)
  NEVO_LSTM_GATE_GROUP(forget, 12, 18, 29, 30, 102, 75, 76)
  NEVO_LSTM_GATE_GROUP(output, 13, 19, 31, 32, 103, 77, 78)

  s->Add(Scalar(20, "weight_type", &S::weight_type));
  s->Resolve();
  return s;
}

// The union config: the variant that config_type names, read directly.
std::unique_ptr<speech_data::DataStruct> NewLayerKind(uint32_t config_type) {
  // A new layer kind needs a case here, a name in LayerKindName, a test in KindOf and an accessor
  // in LayerConfig. An unknown value gives null, which the union's read turns into a failure.
  switch (config_type) {
    case CONFIG_LSTM:
      return std::make_unique<LstmLayerConfig>();
    case CONFIG_DNN:
      return std::make_unique<DnnLayerConfig>();
    case CONFIG_RECURRENT:
      return std::make_unique<RecurrentLayerConfig>();
    case CONFIG_CONVOLUTION:
      return std::make_unique<ConvolutionLayerConfig>();
    default:
      return nullptr;
  }
}

const char* LayerKindName(uint32_t config_type) {
  // The names are indexed by the LayerConfigType values, so their order must follow the enum: 0 is
  // lstm and 3 is convolution. The bound 4 is the length of the table and must grow with it;
  // config_type is unsigned, so no lower bound is needed.
  static const char* const kNames[] = {"lstm", "dnn", "recurrent", "convolution"};
  return config_type < 4 ? kNames[config_type] : "";
}

// The config_type value of the kind that config holds; -1 for none.
int64_t KindOf(const speech_data::DataStruct* config) {
  // The result is 64-bit so that -1 can never equal a config_type. In 32 bits, -1 would convert to
  // 4294967295 when compared with the unsigned tag and would match that value. A null config fails
  // every cast and also gives -1.
  if (dynamic_cast<const LstmLayerConfig*>(config) != nullptr) return CONFIG_LSTM;
  if (dynamic_cast<const DnnLayerConfig*>(config) != nullptr) return CONFIG_DNN;
  if (dynamic_cast<const RecurrentLayerConfig*>(config) != nullptr) return CONFIG_RECURRENT;
  if (dynamic_cast<const ConvolutionLayerConfig*>(config) != nullptr) {
    return CONFIG_CONVOLUTION;
  }
  return -1;
}

// Built by hand, because the type of the object to read is known only once config_type is. The
// lambdas capture nothing and work only on the structs they are given, so the field can be kept in
// a schema shared by all layers.
Field<LayerConfig> ConfigUnion() {
  Field<LayerConfig> field;
  field.id = 1;
  field.name = "config";
  // The read below picks the kind by s->config_type, whose default is CONFIG_DNN. Taking config
  // before its tag would therefore parse any layer as a DNN layer.
  field.deps = {"config_type"};
  field.missing = Field<LayerConfig>::Missing::kRequiredUnion;
  // Both failing paths of read report through MicroDataError before they return false. A new
  // failing path must do the same to keep this flag true.
  field.logs_own_failure = true;
  // The move assignment destroys the kind that s held before and leaves fresh with a null pointer.
  field.reset = [](LayerConfig* s, LayerConfig* fresh) { s->config = std::move(fresh->config); };
  field.read = [](LayerConfig* s, speech_data::InputStream* stream) {
    // The kind is read into a local object and moved into the layer only after it was read
    // completely. On failure it is freed on return and s->config stays as it was, so a half-read
    // kind never gets into the tree.
    std::unique_ptr<speech_data::DataStruct> kind = NewLayerKind(s->config_type);
    if (kind == nullptr) {
      speech_data::MicroDataError("%d is not a valid union id for %s",
                                  static_cast<int>(s->config_type), "config");
      return false;
    }
    if (!kind->Read(stream)) {
      speech_data::MicroDataError("Failed to read %s.%s", "config",
                                  LayerKindName(s->config_type));
      return false;
    }
    s->config = std::move(kind);
    return true;
  };
  // A config_type repeated after config must still name the kind it holds.
  field.check = [](const LayerConfig& s) {
    // Null passes, since a layer without a config has no kind to disagree with the tag. If a DNN
    // config was read and a later config_type field says 0, KindOf gives 1 and the check fails;
    // without it lstm() would return null for a layer tagged as LSTM.
    if (s.config == nullptr || KindOf(s.config.get()) == s.config_type) return true;
    speech_data::MicroDataError("config does not hold the kind that config_type %u names",
                                s.config_type);
    return false;
  };
  return field;
}

StructSchema<LayerConfig>* NewLayerConfigSchema() {
  using S = LayerConfig;
  auto* s = new StructSchema<S>("LayerConfig");
  // config_type is reported missing before config.
  s->Add(Required(Scalar(2, "config_type", &S::config_type)));
  s->Add(ConfigUnion());
  s->Add(Scalar(6, "layer_mode", &S::layer_mode));
  s->Add(Scalar(3, "id", &S::id));
  s->Add(Scalar(4, "n_connections", &S::n_connections));
  // The elements are stored by value, while the layers of a network are held by pointer.
  // n_connections is a separate field that gives the count, so code that adds a connection to a
  // tree must raise it too.
  s->Add(speech_data::StructArray(5, "connections", &S::connections,
                                  [](const S& l) -> int64_t { return l.n_connections; },
                                  {"n_connections"}));
  // The count includes the terminating zero byte: a layer called "fc1" has name_length 4 and four
  // bytes here.
  s->Add(PrimitiveArray(7, "name", &S::name,
                        [](const S& l) -> int64_t { return l.name_length; }, {"name_length"}));
  s->Add(Scalar(8, "name_length", &S::name_length));
  s->Resolve();
  return s;
}

StructSchema<NeuralNetworkConfig>* NewNeuralNetworkConfigSchema() {
  using S = NeuralNetworkConfig;
  auto* s = new StructSchema<S>("NeuralNetworkConfig");
  s->Add(Scalar(4, "version", &S::version));
  s->Add(Scalar(1, "n_inputs", &S::n_inputs));
  s->Add(Scalar(2, "n_outputs", &S::n_outputs));
  // Required together with layers, so a stream cannot leave the number of layers to the default of
  // 0; a network with no layers has to say so.
  s->Add(Required(Scalar(252, "layers_size", &S::layers_size)));
  // Each layer is a separate object behind a unique_ptr, so pointers to a layer stay valid when
  // the vector itself is moved or grows.
  s->Add(Required(speech_data::StructPointerArray(
      3, "layers", &S::layers, [](const S& n) -> int64_t { return n.layers_size; },
      {"layers_size"})));
  s->Resolve();
  return s;
}

}  // namespace

// The static is initialized once, on the first call, even when several threads arrive together.
// Since the schema is never deleted, the reference stays valid until the process ends, including
// during the destruction of other statics. The Schema() functions below work the same way.
const StructSchema<Connection>& Connection::Schema() {
  static const StructSchema<Connection>* const schema = NewConnectionSchema();
  return *schema;
}

const StructSchema<DnnLayerConfig>& DnnLayerConfig::Schema() {
  static const StructSchema<DnnLayerConfig>* const schema = NewDnnLayerConfigSchema();
  return *schema;
}

const StructSchema<RecurrentLayerConfig>& RecurrentLayerConfig::Schema() {
  static const StructSchema<RecurrentLayerConfig>* const schema = NewRecurrentLayerConfigSchema();
  return *schema;
}

const StructSchema<ConvolutionLayerConfig>& ConvolutionLayerConfig::Schema() {
  static const StructSchema<ConvolutionLayerConfig>* const schema = NewConvolutionLayerConfigSchema();
  return *schema;
}

const StructSchema<LstmLayerConfig>& LstmLayerConfig::Schema() {
  static const StructSchema<LstmLayerConfig>* const schema = NewLstmLayerConfigSchema();
  return *schema;
}

const StructSchema<LayerConfig>& LayerConfig::Schema() {
  static const StructSchema<LayerConfig>* const schema = NewLayerConfigSchema();
  return *schema;
}

const StructSchema<NeuralNetworkConfig>& NeuralNetworkConfig::Schema() {
  static const StructSchema<NeuralNetworkConfig>* const schema = NewNeuralNetworkConfigSchema();
  return *schema;
}

// The returned object still belongs to config and dies when config is replaced. It can be modified
// although the method is const, because constness of the layer does not extend through the
// unique_ptr.
LstmLayerConfig* LayerConfig::lstm() const {
  return dynamic_cast<LstmLayerConfig*>(config.get());
}

DnnLayerConfig* LayerConfig::dnn() const { return dynamic_cast<DnnLayerConfig*>(config.get()); }

RecurrentLayerConfig* LayerConfig::recurrent() const {
  return dynamic_cast<RecurrentLayerConfig*>(config.get());
}

ConvolutionLayerConfig* LayerConfig::convolution() const {
  return dynamic_cast<ConvolutionLayerConfig*>(config.get());
}

std::string LayerConfig::Name() const {
  // Must come before the subtraction: with name_length 0, name_length - 1 is -1, which becomes the
  // largest size_t, and the minimum would then return the whole array instead of an empty name.
  if (name_length == 0) return std::string();
  // Drops the terminating zero: name_length 4 gives 3 characters. The minimum matters for trees
  // built in code, where the length may exceed the array: name_length 5 with 2 bytes gives 2. Zero
  // bytes within that length are kept, as the string is built from an explicit length.
  const size_t length = std::min<size_t>(name_length - 1, name.size());
  return std::string(reinterpret_cast<const char*>(name.data()), length);
}

}  // namespace nevo
