/*
 * Divides decoder text into words and cuts a composing or committed span along the same
 * boundaries. An aligner matches the text without its separators to the usable taps and returns
 * one record per separator plus one for the end. SplitIntoWordSpans uses those records to replace
 * a span with word spans and separator spans between them. An empty record list means no
 * alignment: AlignTouchData then falls back to the perfect aligner, while SegmentResults tries the
 * next result. The factory at the end picks the transformer from the language's separator.
 */
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Taps with this code take no part in the matching, but they still count in touch_point indices.
constexpr int32_t kUnusableKeyCode = -1;

// Working byte by byte is enough for UTF-8, since no multi-byte sequence contains the space byte.
std::string WithoutSpaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// Keeps the first result of every text (compared with or without spaces),
// in list order.
void RemoveDuplicateResults(bool ignore_spaces, std::vector<DecoderResult>* results) {
  std::unordered_set<std::string> seen;
  std::vector<DecoderResult> kept;
  kept.reserve(results->size());
  for (DecoderResult& result : *results) {
    // The conditional passes a copy to the set, so the result can still be moved afterwards.
    // Ignoring spaces, "a bc" and "ab c" count as the same text.
    if (seen.insert(ignore_spaces ? WithoutSpaces(result.text) : result.text).second) {
      kept.push_back(std::move(result));
    }
  }
  *results = std::move(kept);
}

// The pieces of `text` between occurrences of `separator` (all of them,
// empty ones too); the whole text when the separator is empty.
std::vector<std::string> CutAt(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  // An empty separator is found at every position, so without this test the loop would never
  // advance.
  if (separator.empty()) return {text};
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  // The rest is added even when empty, so n separators give n + 1 pieces: "a  b" cut at a space
  // gives "a", "" and "b".
  pieces.push_back(text.substr(from));
  return pieces;
}

int CountSpaces(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), ' '));
}

// A text code point the aligner matches against the taps.
struct TextElement {
  char32 code;
  // Both offsets refer to the full text, separators included.
  int32_t byte;
  int32_t codepoint;
};

// The text's code points with the byte offset of each (and the size).
struct TextCodepoints {
  explicit TextCodepoints(const std::string& text)
      : codepoints(DecodeUtf8Codepoints(text)), offsets(Utf8CodepointOffsets(text)) {}
  std::vector<char32> codepoints;
  // One entry longer than codepoints, so a boundary at the end of the text has an offset too:
  // "\xC3\xA9 a" gives 0, 2, 3, 4.
  std::vector<int> offsets;
};

// The code points other than the separator, which the taps are matched
// against.
std::vector<TextElement> TextElements(const TextCodepoints& text, char32 separator) {
  std::vector<TextElement> elements;
  elements.reserve(text.codepoints.size());
  for (size_t i = 0; i < text.codepoints.size(); ++i) {
    if (text.codepoints[i] == separator) continue;
    elements.push_back({text.codepoints[i], text.offsets[i], static_cast<int32_t>(i)});
  }
  return elements;
}

// The boundary records: one at the first element after each separator and
// one at the end. `position[j]` is the usable point where element j starts
// (`position[n]` the end).
std::vector<WordBoundary> BoundaryRecords(const TextCodepoints& text, char32 separator,
                                          const std::vector<int>& position,
                                          const std::vector<int>& usable_index,
                                          const std::vector<int>& typed_offset,
                                          int touch_points) {
  // For "ab cd" typed exactly, the separator gives text_byte 3 and usable_point 2, and the end
  // gives text_byte 5 and usable_point 4.
  std::vector<WordBoundary> records;
  auto record_at = [&](int element, int codepoint) {
    WordBoundary record;
    record.text_byte = text.offsets[codepoint];
    record.text_codepoint = codepoint;
    const int usable = position[element];
    record.usable_point = usable;
    // usable may equal the number of usable taps, so typed_offset needs one entry more than
    // usable_index.
    record.typed_byte = typed_offset[usable];
    // A boundary after the last usable tap maps to the full touch point count, so unusable points
    // at the end go to the last word.
    record.touch_point =
        usable < static_cast<int>(usable_index.size()) ? usable_index[usable] : touch_points;
    records.push_back(record);
  };
  int element = 0;
  const int count = static_cast<int>(text.codepoints.size());
  for (int i = 0; i < count; ++i) {
    if (text.codepoints[i] == separator) {
      // element does not advance here, so it names the first element after the separator. Adjacent
      // separators give records with the same element but different text offsets.
      record_at(element, i + 1);
    } else {
      ++element;
    }
  }
  record_at(element, count);
  return records;
}

