// Builds MicroData bytes: structs with their field counts, scalar fields,
// and primitive arrays padded relative to the stream origin. For tools that
// write model files and for tests; the library itself never writes them.
//
//   MicroDataWriter w;
//   w.BeginStruct();
//   w.Scalar<int16_t>(1, 1);
//   w.Scalar<int16_t>(2, 2);
//   w.EndStruct();             // w.bytes() == "\x02\x01\x01\x00\x02\x02\x00"

#ifndef TOOLS_MICRO_DATA_MICRO_DATA_WRITER_H_
#define TOOLS_MICRO_DATA_MICRO_DATA_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/logging.h"

namespace speech_data {

class MicroDataWriter {
 public:
  // origin: the stream position at which these bytes will start.
  explicit MicroDataWriter(size_t origin = 0) : origin_(origin) {}

  // Opens a struct; EndStruct fills in the number of fields written into it.
  void BeginStruct() {
    open_.push_back({bytes_.size(), 0});
    bytes_.push_back('\0');
  }
  void EndStruct() {
    CHECK(!open_.empty());
    CHECK_LE(open_.back().fields, 255);
    bytes_[open_.back().count_at] = static_cast<char>(open_.back().fields);
    open_.pop_back();
  }

  // A field id whose value the caller writes next (structs, arrays of
  // structs, an optional matrix's 0 byte).
  void Field(uint8_t id) {
    if (!open_.empty()) ++open_.back().fields;
    Byte(id);
  }

  template <typename V>
  void Scalar(uint8_t id, V value) {
    Field(id);
    Value(value);
  }

  // A primitive array: the id alone when empty, else padding to a multiple
  // of 16 from the origin and the elements.
  template <typename V>
  void Array(uint8_t id, const std::vector<V>& values) {
    Array(id, values.data(), values.size());
  }
  template <typename V>
  void Array(uint8_t id, const V* values, size_t count) {
    Field(id);
    if (count == 0) return;
    Pad();
    bytes_.append(reinterpret_cast<const char*>(values), count * sizeof(V));
  }

  template <typename V>
  void Value(V value) {
    char raw[sizeof(V)];
    memcpy(raw, &value, sizeof(V));
    bytes_.append(raw, sizeof(V));
  }
  void Byte(uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
  void Pad() {
    while ((origin_ + bytes_.size()) % 16 != 0) bytes_.push_back('\xAA');
  }

  const std::string& bytes() const { return bytes_; }

 private:
  struct Open {
    size_t count_at;
    int fields;
  };
  const size_t origin_;
  std::string bytes_;
  std::vector<Open> open_;
};

}  // namespace speech_data

#endif  // TOOLS_MICRO_DATA_MICRO_DATA_WRITER_H_
