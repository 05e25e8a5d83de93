// Model streams over standard streams: a memory buffer in a string stream,
// or a section of a larger bundle that the caller reads part by part.

#ifndef SPEECH_MICRO_DATA_STD_STREAMS_H_
#define SPEECH_MICRO_DATA_STD_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

#include "speech/micro/data/input_stream.h"
#include "speech/micro/data/output_stream.h"

namespace speech_data {

// Reads from a standard stream that the caller keeps alive for the wrapper's
// lifetime. Positions count from the stream's read position at construction,
// so wrappers made one after another on one stream each start at 0.
class StdInputStream : public InputStream {
 public:
  explicit StdInputStream(std::istream* stream);

  StdInputStream(const StdInputStream&) = delete;
  StdInputStream& operator=(const StdInputStream&) = delete;

  // Read and Skip succeed when afterwards none of the end-of-file, fail and
  // bad states is set: reading exactly up to the end succeeds, trying to
  // read past it does not.
  bool Read(void* destination, size_t n) override;
  int32_t Peek() override;
  bool Skip(size_t n) override;
  int32_t Tell() override;

 private:
  bool Good() const;

  std::istream* const stream_;
  const std::streamoff origin_;
};

// Writes to a standard stream that the caller keeps alive for the wrapper's
// lifetime. Positions count from the stream's write position at
// construction (-1 when the stream was already failed).
class StdOutputStream : public OutputStream {
 public:
  explicit StdOutputStream(std::ostream* stream);

  StdOutputStream(const StdOutputStream&) = delete;
  StdOutputStream& operator=(const StdOutputStream&) = delete;

  bool Write(const void* source, size_t n) override;
  // -1 minus the origin once the stream is failed.
  int32_t Tell() override;

 private:
  std::ostream* const stream_;
  const std::streamoff origin_;
};

}  // namespace speech_data

#endif  // SPEECH_MICRO_DATA_STD_STREAMS_H_
