// Trimming ASCII white space (bytes 0x09-0x0D and 0x20) and sets of bytes.

#ifndef UTIL_STRIP_H_
#define UTIL_STRIP_H_

#include <string>

#include "util/stringpiece.h"

// Narrows the bytes [*data, *data + *length) to drop white space at both ends.
void StripWhitespacePiece(const char** data, int* length);
// Drop white space at both ends (at the start) of *s, in place; a string of
// only white space becomes empty.
void StripWhitespace(std::string* s);
void StripLeadingWhitespace(std::string* s);

// Remove the leading (trailing) bytes of *s that occur in chars and answer how
// many were removed.
int TrimLeadingChars(std::string* s, StringPiece chars);
int TrimTrailingChars(std::string* s, StringPiece chars);

#endif  // UTIL_STRIP_H_
