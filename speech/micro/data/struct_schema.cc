/*
 * Holds the parts of the MicroData reader that do not depend on the struct type: error logging,
 * the padded read of a primitive array, and the count checks. Field readers call CheckedCount
 * before they read an array; ArrayMatchesCount runs after the last field, when the count may have
 * changed.
 */
#include "speech/micro/data/struct_schema.h"

#include <stdarg.h>

#include <algorithm>

#include <android/log.h>

namespace speech_data {
namespace {

// The first piece of a primitive array's buffer; it doubles as bytes arrive.
constexpr size_t kFirstChunkBytes = 64 * 1024;

// Frees its block on every early return; a block handed on must first be cleared from it.
struct AlignedBuffer {
  void* data = nullptr;
  ~AlignedBuffer() { AlignedFree(&data); }
};

}  // namespace

void MicroDataError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  __android_log_vprint(ANDROID_LOG_ERROR, "MicroData", format, args);
  va_end(args);
}

bool ReadPrimitiveArray(InputStream* stream, uint64_t count, size_t element_size,
                        void** out) {
  *out = nullptr;
  if (count == 0) return true;
  if (count > SIZE_MAX / element_size) {
    MicroDataError("Failed to allocate memory for primitive array");
    return false;
  }
  const size_t total = static_cast<size_t>(count) * element_size;
  size_t capacity = std::min(total, kFirstChunkBytes);
  AlignedBuffer buffer;
  buffer.data = AlignedAlloc(capacity, kArrayAlignment);
  if (buffer.data == nullptr) {
    MicroDataError("Failed to allocate memory for primitive array");
    return false;
  }

  // The unsigned conversion keeps the remainder below non-negative even when Tell is negative.
  const uint32_t position = static_cast<uint32_t>(stream->Tell());
  // Position 21 gives 16 - 5 = 11 bytes, up to 32; position 32 gives 16, which the outer remainder
  // turns into 0.
  const size_t padding = (kArrayAlignment - position % kArrayAlignment) % kArrayAlignment;
  if (!stream->Skip(padding)) {
    MicroDataError("Failed to skip %zu bytes", padding);
    return false;
  }

  size_t filled = 0;
  for (;;) {
    if (!stream->Read(static_cast<uint8_t*>(buffer.data) + filled, capacity - filled)) {
      MicroDataError("Failed to read in primitive array.");
      return false;
    }
    filled = capacity;
    if (filled == total) break;
    // Comparing with half the total keeps the doubling from overflowing or passing the total:
    // 200000 bytes grow as 65536, 131072, 200000.
    capacity = capacity > total / 2 ? total : capacity * 2;
    AlignedBuffer grown;
    grown.data = AlignedAlloc(capacity, kArrayAlignment);
    if (grown.data == nullptr) {
      MicroDataError("Failed to allocate memory for primitive array");
      return false;
    }
    memcpy(grown.data, buffer.data, filled);
    // After the swap grown holds the old block and frees it as the iteration ends.
    std::swap(grown.data, buffer.data);
  }
  *out = buffer.data;
  buffer.data = nullptr;
  return true;
}

bool CheckedCount(int64_t count, const char* name) {
  if (count >= 0) return true;
  MicroDataError("Invalid count %lld for %s", static_cast<long long>(count), name);
  return false;
}

bool ArrayMatchesCount(size_t size, int64_t count, const char* name) {
  // The sign is tested before the cast, which would turn -1 into a huge count.
  if (count >= 0 && static_cast<uint64_t>(count) == size) return true;
  if (size == 0) {
    MicroDataError("%s is absent, but its count is %lld", name,
                   static_cast<long long>(count));
  } else {
    MicroDataError("%s holds %zu elements, but its count is %lld", name, size,
                   static_cast<long long>(count));
  }
  return false;
}

}  // namespace speech_data
