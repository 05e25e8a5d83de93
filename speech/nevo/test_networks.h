// Bytes of network configurations for tests, written field by field with
// speech_data::MicroDataWriter.

#ifndef SPEECH_NEVO_TEST_NETWORKS_H_
#define SPEECH_NEVO_TEST_NETWORKS_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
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