// Appends the UTF-8 of a code point the way CodepointsToUTF8 writes it.
void AppendCodepoint(char32 c, std::string* out) {
  // Four bytes hold the longest UTF-8 encoding of a code point.
  char buffer[4];
  out->append(buffer, EncodeUTF8CodepointOrReplacement(c, buffer));
}

// Expects a of zero or more and a positive b: 7 over 3 gives 3.
int CeilDiv(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

}  // namespace

// Runs of spaces shrink to one separator and outer spaces vanish: " a  b" with "-" becomes "a-b".
// An empty separator joins the words.
bool ReplaceWordSeparators(const std::string& separator, std::string* text) {
  if (text->find(' ') == std::string::npos) return false;
  std::string out;
  if (separator.empty()) {
    out = WithoutSpaces(*text);
  } else {
    bool first = true;
    for (const std::string& piece : CutAt(*text, " ")) {
      if (piece.empty()) continue;
      if (!first) out += separator;
      out += piece;
      first = false;
    }
  }
  // Spaces alone do not count as a change: "a b" with a space as separator comes out the same and
  // returns false.
  const bool changed = out != *text;
  *text = std::move(out);
  return changed;
}

// A weighted edit distance between usable taps and text elements, computed in a band around the
// diagonal. The list is empty when the cheapest alignment exceeds the budget; typed_text is filled
// even then.
std::vector<WordBoundary> TouchDataWordAligner::Align(const TouchData& touch_data,
                                                      const std::string& text, char32 separator,
                                                      std::string* typed_text) const {
  std::vector<char32> typed;
  std::vector<int> usable_index;
  std::vector<int> typed_offset;
  typed_text->clear();
  for (int i = 0; i < touch_data.touch_points_size(); ++i) {
    const TouchPoint& point = touch_data.touch_points(i);
    if (point.action() != DOWN || point.key_code() == kUnusableKeyCode) continue;
    typed.push_back(point.key_code());
    // Maps positions among the usable taps back to indices in the touch data, which also holds the
    // skipped points.
    usable_index.push_back(i);
    typed_offset.push_back(static_cast<int>(typed_text->size()));
    AppendCodepoint(point.key_code(), typed_text);
  }
  typed_offset.push_back(static_cast<int>(typed_text->size()));
  const TextCodepoints codepoints(text);
  const std::vector<TextElement> elements = TextElements(codepoints, separator);
  const int a_size = static_cast<int>(typed.size());
  const int b_size = static_cast<int>(elements.size());
  const int separators = static_cast<int>(codepoints.codepoints.size()) - b_size;

  // Matching ends are paired directly, which leaves a smaller middle part for the cost table.
  int prefix = 0;
  while (prefix < a_size && prefix < b_size && Matches(typed[prefix], elements[prefix].code)) {
    ++prefix;
  }
  int suffix = 0;
  // The bounds keep suffix from reusing what prefix took: taps "aa" against "aaa" give prefix 2
  // and suffix 0, leaving one text element without a tap.
  while (suffix < a_size - prefix && suffix < b_size - prefix &&
         Matches(typed[a_size - 1 - suffix], elements[b_size - 1 - suffix].code)) {
    ++suffix;
  }
  const int n = a_size - prefix - suffix;  // taps in the middle
  const int m = b_size - prefix - suffix;  // text code points in the middle
  // The allowance grows with both lengths, less one SeparatorBonus per separator. Below zero there
  // is no alignment to accept.
  const int64_t budget = static_cast<int64_t>(base_budget_) +
                         static_cast<int64_t>(budget_per_element_) * (a_size + b_size) -
                         static_cast<int64_t>(SeparatorBonus()) * separators;
  if (budget < 0) return {};
  // How far the path may drift from the diagonal to either side. The last cell lies n - m off it,
  // so a larger difference in length ends the search before any table is built.
  const int extra_taps = CeilDiv(budget, DeletionUnit());
  const int missing_taps = CeilDiv(budget, InsertionUnit());
  if (n - m > extra_taps || m - n > missing_taps) return {};

  // position[j]: the usable point where text element j starts; taps left
  // over before an element stay with the word before it.
  std::vector<int> position(b_size + 1, a_size);
  for (int j = 0; j < prefix; ++j) position[j] = j;
  // Taps "abxcd" against "ab cd" have a suffix of 2, so c starts at tap 3 and the surplus x at tap
  // 2 stays with the first word.
  for (int j = 0; j < suffix; ++j) position[b_size - suffix + j] = a_size - suffix + j;

  if (n > 0 || m > 0) {
    // Cells (i, j) with -missing_taps <= i - j <= extra_taps; the row of i
    // holds j from i - extra_taps to i + missing_taps.
    const int width = extra_taps + missing_taps + 1;
    // A quarter of the range leaves room to add a step's cost without overflow.
    constexpr int64_t kUnreached = std::numeric_limits<int64_t>::max() / 4;
    std::vector<int64_t> cost(static_cast<size_t>(n + 1) * width, kUnreached);
    // Gives null for a column outside the band or the text; the row is not checked, so callers
    // keep i from going below 0.
    auto cell = [&](int i, int j) -> int64_t* {
      const int k = j - i + extra_taps;
      if (j < 0 || j > m || k < 0 || k >= width) return nullptr;
      return &cost[static_cast<size_t>(i) * width + k];
    };
    // Row i holds column j at k = j - i + extra_taps: the cell above (i - 1,
    // j) is at k + 1 of the row before, the diagonal at k, the left at k - 1.
    for (int i = 0; i <= n; ++i) {
      int64_t* row = &cost[static_cast<size_t>(i) * width];
      const int64_t* previous = i > 0 ? row - width : nullptr;
      const int j_begin = std::max(0, i - extra_taps);
      const int j_end = std::min(m, i + missing_taps);
      int64_t row_best = kUnreached;
      for (int j = j_begin; j <= j_end; ++j) {
        const int k = j - i + extra_taps;
        // The start is the one cell with no predecessor. The rest of row 0 is filled from the
        // left, by elements that have no tap.
        int64_t best = i == 0 && j == 0 ? 0 : kUnreached;
        if (previous != nullptr) {
          const char32 tap = typed[prefix + i - 1];
          if (k + 1 < width && previous[k + 1] < kUnreached) {
            best = std::min(best, previous[k + 1] + DeletionCost(tap));
          }
          if (j > 0 && previous[k] < kUnreached) {
            best = std::min(best,
                            previous[k] + SubstitutionCost(tap, elements[prefix + j - 1].code));
          }
        }
        // Reads a cell of the same row, so j has to run upwards.
        if (j > 0 && k > 0 && row[k - 1] < kUnreached) {
          best = std::min(best, row[k - 1] + InsertionCost(elements[prefix + j - 1].code));
        }
        row[k] = best;
        row_best = std::min(row_best, best);
      }
      // Costs never fall: a row beyond the budget ends the search.
      if (row_best > budget) return {};
    }
    const int64_t* final_cell = cell(n, m);
    if (final_cell == nullptr || *final_cell > budget) return {};

    // Walk back: element j starts where the path first consumes it.
    int i = n;
    int j = m;
    // No directions are stored: a step is recovered by finding a neighbour whose cost plus the
    // step's cost equals this cell. Pairing is tried first, so it wins ties.
    while (i > 0 || j > 0) {
      const int64_t here = *cell(i, j);
      const int64_t* diagonal = i > 0 && j > 0 ? cell(i - 1, j - 1) : nullptr;
      const int64_t* up = i > 0 ? cell(i - 1, j) : nullptr;
      if (diagonal != nullptr && *diagonal < kUnreached &&
          *diagonal + SubstitutionCost(typed[prefix + i - 1], elements[prefix + j - 1].code) ==
              here) {
        position[prefix + j - 1] = prefix + i - 1;
        --i;
        --j;
      } else if (up != nullptr && *up < kUnreached &&
                 *up + DeletionCost(typed[prefix + i - 1]) == here) {
        --i;
      } else {
        // An element without a tap starts where the next tap would. In the same way, an element
        // missing from the middle of a word shares its start with the one after it.
        position[prefix + j - 1] = prefix + i;
        --j;
      }
    }
  }
  return BoundaryRecords(codepoints, separator, position, usable_index, typed_offset,
                         touch_data.touch_points_size());
}

