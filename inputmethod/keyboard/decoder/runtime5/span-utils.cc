// Span utilities, the reading half: counting, reading and testing spans,
// the candidates of a span and the texts of words. The editing half is
// span-utils-editing.cc.

#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/selection.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"
#include "util/unicode_property.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace span_utils {
namespace {

// Bounds the look-back of NumCodepointsToDeleteBeforeCursor, so a longer joined sequence loses at
// most eight code points at a time.
constexpr int kMaxCodepointsPerBackspace = 8;
constexpr int kDecoderIdLookBack = 15;

// The bytes of code points [from, to) of text.
StringPiece CodepointRange(StringPiece text, int from, int to) {
  // A range with reversed ends gives an empty piece. The result points into text and must not
  // outlive it.
  const int begin = Utf8CodepointOffset(text, from);
  const int end = std::max(begin, Utf8CodepointOffset(text, to));
  return StringPiece(text.data() + begin, end - begin);
}

void Append(std::string* out, StringPiece piece) { out->append(piece.data(), piece.size()); }

// Spans [begin, end) clamped to those that exist.
void ClampRange(const InputContext& input_context, int* begin, int* end) {
  *begin = std::max(*begin, 0);
  *end = std::min(*end, input_context.spans_size());
}

// Moves candidate k to the front, keeping the others in order.
void MoveCandidateToFront(google::protobuf::RepeatedPtrField<DecodedCandidate>* candidates,
                          int k) {
  std::rotate(candidates->pointer_begin(), candidates->pointer_begin() + k,
              candidates->pointer_begin() + k + 1);
}

}  // namespace

// ---- Counting and reading ----

int LengthInCodepoints(const TextSpan& span) { return CountUtf8Codepoints(span.text()); }

int TotalLengthInCodepoints(const InputContext& input_context, int begin, int end) {
  ClampRange(input_context, &begin, &end);
  int total = 0;
  for (int i = begin; i < end; ++i) total += LengthInCodepoints(input_context.spans(i));
  return total;
}

// Counted to the selection start: "ab" and "cde" with a cursor at span 1, character 2 give 2 + 2 =
// 4.
int GetCursorPositionInCodepoints(const InputContext& input_context) {
  return TotalLengthInCodepoints(input_context, 0, input_context.start_of_selection_span_index()) +
         input_context.start_of_selection_character_index();
}

bool ContainsNonEmptySelection(const InputContext& input_context) {
  return !Selection::FieldsOf(input_context).empty();
}

// Gives -1 when there is no composing range (an end of 0), so it can't be used as an index
// unchecked.
int LastComposingSpanIndex(const InputContext& input_context) {
  return input_context.end_of_composing_span_index() - 1;
}

int NumComposingSpans(const InputContext& input_context) {
  return input_context.end_of_composing_span_index() -
         input_context.start_of_composing_span_index();
}

std::vector<char32> GetSpanCodepoints(const TextSpan& span) {
  return DecodeUtf8Codepoints(span.text());
}

std::string GetComposingText(const InputContext& input_context) {
  int begin = input_context.start_of_composing_span_index();
  int end = input_context.end_of_composing_span_index();
  ClampRange(input_context, &begin, &end);
  std::string text;
  for (int i = begin; i < end; ++i) text += input_context.spans(i).text();
  return text;
}

// Joins the composing spans with U+200B, so the borders between them can still be found in the
// text. A last span that is a gesture without text makes the whole result empty.
std::string GetComposingTextWithSeparators(const InputContext& input_context) {
  int begin = input_context.start_of_composing_span_index();
  int end = input_context.end_of_composing_span_index();
  ClampRange(input_context, &begin, &end);
  if (begin >= end) return "";
  const TextSpan& last = input_context.spans(end - 1);
  if (last.type() == GESTURE_WORD && last.text().empty()) return "";
  std::string text = input_context.spans(begin).text();
  for (int i = begin + 1; i < end; ++i) {
    text += kZeroWidthSpace;
    text += input_context.spans(i).text();
  }
  return text;
}

