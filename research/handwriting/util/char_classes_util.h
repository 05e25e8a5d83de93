// Character classes: named sets of characters written in the small
// line-based text a recognizer bundle carries, one "name definition" pair
// per line ("#" starts a comment line). A definition's characters are taken
// one by one, except that "[[start-end]]" or "[[value]]" (hexadecimal code
// points) stands for every code point from start to end inclusive.
//
// The text is model data: a malformed line or range is refused with an
// error logged, never a crash.

#ifndef RESEARCH_HANDWRITING_UTIL_CHAR_CLASSES_UTIL_H_
#define RESEARCH_HANDWRITING_UTIL_CHAR_CLASSES_UTIL_H_

#include <map>
#include <string>
#include <vector>

#include "util/stringpiece.h"

namespace research_handwriting {

// Adds one entry per definition line of `text` (a later line for the same
// name replaces the earlier definition; a line holding only a name defines
// the empty class). Lines split at every single space: a line with more
// than two pieces (two spaces in a row, a trailing space) is malformed, and
// then false is answered with the map unchanged.
bool ParseCharClassDefinitions(StringPiece text, std::map<std::string, std::string>* definitions);

// Appends the characters (UTF-8 strings, one code point each) that the
// definition stands for, in order, duplicates kept. A definition that is not
// valid UTF-8 or holds a malformed range appends nothing and answers false.
// The class name does not change the result.
bool ExpandCharClassDefinition(StringPiece definition, StringPiece class_name,
                               std::vector<std::string>* characters);

// Reads the range whose first "[" is chars[position]: appends its characters
// and answers the offset from `position` to the range's first "]" (the
// caller goes on after the second). A range that is not closed by "]]",
// holds more than two numbers or a number without hexadecimal digits, or
// runs upwards outside U+0000..U+10FFFF appends nothing and gives -1.
int ParseCharRange(const std::vector<std::string>& chars, int position,
                   std::vector<std::string>* output);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_UTIL_CHAR_CLASSES_UTIL_H_