// Treats the text as typed without error, one tap per element. Its touch_point values count
// elements, not entries of the touch data, so they must not be used to copy touch points.
std::vector<WordBoundary> PerfectTouchDataWordAligner::Align(const TouchData&,
                                                             const std::string& text,
                                                             char32 separator,
                                                             std::string* typed_text) const {
  const TextCodepoints codepoints(text);
  const std::vector<TextElement> elements = TextElements(codepoints, separator);
  typed_text->clear();
  std::vector<int> position(elements.size() + 1);
  std::vector<int> usable_index(elements.size());
  std::vector<int> typed_offset(elements.size() + 1);
  for (size_t j = 0; j < elements.size(); ++j) {
    position[j] = static_cast<int>(j);
    usable_index[j] = static_cast<int>(j);
    typed_offset[j] = static_cast<int>(typed_text->size());
    AppendCodepoint(elements[j].code, typed_text);
  }
  position[elements.size()] = static_cast<int>(elements.size());
  typed_offset[elements.size()] = static_cast<int>(typed_text->size());
  return BoundaryRecords(codepoints, separator, position, usable_index, typed_offset,
                         static_cast<int>(elements.size()));
}

bool SegmentationRemover::ApplySegmentation(std::vector<DecoderResult>* results) {
  bool changed = false;
  for (DecoderResult& result : *results) changed |= ReplaceWordSeparators("", &result.text);
  // Duplicates are looked for after the spaces are gone, since "a b" and "ab" become equal only
  // then.
  if (changed) RemoveDuplicateResults(/*ignore_spaces=*/false, results);
  return changed;
}