// The character indices cut only the first and the last span: "([ab<c] [de>f])" gives "c" and
// "de", joined to "cde". The loop stays within the existing spans, so a selection that reaches
// past them yields the part that exists.
std::string GetSelectedText(const InputContext& input_context) {
  const Selection selection = Selection::FieldsOf(input_context);
  if (selection.empty()) return "";
  const int first = selection.start_span_index();
  const int last = selection.end_span_index();
  std::string text;
  for (int i = std::max(first, 0); i <= last && i < input_context.spans_size(); ++i) {
    const std::string& span_text = input_context.spans(i).text();
    const int from = i == first ? selection.start_character_index() : 0;
    const int to = i == last ? selection.end_character_index() : StringPiece::kMaxLength;
    Append(&text, CodepointRange(span_text, from, to));
  }
  return text;
}

// Counts the code points that one backspace takes, even when they spread over several spans. They
// are collected nearest first, then k grows over marks and joiners. Returns 0 when nothing
// precedes the cursor, and 1 at the end of a transliterated span, whatever it ends with.
int NumCodepointsToDeleteBeforeCursor(const InputContext& input_context) {
  if (IsCursorAtTransliterationEnd(input_context)) return 1;
  // Up to 8 code points before the selection start, nearest first.
  std::vector<char32> before;
  int span_index = std::min(input_context.start_of_selection_span_index(),
                            input_context.spans_size() - 1);
  int limit = input_context.start_of_selection_character_index();
  if (span_index < input_context.start_of_selection_span_index()) limit = StringPiece::kMaxLength;
  for (; span_index >= 0 && static_cast<int>(before.size()) < kMaxCodepointsPerBackspace;
       --span_index) {
    std::vector<char32> codepoints = GetSpanCodepoints(input_context.spans(span_index));
    const int end = std::min<int>(std::max(limit, 0), codepoints.size());
    for (int i = end - 1; i >= 0 && static_cast<int>(before.size()) < kMaxCodepointsPerBackspace;
         --i) {
      before.push_back(codepoints[i]);
    }
    limit = StringPiece::kMaxLength;
  }
  const int collected = static_cast<int>(before.size());
  if (collected <= 1) return collected;
  int k = 1;
  // before[k - 1] is the farthest code point taken so far. For a thumb with a skin tone, the tone
  // counts as a mark and k goes from 1 to 2. For woman, U+200D, man, the joiner is before[1] and k
  // jumps from 1 to 3. A joiner with nothing before it isn't taken.
  while (k < collected) {
    if (IsCombiningMark(before[k - 1]) || IsTagCharacter(before[k - 1])) {
      k += 1;
    } else if (k < collected - 1 && IsZeroWidthJoiner(before[k])) {
      k += 2;
    } else {
      break;
    }
  }
  // Two regional indicators form one flag, so they are deleted together.
  if (k < collected && IsRegionalIndicator(before[k - 1]) && IsRegionalIndicator(before[k])) {
    return k + 1;
  }
  return k;
}

// n counts from the end, with 0 for the last code point. For "abc" and n = 1 the code point at 3 -
// 1 - 1 = 1 is 'b'. Returns 0 when n is out of range, as it is for an empty text.
char32 GetCodepointFromEnd(StringPiece text, int n) {
  // Asked of the span's text on every key press: two walks over the bytes
  // rather than a decoded copy. The code point at an offset the walk
  // reaches decodes as it would in the whole text.
  if (n < 0) return 0;
  const int count = CountUtf8Codepoints(text);
  if (n >= count) return 0;
  const int offset = Utf8CodepointOffset(text, count - 1 - n);
  char32 codepoint;
  DecodeUTF8CodepointN(&codepoint, text.data() + offset, static_cast<int>(text.size()) - offset);
  return codepoint;
}

// Searches up to 15 spans before index, nearest first, for a positive decoder id. A span that
// starts a sentence is still asked for its own id, but ends the search. 0 means none was found.
int FindDecoderIdBefore(const InputContext& input_context, int index) {
  index = std::min(index, input_context.spans_size());
  const int lowest = std::max(index - kDecoderIdLookBack, 0);
  for (int i = index - 1; i >= lowest; --i) {
    const TextSpan& span = input_context.spans(i);
    if (span.decoder_id() > 0) return span.decoder_id();
    if (span.is_sentence_start()) return 0;
  }
  return 0;
}

