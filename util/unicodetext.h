// UnicodeText: a UTF-8 text value that is always interchange-valid (see
// util/unilib.h), iterated by code point.
//
// Every way in repairs what it is given, so iteration may decode without
// checks: CopyFromUTF8 and PointToUTF8Buffer turn each offending character
// into a space (logging a warning without the text), push_back appends a
// space for a value that is not a valid, interchangeable code point.
//
// A text either owns its bytes or, after PointToUTF8Buffer of valid bytes,
// refers to the caller's buffer, which must then outlive it (or the next
// change to it, which copies first). Not thread-safe; copies are
// independent.

#ifndef UTIL_UNICODETEXT_H_
#define UTIL_UNICODETEXT_H_

#include <cstddef>
#include <iterator>

#include "util/utf8.h"

class UnicodeText {
 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char32;
    using difference_type = std::ptrdiff_t;
    using pointer = const char32*;
    using reference = char32;

    const_iterator() = default;

    // The code point at the iterator.
    char32 operator*() const;
    const_iterator& operator++() {
      it_ += UTF8LeadByteLength(*it_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    // Back over continuation bytes to the previous character's lead byte.
    const_iterator& operator--() {
      while (IsUTF8ContinuationByte(*--it_)) {
      }
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator old = *this;
      --*this;
      return old;
    }

    friend bool operator==(const_iterator a, const_iterator b) { return a.it_ == b.it_; }
    friend bool operator!=(const_iterator a, const_iterator b) { return a.it_ != b.it_; }
    friend bool operator<(const_iterator a, const_iterator b) { return a.it_ < b.it_; }

    // Bytes of the character: 1 below 0x80, 2 below 0xE0, 3 below 0xF0,
    // else 4.
    int utf8_length() const;
    const char* utf8_data() const { return it_; }

   private:
    friend class UnicodeText;
    explicit const_iterator(const char* it) : it_(it) {}

    const char* it_ = nullptr;
  };

  UnicodeText() = default;
  UnicodeText(const UnicodeText& other);  // an owned copy
  UnicodeText& operator=(const UnicodeText& other);
  ~UnicodeText() = default;

  UnicodeText& append(const UnicodeText& other);
  void push_back(char32 codepoint);

  // Copies the bytes, repairing them when they are not interchange-valid.
  UnicodeText& CopyFromUTF8(const char* utf8, int length);
  // Refers to interchange-valid bytes without copying; other bytes are
  // copied and repaired as by CopyFromUTF8 (warning at most every 600 s).
  UnicodeText& PointToUTF8Buffer(const char* utf8, int length);

  const_iterator begin() const { return const_iterator(repr_.data()); }
  const_iterator end() const { return const_iterator(repr_.data() + repr_.size()); }

  const char* utf8_data() const { return repr_.data(); }
  int utf8_length() const { return repr_.size(); }

 private:
  // The bytes: {data, size, capacity, owned}. An empty text owns nothing and
  // counts as owned.
  class Repr {
   public:
    Repr() = default;
    ~Repr() { clear(); }
    Repr(const Repr&) = delete;
    Repr& operator=(const Repr&) = delete;

    const char* data() const { return data_; }
    char* mutable_data() { return data_; }
    int size() const { return size_; }
    int capacity() const { return capacity_; }
    bool owned() const { return owned_; }

    // Makes the text own at least n bytes: nothing when it already owns
    // that much, else a new buffer of max(n, capacity * 3 / 2 + 20) bytes
    // with the current contents.
    void reserve(int n);
    // To 0: frees and empties. Up: the new bytes are zero.
    void resize(int n);
    void clear();
    // Owned copy of bytes (which may lie in this text).
    void Copy(const char* data, int size);
    // Appends bytes (which may lie in this text).
    void append(const char* data, int size);
    // Refers to a buffer it does not own.
    void PointTo(const char* data, int size);

   private:
    char* data_ = nullptr;
    int size_ = 0;
    int capacity_ = 0;
    bool owned_ = true;
  };

  // Replaces what Copy left with its interchange-valid form.
  void ConvertCopyToInterchangeValid();

  Repr repr_;
};

#endif  // UTIL_UNICODETEXT_H_
