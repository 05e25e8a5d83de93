// A byte buffer made of a fixed base part (typically a private, writable
// mapping of a file region) followed by an extension area that grows on
// appends, addressed as one sequence of positions.
//
// Position p below the base size is byte p of the base part, any other
// position byte p - base size of the extension area. No value straddles the
// two parts. All multi-byte values are big-endian.
//
// Every failed read or write sets `tainted`, which stays set: owners treat a
// tainted buffer as damaged data. An append refused for want of room is not
// damage and leaves it clear. Only a value size outside 1..4 is fatal.
//
// Not thread-safe: one user at a time.

#ifndef LEXORIM_UTILS_BUFFER_WITH_EXTENDABLE_BUFFER_H_
#define LEXORIM_UTILS_BUFFER_WITH_EXTENDABLE_BUFFER_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "lexorim/utils/byte_array_utils.h"

namespace lexorim {

class BufferWithExtendableBuffer {
 public:
  // The extension area grows by at least this much at a time.
  static constexpr int kExtendStep = 0x20000;

  // No base part.
  explicit BufferWithExtendableBuffer(int maxExtensionSize);
  // Over `baseSize` bytes at `base`, which the caller keeps alive and
  // writable for the life of this object. A negative size is taken as 0.
  BufferWithExtendableBuffer(uint8_t* base, int baseSize,
                             int maxExtensionSize);

  BufferWithExtendableBuffer(const BufferWithExtendableBuffer&) = delete;
  BufferWithExtendableBuffer& operator=(const BufferWithExtendableBuffer&) =
      delete;

  // The `size`-byte value at `position`; 0 (and tainted) when the bytes do
  // not lie wholly inside the base part or wholly inside the allocated
  // extension area.
  uint32_t readUint(int size, int position) {
    // 64-bit sums: positions come from stored data and may be anything.
    const int64_t end = static_cast<int64_t>(position) + size;
    if (position >= 0 && end <= mBaseSize) {
      return lexorim::readUint(mBase, size, position);
    }
    if (position >= mBaseSize &&
        end <= static_cast<int64_t>(mBaseSize) + getExtensionAreaSize()) {
      return lexorim::readUint(mExtension.data(), size, position - mBaseSize);
    }
    return invalidRead(size, position);
  }

  // The `size` bytes at `position` when they lie wholly inside the base part
  // or wholly inside the allocated extension area, else null (nothing is
  // logged or tainted). Valid until the extension area next grows.
  const uint8_t* getReadablePointer(int position, int size) const {
    const int64_t end = static_cast<int64_t>(position) + size;
    if (position >= 0 && size >= 0 && end <= mBaseSize) return mBase + position;
    if (position >= mBaseSize && size >= 0 &&
        end <= static_cast<int64_t>(mBaseSize) + getExtensionAreaSize()) {
      return mExtension.data() + (position - mBaseSize);
    }
    return nullptr;
  }

  // Writes the low `size` bytes of `value` at *position (see
  // checkAndPrepareWriting) and advances *position by `size`.
  bool writeUintAndAdvancePosition(uint32_t value, int size, int* position);

  // Makes [position, position + size) writable: inside the base part, inside
  // the used extension, or an append starting exactly at the logical end
  // (which grows the extension). False and tainted otherwise, except for an
  // append that finds no room under the maximum extension size: false, and
  // the buffer stays untainted and unchanged.
  bool checkAndPrepareWriting(int position, int size);
  // The append form: makes `size` bytes at the logical end writable and
  // stores their first position in *position.
  bool checkAndPrepareAppending(int size, int* position);

  // Grows the allocated extension area by at least `needed` bytes (and by at
  // least kExtendStep when the maximum allows); new bytes are zero. False
  // when the maximum extension size does not leave room for `needed`.
  bool extendBuffer(int needed);

  // The scrambled CRC-32 of the base bytes followed by the used extension.
  uint32_t ComputeCrc() const;

  // Writes the big-endian uint32 logical size, then the base bytes and the
  // used extension bytes. False when a write fails.
  bool Save(FILE* file) const;

  int getTailPosition() const { return mBaseSize + mUsedExtensionSize; }
  int getBaseSize() const { return mBaseSize; }
  int getUsedExtensionSize() const { return mUsedExtensionSize; }
  // Allocated bytes of the extension area (at least the used ones).
  int getExtensionAreaSize() const {
    return static_cast<int>(mExtension.size());
  }
  int getMaxExtensionSize() const { return mMaxExtensionSize; }
  bool isTainted() const { return mTainted; }
  void markTainted() { mTainted = true; }

 private:
  // Logs the refused read and taints the buffer; 0.
  uint32_t invalidRead(int size, int position);

  uint8_t* const mBase;
  const int mBaseSize;
  std::vector<uint8_t> mExtension;
  int mUsedExtensionSize = 0;
  const int mMaxExtensionSize;
  bool mTainted = false;
};

}  // namespace lexorim

#endif  // LEXORIM_UTILS_BUFFER_WITH_EXTENDABLE_BUFFER_H_
