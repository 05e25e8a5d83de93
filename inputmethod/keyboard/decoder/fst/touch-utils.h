// Touch segmentation and character folding shared by the decoders and the
// spatial models.
//
// Segmentation: a stream of touch points splits into tap segments (runs of
// consecutive taps) and gesture segments (a down point followed by a move,
// through the next up point, or to the end while the gesture is in
// progress). A spatial model keeps one TouchData record per segment and
// brings the records up to date as the stream grows.
//
// Folding: a character reduces to its base letter (accents and other marks
// removed, per-script letter variants merged) and is lower-cased through a
// fixed table of Unicode 6.0 mappings.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_TOUCH_UTILS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_TOUCH_UTILS_H_

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "proto/touch-points.pb.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {

// One segment: the range points from the previous segment's end (0 for the
// first) up to `end`, exclusive.
struct TouchSegment {
  int32_t end;
  bool gesture;

  bool operator==(const TouchSegment& o) const {
    return end == o.end && gesture == o.gesture;
  }
};

// The segments of `range`, in order; empty for an empty range. The range's
// data starts inside a gesture when its is_gesture field is set. A down point
// inside a gesture (not the first point) logs an error and stays in the
// gesture.
std::vector<TouchSegment> ComputeSegmentEnds(const TouchPointRange& range);

// Appends one record per segment of `range` from segment index
// `first_segment` on: the segment's points, is_gesture set to its flag.
void SplitTouchDataIntoSegments(const TouchPointRange& range, int first_segment,
                                std::vector<TouchData>* records);

// True when the points of all `records`, in order, are a prefix of the
// range's points (x and y compared exactly).
bool TouchDataMatchesEvents(const std::vector<TouchData>& records,
                            const TouchPointRange& range);

// True when `records` were split from an earlier prefix of `range` and still
// fit its segmentation: every record but the last holds exactly its
// segment's points, and the last holds no more points than its segment and
// has its gesture flag. The last record then gains the points of its segment
// that arrived since, and the further segments become new records. False
// leaves the records unchanged: the caller splits afresh.
bool TouchDataMatchesSegments(std::vector<TouchData>* records,
                              const TouchPointRange& range);

// The base letter of `c` (accents and diacritics removed); `c` itself where
// the tables give none.
char32 CharToBaseLetter(char32 c);

// The lower-case form of the UTF-16 code unit `u` by the table of Unicode 6.0
// simple mappings; `u` itself when it has none.
uint16_t ToLowerUtf16(uint16_t u);

// A-Z to a-z, other ASCII unchanged, U+0080..U+FFFF through ToLowerUtf16,
// code points above U+FFFF unchanged.
char32 ToLowerCodePoint(char32 c);

// The code points of the UTF-8 `text` (bad bytes decode to U+FFFD), each
// reduced to its base letter and lower-cased: the folded spelling of a word.
std::vector<char32> ToFoldedLowercaseCodepoints(std::string_view text);
// The same into *codepoints, replacing what it held (its room is reused).
void ToFoldedLowercaseCodepoints(std::string_view text, std::vector<char32>* codepoints);
// Calls fn(c) for each code point of that folded spelling, in order, until fn
// returns false: the comparisons of candidates with the typed text are mostly
// settled a code point or two past the typed letters, long before a
// candidate's end.
// ASCII, nearly every byte of the words compared, is folded here without a
// call: each ASCII character is its own base letter.
template <typename Fn>
void ForEachFoldedLowercaseCodepointWhile(std::string_view text, Fn fn) {
  ForEachUTF8CodepointWhile(text.data(), static_cast<int>(text.size()), [&fn](char32 c, int) {
    return fn(c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c)
                       : ToLowerCodePoint(CharToBaseLetter(c)));
  });
}
// The same over the whole text, for a caller that compares it as it goes
// rather than keeping it.
template <typename Fn>
void ForEachFoldedLowercaseCodepoint(std::string_view text, Fn fn) {
  ForEachFoldedLowercaseCodepointWhile(text, [&fn](char32 c) {
    fn(c);
    return true;
  });
}

// Characters typed as two letters on keyboards that lack them: U+00E4 "ae",
// U+00F6 "oe", U+00FC "ue", U+0153 "oe". Filled when the library is loaded.
const std::unordered_map<char32, std::vector<char32>>& TouchExpansionMap();
// The constant vectors kept beside it: {} and {0}.
const std::vector<char32>& EmptyExpansion();
const std::vector<char32>& ZeroExpansion();
// Fills the expansion map once; later calls do nothing. Runs at load.
void InitTouchExpansionMap();
// True once the map has been filled; fills nothing (the library's start-up
// check asks it).
bool TouchExpansionMapIsFilled();

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_TOUCH_UTILS_H_
