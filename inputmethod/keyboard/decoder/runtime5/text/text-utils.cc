/*
 * Walks text that may hold broken UTF-8 and answers questions about its characters. Counting,
 * offsets and decoding share one stepping rule, StepLength, so they agree on where each code point
 * begins. The character-class checks work on the decoded code points, while the sentence-marker
 * split works on plain bytes.
 */
#include "inputmethod/keyboard/decoder/runtime5/text/text-utils.h"

#include "util/unicode_property.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Bytes one CountUtf8Codepoints step takes at p, never past end.
inline int StepLength(const char* p, const char* end) {
  const int length = UTF8LeadByteLength(*p);
  // Cutting the step to the bytes left makes the callers' loops end exactly at end: E2 with one
  // byte after it steps two, not three.
  return length <= end - p ? length : static_cast<int>(end - p);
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
  offsets.push_back(static_cast<int>(text.size()));
  return offsets;
}

std::vector<char32> DecodeUtf8Codepoints(StringPiece text) {
  std::vector<char32> codepoints;
  codepoints.reserve(text.size());
  const char* const end = text.end();
  for (const char* p = text.data(); p < end;) {
    const int step = StepLength(p, end);
    char32 codepoint = kUnicodeReplacementChar;
    int decoded = 0;
    // The sequence must be valid and fill the whole step. C3 28 steps two bytes but does not
    // decode, so both become one U+FFFD and the result stays as long as the count.
    if (!DecodeValidUTF8Codepoint(p, step, &codepoint, &decoded) || decoded != step) {
      codepoint = kUnicodeReplacementChar;
    }
    codepoints.push_back(codepoint);
    p += step;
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
  static constexpr char kMarker[] = "<S>";
  const std::string whole = text.ToString();
  const size_t at = whole.rfind(kMarker);
  if (found != nullptr) *found = at != std::string::npos;
  if (at == std::string::npos) return whole;
  // sizeof includes the closing NUL, so 4 - 1 skips the three marker bytes.
  return whole.substr(at + sizeof(kMarker) - 1);
}

bool EndsWithWordOrNothing(StringPiece text) {
  if (text.empty()) return false;
  int end = text.size();
  while (end > 0 && IsAsciiSpace(text[end - 1])) --end;
  if (end == 0) return true;
  // end is above 0 here, so a last byte exists. For "é" it is A9, and backing up to C3 lets both
  // bytes decode together.
  const char* last = BackUpToUTF8CharStart(text.data(), text.data() + end - 1);
  const std::vector<char32> codepoints =
      DecodeUtf8Codepoints(StringPiece(last, static_cast<int>(text.data() + end - last)));
  return !codepoints.empty() && IsWordCharacter(codepoints.back());
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
