#include "inputmethod/keyboard/decoder/base/caser.h"

#include <algorithm>
#include <vector>

#include "inputmethod/keyboard/decoder/base/case_tables.h"
#include "util/unicode_property.h"
#include "util/unilib.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr char32 kCapitalI = 0x0049;
constexpr char32 kCapitalJ = 0x004A;
constexpr char32 kSmallI = 0x0069;
constexpr char32 kCapitalIWithOgonek = 0x012E;
constexpr char32 kCapitalIWithGrave = 0x00CC;
constexpr char32 kCapitalIWithAcute = 0x00CD;
constexpr char32 kCapitalIWithTilde = 0x0128;
constexpr char32 kCapitalIWithDotAbove = 0x0130;
constexpr char32 kSmallDotlessI = 0x0131;
constexpr char32 kCombiningGrave = 0x0300;
constexpr char32 kCombiningAcute = 0x0301;
constexpr char32 kCombiningTilde = 0x0303;
constexpr char32 kCombiningDotAbove = 0x0307;
constexpr char32 kCapitalSigma = 0x03A3;
constexpr char32 kFinalSigma = 0x03C2;

enum class Case { kLower, kTitle, kUpper };

std::vector<char32> Decode(StringPiece text) {
  std::vector<char32> codepoints;
  UTF8ToCodepoints(text.data(), static_cast<int>(text.size()), &codepoints);
  return codepoints;
}

const FullCaseMapping* FindFullMapping(char32 c) {
  const FullCaseMapping* end = kFullCaseMappings + kFullCaseMappingCount;
  const FullCaseMapping* found = std::lower_bound(
      kFullCaseMappings, end, c,
      [](const FullCaseMapping& mapping, char32 value) { return mapping.codepoint < value; });
  return found != end && found->codepoint == c ? found : nullptr;
}

bool InSortedSet(const char32* set, int count, char32 c) {
  return std::binary_search(set, set + count, c);
}
bool HasClassAbove(char32 c) {
  return InSortedSet(kCombiningClassAbove, kCombiningClassAboveCount, c);
}
// Canonical combining class neither 0 nor 230.
bool HasOtherClass(char32 c) {
  return InSortedSet(kCombiningClassOther, kCombiningClassOtherCount, c);
}

// The simple (one to one) mapping of the support library's case tables.
char32 SimpleCase(char32 c, Case kind) {
  if (!IsValidCodepoint(c)) return c;
  if (c < 0x80) {
    if (kind == Case::kLower) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return c >= 'a' && c <= 'z' ? c - 32 : c;
  }
  char bytes[kMaxUTF8CharBytes];
  const int length = EncodeUTF8Codepoint(c, bytes);
  const std::string mapped = kind == Case::kLower   ? UTF8ToLower(bytes, length)
                             : kind == Case::kUpper ? UTF8ToUpper(bytes, length)
                                                    : UTF8ToTitle(bytes, length);
  char32 result;
  DecodeUTF8CodepointN(&result, mapped.data(), static_cast<int>(mapped.size()));
  return result;
}

void AppendCase(char32 c, Case kind, std::string* out) {
  // ASCII has no full mapping (the first one is U+00DF).
  if (c >= 0 && c < 0x80) {
    out->push_back(static_cast<char>(SimpleCase(c, kind)));
    return;
  }
  if (const FullCaseMapping* mapping = FindFullMapping(c)) {
    int start = mapping->first;
    int length = mapping->lower_length;
    if (kind != Case::kLower) {
      start += mapping->lower_length;
      length = mapping->title_length;
    }
    if (kind == Case::kUpper) {
      start += mapping->title_length;
      length = mapping->upper_length;
    }
    if (length > 0) {
      out->append(CodepointsToUTF8(kFullCaseMappingCodepoints + start, length));
      return;
    }
  }
  char bytes[kMaxUTF8CharBytes];
  out->append(bytes, EncodeUTF8CodepointOrReplacement(SimpleCase(c, kind), bytes));
}

// A capital sigma at p ends its word: a cased code point precedes it and
// none follows it, looking past code points that are not cased but never
// past white space, which ends the word.
bool IsFinalSigma(const std::vector<char32>& codepoints, size_t p) {
  if (p == 0 || p >= codepoints.size() || !BaseCaser::IsCased(codepoints[p])) return false;
  bool cased_before = false;
  for (size_t i = p; i-- > 0;) {
    if (IsWhitespace(codepoints[i])) break;
    if (BaseCaser::IsCased(codepoints[i])) {
      cased_before = true;
      break;
    }
  }
  if (!cased_before) return false;
  for (size_t i = p + 1; i < codepoints.size(); ++i) {
    if (IsWhitespace(codepoints[i])) return true;
    if (BaseCaser::IsCased(codepoints[i])) return false;
  }
  return true;
}

}  // namespace

