/*
 * Answers character class questions by running state tables over UTF-8 bytes. Code points are
 * encoded first, so one membership table serves both forms. Forward runs go to span machines,
 * while backward runs, and runs of non-members in classes without a span-not machine, are walked
 * character by character with the membership table. The named functions reach their tables through
 * property objects made on first use, except the word and CJK tests, which consult a membership
 * table directly.
 */
#include "util/unicode_property.h"

#include "base/call_once.h"
#include "util/unicode_tables.h"
#include "util/utf8_state_table.h"

namespace {

// Whether a code point is a member by a membership table.
bool CodepointIsMember(const UTF8StateMachine& membership, char32 codepoint) {
  // Must come before the encoding, so that a value that is no code point gets false and is never
  // encoded.
  if (!IsValidCodepoint(codepoint)) return false;
  char buffer[kMaxUTF8CharBytes];
  const int length = EncodeUTF8Codepoint(codepoint, buffer);
  // Only the first length bytes of the buffer were written, so the exact length is passed, not the
  // buffer's size.
  return UTF8IsMember(membership, buffer, length);
}

// Each Property type gets its own instantiation and so its own once and instance. The object is
// never deleted, so the pointer handed out stays valid until the process ends.
template <typename Property>
const UnicodeProperty* Singleton() {
  static base::OnceControl once;  // zero-initialised before any code runs
  static const UnicodeProperty* instance;
  // Every caller passes through CallOnce before reading instance, so threads that arrive together
  // share one object.
  base::CallOnce(&once, [] { instance = new Property(); });
  return instance;
}

}  // namespace

// Keeps the pointers and copies no table, so the tables must outlive the object. The first two are
// dereferenced without a test and must not be null.
UTF8StateTableProperty::UTF8StateTableProperty(const UTF8StateMachine* membership,
                                               const UTF8StateMachine* span,
                                               const UTF8StateMachine* span_not)
    : membership_(membership), span_(span), span_not_(span_not) {}

bool UTF8StateTableProperty::HasProperty(char32 codepoint) const {
  return CodepointIsMember(*membership_, codepoint);
}

bool UTF8StateTableProperty::HasPropertyAt(UnicodeText::const_iterator it) const {
  // The limit is the longest a character can be, not the bytes left in the text, so the iterator
  // must stand on a character and not at the end.
  return UTF8IsMember(*membership_, it.utf8_data(), kMaxUTF8CharBytes);
}

bool UTF8StateTableProperty::HasPropertyUTF8(const char* s, int length) const {
  return UTF8IsMember(*membership_, s, length);
}

bool UTF8StateTableProperty::HasPropertyAtPointer(const char* s) const {
  return UTF8IsMember(*membership_, s, kMaxUTF8CharBytes);
}

int UTF8StateTableProperty::Span(const char* s, int length) const {
  int consumed;
  // The span machine moves over members, and the byte count it consumed is the answer.
  UTF8Scan(*span_, s, length, &consumed);
  return consumed;
}

const char* UTF8StateTableProperty::SpanRange(const char* begin, const char* end) const {
  // The distance is narrowed to int, so the range must be short enough to fit.
  return begin + Span(begin, static_cast<int>(end - begin));
}

// Steps back one character at a time until a non-member or the start. For white space, 'a', U+3000
// (three bytes) and a space make 5 bytes: p goes from 5 to 4, then to 1, 'a' stops it, and the
// result is 4.
int UTF8StateTableProperty::SpanBackwards(const char* s, int length) const {
  if (length <= 0) return 0;
  const char* const end = s + length;
  const char* p = end;
  while (p > s) {
    const char* const start = BackUpToUTF8CharStart(s, p - 1);
    // Only the bytes between start and p are offered, so the test cannot run into the character
    // already accepted.
    if (!UTF8IsMember(*membership_, start, static_cast<int>(p - start))) break;
    p = start;
  }
  return static_cast<int>(end - p);
}

int UTF8StateTableProperty::SpanNot(const char* s, int length) const {
  // A class with a span-not machine is scanned in one pass; the loop below gives the others the
  // same kind of answer with a membership test for each character.
  if (span_not_ != nullptr) {
    int consumed;
    UTF8Scan(*span_not_, s, length, &consumed);
    return consumed;
  }
  const char* p = s;
  // A negative length is taken as an empty range, giving 0.
  const char* const end = s + (length > 0 ? length : 0);
  while (p < end && !UTF8IsMember(*membership_, p, static_cast<int>(end - p))) {
    const int step = UTF8LeadByteLength(*p);
    // The lead byte may announce more bytes than remain. With 2 left and a step of 3, p moves by 2
    // and lands on end, so the result never exceeds length.
    p += step < end - p ? step : end - p;
  }
  return static_cast<int>(p - s);
}

