// Helpers for tests that spell text out as bytes or code points.

#ifndef UTIL_TEXT_TESTING_H_
#define UTIL_TEXT_TESTING_H_

#include <initializer_list>
#include <string>
#include <vector>

#include "util/utf8.h"

namespace text_testing {

// {0xC3, 0xA9} -> the two bytes, whatever they spell.
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// {0x48, 0xE9} -> "Hé" in UTF-8.
inline std::string U8(std::initializer_list<char32> codepoints) {
  return CodepointsToUTF8(std::vector<char32>(codepoints));
}

}  // namespace text_testing

#endif  // UTIL_TEXT_TESTING_H_
