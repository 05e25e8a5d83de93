/*
 * Adapts standard streams to the model stream interfaces. Each wrapper records the stream's
 * position when it is made and subtracts it in Tell, while success is judged from the stream's own
 * state flags after each transfer. Sizes beyond a streamsize are split into chunks.
 */
#include "speech/micro/data/std_streams.h"

#include <algorithm>
#include <limits>

namespace speech_data {

StdInputStream::StdInputStream(std::istream* stream)
    : stream_(stream), origin_(static_cast<std::streamoff>(stream->tellg())) {}

// The end-of-file bit has to be tested by itself: ignore() that runs out of bytes sets it without
// the fail bit, so a Skip past the end would otherwise pass.
bool StdInputStream::Good() const {
  return (stream_->rdstate() & (std::ios::eofbit | std::ios::failbit |
                                std::ios::badbit)) == 0;
}

bool StdInputStream::Read(void* destination, size_t n) {
  // A streamsize is as wide as size_t only on 64-bit processors.
  constexpr size_t kMaxChunk = std::numeric_limits<std::streamsize>::max() - 1;
  char* out = static_cast<char*>(destination);
  do {
    // With a 32-bit streamsize, 3000000000 bytes go as 2147483646 and then 852516354.
    const size_t chunk = std::min(n, kMaxChunk);
    stream_->read(out, static_cast<std::streamsize>(chunk));
    out += chunk;
    n -= chunk;
  } while (n > 0 && Good());
  return Good();
}

int32_t StdInputStream::Peek() {
  const std::istream::int_type c = stream_->peek();
  // A stored byte 0xFF differs from eof() here, yet both give 255.
  if (c == std::istream::traits_type::eof()) return 255;
  return static_cast<unsigned char>(c);
}

bool StdInputStream::Skip(size_t n) {
  // ignore() with the largest streamsize skips without limit, so chunks stay
  // below it.
  constexpr size_t kMaxChunk = std::numeric_limits<std::streamsize>::max() - 1;
  do {
    const size_t chunk = std::min(n, kMaxChunk);
    stream_->ignore(static_cast<std::streamsize>(chunk));
    n -= chunk;
  } while (n > 0 && Good());
  return Good();
}

int32_t StdInputStream::Tell() {
  return static_cast<int32_t>(static_cast<std::streamoff>(stream_->tellg()) -
                              origin_);
}

StdOutputStream::StdOutputStream(std::ostream* stream)
    : stream_(stream), origin_(static_cast<std::streamoff>(stream->tellp())) {}

bool StdOutputStream::Write(const void* source, size_t n) {
  constexpr size_t kMaxChunk = std::numeric_limits<std::streamsize>::max();
  const char* in = static_cast<const char*>(source);
  do {
    const size_t chunk = std::min(n, kMaxChunk);
    stream_->write(in, static_cast<std::streamsize>(chunk));
    in += chunk;
    n -= chunk;
  } while (n > 0 && !stream_->fail());
  return !stream_->fail();  // fail() also covers the bad state
}

int32_t StdOutputStream::Tell() {
  // An origin of 6 gives -7; a stream that had already failed at construction has origin -1 and
  // gives 0.
  if (stream_->fail()) return static_cast<int32_t>(-1 - origin_);
  return static_cast<int32_t>(static_cast<std::streamoff>(stream_->tellp()) -
                              origin_);
}

}  // namespace speech_data
