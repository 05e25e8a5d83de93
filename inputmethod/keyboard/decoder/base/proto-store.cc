/*
 * Write lays out magic, message and checksum in one buffer and hands it to ReplaceFileContents;
 * Read takes the same layout back through a size-limited read and checks length, magic and
 * checksum, in that order, before it parses. Both directions use the same Checksum, so a change
 * there alters what is written and what is accepted together. A store keeps nothing between calls
 * but the CRC pointer and its magic number.
 */
#include "inputmethod/keyboard/decoder/base/proto-store.h"

#include <cinttypes>
#include <climits>
#include <cstdio>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/file-read.h"
#include "inputmethod/keyboard/decoder/base/file-replace.h"

namespace keyboard {
namespace decoder {

namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kTrailerSize = 4;

// Eight hex digits at most and the closing null fill the nine bytes. Leading zeros are not
// printed.
std::string Hex(uint32_t value) {
  char text[9];
  snprintf(text, sizeof(text), "%" PRIx32, value);
  return text;
}

uint32_t LoadBigEndian(const uint8_t* bytes) {
  // The casts come before the shifts because a byte promotes to signed int, where a first byte of
  // 0x80 or more shifted by 24 would not fit.
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

uint32_t LoadLittleEndian(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[3]) << 24) | (static_cast<uint32_t>(bytes[2]) << 16) |
         (static_cast<uint32_t>(bytes[1]) << 8) | bytes[0];
}

// Fills from the last byte back, lowest bits first: 0xD77ECD89 puts 89 in bytes[3] and D7 in
// bytes[0], whatever the host's byte order.
void StoreBigEndian(uint32_t value, uint8_t* bytes) {
  for (int i = 3; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}

void StoreLittleEndian(uint32_t value, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}

}  // namespace

// A null `crc` stops the process here rather than at the first checksum. Only the pointer is kept,
// so the object must outlive the store.
ProtoStore::ProtoStore(const CRC* crc, uint32_t magic) : crc_(CHECK_NOTNULL(crc)), magic_(magic) {}

ProtoStore::~ProtoStore() = default;

// Prefix and message go through one running state, which saves joining them in a buffer; their
// order and the single Scramble at the end are part of the stored format. The 32-bit result is
// taken from `lo`.
uint32_t ProtoStore::Checksum(const void* bytes, size_t size) const {
  uint64_t lo = 0;
  uint64_t hi = 0;
  crc_->InitialValue(&lo, &hi);
  crc_->Extend(&lo, &hi, kProtoStoreChecksumPrefix, sizeof(kProtoStoreChecksumPrefix));
  crc_->Extend(&lo, &hi, bytes, size);
  crc_->Scramble(&lo, &hi);
  return static_cast<uint32_t>(lo);
}

bool ProtoStore::Read(const std::string& path, google::protobuf::MessageLite* message) {
  // Cleared before the file is touched, so the early returns below need no cleanup of their own.
  message->Clear();
  const BoundedFileRead read = ReadBoundedRegularFile(path, kProtoStoreMaxFileSize);
  switch (read.outcome) {
    case BoundedFileRead::kRead:
      break;
    case BoundedFileRead::kAbsent:
      LOG(INFO) << "File not found: '" << path << "'.\n"
                << "(This might be OK for example when a language is being"
                << " loaded for the first time.)";
      return false;
    case BoundedFileRead::kCannotOpen:
      LOG(ERROR) << "Cannot open fd for " << path << " (" << read.error << ")";
      return false;
    case BoundedFileRead::kCannotStat:
      LOG(ERROR) << "Cannot stat " << path << " (" << read.error << ")";
      return false;
    case BoundedFileRead::kNotRegularFile:
      LOG(ERROR) << "Not a regular file: " << path;
      return false;
    case BoundedFileRead::kTooLarge:
      LOG(ERROR) << "The storage file is too large: " << read.size;
      return false;
    case BoundedFileRead::kCannotStream:
      LOG(ERROR) << "Cannot fdopen " << path;
      return false;
    case BoundedFileRead::kShortRead:
      LOG(ERROR) << "Failed to read data from '" << path << "'";
      return false;
  }
  // Must precede the subtraction below, which is unsigned: 7 - 8 would wrap to a huge payload
  // size. Exactly 8 bytes is valid and means an empty message.
  if (read.bytes.size() < kHeaderSize + kTrailerSize) {
    LOG(ERROR) << "The storage file is too small: " << read.size;
    return false;
  }
  const std::string& file = read.bytes;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const uint32_t magic = LoadBigEndian(bytes);
  if (magic != magic_) {
    LOG(ERROR) << "Magic value differs " << path << " (" << "got: " << Hex(magic) << ", "
               << "wanted: " << Hex(magic_) << ")";
    return false;
  }
  const uint8_t* payload = bytes + kHeaderSize;
  const size_t payload_size = file.size() - kHeaderSize - kTrailerSize;
  const uint32_t computed = Checksum(payload, payload_size);
  const uint32_t stored = LoadLittleEndian(payload + payload_size);
  if (computed != stored) {
    // Here "got" is the checksum computed from the message bytes and "wanted" the one stored in
    // the trailer.
    LOG(ERROR) << "Checksum value differs " << path << " (" << "got: " << Hex(computed) << ", "
               << "wanted: " << Hex(stored) << ")";
    return false;
  }
  // The size limit given to the read keeps this cast within int. A failed parse can leave some
  // fields filled, hence the second Clear.
  if (!message->ParseFromArray(payload, static_cast<int>(payload_size))) {
    LOG(ERROR) << "Failed to parse data from " << path;
    message->Clear();
    return false;
  }
  LOG(INFO) << "Loaded successfully: '" << path << "'";
  return true;
}

bool ProtoStore::Write(const std::string& path, const google::protobuf::MessageLite& message) {
  const size_t size = message.ByteSizeLong();
  // The constants are subtracted from the limit rather than added to `size`, so the comparison
  // cannot overflow; the bound also keeps the cast to int below exact.
  if (size > static_cast<size_t>(INT_MAX) - kHeaderSize - kTrailerSize) {
    LOG(ERROR) << "Serializing message failed. " << size;
    return false;
  }
  std::string buffer(kHeaderSize + size + kTrailerSize, '\0');
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&buffer[0]);
  if (!message.SerializeToArray(bytes + kHeaderSize, static_cast<int>(size))) {
    LOG(ERROR) << "Serializing message failed. " << size;
    return false;
  }
  StoreBigEndian(magic_, bytes);
  // Runs after serialization because it reads the message from the buffer. A 14-byte message has
  // its trailer at offset 18 and makes a 22-byte file.
  StoreLittleEndian(Checksum(bytes + kHeaderSize, size), bytes + kHeaderSize + size);
  // The replacement logs the step that failed and leaves no ".tmp" behind.
  if (!ReplaceFileContents(path, buffer)) return false;
  LOG(INFO) << "Saved successfully: '" << path << "'";
  return true;
}

}  // namespace decoder
}  // namespace keyboard
