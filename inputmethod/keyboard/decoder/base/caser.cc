#include "inputmethod/keyboard/decoder/base/caser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "inputmethod/keyboard/decoder/base/case_tables.h"
#include "inputmethod/keyboard/decoder/base/caser_internal.h"
#include "util/ascii_ctype.h"
#include "util/unicode_property.h"
#include "util/unicode_tables.h"
#include "util/unilib.h"
#include "util/utf8_state_table.h"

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

int MappingLength(const FullCaseMapping& mapping, Case kind) {
  return kind == Case::kLower   ? mapping.lower_length
         : kind == Case::kTitle ? mapping.title_length
                                : mapping.upper_length;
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


void AppendCodepoint(char32 c, std::string* out) {
  char bytes[kMaxUTF8CharBytes];
  out->append(bytes, EncodeUTF8CodepointOrReplacement(c, bytes));
}
void AppendLower(char32 c, std::string* out) { AppendCase(c, Case::kLower, out); }
void AppendUpper(char32 c, std::string* out) { AppendCase(c, Case::kUpper, out); }
void AppendTitle(char32 c, std::string* out) { AppendCase(c, Case::kTitle, out); }

// ---------------------------------------------------------------------------
// Valid text, in runs. Nearly every code point takes its simple mapping, and
// for those the case machines map UTF-8 straight to UTF-8; only the few that
// a full mapping or a language's rule concerns are decoded and handled one
// by one. Valid text has no bad bytes and no encoded surrogates, so the
// machines' output is exactly what encoding each code point's simple mapping
// gives.

// Room for growth of a run's conversion before the output buffer grows.
constexpr int kRunSlack = 8;

// The code points of one operation that do not take their simple mapping:
// those with a full mapping of its kind and those of the language's rules.
// A scan passes every other character after a lookup or two: `leads_` marks
// the first bytes of their UTF-8 forms, `pairs_` the first two of those
// longer than a byte (a lead byte's low six bits with the second byte's), so
// that, say, Greek text is not decoded for the two Greek letters among the
// full upper-case mappings.
class Specials {
 public:
  Specials(Case kind, std::initializer_list<char32> rules) : kind_(kind), rules_(rules) {
    std::fill(leads_, leads_ + 256, false);
    std::fill(pairs_, pairs_ + 64 * 64, false);
    for (const FullCaseMapping& mapping : kFullCaseMappings) {
      if (MappingLength(mapping, kind) > 0) Mark(mapping.codepoint);
    }
    for (const char32 c : rules_) Mark(c);
  }

  // Whether the character of valid text at p may be a member.
  bool MayBegin(const char* p) const {
    const uint8_t lead = static_cast<uint8_t>(p[0]);
    if (!leads_[lead]) return false;
    return lead < 0x80 || pairs_[PairIndex(lead, static_cast<uint8_t>(p[1]))];
  }

  bool Contains(char32 c) const {
    if (std::find(rules_.begin(), rules_.end(), c) != rules_.end()) return true;
    const FullCaseMapping* mapping = FindFullMapping(c);
    return mapping != nullptr && MappingLength(*mapping, kind_) > 0;
  }

 private:
  static int PairIndex(uint8_t lead, uint8_t second) { return (lead & 0x3F) << 6 | (second & 0x3F); }

  void Mark(char32 c) {
    char bytes[kMaxUTF8CharBytes];
    const int length = EncodeUTF8Codepoint(c, bytes);
    const uint8_t lead = static_cast<uint8_t>(bytes[0]);
    leads_[lead] = true;
    if (length > 1) pairs_[PairIndex(lead, static_cast<uint8_t>(bytes[1]))] = true;
  }

  const Case kind_;
  const std::vector<char32> rules_;
  bool leads_[256];
  bool pairs_[64 * 64];
};

bool IsValid(StringPiece text) { return UniLib::IsStructurallyValid(text.data(), text.size()); }

bool IsAscii(StringPiece text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; p != end; ++p) {
    if (*p >= 0x80) return false;
  }
  return true;
}

