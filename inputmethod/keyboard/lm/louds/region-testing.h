// Test helpers: serialized regions as byte strings, and 8-byte aligned
// copies of them to map in place.

#ifndef INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_TESTING_H_
#define INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_TESTING_H_

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "inputmethod/keyboard/lm/louds/region-io.h"

namespace keyboard {
namespace lm {
namespace louds {

// What `object.Write(&writer)` writes.
template <typename T>
std::string Serialize(const T& object) {
  std::ostringstream stream;
  Writer writer(&stream);
  object.Write(&writer);
  return stream.str();
}

// An aligned copy of bytes that outlives what is mapped from it.
class AlignedBytes {
 public:
  explicit AlignedBytes(const std::string& bytes)
      : words_(bytes.size() / 8 + 1), size_(bytes.size()) {
    if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
  }
  const char* data() const { return reinterpret_cast<const char*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_LOUDS_REGION_TESTING_H_
