/*
 * Packs integers into a byte vector at a fixed width and reads them back, with PushBack and Get
 * sharing the +1 offset and Write and Map sharing the layout.
 */
#include "inputmethod/keyboard/lm/louds/marisa-int-vector.h"

#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace lm {
namespace louds {

MarisaIntVector::MarisaIntVector(int width) : sizeof_int_(width) {
  CHECK(width >= 1 && width <= 4) << "width " << width;
}

int MarisaIntVector::BytesRequiredForValue(int64_t value) {
  // Casting before adding keeps the largest int64 from overflowing; 254 becomes 255, one byte, and
  // 255 becomes 256, two.
  const uint64_t stored = value < -1 ? 0 : static_cast<uint64_t>(value) + 1;
  int bytes = 1;
  while (bytes < 8 && (stored >> (8 * bytes)) != 0) ++bytes;
  return bytes;
}

int64_t MarisaIntVector::Get(size_t index) const {
  CHECK_LT(index, Size());
  const uint8_t* entry = bytes_.data() + index * sizeof_int_;
  uint32_t stored = 0;
  for (int b = sizeof_int_ - 1; b >= 0; --b) stored = (stored << 8) | entry[b];
  // Widened before the subtraction, so a stored 0 gives -1 and not 4294967295.
  return static_cast<int64_t>(stored) - 1;
}

void MarisaIntVector::PushBack(int64_t value) {
  CHECK_LE(BytesRequiredForValue(value), sizeof_int_) << "value too large";
  uint32_t stored = value < -1 ? 0 : static_cast<uint32_t>(value + 1);
  for (int b = 0; b < sizeof_int_; ++b) {
    bytes_.push_back(static_cast<uint8_t>(stored & 0xFF));
    stored >>= 8;
  }
}

void MarisaIntVector::Write(Writer* writer) const {
  writer->WriteValue(static_cast<uint32_t>(sizeof_int_));
  writer->WriteZeros(4);
  bytes_.Write(writer);
}

bool MarisaIntVector::Map(Mapper* mapper) {
  uint32_t width = 0;
  RegionVector<uint8_t> bytes;
  // The width is checked before the modulo, which a zero would make undefined.
  if (!mapper->TakeValue(&width) || width < 1 || width > 4 ||
      !mapper->Skip(4) || !bytes.Map(mapper) || bytes.size() % width != 0) {
    return false;
  }
  // Members change only once every check has passed.
  sizeof_int_ = static_cast<int>(width);
  bytes_ = std::move(bytes);
  return true;
}

}  // namespace louds
}  // namespace lm
}  // namespace keyboard
