// Buffered reader of a model file.

#ifndef SPEECH_MICRO_DATA_LOCAL_INPUT_STREAM_H_
#define SPEECH_MICRO_DATA_LOCAL_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "speech/micro/data/input_stream.h"

namespace speech_data {

class LocalInputStream : public InputStream {
 public:
  // Opens path in byte mode with a read-ahead buffer of buffer_size bytes (at
  // least 2: Peek refills from the buffer's second byte). A path that cannot
  // be opened is logged at error severity and gives a stream whose every
  // read, peek and skip fails.
  LocalInputStream(const std::string& path, size_t buffer_size);
  ~LocalInputStream() override = default;

  LocalInputStream(const LocalInputStream&) = delete;
  LocalInputStream& operator=(const LocalInputStream&) = delete;

  bool Read(void* destination, size_t n) override;
  int32_t Peek() override;
  bool Skip(size_t n) override;
  int32_t Tell() override;

 private:
  struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
  };

  // Passes over up to n unread buffered bytes and returns how many it took.
  size_t ConsumeBuffered(size_t n);

  // Read-ahead bytes. The size shrinks to the byte count of a short refill
  // at the end of the file.
  std::vector<uint8_t> buffer_;
  // Index of the next unread byte of buffer_; 0 when nothing is unread.
  uint32_t pos_ = 0;
  // Bytes consumed since the file was opened.
  uint32_t offset_ = 0;
  std::unique_ptr<FILE, FileCloser> file_;
};

}  // namespace speech_data

#endif  // SPEECH_MICRO_DATA_LOCAL_INPUT_STREAM_H_
