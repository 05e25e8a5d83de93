/*
 * Trims white space or a chosen set of bytes from text, either by narrowing a pointer and length
 * or by erasing from a string in place.
 */
#include "util/strip.h"

#include "util/ascii_ctype.h"

// A zero or negative length is an empty range and is stored back as 0.
void StripWhitespacePiece(const char** data, int* length) {
  const char* begin = *data;
  const char* end = begin + (*length > 0 ? *length : 0);
  while (begin < end && AsciiIsSpace(*begin)) ++begin;
  while (end > begin && AsciiIsSpace(end[-1])) --end;
  *data = begin;
  *length = static_cast<int>(end - begin);
}

void StripWhitespace(std::string* s) {
  size_t end = s->size();
  while (end > 0 && AsciiIsSpace((*s)[end - 1])) --end;
  s->erase(end);
  // With the tail already cut, erasing at the front has fewer bytes to move.
  StripLeadingWhitespace(s);
}

void StripLeadingWhitespace(std::string* s) {
  size_t begin = 0;
  while (begin < s->size() && AsciiIsSpace((*s)[begin])) ++begin;
  s->erase(0, begin);
}

namespace {

// An empty set contains nothing, so trimming with it removes nothing.
bool Contains(StringPiece chars, char c) { return chars.Find(c) >= 0; }

}  // namespace

int TrimLeadingChars(std::string* s, StringPiece chars) {
  size_t n = 0;
  while (n < s->size() && Contains(chars, (*s)[n])) ++n;
  s->erase(0, n);
  return static_cast<int>(n);
}

int TrimTrailingChars(std::string* s, StringPiece chars) {
  size_t end = s->size();
  while (end > 0 && Contains(chars, (*s)[end - 1])) --end;
  // Counted before the erase, which changes size().
  const size_t n = s->size() - end;
  s->erase(end);
  return static_cast<int>(n);
}
