// A lite message kept in a file of its own, guarded by a magic number and a
// checksum, and replaced atomically.
//
// File format (n = the serialized message's size; the file is n + 8 bytes):
//   offset 0      4 bytes  the magic number, big-endian
//   offset 4      n bytes  the message, lite wire format
//   offset 4 + n  4 bytes  the checksum, little-endian
// The checksum is the 32-bit CRC of the 8 bytes of kProtoStoreChecksumPrefix
// followed by the n message bytes, scrambled. Stored files depend on the
// prefix: it never changes.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_PROTO_STORE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_PROTO_STORE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/message_lite.h>

#include "util/crc.h"

namespace keyboard {
namespace decoder {

// "KBDSTATE": the bytes the checksum starts with, so that a message that
// happens to begin with another file's header never checks out here.
constexpr char kProtoStoreChecksumPrefix[8] = {'K', 'B', 'D', 'S', 'T', 'A', 'T', 'E'};

// Files larger than this are refused unread: a store file holds a few
// hundred bytes, and a damaged size must not decide how much memory a read
// takes.
constexpr int64_t kProtoStoreMaxFileSize = 16 << 20;

class ProtoStoreInterface {
 public:
  virtual ~ProtoStoreInterface() = default;

  // Clears *message and fills it from the file at `path`; false, with the
  // message left cleared, when the file is missing, damaged or unreadable.
  virtual bool Read(const std::string& path, google::protobuf::MessageLite* message) = 0;
  // Replaces the file at `path` by `message` (ReplaceFileContents of
  // file-replace.h: a fresh owner-only ".tmp", synced before the rename);
  // false, with the old file untouched and no ".tmp" file left behind,
  // when anything fails.
  virtual bool Write(const std::string& path, const google::protobuf::MessageLite& message) = 0;
};

class ProtoStore : public ProtoStoreInterface {
 public:
  // `crc` is a 32-bit CRC object, not owned (the shared default one lives
  // for the whole process).
  ProtoStore(const CRC* crc, uint32_t magic);
  ~ProtoStore() override;

  ProtoStore(const ProtoStore&) = delete;
  ProtoStore& operator=(const ProtoStore&) = delete;

  bool Read(const std::string& path, google::protobuf::MessageLite* message) override;
  bool Write(const std::string& path, const google::protobuf::MessageLite& message) override;

  // The stored checksum of `size` message bytes.
  uint32_t Checksum(const void* bytes, size_t size) const;

 private:
  const CRC* const crc_;
  const uint32_t magic_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_PROTO_STORE_H_
