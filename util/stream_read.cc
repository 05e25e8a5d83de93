#include "util/stream_read.h"

#include <algorithm>

int64_t StreamBytesLeft(std::istream* stream) {
  if (!stream->good()) return -1;
  const std::streampos position = stream->tellg();
  if (position < 0) {
    stream->clear();
    return -1;
  }
  stream->seekg(0, std::ios::end);
  const std::streampos end = stream->tellg();
  stream->clear();
  stream->seekg(position);
  if (end < 0 || !stream->good()) {
    stream->clear();
    stream->seekg(position);
    return -1;
  }
  return static_cast<int64_t>(end - position);
}

bool ReadStreamBytes(std::istream* stream, uint64_t n, std::string* out,
                     int64_t left) {
  if (left >= 0 && n > static_cast<uint64_t>(left)) return false;
  if (n > out->max_size() - out->size()) return false;
  // Without a known end, grow by pieces that double from 64 KiB, so that a
  // false length costs at most about twice the bytes actually present.
  uint64_t piece = left >= 0 ? n : uint64_t{1} << 16;
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min(n, piece));
    const size_t start = out->size();
    out->resize(start + want);
    stream->read(&(*out)[start], static_cast<std::streamsize>(want));
    if (stream->gcount() != static_cast<std::streamsize>(want)) {
      out->resize(start + static_cast<size_t>(stream->gcount()));
      return false;
    }
    n -= want;
    piece *= 2;
  }
  return true;
}