// A separator of 0 gives an empty separator text; CutAt then finds a single piece and
// AlignTouchData splits nothing.
SegmentationAligner::SegmentationAligner(char32 separator, bool remove_segmentation)
    : separator_(separator),
      separator_text_(separator > 0 ? CodepointsToUTF8(&separator, 1) : ""),
      remove_segmentation_(remove_segmentation) {
  separator_span_.set_type(CURSOR);
  separator_span_.set_text("");
  separator_span_.set_is_separator(true);
}

bool SegmentationAligner::ApplySegmentation(std::vector<DecoderResult>* results) {
  bool changed = false;
  // This must come before the replacement below: the comparison skips spaces, not other
  // separators, so "a b" and "ab" would no longer be seen as equal.
  if (remove_segmentation_) {
    const size_t before = results->size();
    RemoveDuplicateResults(/*ignore_spaces=*/true, results);
    changed = results->size() != before;
  }
  for (DecoderResult& result : *results) {
    changed |= ReplaceWordSeparators(separator_text_, &result.text);
  }
  return changed;
}

// Replaces the span at index with word_count words and the separators between them. Returns the
// number of spans added, or 0 with the context unchanged when there are too few words or records.
int SegmentationAligner::SplitIntoWordSpans(InputContext* context, int index, int word_count,
                                            const std::vector<WordBoundary>& records,
                                            const std::string& text, bool with_touch_points,
                                            bool assign_commit_ids) {
  const int w = word_count;
  const int n = static_cast<int>(records.size());
  if (n < 2 || w < 2 || n < w) return 0;
  std::vector<WordBoundary> bounds;
  bounds.push_back(WordBoundary());
  // With fewer words than records the last word takes the rest: "a b c" split in two gives "a" and
  // everything from b on.
  for (int k = 0; k < w - 1; ++k) bounds.push_back(records[k]);
  bounds.push_back(records[n - 1]);
  // The commit id flag also chooses the offsets, so a caller passing false must supply the typed
  // text in text.
  const bool typed = !assign_commit_ids;  // word texts from the typed text

  // Copied before the insert, because the first word is written over this span.
  const TextSpan original = context->spans(index);
  const int selection_start_span = context->start_of_selection_span_index();
  const int selection_start = context->start_of_selection_character_index();
  const int selection_end_span = context->end_of_selection_span_index();
  const int selection_end = context->end_of_selection_character_index();
  // Three words need four new spans: two words and two separators.
  const int added = 2 * w - 2;
  const bool composing_ends_here = context->end_of_composing_span_index() == index + 1;
  span_utils::InsertSpans(context, index + 1, added);
  // The words of a composing span stay composing.
  if (composing_ends_here) context->set_end_of_composing_span_index(index + 1 + added);
  int last_word_start = 0;
  for (int k = 0; k < w; ++k) {
    const int from = typed ? bounds[k].typed_byte : bounds[k].text_byte;
    const int to = typed ? bounds[k + 1].typed_byte : bounds[k + 1].text_byte;
    const int size = static_cast<int>(text.size());
    const int begin = std::min(std::max(from, 0), size);
    const int end = std::min(std::max(to, begin), size);
    std::string word = text.substr(begin, end - begin);
    // A boundary in the text lies after its separator, so the slice of a word still ends with it.
    if (!separator_text_.empty() && word.size() >= separator_text_.size() &&
        word.compare(word.size() - separator_text_.size(), separator_text_.size(),
                     separator_text_) == 0) {
      word.resize(word.size() - separator_text_.size());
    }
    // Counted in code points, like the selection positions it is compared with below.
    if (k == w - 1) last_word_start = CountUtf8Codepoints(text.substr(0, begin));
    TextSpan* span = context->mutable_spans(index + 2 * k);
    *span = original;
    span->clear_candidates();
    span->set_is_sentence_start(k == 0 && original.is_sentence_start());
    // The first word alone inherits the original span, the history and the commit id.
    if (k > 0) {
      span->clear_original_span();
      span->clear_history();
      span->clear_commit_id();
    }
    span->set_text(word);
    span->clear_touch_data();
    if (with_touch_points) {
      TouchData* touch_data = span->mutable_touch_data();
      touch_data->set_is_gesture(original.touch_data().is_gesture());
      const int points = original.touch_data().touch_points_size();
      // Clamped against bad indices; first never passes last, so a word may get an empty range but
      // not a negative one.
      const int first = std::min(std::max(bounds[k].touch_point, 0), points);
      const int last = std::min(std::max(bounds[k + 1].touch_point, first), points);
      for (int p = first; p < last; ++p) {
        *touch_data->add_touch_points() = original.touch_data().touch_points(p);
      }
    }
    span->set_decoder_id(original.decoder_id());
    // A commit id inherited by the first word stays; the other words were cleared above and get
    // new ones.
    if (assign_commit_ids && span->commit_id() == 0) {
      context->set_last_commit_id(context->last_commit_id() + 1);
      span->set_commit_id(context->last_commit_id());
    }
    if (k + 1 < w) *context->mutable_spans(index + 2 * k + 1) = separator_span_;
  }
  const int last_word = index + 2 * w - 2;
  const int last_length = span_utils::LengthInCodepoints(context->spans(last_word));
  // If the last word starts at character 3, position 5 becomes 2 in that word, and position 1,
  // from an earlier word, becomes 0.
  auto moved = [&](int character) {
    return std::min(std::max(character - last_word_start, 0), last_length);
  };
  // A selection at character 0 is left where the insert put it.
  if (selection_start_span == index && selection_start > 0) {
    context->set_start_of_selection_span_index(last_word);
    context->set_start_of_selection_character_index(moved(selection_start));
  }
  if (selection_end_span == index && selection_end > 0) {
    context->set_end_of_selection_span_index(last_word);
    context->set_end_of_selection_character_index(moved(selection_end));
  }
  return added;
}

