// Concatenation of byte strings with a single allocation: each function adds
// up the lengths first and reserves once.

#ifndef UTIL_STR_CAT_H_
#define UTIL_STR_CAT_H_

#include <string>

#include "util/stringpiece.h"

std::string Concat2(StringPiece a, StringPiece b);
std::string Concat3(StringPiece a, StringPiece b, StringPiece c);
std::string Concat4(StringPiece a, StringPiece b, StringPiece c, StringPiece d);
// The count pieces of the array in order; an empty string for count <= 0.
std::string ConcatN(const StringPiece* pieces, int count);

// Appends to *out, reserving the final size once. The pieces may point into
// *out itself.
void AppendConcat2(std::string* out, StringPiece a, StringPiece b);
void AppendConcat3(std::string* out, StringPiece a, StringPiece b, StringPiece c);

#endif  // UTIL_STR_CAT_H_
