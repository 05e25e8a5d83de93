// Whole-buffer UTF-8 operations: structural and interchange validity, repair
// of bad bytes, and lower, upper and title case conversion.
//
// Structurally valid UTF-8 is the well-formed UTF-8 of the Unicode standard:
// no stray continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut off by the end. Interchange-valid UTF-8 also
// excludes U+0000-0008, 000B, 000E-001F, 007F-009F and the noncharacters
// (U+FDD0-FDEF and every code point ending in FFFE or FFFF); tab, line feed,
// form feed, carriage return, private use and unassigned code points are
// valid.
//
// Text from outside (the application, files) is checked with
// IsStructurallyValid and repaired with ReplaceInvalidUTF8 (or decoded with
// U+FFFD, util/utf8.h) before code that requires valid UTF-8 sees it.

#ifndef UTIL_UNILIB_H_
#define UTIL_UNILIB_H_

#include <string>

#include "util/stringpiece.h"

namespace UniLib {

bool IsStructurallyValid(const char* s, int length);
// Length of the longest structurally valid prefix, in whole characters: the
// offset of the first byte that does not start a well-formed character (or
// starts one the end cuts short). 0 for a length of 0 or below.
int SpanStructurallyValid(const char* s, int length);
bool IsInterchangeValid(const char* s, int length);
// Length of the longest interchange-valid prefix, in whole characters.
int SpanInterchangeValid(const char* s, int length);

// Copies src to dst (which may be src itself), writing replace_char, a
// printable ASCII byte, in place of every byte that does not start a
// structurally valid character; a cut or bad sequence gives one
// replace_char per byte. dst must hold src_bytes. Both requirements are
// fatal checks.
void ReplaceInvalidBytes(const char* src, int src_bytes, char replace_char, char* dst,
                         int dst_bytes);

}  // namespace UniLib

bool IsStructurallyValidUTF8Piece(StringPiece text);
inline bool IsStructurallyValidUTF8Piece(const char* s, int length) {
  return UniLib::IsStructurallyValid(s, length);
}

// The text with UniLib::ReplaceInvalidBytes applied.
std::string ReplaceInvalidUTF8(StringPiece text, char replace_char);

// Makes buffer[0, length) interchange-valid in place and answers the new
// length: valid runs stay, each offending character becomes one space (all
// of its bytes when it decodes, a single byte otherwise).
int ConvertToInterchangeValid(char* buffer, int length);

// Each character replaced by its simple (one code point) lower, upper or
// title case mapping of Unicode 9.0; characters without one are copied. Text
// that is not structurally valid is logged as "Invalid UTF-8: " with its
// length and the offset of the first bad byte (never its contents), and
// converted with every bad byte replaced by a space.
std::string UTF8ToLower(const char* s, int length);
std::string UTF8ToUpper(const char* s, int length);
std::string UTF8ToTitle(const char* s, int length);
std::string UTF8ToLowerString(StringPiece text);

#endif  // UTIL_UNILIB_H_
