#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_TESTING_XZ_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_TESTING_XZ_H_

// Tests of the readers of xz-compressed model files make their fixtures
// here, in memory, rather than shipping compressed bytes.

#include <lzma.h>

#include <cstdint>
#include <string>

namespace keyboard {
namespace decoder {

// The xz stream (CRC64 check) of `plain` at `preset`; empty if liblzma
// refuses, which no valid fixture should cause, so the test then fails on
// the empty input rather than here.
inline std::string XzCompressForTest(const std::string& plain, uint32_t preset = 6) {
  std::string out(lzma_stream_buffer_bound(plain.size()), '\0');
  size_t size = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                              reinterpret_cast<uint8_t*>(&out[0]), &size,
                              out.size()) != LZMA_OK) {
    return std::string();
  }
  out.resize(size);
  return out;
}

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_TESTING_XZ_H_
