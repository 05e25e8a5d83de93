// Bytes of network configurations for tests, written field by field with
// speech_data::MicroDataWriter.

#ifndef SPEECH_NEVO_TEST_NETWORKS_H_
#define SPEECH_NEVO_TEST_NETWORKS_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_log.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/config_matrix.h"
#include "tools/micro_data/micro_data_writer.h"

namespace nevo {
namespace testdata {

// The elements of a float matrix.
inline std::vector<float> Floats(const ConfigMatrix& m) {
  // Valid only for a matrix stored as float, which is not checked; the bytes are reinterpreted and
  // Count gives the number of elements, not bytes.
  const float* values = static_cast<const float*>(m.values());
  return std::vector<float>(values, values + m.Count());
}

inline std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
  // Four bytes per float in the host's byte order, so three values give 12 bytes.
  std::vector<uint8_t> bytes(values.size() * 4);
  // An empty vector may have a null data pointer, which must not reach memcpy.
  if (!values.empty()) memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A SerializedNevoMatrix with the given elements' bytes.
inline void WriteMatrix(speech_data::MicroDataWriter* w, uint32_t storage_type,
                        const std::vector<uint8_t>& values, float range_min = 0.0f,
                        float range_max = 0.0f, int32_t layout = 0) {
  w->BeginStruct();
  // The size in bytes precedes the values because the schema needs it to read them. Two floats
  // passed through FloatBytes are announced as 8.
  w->Scalar<uint32_t>(253, static_cast<uint32_t>(values.size()));
  w->Array<uint8_t>(2, values);
  w->Scalar<uint32_t>(3, storage_type);
  // The ranges and the layout are written even when they are 0, while the version is left out and
  // keeps its default.
  w->Scalar<float>(4, range_min);
  w->Scalar<float>(5, range_max);
  w->Scalar<int32_t>(6, layout);
  w->EndStruct();
}

// A root with the given layers; each writes its LayerConfig's fields after
// config_type, as the field config.
inline std::string Network(
    uint16_t version, const std::vector<std::pair<uint32_t, std::function<void(
                                                                 speech_data::MicroDataWriter*)>>>&
                          layers) {
  speech_data::MicroDataWriter w;
  w.BeginStruct();
  w.Scalar<uint16_t>(4, version);
  // Every network built here has 3 inputs and 2 outputs. The layers get no id, mode or
  // connections, which is also the form that the version-1 upgrade accepts; NetworkFile is the one
  // to use when these matter.
  w.Scalar<uint16_t>(1, 3);
  w.Scalar<uint16_t>(2, 2);
  // Written before field 3, since the reader has to know how many layer structs follow the id.
  w.Scalar<uint32_t>(252, static_cast<uint32_t>(layers.size()));
  w.Field(3);
  for (const auto& [config_type, write_config] : layers) {
    w.BeginStruct();
    w.Scalar<uint32_t>(2, config_type);
    w.Field(1);
    w.BeginStruct();
    // The callback runs inside an open struct and writes fields only; it must close every struct
    // that it opens itself. One that writes nothing gives an empty configuration.
    write_config(&w);
    w.EndStruct();
    w.EndStruct();
  }
  w.EndStruct();
  return w.bytes();
}

// A version-2 network of the given widths whose layers carry their own ids,
// modes, connections and names (TestLayer); write_config writes the kind
// configuration's fields.
struct TestLayer {
  uint32_t config_type = 1;  // CONFIG_DNN
  int16_t id = 0;
  int32_t layer_mode = 0;
  std::vector<std::pair<int16_t, int16_t>> connections;  // (input id, to)
  std::string name;  // none when empty
  // Has to be set before the layer goes to NetworkFile, which calls it without a test; an empty
  // std::function throws.
  std::function<void(speech_data::MicroDataWriter*)> write_config;
};

// The version is passed through as given, so a caller can also build a file of another version
// around the same layers.
inline std::string NetworkFile(uint16_t version, uint16_t n_inputs, uint16_t n_outputs,
                               const std::vector<TestLayer>& layers) {
  speech_data::MicroDataWriter w;
  w.BeginStruct();
  w.Scalar<uint16_t>(4, version);
  w.Scalar<uint16_t>(1, n_inputs);
  w.Scalar<uint16_t>(2, n_outputs);
  w.Scalar<uint32_t>(252, static_cast<uint32_t>(layers.size()));
  w.Field(3);
  for (const TestLayer& layer : layers) {
    w.BeginStruct();
    w.Scalar<uint32_t>(2, layer.config_type);
    w.Field(1);
    w.BeginStruct();
    layer.write_config(&w);
    w.EndStruct();
    // The layer's own fields follow its configuration here, so these files also exercise a reader
    // that meets them late.
    w.Scalar<int32_t>(6, layer.layer_mode);
    w.Scalar<int16_t>(3, layer.id);
    // The count comes before the connections. A layer without any still writes the count 0 and the
    // bare id of field 5.
    w.Scalar<uint16_t>(4, static_cast<uint16_t>(layer.connections.size()));
    w.Field(5);
    for (const auto& [input_id, to] : layer.connections) {
      w.BeginStruct();
      w.Scalar<int16_t>(1, input_id);
      w.Scalar<int16_t>(2, to);
      w.EndStruct();
    }
    if (!layer.name.empty()) {
      std::vector<uint8_t> name(layer.name.begin(), layer.name.end());
      // The stored name ends in a zero and its size includes it: "dense" is written with size 6.
      // As the size is a single byte, a name can have at most 254 characters.
      name.push_back(0);
      w.Scalar<uint8_t>(8, static_cast<uint8_t>(name.size()));
      w.Array<uint8_t>(7, name);
    }
    w.EndStruct();
  }
  w.EndStruct();
  return w.bytes();
}

// A stored weight matrix: its elements' bytes and how to read them.
struct TestMatrix {
  uint32_t storage_type = 0;  // 0 float32, 1 uint8
  // Raw bytes, so float matrices go through FloatBytes first, while uint8 elements are given
  // directly.
  std::vector<uint8_t> values;
  float range_min = 0.0f;
  float range_max = 0.0f;
  int32_t layout = 0;  // 1: stored transposed
};

// A version-2 fully connected layer configuration.
struct TestDnn {
  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  int32_t activation = 0;  // LINEAR
  uint32_t weight_type = 0;
  uint16_t version = 2;
  // The length of this list is the connection count that WriteDnnConfig stores.
  std::vector<int16_t> input_ids;
  std::vector<TestMatrix> weights;  // one per input id
  std::vector<float> biases;        // n_outputs
};

// The dimensions and the version go first, because the sizes of the arrays after them depend on
// them. The stored count comes from input_ids, so weights needs as many entries; otherwise the
// bytes after field 14 do not match the count.
inline void WriteDnnConfig(speech_data::MicroDataWriter* w, const TestDnn& dnn) {
  w->Scalar<uint16_t>(17, dnn.version);
  w->Scalar<int32_t>(1, dnn.n_inputs);
  w->Scalar<int32_t>(2, dnn.n_outputs);
  w->Scalar<int32_t>(3, dnn.activation);
  w->Scalar<uint32_t>(7, dnn.weight_type);
  w->Array<float>(5, dnn.biases);
  w->Scalar<int16_t>(12, static_cast<int16_t>(dnn.input_ids.size()));
  w->Array<int16_t>(13, dnn.input_ids);
  w->Field(14);
  for (const TestMatrix& m : dnn.weights) {
    WriteMatrix(w, m.storage_type, m.values, m.range_min, m.range_max, m.layout);
  }
  // Minimum and maximum are both 0 for every connection; a test that needs other limits has to
  // write its own configuration.
  const std::vector<float> ranges(dnn.input_ids.size(), 0.0f);
  w->Array<float>(15, ranges);
  w->Array<float>(16, ranges);
}

inline TestLayer DnnTestLayer(int16_t id, int32_t layer_mode,
                              std::vector<std::pair<int16_t, int16_t>> connections,
                              const TestDnn& dnn) {
  TestLayer layer;
  layer.id = id;
  layer.layer_mode = layer_mode;
  layer.connections = std::move(connections);
  // The lambda keeps a copy of the configuration, so the layer can outlive the argument.
  // config_type is not set, as TestLayer's default is already the fully connected kind.
  layer.write_config = [dnn](speech_data::MicroDataWriter* w) { WriteDnnConfig(w, dnn); };
  return layer;
}

// A version-2 simple recurrent layer configuration; weights as TestDnn's,
// plus the n_outputs x n_outputs recurrent matrix.
struct TestRecurrent {
  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  int32_t activation = 0;
  uint32_t weight_type = 0;
  uint16_t version = 2;
  std::vector<int16_t> input_ids;
  std::vector<TestMatrix> weights;
  std::vector<float> biases;
  // When false, field 24 is left out altogether, which differs from writing the 0 byte of an
  // absent matrix.
  bool has_recurrent = true;
  TestMatrix recurrent;
};

// Writes the same sequence as WriteDnnConfig under this kind's own ids: the version is 23 and not
// 17, and the input connections use 18 to 22. The count again comes from input_ids and has to
// match the number of weights.
inline void WriteRecurrentConfig(speech_data::MicroDataWriter* w, const TestRecurrent& r) {
  w->Scalar<uint16_t>(23, r.version);
  w->Scalar<int32_t>(1, r.n_inputs);
  w->Scalar<int32_t>(2, r.n_outputs);
  w->Scalar<int32_t>(3, r.activation);
  w->Scalar<uint32_t>(9, r.weight_type);
  // The version-1 recurrent arrays are required; empty from version 2 on.
  w->Field(6);
  // An id with nothing after it stands for an array whose count is 0.
  w->Field(8);
  w->Array<float>(5, r.biases);
  w->Scalar<int16_t>(18, static_cast<int16_t>(r.input_ids.size()));
  w->Array<int16_t>(19, r.input_ids);
  w->Field(20);
  for (const TestMatrix& m : r.weights) {
    WriteMatrix(w, m.storage_type, m.values, m.range_min, m.range_max, m.layout);
  }
  const std::vector<float> ranges(r.input_ids.size(), 0.0f);
  w->Array<float>(21, ranges);
  w->Array<float>(22, ranges);
  // The recurrent matrix is a single struct, so it needs an id but no count.
  if (r.has_recurrent) {
    const TestMatrix& m = r.recurrent;
    w->Field(24);
    WriteMatrix(w, m.storage_type, m.values, m.range_min, m.range_max, m.layout);
  }
}

// A version-2 LSTM layer configuration. Matrices per gate in the order
// output, cell, forget, input (the forget ones absent when coupled).
struct TestLstm {
  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  int32_t n_cells = 0;
  float cell_limit = 0.0f;
  bool has_projection = false;
  bool coupled = false;
  uint32_t weight_type = 0;
  uint16_t version = 2;
  std::vector<int16_t> input_ids;
  // Index 0 is output, 1 cell, 2 forget and 3 input. For a coupled layer entry 2 has to be empty,
  // because the writer does not drop matrices placed there.
  std::vector<TestMatrix> inputs[4];  // per gate, one per input id
  std::vector<TestMatrix> recurrent[4];  // per gate, 0 or 1
  // The cell input has no peephole, so the indices differ from the arrays above: forget is 1 here
  // and 2 there.
  std::vector<TestMatrix> peepholes[3];  // output, forget, input: 0 or 1 each
  std::vector<TestMatrix> projection;    // 0 or 1
  // K is 3 for a coupled layer and 4 otherwise. With two cells that makes 6 or 8 values.
  std::vector<float> input_biases;    // K x n_cells, blocks o, g, f, i
  std::vector<float> output_biases;   // n_outputs
};

inline void WriteLstmConfig(speech_data::MicroDataWriter* w, const TestLstm& l) {
  // For the matrices that stand alone under an id; the per-connection matrices below share one id
  // and cannot use it.
  const auto matrix = [w](uint8_t id, const TestMatrix& m) {
    w->Field(id);
    WriteMatrix(w, m.storage_type, m.values, m.range_min, m.range_max, m.layout);
  };
  w->Scalar<uint16_t>(95, l.version);
  w->Scalar<int32_t>(1, l.n_inputs);
  w->Scalar<int32_t>(2, l.n_outputs);
  w->Scalar<int32_t>(3, l.n_cells);
  w->Scalar<float>(4, l.cell_limit);
  w->Scalar<uint8_t>(5, l.has_projection ? 1 : 0);
  w->Scalar<uint32_t>(20, l.weight_type);
  // Has to come before the input biases in field 9, whose count depends on it.
  w->Scalar<uint8_t>(104, l.coupled ? 1 : 0);
  w->Scalar<int16_t>(81, static_cast<int16_t>(l.input_ids.size()));
  w->Array<int16_t>(82, l.input_ids);
  // Input-to-gate matrices and ranges: output 92-94, cell 89-91, forget
  // 86-88, input 83-85.
  const uint8_t input_fields[4] = {92, 89, 86, 83};
  const std::vector<float> ranges(l.input_ids.size(), 0.0f);
  for (int gate = 0; gate < 4; ++gate) {
    const uint8_t id = input_fields[gate];
    // Written even when the gate has no matrices, which gives an array of count 0 for a coupled
    // forget gate.
    w->Field(id);
    for (const TestMatrix& m : l.inputs[gate]) {
      WriteMatrix(w, m.storage_type, m.values, m.range_min, m.range_max, m.layout);
    }
    // Gate 2 is the forget gate. When it is coupled its group counts 0 connections whatever
    // input_ids holds, so its two range arrays have to be empty as well.
    const bool bare = gate == 2 && l.coupled;
    // The ranges follow the matrices' id directly: 93 and 94 for the output gate, whose matrices
    // are field 92.
    w->Array<float>(id + 1, bare ? std::vector<float>{} : ranges);
    w->Array<float>(id + 2, bare ? std::vector<float>{} : ranges);
  }
  const uint8_t recurrent_fields[4] = {99, 98, 97, 96};
  for (int gate = 0; gate < 4; ++gate) {
    // The ids run output, cell, forget, input like the gates. An empty vector writes no field at
    // all, and more than one entry would repeat the id.
    for (const TestMatrix& m : l.recurrent[gate]) matrix(recurrent_fields[gate], m);
  }
  const uint8_t peephole_fields[3] = {103, 102, 101};
  for (int gate = 0; gate < 3; ++gate) {
    for (const TestMatrix& m : l.peepholes[gate]) matrix(peephole_fields[gate], m);
  }
  // Looks only at the vector, not at has_projection, so a test can also write a flag and a matrix
  // that disagree.
  if (!l.projection.empty()) matrix(100, l.projection[0]);
  // Comes late because its count needs n_cells and the coupling flag.
  w->Array<float>(9, l.input_biases);
  w->Array<float>(10, l.output_biases);
}

// A convolution layer configuration (version 2 unless given).
struct TestConvolution {
  int32_t n_inputs = 0;
  int32_t n_outputs = 0;
  int32_t filter_dimension = 0;
  int32_t n_filters = 0;
  int32_t n_convolutions = 0;
  int32_t pooling_dimension = 0;
  uint32_t weight_type = 0;
  uint16_t version = 2;
  std::vector<int16_t> input_ids;
  // When false, field 18 is not written and filter is ignored.
  bool has_filter = true;
  TestMatrix filter;  // D x F
  std::vector<float> biases;  // n_filters
};

// The filter dimensions in fields 3 and 4 precede the filter matrix and the biases, whose sizes
// depend on them. The input ids follow at the end without matrices or limits per connection, as
// this kind has one filter for all its inputs.
inline void WriteConvolutionConfig(speech_data::MicroDataWriter* w, const TestConvolution& c) {
  w->Scalar<uint16_t>(17, c.version);
  w->Scalar<int32_t>(1, c.n_inputs);
  w->Scalar<int32_t>(2, c.n_outputs);
  w->Scalar<int32_t>(3, c.filter_dimension);
  w->Scalar<int32_t>(4, c.n_filters);
  w->Scalar<int32_t>(5, c.n_convolutions);
  w->Scalar<int32_t>(6, c.pooling_dimension);
  w->Scalar<uint32_t>(10, c.weight_type);
  if (c.has_filter) {
    w->Field(18);
    WriteMatrix(w, c.filter.storage_type, c.filter.values, c.filter.range_min,
                c.filter.range_max, c.filter.layout);
  }
  w->Array<float>(8, c.biases);
  w->Scalar<int16_t>(15, static_cast<int16_t>(c.input_ids.size()));
  w->Array<int16_t>(16, c.input_ids);
}

// Common ground of the three helpers below: they pass the number of their kind and a callback that
// writes the matching configuration. The two have to agree, since nothing here compares them.
inline TestLayer KindTestLayer(uint32_t config_type, int16_t id, int32_t layer_mode,
                               std::vector<std::pair<int16_t, int16_t>> connections,
                               std::function<void(speech_data::MicroDataWriter*)> write_config) {
  TestLayer layer;
  layer.config_type = config_type;
  layer.id = id;
  layer.layer_mode = layer_mode;
  layer.connections = std::move(connections);
  layer.write_config = std::move(write_config);
  return layer;
}

inline TestLayer RecurrentTestLayer(int16_t id, int32_t layer_mode,
                                    std::vector<std::pair<int16_t, int16_t>> connections,
                                    const TestRecurrent& r) {
  // As in DnnTestLayer, the callback holds its own copy of the configuration. The literal 2 is
  // this kind's config_type.
  return KindTestLayer(2, id, layer_mode, std::move(connections),
                       [r](speech_data::MicroDataWriter* w) { WriteRecurrentConfig(w, r); });
}

inline TestLayer LstmTestLayer(int16_t id, int32_t layer_mode,
                               std::vector<std::pair<int16_t, int16_t>> connections,
                               const TestLstm& l) {
  return KindTestLayer(0, id, layer_mode, std::move(connections),
                       [l](speech_data::MicroDataWriter* w) { WriteLstmConfig(w, l); });
}

inline TestLayer ConvolutionTestLayer(int16_t id, int32_t layer_mode,
                                      std::vector<std::pair<int16_t, int16_t>> connections,
                                      const TestConvolution& c) {
  return KindTestLayer(3, id, layer_mode, std::move(connections),
                       [c](speech_data::MicroDataWriter* w) { WriteConvolutionConfig(w, c); });
}

// Works for any struct with a Read method and returns that method's result. The stream lives only
// for the duration of the call.
template <typename T>
bool ReadBytes(const std::string& bytes, T* s) {
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  return s->Read(&stream);
}

// Lines of the capture, without the "file:line " prefix of the support
// library's log lines.
inline std::vector<std::string> LogLines(const platform::LogCapture& log) {
  std::vector<std::string> lines;
  for (const platform::LogEntry& entry : log.entries()) {
    // Entries with this tag carry the bare message and are taken as they are.
    if (entry.tag == "MicroData") {
      lines.push_back(entry.text);
    } else {
      // Drops everything up to the first space and the last character, normally the newline:
      // "a.cc:12 Bad" plus a newline is 12 characters, start is 8, and the 3 characters left are
      // "Bad". Without a space, find gives npos, which plus 1 wraps to 0, so the text is kept from
      // its beginning.
      const size_t start = entry.text.find(' ') + 1;
      lines.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
    }
  }
  return lines;
}

}  // namespace testdata
}  // namespace nevo

#endif  // SPEECH_NEVO_TEST_NETWORKS_H_
