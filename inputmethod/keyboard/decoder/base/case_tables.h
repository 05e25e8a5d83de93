// Constant tables of the casers, generated from the Unicode Character
// Database by tools/generate_case_tables.py (case_tables.cc).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_CASE_TABLES_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_CASE_TABLES_H_

#include <cstdint>

#include "util/utf8.h"

namespace keyboard {
namespace decoder {

// A full (possibly multi-character) case mapping: the lower, title and upper
// case forms are stored one after the other in kFullCaseMappingCodepoints
// from index `first`. A length of 0 means no full mapping of that kind.
struct FullCaseMapping {
  char32 codepoint;
  uint16_t first;
  uint8_t lower_length;
  uint8_t title_length;
  uint8_t upper_length;
};

constexpr int kFullCaseMappingCount = 103;
constexpr int kFullCaseMappingCodepointCount = 492;
constexpr int kCombiningClassAboveCount = 402;
constexpr int kCombiningClassOtherCount = 349;

// The unconditional full case mappings, sorted by code point.
extern const FullCaseMapping kFullCaseMappings[kFullCaseMappingCount];
extern const char32 kFullCaseMappingCodepoints[kFullCaseMappingCodepointCount];
// Code points of canonical combining class 230 (Above), sorted.
extern const char32 kCombiningClassAbove[kCombiningClassAboveCount];
// Code points whose canonical combining class is neither 0 nor 230, sorted.
extern const char32 kCombiningClassOther[kCombiningClassOtherCount];

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_CASE_TABLES_H_