int SegmentationAligner::AlignTouchData(InputContext* context, int start, int end) {
  int added_total = 0;
  for (int i = std::max(start, 0); i < end && i < context->spans_size(); ++i) {
    const TextSpan& span = context->spans(i);
    // A copy, because the split reads this text while overwriting the span it came from.
    const std::string text = span.text();
    const int words = static_cast<int>(CutAt(text, separator_text_).size());
    if (words < 2) continue;
    std::string typed;
    std::vector<WordBoundary> records;
    bool perfect = true;
    if (span.touch_data().touch_points_size() > 0) {
      records = span_aligner_.Align(span.touch_data(), text, separator_, &typed);
      perfect = records.empty();
    }
    // Taken when the span has no touch points or the aligner gave up. The words then get no touch
    // points, as !perfect below shows.
    if (perfect) records = perfect_aligner_.Align(span.touch_data(), text, separator_, &typed);
    if (static_cast<int>(records.size()) != words) continue;
    // Read before the split, which inserts spans and rewrites the one behind this reference.
    const bool had_original = span.has_original_span();
    const SpanType type = span.type();
    const SpanType original_type = span.original_span().type();
    const int added = SplitIntoWordSpans(context, i, words, records, text, !perfect,
                                         /*assign_commit_ids=*/true);
    if (added > 0 && had_original &&
        (type == SUGGESTION_OVER_TOUCHES || type == SUGGESTION || type == AUTOCORRECTED_WORD)) {
      // Steps over the separators. Words from a suggestion or correction take the type of the span
      // it had replaced.
      for (int k = i; k <= i + added; k += 2) context->mutable_spans(k)->set_type(original_type);
    }
    added_total += added;
    // The range grows with the new spans and the loop jumps past them: splitting span 0 of [0, 1)
    // into three words adds 4, so end is 5 and i continues at 5.
    end += added;
    i += added;
  }
  return added_total;
}

