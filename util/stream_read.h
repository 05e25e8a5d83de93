// Counted data from standard streams whose bytes came from outside: a length
// read from the stream is never trusted with an allocation before the bytes
// it announces are there.

#ifndef UTIL_STREAM_READ_H_
#define UTIL_STREAM_READ_H_

#include <cstdint>
#include <istream>
#include <string>

// Bytes between the stream's read position and its end, or -1 when the
// stream cannot tell (it cannot seek). Leaves the position where it was.
int64_t StreamBytesLeft(std::istream* stream);

// Appends the next n bytes of the stream to *out. False when the stream
// ends first: at once when it is known to hold fewer bytes, otherwise after
// reading in pieces, so that memory grows only with the bytes that arrive.
// `left` is the caller's StreamBytesLeft (or -1), passed when it asks
// repeatedly, as seeking to learn it costs more than a small read.
bool ReadStreamBytes(std::istream* stream, uint64_t n, std::string* out,
                     int64_t left);
inline bool ReadStreamBytes(std::istream* stream, uint64_t n, std::string* out) {
  return ReadStreamBytes(stream, n, out, StreamBytesLeft(stream));
}

#endif  // UTIL_STREAM_READ_H_
