/*
 * Stores UTF-8 text in a buffer that is either its own or the caller's, and lets in only
 * interchange-valid characters, which is what allows the iterator to decode without checks. Repr
 * looks after the bytes, their size, capacity and ownership; UnicodeText checks input with UniLib
 * and puts spaces in place of what fails, in the stored copy or as a single character is pushed.
 */
#include "util/unicodetext.h"

#include <cstdint>
#include <cstring>
#include <ios>

#include "base/log_every_n_seconds.h"
#include "base/logging.h"
#include "util/unilib.h"

namespace {

// Whether p points into [begin, begin + size), compared as addresses since
// p may belong to another object.
bool Within(const char* p, const char* begin, int size) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t b = reinterpret_cast<uintptr_t>(begin);
  // The range is half open: with begin at 100 and size 10, 109 is inside and 110 is not. An empty
  // text has a null begin and contains nothing.
  return begin != nullptr && a >= b && a - b < static_cast<uintptr_t>(size);
}

}  // namespace

char32 UnicodeText::const_iterator::operator*() const {
  char32 c;
  // The result is not looked at, because the stored text is well-formed. The iterator must stand
  // on a character, not at end().
  DecodeUTF8Codepoint(it_, &c);
  return c;
}

int UnicodeText::const_iterator::utf8_length() const {
  const unsigned char lead = static_cast<unsigned char>(*it_);
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

void UnicodeText::Repr::reserve(int n) {
  if (owned_ && capacity_ >= n) return;
  // Computed in 64 bits so that the product cannot overflow an int. Capacities grow 0, 20, 50, 95
  // and so on, which keeps repeated small appends from copying the text every time. As capacity is
  // at least size, the old contents fit.
  const int64_t grown = static_cast<int64_t>(capacity_) * 3 / 2 + 20;
  const int64_t capacity = n > grown ? n : grown;
  CHECK_LE(capacity, INT32_MAX);
  char* const fresh = new char[capacity];
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  // Freed only after the copy above has read it; a borrowed buffer is left to its owner.
  if (owned_) delete[] data_;
  data_ = fresh;
  capacity_ = static_cast<int>(capacity);
  owned_ = true;
}

void UnicodeText::Repr::resize(int n) {
  if (n <= 0) {
    clear();
    return;
  }
  if (n > size_) {
    reserve(n);
    // Only the bytes beyond the old size are cleared; the contents before them stay.
    std::memset(data_ + size_, 0, n - size_);
  }
  size_ = n;
}

void UnicodeText::Repr::clear() {
  if (owned_) delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  owned_ = true;
}

void UnicodeText::Repr::Copy(const char* data, int size) {
  if (size <= 0) {
    clear();
    return;
  }
  // Only the start is tested, so the whole piece has to lie within the text. Source and target may
  // overlap, hence memmove.
  if (owned_ && Within(data, data_, size_)) {
    // A part of our own bytes: already owned and large enough.
    std::memmove(data_, data, size);
    size_ = size;
    return;
  }
  resize(size);
  std::memcpy(data_, data, size);
}

void UnicodeText::Repr::append(const char* data, int size) {
  if (size <= 0) return;
  const bool inside = owned_ && Within(data, data_, size_);
  // reserve may free the buffer that data points into, so the position is kept as an offset and
  // applied to the new buffer. A borrowed buffer is not freed, and pointers into it stay usable.
  const std::ptrdiff_t offset = inside ? data - data_ : 0;
  CHECK_LE(static_cast<int64_t>(size_) + size, INT32_MAX);
  reserve(size_ + size);
  std::memmove(data_ + size_, inside ? data_ + offset : data, size);
  size_ += size;
}

void UnicodeText::Repr::PointTo(const char* data, int size) {
  if (owned_) delete[] data_;
  // Never written through while not owned: every change reserves first.
  data_ = const_cast<char*>(data);
  size_ = size > 0 ? size : 0;
  capacity_ = size_;
  owned_ = false;
}

UnicodeText::UnicodeText(const UnicodeText& other) {
  repr_.Copy(other.repr_.data(), other.repr_.size());
}

UnicodeText& UnicodeText::operator=(const UnicodeText& other) {
  if (this != &other) repr_.Copy(other.repr_.data(), other.repr_.size());
  return *this;
}

UnicodeText& UnicodeText::append(const UnicodeText& other) {
  repr_.append(other.repr_.data(), other.repr_.size());
  return *this;
}

void UnicodeText::push_back(char32 codepoint) {
  // Only values that are no text (out of range, surrogates, controls,
  // noncharacters) are ever logged here.
  if (!IsValidCodepoint(codepoint)) {
    // The cast makes a negative value print as its 32 bits, so -1 appears as 0xffffffff.
    LOG(WARNING) << "Illegal Unicode value: 0x" << std::hex << static_cast<uint32_t>(codepoint);
    repr_.append(" ", 1);
    return;
  }
  char buffer[kMaxUTF8CharBytes];
  const int length = EncodeUTF8Codepoint(codepoint, buffer);
  // A valid code point can still be unfit for interchange, as 0xFFFE and 0x0B are; it becomes a
  // space as well.
  if (UniLib::IsInterchangeValid(buffer, length)) {
    repr_.append(buffer, length);
  } else {
    LOG(WARNING) << "Unicode value 0x" << std::hex << static_cast<uint32_t>(codepoint)
                 << " is not valid for interchange";
    repr_.append(" ", 1);
  }
}

void UnicodeText::ConvertCopyToInterchangeValid() {
  // Works in place because each offending piece, one byte or more, becomes one space, so the text
  // can only keep its length or shrink.
  repr_.resize(ConvertToInterchangeValid(repr_.mutable_data(), repr_.size()));
}

UnicodeText& UnicodeText::CopyFromUTF8(const char* utf8, int length) {
  repr_.Copy(utf8, length);
  // Looks at the copy, since utf8 may point into this text and have been overwritten by now.
  if (!UniLib::IsInterchangeValid(repr_.data(), repr_.size())) {
    LOG(WARNING) << "UTF-8 buffer is not interchange-valid.";
    ConvertCopyToInterchangeValid();
  }
  return *this;
}

UnicodeText& UnicodeText::PointToUTF8Buffer(const char* utf8, int length) {
  if (UniLib::IsInterchangeValid(utf8, length)) {
    repr_.PointTo(utf8, length);
  } else {
    LOG_EVERY_N_SEC(WARNING, 600) << "UTF-8 buffer is not interchange-valid.";
    repr_.Copy(utf8, length);
    ConvertCopyToInterchangeValid();
  }
  return *this;
}
