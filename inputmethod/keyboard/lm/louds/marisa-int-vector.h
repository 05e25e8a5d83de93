// A table of integers from -1 up, each stored as value + 1 in a fixed number
// of little-endian bytes (1 to 4), so that a zero-filled entry reads -1.
// Read in place from model files.
//
// Serialized form: uint32 width, 4 zero bytes, then the stored bytes as a
// vector (uint64 byte count = values times width, the bytes, zero bytes up to
// a multiple of 8).

#ifndef INPUTMETHOD_KEYBOARD_LM_LOUDS_MARISA_INT_VECTOR_H_
#define INPUTMETHOD_KEYBOARD_LM_LOUDS_MARISA_INT_VECTOR_H_

#include <cstddef>
#include <cstdint>

#include "inputmethod/keyboard/lm/louds/region-io.h"
#include "inputmethod/keyboard/lm/louds/region-vector.h"

namespace keyboard {
namespace lm {
namespace louds {

class MarisaIntVector {
 public:
  // `width`: bytes per value, 1 to 4.
  explicit MarisaIntVector(int width);
  MarisaIntVector(MarisaIntVector&&) = default;
  MarisaIntVector& operator=(MarisaIntVector&&) = default;

  // The value at `index`, which must be below Size().
  int64_t Get(size_t index) const;
  // Appends `value` (values below -1 are stored as -1); fatal when value + 1
  // does not fit into the width.
  void PushBack(int64_t value);
  size_t Size() const { return bytes_.size() / sizeof_int_; }
  int width() const { return sizeof_int_; }

  void Write(Writer* writer) const;
  // Binds the vector in place to its serialized form; false (the vector
  // unchanged) when the bytes there are no such form.
  bool Map(Mapper* mapper);

  // The bytes that value + 1 needs, at least 1.
  static int BytesRequiredForValue(int64_t value);

 private:
  int sizeof_int_;
  RegionVector<uint8_t> bytes_;
};

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_LOUDS_MARISA_INT_VECTOR_H_
