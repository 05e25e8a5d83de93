// Fixed-size little-endian items of the neural model bundles, read without
// trusting stored lengths beyond the bytes the stream holds.

#ifndef INPUTMETHOD_KEYBOARD_LM_NEURAL_BUNDLE_IO_H_
#define INPUTMETHOD_KEYBOARD_LM_NEURAL_BUNDLE_IO_H_

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "util/stream_read.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "bundle items are stored in the target's byte order");

namespace keyboard {
namespace lm {
namespace neural {

template <typename T>
bool ReadItem(std::istream& stream, T* value) {
  char bytes[sizeof(T)];
  if (!stream.read(bytes, sizeof(T))) return false;
  memcpy(value, bytes, sizeof(T));
  return true;
}

template <typename T>
void WriteItem(std::ostream& stream, const T& value) {
  char bytes[sizeof(T)];
  memcpy(bytes, &value, sizeof(T));
  stream.write(bytes, sizeof(T));
}

// A u32 byte length and that many bytes.
inline bool ReadLengthPrefixed(std::istream& stream, std::string* bytes) {
  uint32_t length;
  bytes->clear();
  return ReadItem(stream, &length) && ReadStreamBytes(&stream, length, bytes);
}

inline void WriteLengthPrefixed(std::ostream& stream, const std::string& bytes) {
  WriteItem(stream, static_cast<uint32_t>(bytes.size()));
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace neural
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_NEURAL_BUNDLE_IO_H_
