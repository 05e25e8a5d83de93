// Splitting byte strings on a delimiter byte or a delimiter string.
//
// Every field between delimiters is a piece, empty fields included: n
// delimiters give n + 1 pieces, so an empty text gives one empty piece. A
// delimiter string of one byte acts as that byte; an empty delimiter string
// splits after every byte (each byte is one field). The last field runs to the
// end of the text.

#ifndef UTIL_STR_SPLIT_H_
#define UTIL_STR_SPLIT_H_

#include <string>
#include <utility>
#include <vector>

#include "util/stringpiece.h"

// Hands out the fields of one text in order. A splitter made from a
// std::string keeps its own copy of it, so its pieces stay valid while the
// splitter lives; one made from a StringPiece or a C string refers to the
// caller's bytes. Splitters are made by the functions below and are neither
// copied nor moved, so the pieces they hand out never dangle.
class StringSplitter {
 public:
  StringSplitter(const StringSplitter&) = delete;
  StringSplitter& operator=(const StringSplitter&) = delete;

  // Stores up to max next fields in pieces[] and answers how many; 0 once
  // every field has been handed out.
  int Next(StringPiece* pieces, int max);

 private:
  friend StringSplitter MakeCharSplitter(StringPiece text, char delimiter);
  friend StringSplitter MakeCharSplitter(std::string text, char delimiter);
  friend StringSplitter MakeStringSplitter(StringPiece text, StringPiece delimiter);
  friend StringSplitter MakeStringSplitter(std::string text, StringPiece delimiter);

  StringSplitter(StringPiece text, StringPiece delimiter);
  StringSplitter(std::string text, StringPiece delimiter);

  StringPiece text() const {
    return owns_text_ ? StringPiece(owned_text_) : text_;
  }

  const bool owns_text_;
  const std::string owned_text_;
  const StringPiece text_;
  const std::string delimiter_;
  int position_ = 0;
  bool done_ = false;
};

StringSplitter MakeCharSplitter(StringPiece text, char delimiter);
StringSplitter MakeCharSplitter(std::string text, char delimiter);
inline StringSplitter MakeCharSplitter(const char* text, char delimiter) {
  return MakeCharSplitter(StringPiece(text), delimiter);
}
StringSplitter MakeStringSplitter(StringPiece text, StringPiece delimiter);
StringSplitter MakeStringSplitter(std::string text, StringPiece delimiter);
inline StringSplitter MakeStringSplitter(const char* text, StringPiece delimiter) {
  return MakeStringSplitter(StringPiece(text), delimiter);
}
// Splits on the single space " ".
inline StringSplitter MakeSpaceSplitter(StringPiece text) {
  return MakeStringSplitter(text, " ");
}
inline StringSplitter MakeSpaceSplitter(std::string text) {
  return MakeStringSplitter(std::move(text), " ");
}
inline StringSplitter MakeSpaceSplitter(const char* text) {
  return MakeStringSplitter(StringPiece(text), " ");
}

// Drains the splitter; the pieces point into the text it splits.
std::vector<StringPiece> StrSplit(StringSplitter& splitter);
// The pieces point into text.
std::vector<StringPiece> StrSplit(StringPiece text, char delimiter);
std::vector<StringPiece> StrSplit(StringPiece text, StringPiece delimiter);

// The non-empty pieces only: an empty text, or one of delimiters alone,
// gives none. The pieces point into text.
std::vector<StringPiece> StrSplitSkipEmpty(StringPiece text, char delimiter);

// Owned copies of the pieces.
std::vector<std::string> StringVectorFromSlices(const std::vector<StringPiece>& pieces);

#endif  // UTIL_STR_SPLIT_H_