// ---- Span tests ----

bool IsEmptySpanWithoutTouches(const TextSpan& span) {
  return span.text().empty() && span.touch_data().touch_points_size() == 0;
}

// True while the finger is still down: the last touch point isn't UP, and the span has no text
// yet.
bool IsGestureInProgress(const TextSpan& span) {
  if (!span.has_touch_data()) return false;
  const TouchData& touch_data = span.touch_data();
  return touch_data.is_gesture() && touch_data.touch_points_size() > 0 &&
         touch_data.touch_points(touch_data.touch_points_size() - 1).action() != UP &&
         span.text().empty();
}

bool IsSpaceKeyTap(const TextSpan& span) {
  if (!span.has_touch_data()) return false;
  const TouchData& touch_data = span.touch_data();
  return !touch_data.is_gesture() && touch_data.touch_points_size() == 1 &&
         touch_data.touch_points(0).key_code() == ' ';
}

bool SpanContainsPeriod(const TextSpan& span) {
  return !span.is_separator() && span.text().size() >= 2 &&
         span.text().find('.') != std::string::npos;
}

bool IsWhitespaceSpan(const TextSpan& span) {
  const std::string& text = span.text();
  if (text.empty()) return false;
  // The whole text must be white space. (Comparing the white space's bytes
  // with the span's code points would count U+3000 followed by two letters
  // as white space.)
  return SpanWhitespace(text.data(), static_cast<int>(text.size())) ==
         static_cast<int>(text.size());
}

// An index equal to the number of spans is allowed; then only the span before it is looked at. The
// span at index itself isn't tested.
bool HasNonSeparatorNeighbour(const InputContext& input_context, int index) {
  CHECK_GE(index, 0);
  CHECK_LE(index, input_context.spans_size());
  const int size = input_context.spans_size();
  return (index > 0 && !input_context.spans(index - 1).is_separator()) ||
         (index < size - 1 && !input_context.spans(index + 1).is_separator());
}

// False for a non-empty selection. A cursor in an empty span counts as being at its end, since 0
// equals its length.
bool IsCursorAtSpanEnd(const InputContext& input_context, int index) {
  CHECK_GE(index, 0);
  CHECK_LE(index, input_context.spans_size());
  if (index == input_context.spans_size()) return false;
  return !ContainsNonEmptySelection(input_context) &&
         input_context.start_of_selection_span_index() == index &&
         input_context.end_of_selection_character_index() ==
             LengthInCodepoints(input_context.spans(index));
}

// Strictly between the ends: character 0 and the full length don't count, so it is false for an
// empty span.
bool IsCursorInsideSpan(const InputContext& input_context, int index) {
  CHECK_GE(index, 0);
  CHECK_LE(index, input_context.spans_size());
  if (index == input_context.spans_size()) return false;
  const int end = input_context.end_of_selection_character_index();
  return !ContainsNonEmptySelection(input_context) &&
         input_context.start_of_selection_span_index() == index && end > 0 &&
         end < LengthInCodepoints(input_context.spans(index));
}

bool IsCursorAtTransliterationEnd(const InputContext& input_context) {
  const int index = input_context.start_of_selection_span_index();
  if (index < 0 || index >= input_context.spans_size()) return false;
  const TextSpan& span = input_context.spans(index);
  return !span.transliteration().empty() &&
         input_context.start_of_selection_character_index() == LengthInCodepoints(span);
}

bool ComposingHasType7(const InputContext& input_context) {
  int begin = input_context.start_of_composing_span_index();
  int end = input_context.end_of_composing_span_index();
  ClampRange(input_context, &begin, &end);
  for (int i = begin; i < end; ++i) {
    if (input_context.spans(i).type() == EDITED_COMMITTED) return true;
  }
  return false;
}

// Needs at least two composing spans, and doesn't look at the type of the last one.
bool AllButLastComposingSpansAreType15(const InputContext& input_context) {
  int begin = input_context.start_of_composing_span_index();
  int end = input_context.end_of_composing_span_index();
  ClampRange(input_context, &begin, &end);
  if (end - begin <= 1) return false;
  for (int i = begin; i < end - 1; ++i) {
    if (input_context.spans(i).type() != SPAN_SYLLABLE) return false;
  }
  return true;
}


