// Byte sink of the model writers.

#ifndef SPEECH_MICRO_DATA_OUTPUT_STREAM_H_
#define SPEECH_MICRO_DATA_OUTPUT_STREAM_H_

#include <cstddef>
#include <cstdint>

namespace speech_data {

class OutputStream {
 public:
  virtual ~OutputStream() = default;

  // True when the n bytes were accepted.
  virtual bool Write(const void* source, size_t n) = 0;

  // Bytes written since the stream was opened.
  virtual int32_t Tell() = 0;
};

}  // namespace speech_data

#endif  // SPEECH_MICRO_DATA_OUTPUT_STREAM_H_
