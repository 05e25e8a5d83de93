// Unicode character classes (Unicode 9.0) tested and spanned straight on
// UTF-8 bytes through the state machines of util/unicode_tables.h.
//
// The UTF-8 forms expect structurally valid text (util/unilib.h); on other
// bytes they give some answer but never read outside the buffer they are
// given (the forms without a length stop at a byte that cannot continue the
// character, so a NUL terminator is safe). Code point forms answer false for
// values that are not code points.
//
// All objects are constant singletons created once on first use; every
// function is safe from any thread.

#ifndef UTIL_UNICODE_PROPERTY_H_
#define UTIL_UNICODE_PROPERTY_H_

#include "util/unicodetext.h"
#include "util/utf8.h"

struct UTF8StateMachine;

class UnicodeProperty {
 public:
  virtual ~UnicodeProperty() = default;

  virtual bool HasProperty(char32 codepoint) const = 0;
  virtual bool HasPropertyAt(UnicodeText::const_iterator it) const = 0;
  // The character at s, of at most length bytes (false when it needs more).
  virtual bool HasPropertyUTF8(const char* s, int length) const = 0;
  // The character at s, its length taken from the lead byte.
  virtual bool HasPropertyAtPointer(const char* s) const = 0;
  // Byte length of the leading run of members of [s, s + length).
  virtual int Span(const char* s, int length) const = 0;
  // End of the leading run of members of [begin, end).
  virtual const char* SpanRange(const char* begin, const char* end) const = 0;
  // Byte length of the trailing run of members.
  virtual int SpanBackwards(const char* s, int length) const = 0;
  // As Span and SpanRange for the run of non-members.
  virtual int SpanNot(const char* s, int length) const = 0;
  virtual const char* SpanNotRange(const char* begin, const char* end) const = 0;
};

// A class given by a membership table, a span machine and, for some, a
// span-not machine (without one, SpanNot tests character by character).
class UTF8StateTableProperty : public UnicodeProperty {
 public:
  UTF8StateTableProperty(const UTF8StateMachine* membership, const UTF8StateMachine* span,
                         const UTF8StateMachine* span_not);

  bool HasProperty(char32 codepoint) const override;
  bool HasPropertyAt(UnicodeText::const_iterator it) const override;
  bool HasPropertyUTF8(const char* s, int length) const override;
  bool HasPropertyAtPointer(const char* s) const override;
  int Span(const char* s, int length) const override;
  const char* SpanRange(const char* begin, const char* end) const override;
  int SpanBackwards(const char* s, int length) const override;
  int SpanNot(const char* s, int length) const override;
  const char* SpanNotRange(const char* begin, const char* end) const override;

 private:
  const UTF8StateMachine* const membership_;
  const UTF8StateMachine* const span_;
  const UTF8StateMachine* const span_not_;  // may be null
};

// White_Space: U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028, 2029,
// 202F, 205F, 3000 (not U+180E, not U+200B).
class WhitespaceProperty : public UTF8StateTableProperty {
 public:
  WhitespaceProperty();
};
// U+0009, 0020, 00A0, 1680, 2000-200A, 202F, 205F, 3000.
class HorizWhitespaceProperty : public UTF8StateTableProperty {
 public:
  HorizWhitespaceProperty();
};
// Han ideographs and their marks, Bopomofo.
class ChineseLetterProperty : public UTF8StateTableProperty {
 public:
  ChineseLetterProperty();
};
// Hiragana, katakana and the Japanese iteration marks.
class JapaneseLetterProperty : public UTF8StateTableProperty {
 public:
  JapaneseLetterProperty();
};
// U+0E01-0E3A, 0E40-0E4E.
class ThaiLetterProperty : public UTF8StateTableProperty {
 public:
  ThaiLetterProperty();
};
// General category Lu.
class UpperProperty : public UTF8StateTableProperty {
 public:
  UpperProperty();
};
// General category Lt.
class TitleProperty : public UTF8StateTableProperty {
 public:
  TitleProperty();
};
// General category Ll.
class LowerProperty : public UTF8StateTableProperty {
 public:
  LowerProperty();
};

const UnicodeProperty* GetWhitespaceProperty();
const UnicodeProperty* GetHorizWhitespaceProperty();
const UnicodeProperty* GetChineseLetterProperty();
const UnicodeProperty* GetJapaneseLetterProperty();
const UnicodeProperty* GetThaiLetterProperty();
const UnicodeProperty* GetUpperProperty();
const UnicodeProperty* GetTitleProperty();
const UnicodeProperty* GetLowerProperty();

bool IsWhitespace(char32 codepoint);
// The character at s (structurally valid, or NUL-terminated).
bool IsWhitespaceUTF8(const char* s);
// Byte length of the leading white space of [s, s + length).
int SpanWhitespace(const char* s, int length);
bool IsHorizWhitespace(char32 codepoint);
bool IsChineseLetter(char32 codepoint);
bool IsJapaneseLetter(char32 codepoint);
bool IsUpper(char32 codepoint);
bool IsUpperUTF8(const char* s);
bool IsTitle(char32 codepoint);
bool IsLower(char32 codepoint);
bool IsLowerUTF8(const char* s);

// General categories L*, M*, N* and U+002B, 005F, 200C, 200D, 309B, 309C,
// 30A0, FF06, FF0B, FF3F.
bool IsWordCharacter(char32 codepoint);
// Hangul, kana, Bopomofo and Han (never below U+1100).
bool IsCJKCharacter(char32 codepoint);

#endif  // UTIL_UNICODE_PROPERTY_H_