bool ContainsZeroWidthSpace(StringPiece text) {
  return text.size() > 2 && text.Find(kZeroWidthSpace) >= 0;
}

bool ContainsSpace(StringPiece text) { return !text.empty() && text.Find(' ') >= 0; }

// ---- Unicode tests ----

bool IsCombiningMark(char32 c) {
  // Wider than accents: variation selectors and the skin tones U+1F3FB to U+1F3FF are included, so
  // that NumCodepointsToDeleteBeforeCursor deletes them with the character they modify.
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x180B && c <= 0x180D) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

bool IsZeroWidthJoiner(char32 c) { return c == 0x200D; }

bool IsTagCharacter(char32 c) { return c >= 0xE0020 && c <= 0xE007F; }

int NextCandidateId(InputContext* input_context) {
  input_context->set_last_candidate_id(input_context->last_candidate_id() + 1);
  return input_context->last_candidate_id();
}

// Keeps the transliteration of a span as its second candidate, or the first if it is alone.
// Candidates x, y and transliteration t go through t, x, y to x, t, y. An existing LITERAL
// candidate is reused, or removed when the transliteration is empty. The candidate gets a new id
// on each update.
void UpdateTransliterationCandidate(InputContext* input_context, int span_index) {
  CHECK_LT(span_index, input_context->spans_size());
  CHECK_GE(span_index, 0);
  TextSpan* span = input_context->mutable_spans(span_index);
  auto* candidates = span->mutable_candidates();
  int literal = -1;
  for (int i = 0; i < candidates->size(); ++i) {
    if (candidates->Get(i).type() == LITERAL) {
      literal = i;
      break;
    }
  }
  if (span->transliteration().empty()) {
    if (literal >= 0) candidates->DeleteSubrange(literal, 1);
    return;
  }
  if (literal < 0) {
    candidates->Add();
    literal = candidates->size() - 1;
  }
  MoveCandidateToFront(candidates, literal);
  DecodedCandidate* candidate = candidates->Mutable(0);
  candidate->set_type(LITERAL);
  candidate->set_text(span->transliteration());
  candidate->set_decoder_id(span->decoder_id());
  candidate->set_id(NextCandidateId(input_context));
  // Goes backwards so that a deletion doesn't shift candidates not yet compared. The
  // transliteration has to be at 0 by now: it survives and its duplicates go.
  for (int i = candidates->size() - 1; i >= 1; --i) {
    if (candidates->Get(i).text() == candidates->Get(0).text()) candidates->DeleteSubrange(i, 1);
  }
  if (candidates->size() >= 2) candidates->SwapElements(0, 1);
}

void UpdateComposingTransliterationCandidates(InputContext* input_context) {
  CHECK(input_context != nullptr);
  if (AllButLastComposingSpansAreType15(*input_context)) return;
  int begin = (*input_context).start_of_composing_span_index();
  int end = (*input_context).end_of_composing_span_index();
  ClampRange(*input_context, &begin, &end);
  for (int i = begin; i < end; ++i) UpdateTransliterationCandidate(input_context, i);
}

// The result tells whether transliteration mode is on, not whether a candidate changed.
bool MaybeUpdateTransliterationCandidates(const DecodingContext& decoding_context,
                                          InputContext* input_context) {
  if (!decoding_context.is_transliteration_mode()) return false;
  UpdateComposingTransliterationCandidates(input_context);
  return true;
}

// Sets literal_candidate from the span's text; TakeOutLiteralCandidate then exchanges it for a
// LITERAL entry of the list with the same text, if that is the first one there.
void SetLiteralCandidateFromText(TextSpan* span) {
  DecodedCandidate* literal = span->mutable_literal_candidate();
  literal->Clear();
  literal->set_type(LITERAL);
  literal->set_text(span->text());
  TakeOutLiteralCandidate(span);
}

