/*
 * Builds, writes and checks checksummed blocks. The body is assembled in memory by BlockBodyWriter
 * first, because WriteBlock puts its checksum and size ahead of it. ReadFrame locates and verifies
 * a body, and BlockBodyReader then steps through it in the same 16-byte units that the writer
 * padded to.
 */
#include "inputmethod/keyboard/lm/triemap/block-framing.h"

#include <cstring>

#include "base/logging.h"
#include "util/crc.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

void PutUint64(uint64_t value, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetUint64(const uint8_t* in) {
  uint64_t value = 0;
  // Starts at the most significant byte, in[7], so that in[0] ends up lowest whatever the host's
  // byte order.
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

bool WriteAll(FILE* file, const void* data, size_t size) {
  return size == 0 || fwrite(data, 1, size, file) == size;
}

}  // namespace

uint64_t BlockChecksum(const void* data, size_t size) {
  const CRC* crc = CRC::GetDefault(64, 0);
  uint64_t lo, hi;
  crc->InitialValue(&lo, &hi);
  crc->Extend(&lo, &hi, data, size);
  return lo;
}

void BlockBodyWriter::AppendPadded(const void* data, size_t size) {
  body_.append(static_cast<const char*>(data), size);
  // Adds nothing when size is 0 or already a multiple of 16; 3 bytes get 13 zeros.
  body_.append(RoundUpToUnit(size) - size, '\0');
}

void BlockBodyWriter::AppendUint64(uint64_t value) {
  uint8_t bytes[8];
  PutUint64(value, bytes);
  AppendPadded(bytes, sizeof(bytes));
}

void BlockBodyWriter::AppendLengthPrefixed(const std::string& bytes) {
  AppendUint64(bytes.size());
  AppendPadded(bytes);
}

bool WriteBlock(FILE* file, const std::string& body,
                const BlockWriteMessages& messages) {
  static const uint8_t kZeros[8] = {};
  uint8_t field[8];
  // The checksum covers the body alone, not the size field or the zero fields.
  PutUint64(BlockChecksum(body.data(), body.size()), field);
  if (!WriteAll(file, field, sizeof(field))) {
    LOG(ERROR) << messages.checksum;
    return false;
  }
  if (!WriteAll(file, kZeros, sizeof(kZeros))) {
    LOG(ERROR) << "Failed to write padding.";
    return false;
  }
  PutUint64(body.size(), field);
  if (!WriteAll(file, field, sizeof(field))) {
    LOG(ERROR) << messages.size;
    return false;
  }
  if (!WriteAll(file, kZeros, sizeof(kZeros))) {
    LOG(ERROR) << "Failed to write padding.";
    return false;
  }
  if (!WriteAll(file, body.data(), body.size())) {
    LOG(ERROR) << messages.body;
    return false;
  }
  return true;
}

FrameResult ReadFrame(const uint8_t* buffer, size_t size, size_t position,
                      const uint8_t** body, size_t* body_size) {
  // Testing position first keeps size - position from wrapping around.
  if (position > size || size - position < kBlockHeaderSize) {
    return FrameResult::kTooSmall;
  }
  const uint8_t* block = buffer + position;
  const uint64_t checksum = GetUint64(block);
  const uint64_t stored_size = GetUint64(block + 16);
  const uint64_t rest = size - position - kBlockHeaderSize;
  // The 32-bit limit keeps the cast to size_t below lossless even where size_t has 32 bits.
  if (stored_size > 0xFFFFFFFFu || stored_size > rest) {
    return FrameResult::kTooSmall;
  }
  *body = block + kBlockHeaderSize;
  *body_size = static_cast<size_t>(stored_size);
  // The outputs are already set here, so after a mismatch they describe unverified bytes.
  if (BlockChecksum(*body, *body_size) != checksum) {
    return FrameResult::kChecksumMismatch;
  }
  return FrameResult::kOk;
}

bool BlockBodyReader::TakeUint64(uint64_t* value) {
  if (remaining() < kBlockUnit) return false;
  *value = GetUint64(body_ + position_);
  position_ += kBlockUnit;
  return true;
}

const uint8_t* BlockBodyReader::TakePadded(uint64_t size) {
  // Fits counts the padding too, so the advance below cannot pass the end and remaining() cannot
  // wrap. On null the position stays put.
  if (!Fits(size)) return nullptr;
  const uint8_t* start = body_ + position_;
  position_ += static_cast<size_t>(RoundUpToUnit(size));
  return start;
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
