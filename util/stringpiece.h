// StringPiece: a non-owning view of bytes with 32-bit signed positions.
//
// A piece never owns its bytes; whoever made it keeps them alive. A null data
// pointer with length 0 is the empty piece. Positions and lengths are int, and
// "not found" is -1, so that code built for 32-bit targets sees one width.

#ifndef UTIL_STRINGPIECE_H_
#define UTIL_STRINGPIECE_H_

#include <cstring>
#include <iosfwd>
#include <string>

class StringPiece {
 public:
  constexpr StringPiece() : ptr_(nullptr), length_(0) {}
  // A null C string is the empty piece.
  StringPiece(const char* str)  // NOLINT: implicit by design
      : ptr_(str), length_(str == nullptr ? 0 : CheckedLength(std::strlen(str))) {}
  StringPiece(const std::string& str)  // NOLINT: implicit by design
      : ptr_(str.data()), length_(CheckedLength(str.size())) {}
  // A negative length is a caller's bug; it is taken as 0.
  constexpr StringPiece(const char* data, int length)
      : ptr_(data), length_(length < 0 ? 0 : length) {}

  const char* data() const { return ptr_; }
  int size() const { return length_; }
  int length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* begin() const { return ptr_; }
  const char* end() const { return ptr_ + length_; }
  char operator[](int i) const { return ptr_[i]; }

  void clear() {
    ptr_ = nullptr;
    length_ = 0;
  }
  void set(const char* data, int length) { *this = StringPiece(data, length); }
  // n must lie in [0, size()].
  void remove_prefix(int n) {
    ptr_ += n;
    length_ -= n;
  }
  void remove_suffix(int n) { length_ -= n; }

  bool starts_with(StringPiece x) const {
    return length_ >= x.length_ && (x.length_ == 0 || std::memcmp(ptr_, x.ptr_, x.length_) == 0);
  }
  bool ends_with(StringPiece x) const {
    return length_ >= x.length_ &&
           (x.length_ == 0 || std::memcmp(ptr_ + length_ - x.length_, x.ptr_, x.length_) == 0);
  }

  // Negative, lexicographic byte order (bytes compared as unsigned), positive.
  int compare(StringPiece x) const;

  std::string ToString() const { return empty() ? std::string() : std::string(ptr_, length_); }

  // The bytes from pos, at most n of them; pos is clamped to [0, size()].
  StringPiece substr(int pos, int n = kMaxLength) const;

  // First position at or after pos where s starts, or -1. An empty s is found
  // at pos when pos lies inside the piece, or when the piece is empty and pos
  // is 0. A negative pos finds nothing.
  int Find(StringPiece s, int pos = 0) const;
  // First position of c at or after pos, or -1 (also for a negative pos).
  int Find(char c, int pos = 0) const;
  // Last position of c at or before min(pos, size() - 1), or -1.
  int RFind(char c, int pos = kMaxLength) const;

  static constexpr int kMaxLength = 0x7fffffff;

 private:
  // Lengths beyond the 32-bit position range cannot be represented.
  static int CheckedLength(size_t length);

  const char* ptr_;
  int length_;
};

bool operator==(StringPiece x, StringPiece y);
inline bool operator!=(StringPiece x, StringPiece y) { return !(x == y); }
inline bool operator<(StringPiece x, StringPiece y) { return x.compare(y) < 0; }
inline bool operator>(StringPiece x, StringPiece y) { return x.compare(y) > 0; }
inline bool operator<=(StringPiece x, StringPiece y) { return x.compare(y) <= 0; }
inline bool operator>=(StringPiece x, StringPiece y) { return x.compare(y) >= 0; }

// A new string holding the bytes; empty when data is null.
std::string StringFromPiece(const char* data, int length);

// First occurrence of needle in the buffer, the buffer itself for an empty
// needle, null when absent.
const char* MemMatch(const char* haystack, size_t haystack_length, const char* needle,
                     size_t needle_length);

// When *piece starts (ends) with the text, drops it from *piece and answers
// true; otherwise leaves *piece alone and answers false.
bool ConsumePrefix(StringPiece* piece, StringPiece prefix);
bool ConsumeSuffix(StringPiece* piece, StringPiece suffix);

// Writes the bytes honouring the stream's width, adjustment and fill
// character, then resets the width to 0 as built-in string output does.
void WriteStringPiece(std::ostream& out, StringPiece piece);
std::ostream& operator<<(std::ostream& out, StringPiece piece);

#endif  // UTIL_STRINGPIECE_H_