bool BaseCaser::IsCased(char32 c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 0x02B0 && c <= 0x02B8) || (c >= 0x02C0 && c <= 0x02C1) ||
      (c >= 0x02E0 && c <= 0x02E4) || c == 0x0345 || c == 0x037A ||
      (c >= 0x1D2C && c <= 0x1D61) || (c >= 0x2160 && c <= 0x217F) ||
      (c >= 0x24B6 && c <= 0x24E9)) {
    return true;
  }
  return IsLower(c) || IsUpper(c) || IsTitle(c);
}

void BaseCaser::AppendLower(char32 c, std::string* out) { AppendCase(c, Case::kLower, out); }
void BaseCaser::AppendUpper(char32 c, std::string* out) { AppendCase(c, Case::kUpper, out); }
void BaseCaser::AppendTitle(char32 c, std::string* out) { AppendCase(c, Case::kTitle, out); }

void BaseCaser::Append(char32 c, std::string* out) {
  char bytes[kMaxUTF8CharBytes];
  out->append(bytes, EncodeUTF8CodepointOrReplacement(c, bytes));
}

std::string BaseCaser::TitleFirstCased(StringPiece text,
                                       void (*title_first)(char32, std::string*)) {
  std::string out;
  out.reserve(text.size() + 8);
  bool titled = false;
  for (const char32 c : Decode(text)) {
    if (!titled && IsCased(c)) {
      title_first(c, &out);
      titled = true;
    } else {
      Append(c, &out);
    }
  }
  return out;
}

std::string BaseCaser::ToLower(StringPiece text) const {
  const std::vector<char32> codepoints = Decode(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t p = 0; p < codepoints.size(); ++p) {
    if (codepoints[p] == kCapitalSigma && IsFinalSigma(codepoints, p)) {
      Append(kFinalSigma, &out);
    } else {
      AppendLower(codepoints[p], &out);
    }
  }
  return out;
}

std::string BaseCaser::ToUpper(StringPiece text) const {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char32 c : Decode(text)) AppendUpper(c, &out);
  return out;
}

std::string BaseCaser::ToTitle(StringPiece text) const {
  return TitleFirstCased(text, &AppendTitle);
}

std::string LithuanianCaser::ToLower(StringPiece text) const {
  const std::vector<char32> codepoints = Decode(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t p = 0; p < codepoints.size(); ++p) {
    const char32 c = codepoints[p];
    switch (c) {
      case kCapitalI:
      case kCapitalJ:
      case kCapitalIWithOgonek: {
        AppendLower(c, &out);
        // The dot stays when an accent above follows, whatever marks of
        // other classes stand between.
        size_t next = p + 1;
        while (next < codepoints.size() && HasOtherClass(codepoints[next])) ++next;
        if (next < codepoints.size() && HasClassAbove(codepoints[next])) {
          Append(kCombiningDotAbove, &out);
        }
        break;
      }
      case kCapitalIWithGrave:
      case kCapitalIWithAcute:
      case kCapitalIWithTilde:
        Append(kSmallI, &out);
        Append(kCombiningDotAbove, &out);
        Append(c == kCapitalIWithGrave   ? kCombiningGrave
               : c == kCapitalIWithAcute ? kCombiningAcute
                                         : kCombiningTilde,
               &out);
        break;
      default:
        AppendLower(c, &out);
    }
  }
  return out;
}

std::string TurkishAzeriCaser::ToLower(StringPiece text) const {
  const std::vector<char32> codepoints = Decode(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t p = 0; p < codepoints.size(); ++p) {
    const char32 c = codepoints[p];
    if (c == kCapitalIWithDotAbove) {
      Append(kSmallI, &out);
    } else if (c == kCombiningDotAbove) {
      // I followed by a dot above is the dotted i: the dot is absorbed.
      size_t previous = p;
      while (previous > 0 && HasOtherClass(codepoints[previous - 1])) --previous;
      if (previous == 0 || codepoints[previous - 1] != kCapitalI) AppendLower(c, &out);
    } else if (c == kCapitalI) {
      size_t next = p + 1;
      while (next < codepoints.size() && HasOtherClass(codepoints[next])) ++next;
      const bool dotted = next < codepoints.size() && codepoints[next] == kCombiningDotAbove;
      Append(dotted ? kSmallI : kSmallDotlessI, &out);
    } else {
      AppendLower(c, &out);
    }
  }
  return out;
}

std::string TurkishAzeriCaser::ToUpper(StringPiece text) const {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char32 c : Decode(text)) {
    if (c == kSmallI) {
      Append(kCapitalIWithDotAbove, &out);
    } else {
      AppendUpper(c, &out);
    }
  }
  return out;
}

std::string TurkishAzeriCaser::ToTitle(StringPiece text) const {
  return TitleFirstCased(text, [](char32 c, std::string* out) {
    if (c == kSmallI) {
      Append(kCapitalIWithDotAbove, out);
    } else {
      AppendTitle(c, out);
    }
  });
}

}  // namespace decoder
}  // namespace keyboard
