/*
 * Cuts a text into fields step by step: Next moves a byte offset through the text and hands out
 * views, and StrSplit drains it into a vector. The views refer to the caller's bytes, or to the
 * splitter's own copy when it was made from a std::string, so that owner must outlive them.
 */
#include "util/str_split.h"

#include <utility>

StringSplitter::StringSplitter(StringPiece text, StringPiece delimiter)
    : owns_text_(false), text_(text), delimiter_(delimiter.ToString()) {}

StringSplitter::StringSplitter(std::string text, StringPiece delimiter)
    : owns_text_(true), owned_text_(std::move(text)), delimiter_(delimiter.ToString()) {}

// done_ is separate from the offset because a text ending in a delimiter still owes one field:
// "a," split on a comma gives "a", moves position_ to 2, then hands out the empty rest and sets
// done_.
int StringSplitter::Next(StringPiece* pieces, int max) {
  const StringPiece all = text();
  const int delimiter_size = static_cast<int>(delimiter_.size());
  int count = 0;
  while (count < max && !done_) {
    const StringPiece rest = all.substr(position_);
    int hit;
    if (delimiter_size == 1) {
      hit = rest.Find(delimiter_[0]);
    } else if (delimiter_size == 0) {
      // The last byte counts as no hit, so "abc" ends with "c" and not with an extra empty field.
      hit = rest.size() > 1 ? 1 : -1;
    } else {
      hit = rest.Find(StringPiece(delimiter_));
    }
    if (hit < 0) {
      pieces[count++] = rest;
      done_ = true;
    } else {
      pieces[count++] = rest.substr(0, hit);
      position_ += hit + delimiter_size;
    }
  }
  return count;
}

StringSplitter MakeCharSplitter(StringPiece text, char delimiter) {
  // The piece views the parameter itself; this works because the constructor copies the delimiter.
  return StringSplitter(text, StringPiece(&delimiter, 1));
}

StringSplitter MakeCharSplitter(std::string text, char delimiter) {
  return StringSplitter(std::move(text), StringPiece(&delimiter, 1));
}

StringSplitter MakeStringSplitter(StringPiece text, StringPiece delimiter) {
  return StringSplitter(text, delimiter);
}

StringSplitter MakeStringSplitter(std::string text, StringPiece delimiter) {
  return StringSplitter(std::move(text), delimiter);
}

std::vector<StringPiece> StrSplit(StringSplitter& splitter) {
  constexpr int kBatch = 16;
  std::vector<StringPiece> result;
  StringPiece batch[kBatch];
  int n;
  while ((n = splitter.Next(batch, kBatch)) > 0) {
    result.insert(result.end(), batch, batch + n);
  }
  return result;
}

std::vector<StringPiece> StrSplit(StringPiece text, char delimiter) {
  StringSplitter splitter = MakeCharSplitter(text, delimiter);
  // The splitter dies on return, but it merely refers to text, so the pieces last as long as the
  // caller's bytes.
  return StrSplit(splitter);
}

std::vector<StringPiece> StrSplit(StringPiece text, StringPiece delimiter) {
  StringSplitter splitter = MakeStringSplitter(text, delimiter);
  return StrSplit(splitter);
}

std::vector<StringPiece> StrSplitSkipEmpty(StringPiece text, char delimiter) {
  std::vector<StringPiece> pieces = StrSplit(text, delimiter);
  std::vector<StringPiece> kept;
  kept.reserve(pieces.size());
  for (StringPiece piece : pieces) {
    if (!piece.empty()) kept.push_back(piece);
  }
  return kept;
}

std::vector<std::string> StringVectorFromSlices(const std::vector<StringPiece>& pieces) {
  std::vector<std::string> result;
  result.reserve(pieces.size());
  for (StringPiece piece : pieces) result.push_back(piece.ToString());
  return result;
}
