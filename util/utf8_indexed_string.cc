/*
 * Appending validates the whole run before it changes anything, then steps from lead byte to lead
 * byte and records where each character ends; CharAt slices the text between two neighbouring
 * ends.
 */
#include "util/utf8_indexed_string.h"

#include "base/logging.h"
#include "util/unilib.h"
#include "util/utf8.h"

void UTF8IndexedString::Append(const char* str, int num_bytes) {
  CHECK(UniLib::IsStructurallyValid(str, num_bytes));
  if (num_bytes <= 0) return;
  CHECK_LE(str_.size() + num_bytes, static_cast<size_t>(INT32_MAX));
  str_.append(str, num_bytes);
  // Starts from the old size: appending é (two bytes) to "a" records 3, not 2.
  uint32_t offset = static_cast<uint32_t>(str_.size() - num_bytes);
  const char* s = str;
  while (s < str + num_bytes) {
    const int length = UTF8LeadByteLength(*s);
    s += length;
    offset += length;
    char_start_.push_back(offset);
  }
  CHECK(s == str + num_bytes);
  CHECK(char_start_[char_start_.size() - 1] == str_.size());
}

StringPiece UTF8IndexedString::CharAt(int i) const {
  CHECK_GE(i, 0);
  CHECK_LT(i, size());
  const uint32_t begin = i == 0 ? 0 : char_start_[i - 1];
  return StringPiece(str_.data() + begin, static_cast<int>(char_start_[i] - begin));
}
