// The UTF-8 state machines of Unicode 9.0 (format in util/utf8_state_table.h),
// generated into util/unicode_tables.cc by tools/generate_unicode_tables.py.
//
// Membership tables answer whether a character belongs to a class; span
// machines accept the class's members and reject every other well-formed
// character, span-not machines the reverse; case machines replace each
// character by its simple (one code point) case mapping.

#ifndef UTIL_UNICODE_TABLES_H_
#define UTIL_UNICODE_TABLES_H_

#include "util/utf8_state_table.h"

namespace unicode_tables {

// Validity scans: every Unicode scalar value; the interchange-valid ones
// (no C0/C1 controls but tab, line feed, form feed and carriage return, no
// noncharacters).
extern const UTF8StateMachine kStructurallyValid;
extern const UTF8StateMachine kInterchangeValid;

// White_Space (25 code points).
extern const UTF8StateMachine kWhitespaceMembership;
extern const UTF8StateMachine kWhitespaceSpan;
extern const UTF8StateMachine kWhitespaceSpanNot;
// Horizontal white space: U+0009, 0020, 00A0, 1680, 2000-200A, 202F, 205F,
// 3000 (18).
extern const UTF8StateMachine kHorizWhitespaceMembership;
extern const UTF8StateMachine kHorizWhitespaceSpan;
extern const UTF8StateMachine kHorizWhitespaceSpanNot;
// Han ideographs and their marks, Bopomofo (81,477).
extern const UTF8StateMachine kChineseLetterMembership;
extern const UTF8StateMachine kChineseLetterSpan;
extern const UTF8StateMachine kChineseLetterSpanNot;
// Kana and the Japanese iteration marks (272).
extern const UTF8StateMachine kJapaneseLetterMembership;
extern const UTF8StateMachine kJapaneseLetterSpan;
extern const UTF8StateMachine kJapaneseLetterSpanNot;
// Thai letters and signs U+0E01-0E3A, 0E40-0E4E (73).
extern const UTF8StateMachine kThaiLetterMembership;
extern const UTF8StateMachine kThaiLetterSpan;
// General categories Lu (1,702), Lt (31), Ll (2,063).
extern const UTF8StateMachine kUpperMembership;
extern const UTF8StateMachine kUpperSpan;
extern const UTF8StateMachine kTitleMembership;
extern const UTF8StateMachine kTitleSpan;
extern const UTF8StateMachine kLowerMembership;
extern const UTF8StateMachine kLowerSpan;

// Word characters: general categories L*, M*, N* and U+002B, 005F, 200C,
// 200D, 309B, 309C, 30A0, FF06, FF0B, FF3F (120,365; 2-byte entries).
extern const UTF8StateMachine kWordCharacterMembership;
// Hangul, kana, Bopomofo and Han ranges (93,425).
extern const UTF8StateMachine kCJKMembership;

// Simple lower, upper and title case mappings.
extern const UTF8StateMachine kToLower;
extern const UTF8StateMachine kToUpper;
extern const UTF8StateMachine kToTitle;

}  // namespace unicode_tables

#endif  // UTIL_UNICODE_TABLES_H_
