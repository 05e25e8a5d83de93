#include "inputmethod/keyboard/decoder/base/decompress.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/logging.h"
#include "base/strerror.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr size_t kBufferSize = 65536;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct LzmaEnder {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// The decoder's memory is bounded: a file's headers choose the dictionary
// size, so a crafted file could otherwise make it reserve gigabytes. The
// largest standard compression level needs 65 MiB to decode.
constexpr uint64_t kMemoryLimit = uint64_t{256} << 20;

// Runs the decoder over the whole input; both files are open.
bool Decode(FILE* input, FILE* output, const std::string& input_path) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, kMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
    LOG(ERROR) << "lzma_stream_decoder error";
    return false;
  }
  std::unique_ptr<lzma_stream, LzmaEnder> decoder(&stream);
  std::unique_ptr<uint8_t[]> in_buffer(new uint8_t[kBufferSize]);
  std::unique_ptr<uint8_t[]> out_buffer(new uint8_t[kBufferSize]);

  lzma_action action = LZMA_RUN;
  stream.next_out = out_buffer.get();
  stream.avail_out = kBufferSize;
  while (true) {
    if (stream.avail_in == 0 && action == LZMA_RUN) {
      stream.next_in = in_buffer.get();
      stream.avail_in = fread(in_buffer.get(), 1, kBufferSize, input);
      if (ferror(input)) {
        LOG(ERROR) << "Cannot read file " << input_path;
        return false;
      }
      // Once the file has ended the decoder is told so on every later pass.
      if (stream.avail_in == 0) action = LZMA_FINISH;
    }
    const lzma_ret ret = lzma_code(&stream, action);
    if (stream.avail_out != 0 && ret == LZMA_OK) continue;

    const size_t filled = kBufferSize - stream.avail_out;
    if (fwrite(out_buffer.get(), 1, filled, output) != filled) {
      LOG(ERROR) << "Cannot write to output";
      return false;
    }
    stream.next_out = out_buffer.get();
    stream.avail_out = kBufferSize;
    if (ret != LZMA_OK) return ret == LZMA_STREAM_END;
  }
}

}  // namespace

bool DecompressXzFile(const std::string& input_path, const std::string& output_path) {
  File input(fopen(input_path.c_str(), "rb"));
  if (input == nullptr) {
    LOG(ERROR) << "Cannot read " << input_path;
    LOG(ERROR) << "Frequently, this error will happen because you're trying to "
               << "make portable code read from non-local files.";
    return false;
  }
  File output(fopen(output_path.c_str(), "wb"));
  if (output == nullptr) {
    LOG(ERROR) << "Cannot write to " << output_path;
    return false;
  }
  bool ok = Decode(input.get(), output.get(), input_path);
  // Buffered bytes reach the file only here; a failure to write them is a
  // failure of the whole decompression.
  if (fclose(output.release()) != 0 && ok) {
    LOG(ERROR) << "Cannot write to output";
    ok = false;
  }
  return ok;
}

bool DecompressXzFileInPlace(const std::string& path) {
  bool decoded;
  return DecompressXzFileInPlace(path, &decoded);
}

bool DecompressXzFileInPlace(const std::string& path, bool* decoded) {
  const std::string temporary = path + ".tmp";
  bool ok = DecompressXzFile(path, temporary);
  *decoded = ok;
  if (ok) {
    // The rename must not reach the disk before the content it names.
    const int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!ok) LOG(ERROR) << "Cannot sync " << temporary;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    LOG(ERROR) << "Cannot rename " << temporary << ": " << base::StrError(errno);
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace decoder
}  // namespace keyboard
