// The framing of the checksummed blocks of the mutable back end (the
// lexicon block and the n-gram block of a dynamic model file in format
// 0x097BCA52). All integers are little-endian.
//
//   0   uint64 checksum: the unscrambled 64-bit CRC of the body
//   8   8 zero bytes
//   16  uint64 body size
//   24  8 zero bytes
//   32  the body: a sequence of parts
//
// Every part of a body, and every field that a reader takes from it,
// occupies whole 16-byte units: n bytes are followed by zero bytes up to a
// multiple of 16. A length-prefixed part is a uint64 length in one unit,
// then that many bytes in whole units.
//
// Readers trust nothing: every length is compared with the bytes that
// remain (in 64-bit arithmetic) before anything is mapped, allocated or
// parsed, and the checksum is compared before any part of the body is
// interpreted.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_BLOCK_FRAMING_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_BLOCK_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace keyboard {
namespace lm {
namespace triemap {

constexpr size_t kBlockUnit = 16;
constexpr size_t kBlockHeaderSize = 32;

// n rounded up to whole units.
inline uint64_t RoundUpToUnit(uint64_t n) {
  return (n + (kBlockUnit - 1)) / kBlockUnit * kBlockUnit;
}

// The CRC-64 of the system's default polynomial over `size` bytes, without
// the final scrambling.
uint64_t BlockChecksum(const void* data, size_t size);

// Assembles a body in memory.
class BlockBodyWriter {
 public:
  // `size` bytes, then zero bytes up to a whole unit.
  void AppendPadded(const void* data, size_t size);
  void AppendPadded(const std::string& bytes) {
    AppendPadded(bytes.data(), bytes.size());
  }
  // A uint64 in one unit.
  void AppendUint64(uint64_t value);
  // The length of `bytes` in one unit, then the bytes in whole units.
  void AppendLengthPrefixed(const std::string& bytes);

  const std::string& body() const { return body_; }

 private:
  std::string body_;
};

// Messages that WriteBlock logs as errors when a write fails.
struct BlockWriteMessages {
  const char* checksum;  // the checksum field
  const char* size;      // the size field
  const char* body;      // the body
};

// Writes the framing and the body at the file's position. A failed write
// logs its message ("Failed to write padding." for either zero field) and
// answers false.
bool WriteBlock(FILE* file, const std::string& body,
                const BlockWriteMessages& messages);

enum class FrameResult {
  kOk,
  kTooSmall,        // no room for the framing, or a body size that does not
                    // fit into 32 bits or into the rest of the buffer
  kChecksumMismatch,
};

// Checks the framing of the block at `position` of a buffer of `size`
// bytes: on kOk, *body and *body_size describe its body, which lies wholly
// inside the buffer and whose checksum matched.
FrameResult ReadFrame(const uint8_t* buffer, size_t size, size_t position,
                      const uint8_t** body, size_t* body_size);

// Takes consecutive fields of a body, each in whole units. Nothing is taken
// beyond the body.
class BlockBodyReader {
 public:
  BlockBodyReader(const uint8_t* body, size_t size) : body_(body), size_(size) {}

  // A uint64 in one unit; false when fewer than 16 bytes remain.
  bool TakeUint64(uint64_t* value);
  // `size` bytes followed by their padding; null when they or their padding
  // pass the end of the body.
  const uint8_t* TakePadded(uint64_t size);
  // Whether `size` bytes and their padding fit into what remains.
  bool Fits(uint64_t size) const {
    return size <= remaining() && RoundUpToUnit(size) <= remaining();
  }

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }
  bool AtEnd() const { return position_ == size_; }

 private:
  const uint8_t* body_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_BLOCK_FRAMING_H_