const char* UTF8StateTableProperty::SpanNotRange(const char* begin, const char* end) const {
  return begin + SpanNot(begin, static_cast<int>(end - begin));
}

// The three tables must describe the same class, or Span, SpanNot and HasProperty would disagree
// about a character.
WhitespaceProperty::WhitespaceProperty()
    : UTF8StateTableProperty(&unicode_tables::kWhitespaceMembership,
                             &unicode_tables::kWhitespaceSpan,
                             &unicode_tables::kWhitespaceSpanNot) {}
HorizWhitespaceProperty::HorizWhitespaceProperty()
    : UTF8StateTableProperty(&unicode_tables::kHorizWhitespaceMembership,
                             &unicode_tables::kHorizWhitespaceSpan,
                             &unicode_tables::kHorizWhitespaceSpanNot) {}
ChineseLetterProperty::ChineseLetterProperty()
    : UTF8StateTableProperty(&unicode_tables::kChineseLetterMembership,
                             &unicode_tables::kChineseLetterSpan,
                             &unicode_tables::kChineseLetterSpanNot) {}
JapaneseLetterProperty::JapaneseLetterProperty()
    : UTF8StateTableProperty(&unicode_tables::kJapaneseLetterMembership,
                             &unicode_tables::kJapaneseLetterSpan,
                             &unicode_tables::kJapaneseLetterSpanNot) {}
// The null third table sends SpanNot through its character by character loop; the upper, title and
// lower classes do the same.
ThaiLetterProperty::ThaiLetterProperty()
    : UTF8StateTableProperty(&unicode_tables::kThaiLetterMembership,
                             &unicode_tables::kThaiLetterSpan, nullptr) {}
UpperProperty::UpperProperty()
    : UTF8StateTableProperty(&unicode_tables::kUpperMembership, &unicode_tables::kUpperSpan,
                             nullptr) {}
TitleProperty::TitleProperty()
    : UTF8StateTableProperty(&unicode_tables::kTitleMembership, &unicode_tables::kTitleSpan,
                             nullptr) {}
LowerProperty::LowerProperty()
    : UTF8StateTableProperty(&unicode_tables::kLowerMembership, &unicode_tables::kLowerSpan,
                             nullptr) {}

const UnicodeProperty* GetWhitespaceProperty() { return Singleton<WhitespaceProperty>(); }
const UnicodeProperty* GetHorizWhitespaceProperty() {
  return Singleton<HorizWhitespaceProperty>();
}
const UnicodeProperty* GetChineseLetterProperty() { return Singleton<ChineseLetterProperty>(); }
const UnicodeProperty* GetJapaneseLetterProperty() {
  return Singleton<JapaneseLetterProperty>();
}
const UnicodeProperty* GetThaiLetterProperty() { return Singleton<ThaiLetterProperty>(); }
const UnicodeProperty* GetUpperProperty() { return Singleton<UpperProperty>(); }
const UnicodeProperty* GetTitleProperty() { return Singleton<TitleProperty>(); }
const UnicodeProperty* GetLowerProperty() { return Singleton<LowerProperty>(); }

bool IsWhitespace(char32 codepoint) {
  // A plain space is a member anyway, so testing it first changes no answer and skips the
  // singleton and the table.
  return codepoint == ' ' || GetWhitespaceProperty()->HasProperty(codepoint);
}
bool IsWhitespaceUTF8(const char* s) {
  // Reads the byte at s at once, so s must not be null.
  return *s == ' ' || GetWhitespaceProperty()->HasPropertyAtPointer(s);
}
int SpanWhitespace(const char* s, int length) { return GetWhitespaceProperty()->Span(s, length); }
bool IsHorizWhitespace(char32 codepoint) {
  return GetHorizWhitespaceProperty()->HasProperty(codepoint);
}
bool IsChineseLetter(char32 codepoint) {
  return GetChineseLetterProperty()->HasProperty(codepoint);
}
bool IsJapaneseLetter(char32 codepoint) {
  return GetJapaneseLetterProperty()->HasProperty(codepoint);
}
bool IsUpper(char32 codepoint) { return GetUpperProperty()->HasProperty(codepoint); }
bool IsUpperUTF8(const char* s) { return GetUpperProperty()->HasPropertyAtPointer(s); }
bool IsTitle(char32 codepoint) { return GetTitleProperty()->HasProperty(codepoint); }
bool IsLower(char32 codepoint) { return GetLowerProperty()->HasProperty(codepoint); }
bool IsLowerUTF8(const char* s) { return GetLowerProperty()->HasPropertyAtPointer(s); }

// Uses the membership table without a property object, so this class can be tested but has no span
// functions here.
bool IsWordCharacter(char32 codepoint) {
  return CodepointIsMember(unicode_tables::kWordCharacterMembership, codepoint);
}
bool IsCJKCharacter(char32 codepoint) {
  return CodepointIsMember(unicode_tables::kCJKMembership, codepoint);
}