// Room for the result of casing `text`, taken only when the string's own
// room cannot hold it anyway: reserving more than a short word needs would
// put a result that fits there on the heap.
void ReserveFor(StringPiece text, std::string* out) {
  if (static_cast<size_t>(text.size()) > out->capacity()) out->reserve(text.size() + kRunSlack);
}

// ASCII text, which has no full mapping (the first is U+00DF) and no sigma:
// each byte takes its simple mapping.
template <typename Map>
std::string MapAscii(StringPiece text, Map map) {
  std::string out(text.data(), text.size());
  for (char& c : out) c = map(c);
  return out;
}

// The code point of valid text that starts at p (p < end), and its length.
char32 CodepointAt(const char* p, const char* end, int* length) {
  char32 c;
  *length = DecodeUTF8CodepointN(&c, p, static_cast<int>(end - p));
  return c;
}

// Where the code point of valid text that ends just before p begins.
const char* PreviousStart(const char* begin, const char* p) {
  return BackUpToUTF8CharStart(begin, p - 1);
}

// Appends the per-code-point mapping of valid text to *out: the runs
// between members of `specials` through the machine, each member as
// emit(p, c, length) appends it (its bytes begin at p).
template <typename Emit>
void MapRuns(StringPiece text, const UTF8StateMachine& machine, const char* ascii_map,
             const Specials& specials, std::string* out, Emit emit) {
  const char* const end = text.data() + text.size();
  const char* run = text.data();
  const char* p = run;
  while (p != end) {
    if (!specials.MayBegin(p)) {
      ++p;
      continue;
    }
    int length;
    const char32 c = CodepointAt(p, end, &length);
    if (specials.Contains(c)) {
      UTF8AppendReplaced(machine, ascii_map, kRunSlack, run, static_cast<int>(p - run), out);
      emit(p, c, length);
      run = p + length;
    }
    p += length;
  }
  UTF8AppendReplaced(machine, ascii_map, kRunSlack, run, static_cast<int>(p - run), out);
}

// IsFinalSigma for the sigma of valid text at [p, p + length).
bool IsFinalSigmaAt(StringPiece text, const char* p, int length) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  if (p == begin) return false;
  bool cased_before = false;
  for (const char* q = p; q != begin;) {
    q = PreviousStart(begin, q);
    int n;
    const char32 c = CodepointAt(q, end, &n);
    if (IsWhitespace(c)) break;
    if (BaseCaser::IsCased(c)) {
      cased_before = true;
      break;
    }
  }
  if (!cased_before) return false;
  for (const char* q = p + length; q != end;) {
    int n;
    const char32 c = CodepointAt(q, end, &n);
    if (IsWhitespace(c)) return true;
    if (BaseCaser::IsCased(c)) return false;
    q += n;
  }
  return true;
}

// After the code point of valid text that ends at p, the first one that is
// not of a canonical combining class other than 0 and 230, or end.
const char* SkipOtherClasses(const char* p, const char* end, char32* next) {
  while (p != end) {
    int n;
    *next = CodepointAt(p, end, &n);
    if (!HasOtherClass(*next)) return p;
    p += n;
  }
  return end;
}

// The text with its first cased code point replaced by title_first's
// result, everything else copied.
std::string TitleFirstCasedDecoded(StringPiece text, void (*title_first)(char32, std::string*)) {
  std::string out;
  out.reserve(text.size() + 8);
  bool titled = false;
  for (const char32 c : Decode(text)) {
    if (!titled && BaseCaser::IsCased(c)) {
      title_first(c, &out);
      titled = true;
    } else {
      AppendCodepoint(c, &out);
    }
  }
  return out;
}

// c lower-cased by the Lithuanian rules, which keep the dot of i and j
// under accents. accent_follows() answers whether an accent above follows c
// (past marks of other classes); it is asked only for I, J and Į.
template <typename AccentFollows>
void AppendLithuanianLower(char32 c, std::string* out, AccentFollows accent_follows) {
  switch (c) {
    case kCapitalI:
    case kCapitalJ:
    case kCapitalIWithOgonek:
      AppendLower(c, out);
      if (accent_follows()) AppendCodepoint(kCombiningDotAbove, out);
      break;
    case kCapitalIWithGrave:
    case kCapitalIWithAcute:
    case kCapitalIWithTilde:
      AppendCodepoint(kSmallI, out);
      AppendCodepoint(kCombiningDotAbove, out);
      AppendCodepoint(c == kCapitalIWithGrave   ? kCombiningGrave
                      : c == kCapitalIWithAcute ? kCombiningAcute
                                                : kCombiningTilde,
                      out);
      break;
    default:
      AppendLower(c, out);
  }
}

