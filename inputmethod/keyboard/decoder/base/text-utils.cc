/*
 * Walks UTF-8 text one code point at a time and answers a few questions about it. Step decides how
 * many bytes each move takes; counting, offsets and decoding all advance by it, some through
 * StepLength, its shortcut for ASCII, so they agree on where code points start even in malformed
 * text. The questions about character classes decode first and test the code points, while the
 * sentence marker is searched for as plain bytes. No state is kept between calls.
 */
#include "inputmethod/keyboard/decoder/base/text-utils.h"

#include <cstring>

#include "util/unicode_property.h"

namespace keyboard {
namespace decoder {
namespace {

// Bytes of the code point at p (p < end), decoding it into *codepoint: a
// well-formed sequence whole, any other byte alone as U+FFFD; the steps of
// UTF8ToCodepoints.
inline int Step(const char* p, const char* end, char32* codepoint) {
  const int length = DecodeUTF8CodepointN(codepoint, p, static_cast<int>(end - p));
  // A U+FFFD that really stands in the text is three bytes long (EF BF BD) and is taken whole.
  // With any other length it reports a failed decode, and the walk moves one byte: the cut
  // sequence E2 82 makes two steps.
  if (*codepoint == kUnicodeReplacementChar && length != 3) return 1;
  return length;
}

inline int StepLength(const char* p, const char* end) {
  // Nearly every byte walked is ASCII, a step of its own: the decoder (out
  // of line) is called only for the others.
  if (static_cast<unsigned char>(*p) < 0x80) return 1;
  char32 ignored;
  return Step(p, end, &ignored);
}

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int CountUtf8Codepoints(const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  int count = 0;
  const char* const end = bytes + length;
  for (const char* p = bytes; p < end; p += StepLength(p, end)) ++count;
  return count;
}

int Utf8CodepointOffset(StringPiece text, int index) {
  const char* const begin = text.data();
  const char* const end = text.end();
  const char* p = begin;
  for (int i = 0; i < index && p < end; ++i) p += StepLength(p, end);
  return static_cast<int>(p - begin);
}

std::vector<int> Utf8CodepointOffsets(StringPiece text) {
  std::vector<int> offsets;
  const char* const begin = text.data();
  const char* const end = text.end();
  for (const char* p = begin; p < end; p += StepLength(p, end)) {
    offsets.push_back(static_cast<int>(p - begin));
  }
  // The closing entry makes n code points give n + 1 offsets, so code point i spans offsets[i] to
  // offsets[i + 1]; an empty text gives {0}.
  offsets.push_back(static_cast<int>(text.size()));
  return offsets;
}

std::vector<char32> DecodeUtf8Codepoints(StringPiece text) {
  std::vector<char32> codepoints;
  // No code point takes less than a byte, so the byte count is enough room.
  codepoints.reserve(text.size());
  const char* const end = text.end();
  for (const char* p = text.data(); p < end;) {
    char32 codepoint;
    p += Step(p, end, &codepoint);
    codepoints.push_back(codepoint);
  }
  return codepoints;
}

bool ContainsChineseOrJapaneseLetter(StringPiece text) {
  for (char32 c : DecodeUtf8Codepoints(text)) {
    if (IsChineseLetter(c) || IsJapaneseLetter(c)) return true;
  }
  return false;
}

std::string SplitAtSentenceStart(StringPiece text, bool* found) {
  const std::string whole = text.ToString();
  const size_t at = whole.rfind(kSentenceStart);
  if (found != nullptr) *found = at != std::string::npos;
  if (at == std::string::npos) return whole;
  // sizeof counts the terminating NUL, hence the - 1: the marker is 3 bytes.
  return whole.substr(at + sizeof(kSentenceStart) - 1);
}

bool EndsWithWordOrNothing(StringPiece text) {
  if (text.empty()) return false;
  int end = text.size();
  while (end > 0 && IsAsciiSpace(text[end - 1])) --end;
  if (end == 0) return true;
  // end is at least 1 here, so the last byte exists.
  const char* last = BackUpToUTF8CharStart(text.data(), text.data() + end - 1);
  const std::vector<char32> codepoints =
      DecodeUtf8Codepoints(StringPiece(last, static_cast<int>(text.data() + end - last)));
  // Malformed bytes at the end can decode to several code points; the last one decides.
  return !codepoints.empty() && IsWordCharacter(codepoints.back());
}

}  // namespace decoder
}  // namespace keyboard
