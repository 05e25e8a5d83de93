// UTF8IndexedString: UTF-8 text with the byte offset where each character
// ends, so that it can be taken apart into its characters without decoding.

#ifndef UTIL_UTF8_INDEXED_STRING_H_
#define UTIL_UTF8_INDEXED_STRING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/stringpiece.h"

class UTF8IndexedString {
 public:
  // Appends structurally valid UTF-8; anything else is a fatal check, so
  // callers check (UniLib::IsStructurallyValid) and repair
  // (ReplaceInvalidUTF8) text from outside first.
  void Append(const char* str, int num_bytes);

  const std::string& str() const { return str_; }
  // Number of characters.
  int size() const { return static_cast<int>(char_start_.size()); }
  // The bytes of character i, 0 <= i < size().
  StringPiece CharAt(int i) const;

 private:
  std::string str_;
  // Entry i: the end offset of character i (the start of character i + 1);
  // the last entry equals str_.size().
  std::vector<uint32_t> char_start_;
};

#endif  // UTIL_UTF8_INDEXED_STRING_H_
