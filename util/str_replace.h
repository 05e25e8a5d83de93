// Replacing substrings of byte strings.

#ifndef UTIL_STR_REPLACE_H_
#define UTIL_STR_REPLACE_H_

#include <string>

#include "util/stringpiece.h"

// The text with occurrences of old_sub replaced by new_sub, found left to
// right without overlap: all of them when replace_all, else only the first.
// An empty old_sub leaves the text unchanged.
std::string ReplaceSubstrings(StringPiece text, StringPiece old_sub, StringPiece new_sub,
                              bool replace_all);
// The same, appended to *out (which must not hold the bytes of text).
void ReplaceSubstringsInto(StringPiece text, StringPiece old_sub, StringPiece new_sub,
                           bool replace_all, std::string* out);

#endif  // UTIL_STR_REPLACE_H_
