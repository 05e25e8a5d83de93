#include "inputmethod/keyboard/decoder/runtime5/indic-conjuncts.h"

#include <cstring>

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// One block of 10-byte slots, each a conjunct of three code points in UTF-8
// (9 bytes) padded with zero.
constexpr char kConjuncts[kNumIndicConjuncts][10] = {
    "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7",  // U+F000: U+0915 U+094D U+0937
    "\xe0\xa4\x9c\xe0\xa5\x8d\xe0\xa4\x9e",  // U+F001: U+091C U+094D U+091E
    "\xe0\xa4\x9f\xe0\xa5\x8d\xe0\xa4\xa0",  // U+F002: U+091F U+094D U+0920
    "\xe0\xa4\xa1\xe0\xa5\x8d\xe0\xa4\xa2",  // U+F003: U+0921 U+094D U+0922
    "\xe0\xa4\xa4\xe0\xa5\x8d\xe0\xa4\xb0",  // U+F004: U+0924 U+094D U+0930
    "\xe0\xa4\xa6\xe0\xa5\x8d\xe0\xa4\xaf",  // U+F005: U+0926 U+094D U+092F
    "\xe0\xa4\xa6\xe0\xa5\x8d\xe0\xa4\xb5",  // U+F006: U+0926 U+094D U+0935
    "\xe0\xa4\xb6\xe0\xa5\x8d\xe0\xa4\xb0",  // U+F007: U+0936 U+094D U+0930
    "\xe0\xa4\xb9\xe0\xa5\x8d\xe0\xa4\xae",  // U+F008: U+0939 U+094D U+092E
    "\xe0\xa6\x95\xe0\xa7\x8d\xe0\xa6\xb7",  // U+F009: U+0995 U+09CD U+09B7
    "\xe0\xb6\xbb\xe0\xb7\x8a\xe2\x80\x8d",  // U+F00A: U+0DBB U+0DCA U+200D
    "\xe0\xb7\x8a\xe2\x80\x8d\xe0\xb6\xba",  // U+F00B: U+0DCA U+200D U+0DBA
    "\xe0\xb7\x8a\xe2\x80\x8d\xe0\xb6\xbb",  // U+F00C: U+0DCA U+200D U+0DBB
    "\xe0\xae\x95\xe0\xaf\x8d\xe0\xae\xb7",  // U+F00D: U+0B95 U+0BCD U+0BB7
};

}  // namespace

std::string ConjunctText(char32 code_point) {
  const char32 index = code_point - kFirstConjunctCodePoint;
  if (index < 0 || index >= kNumIndicConjuncts) return "";
  return std::string(kConjuncts[index], strnlen(kConjuncts[index], sizeof(kConjuncts[index])));
}

char32 ConjunctCodePoint(const std::string& text) {
  for (int i = 0; i < kNumIndicConjuncts; ++i) {
    if (text == ConjunctText(kFirstConjunctCodePoint + i)) return kFirstConjunctCodePoint + i;
  }
  return -1;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