void TurkishTitleFirst(char32 c, std::string* out) {
  if (c == kSmallI) {
    AppendCodepoint(kCapitalIWithDotAbove, out);
  } else {
    AppendTitle(c, out);
  }
}

}  // namespace

namespace caser_internal {

std::string BaseLowerDecoded(StringPiece text) {
  const std::vector<char32> codepoints = Decode(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t p = 0; p < codepoints.size(); ++p) {
    if (codepoints[p] == kCapitalSigma && IsFinalSigma(codepoints, p)) {
      AppendCodepoint(kFinalSigma, &out);
    } else {
      AppendLower(codepoints[p], &out);
    }
  }
  return out;
}

std::string BaseUpperDecoded(StringPiece text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char32 c : Decode(text)) AppendUpper(c, &out);
  return out;
}

std::string BaseTitleDecoded(StringPiece text) {
  return TitleFirstCasedDecoded(text, &AppendTitle);
}

std::string LithuanianLowerDecoded(StringPiece text) {
  const std::vector<char32> codepoints = Decode(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t p = 0; p < codepoints.size(); ++p) {
    const char32 c = codepoints[p];
    AppendLithuanianLower(c, &out, [&] {
      // The dot stays when an accent above follows, whatever marks of other
      // classes stand between.
      size_t next = p + 1;
      while (next < codepoints.size() && HasOtherClass(codepoints[next])) ++next;
      return next < codepoints.size() && HasClassAbove(codepoints[next]);
    });
  }
  return out;
}

std::string TurkishLowerDecoded(StringPiece text) {
  const std::vector<char32> codepoints = Decode(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t p = 0; p < codepoints.size(); ++p) {
    const char32 c = codepoints[p];
    if (c == kCapitalIWithDotAbove) {
      AppendCodepoint(kSmallI, &out);
    } else if (c == kCombiningDotAbove) {
      // I followed by a dot above is the dotted i: the dot is absorbed.
      size_t previous = p;
      while (previous > 0 && HasOtherClass(codepoints[previous - 1])) --previous;
      if (previous == 0 || codepoints[previous - 1] != kCapitalI) AppendLower(c, &out);
    } else if (c == kCapitalI) {
      size_t next = p + 1;
      while (next < codepoints.size() && HasOtherClass(codepoints[next])) ++next;
      const bool dotted = next < codepoints.size() && codepoints[next] == kCombiningDotAbove;
      AppendCodepoint(dotted ? kSmallI : kSmallDotlessI, &out);
    } else {
      AppendLower(c, &out);
    }
  }
  return out;
}

std::string TurkishUpperDecoded(StringPiece text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char32 c : Decode(text)) {
    if (c == kSmallI) {
      AppendCodepoint(kCapitalIWithDotAbove, &out);
    } else {
      AppendUpper(c, &out);
    }
  }
  return out;
}

std::string TurkishTitleDecoded(StringPiece text) {
  return TitleFirstCasedDecoded(text, &TurkishTitleFirst);
}

}  // namespace caser_internal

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


std::string BaseCaser::TitleFirstCased(StringPiece text,
                                       void (*title_first)(char32, std::string*)) {
  if (!IsValid(text)) return TitleFirstCasedDecoded(text, title_first);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::string out;
  for (const char* p = begin; p != end;) {
    int length;
    const char32 c = CodepointAt(p, end, &length);
    if (IsCased(c)) {
      out.reserve(text.size() + 8);
      out.append(begin, p);
      title_first(c, &out);
      out.append(p + length, end);
      return out;
    }
    p += length;
  }
  return text.ToString();
}

