/*
 * Divides touch points into runs of taps and single gestures, copies them into records, and brings
 * earlier records up to date when the input has grown. ComputeSegmentEnds makes the division for
 * both splitting and updating, so the two agree on the borders. The rest folds characters to base
 * letters and lower case through lookup tables, and keeps a map of letter expansions that is
 * filled once and shared by its accessors.
 */
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"

#include <algorithm>

#include "base/call_once.h"
#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/folding-tables.h"

namespace keyboard {
namespace decoder {

namespace {

bool StartsGesture(const TouchPointRange& range, int i) {
  // A down point at the end of the range does not count yet; it may turn into a gesture when more
  // points arrive.
  if (range.point(i).action() != DOWN || i + 1 >= range.size()) return false;
  const TouchAction next = range.point(i + 1).action();
  return next == MOVE || next == TOUCH_ACTION_3;
}

// Appends points [begin, end) of the range to the record.
void CopyPoints(const TouchPointRange& range, int begin, int end, TouchData* record) {
  auto* points = record->mutable_touch_points();
  points->Reserve(points->size() + (end - begin));
  for (int i = begin; i < end; ++i) *points->Add() = range.point(i);
}

}  // namespace

std::vector<TouchSegment> ComputeSegmentEnds(const TouchPointRange& range) {
  std::vector<TouchSegment> segments;
  const int n = range.size();
  if (n == 0) return segments;
  int last_end = 0;
  // The flag of the whole message decides how the range begins, so a first segment can be a
  // gesture without a down point that starts it.
  bool in_gesture = range.data().is_gesture();
  for (int i = 0; i < n; ++i) {
    const TouchAction action = range.point(i).action();
    if (!in_gesture) {
      if (StartsGesture(range, i)) {
        // Closes the taps before the gesture, if there are any. Down, up, down, move, up gives {2,
        // tap} and {5, gesture}; ends are exclusive, and neighbouring taps share one segment.
        if (last_end < i) segments.push_back({i, false});
        in_gesture = true;
        last_end = i;
      }
    } else if (action == UP) {
      segments.push_back({i + 1, true});
      last_end = i + 1;
      // After an up point the next points are taps until another gesture starts.
      in_gesture = false;
    } else if (i > 0 && action == DOWN) {
      LOG(ERROR) << "Unexpected ACTION_DOWN event mid-gesture.";
    }
  }
  // Points after the last closed segment form a final one, which is an unfinished gesture or
  // trailing taps, so the segments cover the whole range.
  if (last_end < n) segments.push_back({n, in_gesture});
  return segments;
}

namespace {

void AppendSegmentRecords(const TouchPointRange& range,
                          const std::vector<TouchSegment>& segments, int first_segment,
                          std::vector<TouchData>* records) {
  // A negative index starts at the first segment, and one past the last adds nothing. Records
  // already in the vector stay.
  for (int k = std::max(first_segment, 0); k < static_cast<int>(segments.size()); ++k) {
    const int begin = k == 0 ? 0 : segments[k - 1].end;
    records->emplace_back();
    TouchData& record = records->back();
    record.set_is_gesture(segments[k].gesture);
    CopyPoints(range, begin, segments[k].end, &record);
  }
}

}  // namespace

void SplitTouchDataIntoSegments(const TouchPointRange& range, int first_segment,
                                std::vector<TouchData>* records) {
  AppendSegmentRecords(range, ComputeSegmentEnds(range), first_segment, records);
}

// Only x and y are compared, and the records may cover just the beginning of the range. No records
// match any range; more recorded points than the range holds do not match.
bool TouchDataMatchesEvents(const std::vector<TouchData>& records,
                            const TouchPointRange& range) {
  int i = 0;
  for (const TouchData& record : records) {
    for (const TouchPoint& p : record.touch_points()) {
      if (i >= range.size()) return false;
      const TouchPoint& q = range.point(i++);
      if (p.x() != q.x() || p.y() != q.y()) return false;
    }
  }
  return true;
}

bool TouchDataMatchesSegments(std::vector<TouchData>* records,
                              const TouchPointRange& range) {
  // Every check comes before the first change, so a false answer leaves the records as they were.
  if (!TouchDataMatchesEvents(*records, range)) return false;
  const std::vector<TouchSegment> segments = ComputeSegmentEnds(range);
  const int count = static_cast<int>(records->size());
  if (count > static_cast<int>(segments.size())) return false;
  auto segment_begin = [&segments](int k) { return k == 0 ? 0 : segments[k - 1].end; };
  // Only the last record may be shorter than its segment; the earlier ones must fill theirs
  // exactly, or the borders have moved.
  for (int k = 0; k + 1 < count; ++k) {
    if ((*records)[k].touch_points_size() != segments[k].end - segment_begin(k)) {
      return false;
    }
  }
  if (count > 0) {
    // A tap's down point becomes the start of a gesture once its move points
    // arrive: the last record then no longer fits its segment, and extending
    // it would score gesture points as taps.
    const int last = count - 1;
    TouchData& record = (*records)[last];
    const int begin = segment_begin(last);
    const int held = record.touch_points_size();
    if (held > segments[last].end - begin ||
        record.is_gesture() != segments[last].gesture) {
      return false;
    }
    // If the last segment is points 2 to 4 and its record holds one point, points 3 and 4 are
    // added. This must precede the appending of new records, which can reallocate the vector and
    // leave `record` dangling.
    CopyPoints(range, begin + held, segments[last].end, &record);
  }
  AppendSegmentRecords(range, segments, count, records);
  return true;
}

char32 CharToBaseLetter(char32 c) {
  if (c >= 0 && c < kBaseLetterBelow0500Count) return kBaseLetterBelow0500[c];
  if (c >= 0x1E00 && c < 0x1E00 + kBaseLetterLatinExtendedAdditionalCount) {
    return kBaseLetterLatinExtendedAdditional[c - 0x1E00];
  }
  // The first two ranges are read by direct index. Other values up to 0xFFFF need a binary search,
  // which relies on the table being sorted by `from`; a character without an entry stays itself.
  if (c < 0 || c > 0xFFFF) return c;
  const CodeUnitPair* end = kScriptBaseLetters + kScriptBaseLetterCount;
  const CodeUnitPair* it = std::lower_bound(
      kScriptBaseLetters, end, c,
      [](const CodeUnitPair& p, char32 v) { return static_cast<char32>(p.from) < v; });
  return it != end && it->from == c ? it->to : c;
}

uint16_t ToLowerUtf16(uint16_t u) {
  const CodeUnitPair* end = kLowerCaseUtf16 + kLowerCaseUtf16Count;
  const CodeUnitPair* it = std::lower_bound(
      kLowerCaseUtf16, end, u, [](const CodeUnitPair& p, uint16_t v) { return p.from < v; });
  return it != end && it->from == u ? it->to : u;
}

char32 ToLowerCodePoint(char32 c) {
  // ASCII letters are answered without a search: 'Q' (81) becomes 'q' (113). Values above 0xFFFF
  // pass through unchanged.
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 0x80 && c <= 0xFFFF) return ToLowerUtf16(static_cast<uint16_t>(c));
  return c;
}

std::vector<char32> ToFoldedLowercaseCodepoints(std::string_view text) {
  std::vector<char32> codepoints;
  ToFoldedLowercaseCodepoints(text, &codepoints);
  return codepoints;
}

void ToFoldedLowercaseCodepoints(std::string_view text, std::vector<char32>* codepoints) {
  // UTF8ToCodepoints' decoding, folded as it goes.
  codepoints->clear();
  // A code point takes at least one byte, so the byte length is enough room.
  codepoints->reserve(text.size());
  ForEachFoldedLowercaseCodepoint(text, [codepoints](char32 c) { codepoints->push_back(c); });
}

namespace {

struct Expansions {
  std::unordered_map<char32, std::vector<char32>> map;
  std::vector<char32> empty;
  std::vector<char32> zero;
};

// These two are defined ahead of the constant that fills the map at load, because initialization
// within a file follows the order of definition.
base::OnceControl expansions_once;
Expansions* expansions = nullptr;

void FillExpansions() {
  // The object is never deleted, so the references handed out by the accessors stay valid until
  // the process ends.
  expansions = new Expansions;
  expansions->map.max_load_factor(1.0f);
  // The keys are the lower-case ä, ö, ü and œ, which expand to "ae", "oe", "ue" and "oe". A
  // capital has no entry and must be lowered before the lookup.
  expansions->map[0x00E4] = {0x0061, 0x0065};
  expansions->map[0x00F6] = {0x006F, 0x0065};
  expansions->map[0x00FC] = {0x0075, 0x0065};
  expansions->map[0x0153] = {0x006F, 0x0065};
  expansions->zero = {0};
}

// Runs at load, as the other start-up registrations do.
const bool expansions_at_load = (InitTouchExpansionMap(), true);

}  // namespace

void InitTouchExpansionMap() { base::CallOnce(&expansions_once, FillExpansions); }

// Only looks at the flag; unlike the accessors, it does not cause the map to be filled.
bool TouchExpansionMapIsFilled() {
  return expansions_once.load(std::memory_order_acquire) == base::kOnceDone;
}

const std::unordered_map<char32, std::vector<char32>>& TouchExpansionMap() {
  // Filling on demand lets static initializers in other files use the map before this file's own
  // have run.
  InitTouchExpansionMap();
  return expansions->map;
}

const std::vector<char32>& EmptyExpansion() {
  InitTouchExpansionMap();
  return expansions->empty;
}

// A list holding the single value 0, distinct from EmptyExpansion(), which has no elements.
const std::vector<char32>& ZeroExpansion() {
  InitTouchExpansionMap();
  return expansions->zero;
}

}  // namespace decoder
}  // namespace keyboard