// Moves the literal out of the candidate list. With literal "teh" and candidates "the" and a
// LITERAL "teh", the latter becomes literal_candidate and "the" is marked as an autocorrection.
// Only the first LITERAL entry is considered: if its text differs, literal_candidate is cleared;
// if there is no such entry, it stays.
void TakeOutLiteralCandidate(TextSpan* span) {
  if (!span->has_literal_candidate()) return;
  auto* candidates = span->mutable_candidates();
  for (int i = 0; i < candidates->size(); ++i) {
    if (candidates->Get(i).type() != LITERAL) continue;
    if (candidates->Get(i).text() == span->literal_candidate().text()) {
      span->mutable_literal_candidate()->Swap(candidates->Mutable(i));
      candidates->DeleteSubrange(i, 1);
      if (!candidates->empty()) candidates->Mutable(0)->set_is_autocorrection(true);
    } else {
      span->clear_literal_candidate();
    }
    return;
  }
}

// Cuts the tree of history and original_span records level by level, with a queue instead of
// recursion. With depth 1 the span keeps both links, but the records they lead to lose theirs;
// with depth 0 the span itself loses them.
void LimitSpanHistoryDepth(TextSpan* span, int depth) {
  depth = std::max(depth, 0);
  std::vector<std::pair<TextSpan*, int>> queue = {{span, 0}};
  for (size_t next = 0; next < queue.size(); ++next) {
    // Copied out of the queue because emplace_back below may reallocate it.
    TextSpan* record = queue[next].first;
    const int level = queue[next].second;
    if (level >= depth) {
      record->clear_history();
      record->clear_original_span();
      continue;
    }
    if (record->has_history()) queue.emplace_back(record->mutable_history(), level + 1);
    if (record->has_original_span()) queue.emplace_back(record->mutable_original_span(), level + 1);
  }
}

std::string RemoveZeroWidthSpaces(StringPiece text) {
  std::string out;
  out.reserve(text.size());
  int from = 0;
  for (int at = text.Find(kZeroWidthSpace); at >= 0; at = text.Find(kZeroWidthSpace, from)) {
    out.append(text.data() + from, at - from);
    from = at + kZeroWidthSpaceBytes;
  }
  out.append(text.data() + from, text.size() - from);
  return out;
}

// A U+200B at the end closes the last word instead of opening another: writing "|" for U+200B,
// "a|b" and "a|b|" both give 2. Two in a row count an empty word between them.
int CountZeroWidthSpaceSeparatedWords(StringPiece text) {
  int count = EndsWithZeroWidthSpace(text) ? 0 : 1;
  for (int at = text.Find(kZeroWidthSpace); at >= 0;
       at = text.Find(kZeroWidthSpace, at + kZeroWidthSpaceBytes)) {
    ++count;
  }
  return count;
}

// Trailing U+200B are stripped; the rest must be non-empty and hold neither a space nor another
// U+200B. *word is a view into the bytes of text and is written only on success.
bool SingleMarkedWord(StringPiece text, StringPiece* word) {
  while (EndsWithZeroWidthSpace(text)) text.remove_suffix(kZeroWidthSpaceBytes);
  if (text.empty()) return false;
  // Every hypothesis of every decode is asked: one pass over the bytes
  // looks for both a space and an inner U+200B.
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end; ++p) {
    if (*p == ' ') return false;
    if (*p == kZeroWidthSpace[0] && end - p >= static_cast<ptrdiff_t>(kZeroWidthSpaceBytes) &&
        p[1] == kZeroWidthSpace[1] && p[2] == kZeroWidthSpace[2]) {
      return false;
    }
  }
  *word = text;
  return true;
}

// Splits at ' ' only and drops empty pieces, so " a  b" gives "a" and "b". U+200B doesn't split;
// it is removed from within a word.
std::vector<std::string> SplitIntoWords(StringPiece text) {
  std::vector<std::string> words;
  int from = 0;
  while (from <= text.size()) {
    int at = text.Find(' ', from);
    if (at < 0) at = text.size();
    if (at > from) {
      const StringPiece piece(text.data() + from, at - from);
      words.push_back(ContainsZeroWidthSpace(piece) ? RemoveZeroWidthSpaces(piece)
                                                    : piece.ToString());
    }
    from = at + 1;
  }
  return words;
}

}  // namespace span_utils
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
