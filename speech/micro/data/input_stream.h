// Byte source of the model readers: a plain file, a standard stream or a
// section of a larger bundle.

#ifndef SPEECH_MICRO_DATA_INPUT_STREAM_H_
#define SPEECH_MICRO_DATA_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>

namespace speech_data {

class InputStream {
 public:
  virtual ~InputStream() = default;

  // True when exactly n bytes were delivered into destination. After a false
  // result the position is unspecified and the reader must stop.
  virtual bool Read(void* destination, size_t n) = 0;

  // The next byte (0-255) without consuming it; 255 when no byte is left,
  // which a reader that must tell the end apart checks with Read.
  virtual int32_t Peek() = 0;

  // True when n bytes were passed over.
  virtual bool Skip(size_t n) = 0;

  // Bytes consumed since the stream was opened. Aligned arrays are padded
  // relative to this origin.
  virtual int32_t Tell() = 0;
};

}  // namespace speech_data

#endif  // SPEECH_MICRO_DATA_INPUT_STREAM_H_