// Uses the first suitable result to split the composing span, then removes that result's first
// word from the results sharing it. remaining_text gets the typed text after the first word.
bool SegmentationAligner::SegmentResults(InputContext* context,
                                         std::vector<DecoderResult>* results,
                                         std::string* remaining_text, bool* flag) {
  if (span_utils::NumComposingSpans(*context) != 1) return false;
  const int index = context->start_of_composing_span_index();
  if (index < 0 || index >= context->spans_size()) return false;
  // The member is an index, hence the + 1: a value of 2 looks at results 0 to 2.
  const int considered = std::min(static_cast<int>(results->size()), last_result_considered_ + 1);
  for (int r = 0; r < considered; ++r) {
    const std::string text = (*results)[r].text;
    const int words = CountSpaces(text) + 1;
    // One word below the threshold is enough for a text over 40 bytes: with a threshold of 5, four
    // words need that length and five do not.
    if (words < word_count_threshold_ - 1) continue;
    if (text.size() <= 40 && words < word_count_threshold_) continue;
    if (span_utils::EndsWithZeroWidthSpace(text)) continue;
    std::string typed;
    const std::vector<WordBoundary> records =
        results_aligner_.Align(context->spans(index).touch_data(), text,
                               results_aligner_.SeparatorCode(), &typed);
    if (static_cast<int>(records.size()) != words) continue;
    // From three words on, the last two share a span: "a b c d" becomes a, b, and c with d.
    const int split_words = words >= 3 ? words - 1 : words;
    if (SplitIntoWordSpans(context, index, split_words, records, typed,
                           /*with_touch_points=*/true, /*assign_commit_ids=*/false) == 0) {
      continue;
    }
    *remaining_text = typed.substr(std::min<size_t>(records[0].typed_byte, typed.size()));
    // Includes the space after the first word, so "ab " matches "ab cd" but not "abc".
    const std::string prefix = text.substr(0, records[0].text_byte);
    const int total = static_cast<int>(results->size());
    int64_t all_weight = 0;
    int64_t kept_weight = 0;
    std::vector<DecoderResult> kept;
    for (int k = 0; k < total; ++k) {
      // Weights fall with rank: of three results weighing 3, 2 and 1, keeping the first and third
      // keeps 4 of 6. The flag compares that share with the ratio of the two weight members,
      // cross-multiplied to stay in integers.
      const int weight = total - k;
      all_weight += weight;
      DecoderResult& result = (*results)[k];
      // The strict size test drops a result that would be left with no text.
      if (result.text.size() > prefix.size() && result.text.compare(0, prefix.size(), prefix) == 0) {
        result.text = result.text.substr(prefix.size());
        kept.push_back(std::move(result));
        kept_weight += weight;
      }
    }
    *results = std::move(kept);
    *flag = kept_weight * kept_results_weight_ < all_weight * all_results_weight_;
    return true;
  }
  return false;
}

bool SegmentationAligner::SegmentResultsForText(const std::string& text, InputContext* context,
                                                std::vector<DecoderResult>* results,
                                                std::string* remaining_text, bool* flag) {
  // SegmentResults makes the same checks, but the span is changed before that call.
  if (span_utils::NumComposingSpans(*context) != 1) return false;
  const int index = context->start_of_composing_span_index();
  if (index < 0 || index >= context->spans_size()) return false;
  TouchData* touch_data = context->mutable_spans(index)->mutable_touch_data();
  // The taps are replaced by one per code point of text, and they stay in the span even if no
  // result is segmented.
  touch_data->clear_touch_points();
  for (char32 c : DecodeUtf8Codepoints(text)) {
    TouchPoint* point = touch_data->add_touch_points();
    // The aligner skips points with another action.
    point->set_action(DOWN);
    point->set_key_code(c);
  }
  return SegmentResults(context, results, remaining_text, flag);
}

// With a space as separator the results lose their spaces or go to WhitespaceSegmentation; any
// other value, 0 included, gets the aligner.
std::unique_ptr<SegmentationTransformersInterface> CreateSegmentationTransformer(
    const LanguageUtilsInterface& language_utils) {
  const char32 separator = language_utils.GetWordSeparator();
  if (separator == ' ') {
    if (language_utils.GetRemoveSegmentation()) return std::make_unique<SegmentationRemover>();
    return std::make_unique<WhitespaceSegmentation>();
  }
  return std::make_unique<SegmentationAligner>(separator, language_utils.GetRemoveSegmentation());
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