std::string BaseCaser::ToLower(StringPiece text) const {
  if (IsAscii(text)) return MapAscii(text, AsciiToLower);
  if (!IsValid(text)) return caser_internal::BaseLowerDecoded(text);
  static const Specials* const specials = new Specials(Case::kLower, {kCapitalSigma});
  std::string out;
  ReserveFor(text, &out);
  MapRuns(text, unicode_tables::kToLower, ascii_internal::kToLower.data(), *specials, &out,
          [&](const char* p, char32 c, int length) {
            if (c == kCapitalSigma && IsFinalSigmaAt(text, p, length)) {
              AppendCodepoint(kFinalSigma, &out);
            } else {
              AppendLower(c, &out);
            }
          });
  return out;
}

std::string BaseCaser::ToUpper(StringPiece text) const {
  if (IsAscii(text)) {
    return MapAscii(text, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  }
  if (!IsValid(text)) return caser_internal::BaseUpperDecoded(text);
  static const Specials* const specials = new Specials(Case::kUpper, {});
  std::string out;
  ReserveFor(text, &out);
  MapRuns(text, unicode_tables::kToUpper, nullptr, *specials, &out,
          [&](const char*, char32 c, int) { AppendUpper(c, &out); });
  return out;
}

std::string BaseCaser::ToTitle(StringPiece text) const {
  return TitleFirstCased(text, &AppendTitle);
}

std::string LithuanianCaser::ToLower(StringPiece text) const {
  if (!IsValid(text)) return caser_internal::LithuanianLowerDecoded(text);
  static const Specials* const specials =
      new Specials(Case::kLower, {kCapitalI, kCapitalJ, kCapitalIWithOgonek, kCapitalIWithGrave,
                                  kCapitalIWithAcute, kCapitalIWithTilde});
  const char* const end = text.data() + text.size();
  std::string out;
  ReserveFor(text, &out);
  MapRuns(text, unicode_tables::kToLower, ascii_internal::kToLower.data(), *specials, &out,
          [&](const char* p, char32 c, int length) {
            AppendLithuanianLower(c, &out, [&] {
              char32 next;
              return SkipOtherClasses(p + length, end, &next) != end && HasClassAbove(next);
            });
          });
  return out;
}

std::string TurkishAzeriCaser::ToLower(StringPiece text) const {
  if (!IsValid(text)) return caser_internal::TurkishLowerDecoded(text);
  static const Specials* const specials =
      new Specials(Case::kLower, {kCapitalI, kCapitalIWithDotAbove, kCombiningDotAbove});
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::string out;
  ReserveFor(text, &out);
  MapRuns(text, unicode_tables::kToLower, ascii_internal::kToLower.data(), *specials, &out,
          [&](const char* p, char32 c, int length) {
            if (c == kCapitalIWithDotAbove) {
              AppendCodepoint(kSmallI, &out);
            } else if (c == kCombiningDotAbove) {
              // I followed by a dot above is the dotted i: the dot is absorbed.
              const char* q = p;
              char32 previous = 0;
              while (q != begin) {
                q = PreviousStart(begin, q);
                int n;
                previous = CodepointAt(q, end, &n);
                if (!HasOtherClass(previous)) break;
              }
              if (q == p || previous != kCapitalI) AppendLower(c, &out);
            } else if (c == kCapitalI) {
              char32 next;
              const bool dotted = SkipOtherClasses(p + length, end, &next) != end &&
                                  next == kCombiningDotAbove;
              AppendCodepoint(dotted ? kSmallI : kSmallDotlessI, &out);
            } else {
              AppendLower(c, &out);
            }
          });
  return out;
}

std::string TurkishAzeriCaser::ToUpper(StringPiece text) const {
  if (!IsValid(text)) return caser_internal::TurkishUpperDecoded(text);
  static const Specials* const specials = new Specials(Case::kUpper, {kSmallI});
  std::string out;
  ReserveFor(text, &out);
  MapRuns(text, unicode_tables::kToUpper, nullptr, *specials, &out,
          [&](const char*, char32 c, int) {
            if (c == kSmallI) {
              AppendCodepoint(kCapitalIWithDotAbove, &out);
            } else {
              AppendUpper(c, &out);
            }
          });
  return out;
}

std::string TurkishAzeriCaser::ToTitle(StringPiece text) const {
  return TitleFirstCased(text, &TurkishTitleFirst);
}

}  // namespace decoder
}  // namespace keyboard
