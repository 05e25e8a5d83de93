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
#include "tools/micro_data/micro_data_writer.h"

namespace nevo {
namespace testdata {

inline std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  if (!values.empty()) memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A SerializedNevoMatrix with the given elements' bytes.
inline void WriteMatrix(speech_data::MicroDataWriter* w, uint32_t storage_type,
                        const std::vector<uint8_t>& values, float range_min = 0.0f,
                        float range_max = 0.0f, int32_t layout = 0) {
  w->BeginStruct();
  w->Scalar<uint32_t>(253, static_cast<uint32_t>(values.size()));
  w->Array<uint8_t>(2, values);
  w->Scalar<uint32_t>(3, storage_type);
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
  w.Scalar<uint16_t>(1, 3);
  w.Scalar<uint16_t>(2, 2);
  w.Scalar<uint32_t>(252, static_cast<uint32_t>(layers.size()));
  w.Field(3);
  for (const auto& [config_type, write_config] : layers) {
    w.BeginStruct();
    w.Scalar<uint32_t>(2, config_type);
    w.Field(1);
    w.BeginStruct();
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
  std::function<void(speech_data::MicroDataWriter*)> write_config;
};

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
    w.Scalar<int32_t>(6, layer.layer_mode);
    w.Scalar<int16_t>(3, layer.id);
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
  std::vector<int16_t> input_ids;
  std::vector<TestMatrix> weights;  // one per input id
  std::vector<float> biases;        // n_outputs
};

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
  layer.write_config = [dnn](speech_data::MicroDataWriter* w) { WriteDnnConfig(w, dnn); };
  return layer;
}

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
    if (entry.tag == "MicroData") {
      lines.push_back(entry.text);
    } else {
      const size_t start = entry.text.find(' ') + 1;
      lines.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
    }
  }
  return lines;
}

}  // namespace testdata
}  // namespace nevo

#endif  // SPEECH_NEVO_TEST_NETWORKS_H_
