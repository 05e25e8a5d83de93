/*
 * Implements comparison, slicing, searching and stream output for a pointer with an int length.
 * Searches answer offsets from the start of the piece, or -1, and a substring search goes through
 * MemMatch, which works on raw memory. An empty piece may hold a null pointer, so lengths are
 * tested before the bytes are touched.
 */
#include "util/stringpiece.h"

#include <algorithm>
#include <ostream>

#include "base/logging.h"

int StringPiece::CheckedLength(size_t length) {
  CHECK_LE(length, static_cast<size_t>(kMaxLength)) << "text too long for a StringPiece";
  return static_cast<int>(length);
}

// The common prefix decides first, by unsigned byte values; if it is equal the shorter piece sorts
// first, so "ab" comes before "abc".
int StringPiece::compare(StringPiece x) const {
  const int common = std::min(length_, x.length_);
  if (common > 0) {
    const int r = std::memcmp(ptr_, x.ptr_, common);
    if (r != 0) return r;
  }
  if (length_ < x.length_) return -1;
  if (length_ > x.length_) return 1;
  return 0;
}

StringPiece StringPiece::substr(int pos, int n) const {
  // pos is clamped first so that length_ - pos cannot be negative: on "abc", (5, 2) becomes pos 3
  // and n 0.
  pos = std::max(0, std::min(pos, length_));
  n = std::max(0, std::min(n, length_ - pos));
  return StringPiece(ptr_ == nullptr ? nullptr : ptr_ + pos, n);
}

int StringPiece::Find(StringPiece s, int pos) const {
  if (pos < 0) return -1;
  if (s.empty()) {
    // An empty needle matches at pos inside the text, and at 0 in an empty text, but not at the
    // end of a non-empty one.
    return (pos < length_ || (length_ == 0 && pos == 0)) ? pos : -1;
  }
  if (pos >= length_) return -1;
  const char* hit = MemMatch(ptr_ + pos, length_ - pos, s.ptr_, s.length_);
  return hit == nullptr ? -1 : static_cast<int>(hit - ptr_);
}

int StringPiece::Find(char c, int pos) const {
  if (pos < 0 || pos >= length_) return -1;
  const void* hit = std::memchr(ptr_ + pos, c, length_ - pos);
  return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - ptr_);
}

int StringPiece::RFind(char c, int pos) const {
  if (length_ == 0 || pos < 0) return -1;
  for (int i = std::min(pos, length_ - 1); i >= 0; --i) {
    if (ptr_[i] == c) return i;
  }
  return -1;
}

bool operator==(StringPiece x, StringPiece y) {
  return x.size() == y.size() &&
         (x.size() == 0 || std::memcmp(x.data(), y.data(), x.size()) == 0);
}

std::string StringFromPiece(const char* data, int length) {
  if (data == nullptr || length <= 0) return std::string();
  return std::string(data, length);
}

const char* MemMatch(const char* haystack, size_t haystack_length, const char* needle,
                     size_t needle_length) {
  if (needle_length == 0) return haystack;
  if (needle_length > haystack_length) return nullptr;
  const char* const last_start = haystack + (haystack_length - needle_length);
  const char* p = haystack;
  while (p <= last_start) {
    // Looks for the first needle byte only where the whole needle still fits, so memcmp stays
    // inside the haystack. In "aab", "ab" fails at 0 and matches at 1, the last start.
    p = static_cast<const char*>(std::memchr(p, needle[0], last_start - p + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p + 1, needle + 1, needle_length - 1) == 0) return p;
    ++p;
  }
  return nullptr;
}

bool ConsumePrefix(StringPiece* piece, StringPiece prefix) {
  if (!piece->starts_with(prefix)) return false;
  piece->remove_prefix(prefix.size());
  return true;
}

bool ConsumeSuffix(StringPiece* piece, StringPiece suffix) {
  if (!piece->ends_with(suffix)) return false;
  piece->remove_suffix(suffix.size());
  return true;
}

namespace {

void WritePadding(std::ostream& out, std::streamsize count) {
  constexpr int kChunk = 32;
  char fill[kChunk];
  std::fill_n(fill, kChunk, out.fill());
  while (count > 0) {
    const std::streamsize n = std::min<std::streamsize>(count, kChunk);
    out.write(fill, n);
    count -= n;
  }
}

}  // namespace

void WriteStringPiece(std::ostream& out, StringPiece piece) {
  // Width 5 and "abc" give 2 fill characters; a piece wider than the field gives a negative count
  // and is written whole.
  const std::streamsize padding = out.width() - piece.size();
  const bool left = (out.flags() & std::ios_base::adjustfield) == std::ios_base::left;
  if (padding > 0 && !left) WritePadding(out, padding);
  if (!piece.empty()) out.write(piece.data(), piece.size());
  if (padding > 0 && left) WritePadding(out, padding);
  // A width applies to one output, so it is reset as the standard inserters do.
  out.width(0);
}

std::ostream& operator<<(std::ostream& out, StringPiece piece) {
  WriteStringPiece(out, piece);
  return out;
}
