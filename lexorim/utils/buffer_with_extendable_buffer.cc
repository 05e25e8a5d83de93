/*
 * Checks, grows, checksums and saves a byte buffer made of a fixed base and a growing extension. A
 * write first passes checkAndPrepareWriting, which may enlarge the extension and move the logical
 * end, and only then are bytes stored in the part that the position selects. The checksum and the
 * saved form take the base and then the used extension, so spare allocated bytes appear in
 * neither.
 */
#include "lexorim/utils/buffer_with_extendable_buffer.h"

#include <algorithm>

#include "base/logging.h"
#include "util/crc.h"

namespace lexorim {

BufferWithExtendableBuffer::BufferWithExtendableBuffer(int maxExtensionSize)
    : BufferWithExtendableBuffer(nullptr, 0, maxExtensionSize) {}

// A null base forces the base size to 0 whatever size was passed. A negative maximum becomes 0, so
// every append of at least one byte is refused.
BufferWithExtendableBuffer::BufferWithExtendableBuffer(uint8_t* base,
                                                       int baseSize,
                                                       int maxExtensionSize)
    : mBase(base),
      mBaseSize(base == nullptr ? 0 : std::max(baseSize, 0)),
      mMaxExtensionSize(std::max(maxExtensionSize, 0)) {}

uint32_t BufferWithExtendableBuffer::invalidRead(int size, int position) {
  // A bad size ends the process here, so only a bad position gets as far as the taint.
  CHECK(size >= 1 && size <= 4);
  LOG(ERROR) << "Invalid readUint pos=" << position << " size=" << size;
  mTainted = true;
  return 0;
}

bool BufferWithExtendableBuffer::writeUintAndAdvancePosition(uint32_t value,
                                                             int size,
                                                             int* position) {
  if (size < 1 || size > 4) {
    LOG(ERROR) << "writeUintAndAdvancePosition() is called with invalid size: "
               << size << "\n";
    CHECK(false);
  }
  // On refusal *position keeps its value. After success the start alone selects the part, because
  // a write that begins in the base is known to end there.
  if (!checkAndPrepareWriting(*position, size)) return false;
  if (*position < mBaseSize) {
    lexorim::writeUintAndAdvancePosition(mBase, value, size, position);
  } else {
    int extensionPosition = *position - mBaseSize;
    // data() is taken after the check, since growing may move the storage. With a base of 4 bytes,
    // position 6 becomes extension byte 2.
    lexorim::writeUintAndAdvancePosition(mExtension.data(), value, size,
                                         &extensionPosition);
    *position += size;
  }
  return true;
}

bool BufferWithExtendableBuffer::checkAndPrepareWriting(int position,
                                                        int size) {
  if (position < 0 || size < 0) {
    mTainted = true;
    return false;
  }
  const int64_t end = static_cast<int64_t>(position) + size;
  if (position < mBaseSize) {
    if (end <= mBaseSize) return true;
    mTainted = true;
    return false;
  }
  const int64_t tail = getTailPosition();
  if (end <= tail) return true;
  // An append must start exactly at the end, so no position is skipped. A write that begins in the
  // used extension but runs past the end is refused as well.
  if (position == tail) {
    const int64_t usedAfter = int64_t{mUsedExtensionSize} + size;
    // No room is no damage: the write is refused and the buffer stays
    // usable.
    if (usedAfter > getExtensionAreaSize() &&
        !extendBuffer(static_cast<int>(usedAfter - getExtensionAreaSize()))) {
      return false;
    }
    // The logical end moves before the caller has stored anything; until then the appended bytes
    // read as zero.
    mUsedExtensionSize = static_cast<int>(usedAfter);
    return true;
  }
  mTainted = true;
  return false;
}

bool BufferWithExtendableBuffer::checkAndPrepareAppending(int size,
                                                          int* position) {
  *position = getTailPosition();
  return checkAndPrepareWriting(*position, size);
}

bool BufferWithExtendableBuffer::extendBuffer(int needed) {
  const int64_t current = getExtensionAreaSize();
  // With a maximum of 100, an empty area and needed 3, the step is cut to 100. With a maximum of
  // 3, a current size of 2 and needed 2, grown is 3, less than 4, and nothing changes.
  const int64_t grown = std::min<int64_t>(
      mMaxExtensionSize, current + std::max<int64_t>(needed, kExtendStep));
  if (grown < current + needed) return false;
  mExtension.resize(static_cast<size_t>(grown), 0);
  return true;
}

uint32_t BufferWithExtendableBuffer::ComputeCrc() const {
  const CRC* crc = CRC::GetDefault(32, 0);
  uint64_t lo, hi;
  crc->InitialValue(&lo, &hi);
  if (mBaseSize > 0) crc->Extend(&lo, &hi, mBase, mBaseSize);
  if (mUsedExtensionSize > 0) {
    crc->Extend(&lo, &hi, mExtension.data(), mUsedExtensionSize);
  }
  crc->Scramble(&lo, &hi);
  return static_cast<uint32_t>(lo);
}

bool BufferWithExtendableBuffer::Save(FILE* file) const {
  uint8_t sizeBytes[4];
  int position = 0;
  lexorim::writeUintAndAdvancePosition(
      sizeBytes, static_cast<uint32_t>(getTailPosition()), 4, &position);
  // Stops at the first short write, so a failed save can leave a partial record in the file.
  // Flushing and closing stay with the caller.
  if (fwrite(sizeBytes, 1, 4, file) != 4) return false;
  if (mBaseSize > 0 &&
      fwrite(mBase, 1, mBaseSize, file) != static_cast<size_t>(mBaseSize)) {
    return false;
  }
  if (mUsedExtensionSize > 0 &&
      fwrite(mExtension.data(), 1, mUsedExtensionSize, file) !=
          static_cast<size_t>(mUsedExtensionSize)) {
    return false;
  }
  return true;
}

}  // namespace lexorim
