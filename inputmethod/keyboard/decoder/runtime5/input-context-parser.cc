/*
 * Turns the text before the cursor, the selected text and the text after it into spans with a
 * composing range, a selection, sentence starts and a shift state. Parse checks the encoding and
 * hands over to ParseValid, which feeds the three texts in reading order through AppendTextSpans
 * and AppendSpan and takes the selection offsets between those calls. A usable earlier context is
 * merged, then lined up with the new spans by FindSpanAlignment so that CarryOverSpanInfo can copy
 * what matches. Cursor placement, sentence marks and shift state come after that in this order,
 * since the shift state reads the other two.
 */
#include "inputmethod/keyboard/decoder/runtime5/input-context-parser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"
#include "util/unicode_property.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

constexpr char32 kZeroWidthJoiner = 0x200D;
constexpr char32 kCombiningKeycap = 0x20E3;
constexpr char32 kVariationSelector16 = 0xFE0F;

bool IsHanOrKana(char32 c) { return IsChineseLetter(c) || IsJapaneseLetter(c); }

// Whether text span i and pattern span j may be the same text. A span that
// follows pruned text holds the tail of its word when it is the first span
// of its context and the head of it otherwise.
bool AlignedSpansMatch(const InputContext& text, int i, const InputContext& pattern, int j) {
  // With only the text's span cut, "llo" at index 0 matches a pattern span "hello" by suffix,
  // while "hel" at a later index matches it by prefix. When both are cut, either may be the longer
  // piece. Pieces cut at opposite ends must be equal.
  const TextSpan& t = text.spans(i);
  const TextSpan& p = pattern.spans(j);
  const std::string& a = t.text();
  const std::string& b = p.text();
  const bool fa = t.follows_pruned_text();
  const bool fb = p.follows_pruned_text();
  if (!fa && !fb) return a == b;
  if (fa && !fb) return i == 0 ? absl::EndsWith(b, a) : absl::StartsWith(b, a);
  if (!fa && fb) return j == 0 ? absl::EndsWith(a, b) : absl::StartsWith(a, b);
  if (i == 0 && j == 0) return absl::EndsWith(a, b) || absl::EndsWith(b, a);
  if (i > 0 && j > 0) return absl::StartsWith(a, b) || absl::StartsWith(b, a);
  return a == b;
}

}  // namespace

// `shift` is the text index under pattern span 0 and may be negative; the pattern index is derived
// as j = i - shift. For text "a", "b" and pattern "x", "a" with `pattern_may_start_before`, the
// search starts at shift -1, matches "a" with "a" and returns length 1, text offset 0, pattern
// offset 1.
SpanAlignment FindSpanAlignment(const InputContext& text, const InputContext& pattern,
                                bool pattern_may_start_before, bool pattern_may_end_after) {
  const int n = text.spans_size();
  const int m = pattern.spans_size();
  SpanAlignment result;
  if (n == 0 || m == 0) return result;

  // failure[j]: the pattern position to resume at after a mismatch at j.
  std::vector<int> failure(m);
  // For the pattern a, b, a, c the table becomes -1, 0, 0, 1. The -1 marks a mismatch at the first
  // pattern span, where no matched prefix can be reused.
  failure[0] = -1;
  if (m > 1) failure[1] = 0;
  for (int pos = 2, candidate = 0; pos < m;) {
    if (pattern.spans(pos - 1).text() == pattern.spans(candidate).text()) {
      failure[pos++] = ++candidate;
    } else if (candidate > 0) {
      candidate = failure[candidate];
    } else {
      failure[pos++] = 0;
    }
  }

  // A negative start leaves just the last pattern span over text span 0. Without a permitted
  // overhang at the end, the loop stops once the pattern would reach past span n - 1.
  int shift = pattern_may_start_before ? 1 - m : 0;
  int i = 0;
  int best = 0;
  while (shift < n && (pattern_may_end_after || shift + m <= n)) {
    const int j = i - shift;
    // Reached after an overhanging alignment was recorded and i moved past its end; the search
    // goes on, because a later shift may cover more of the text.
    if (i >= n || j >= m) {
      ++shift;
      i = std::max(shift, 0);
      continue;
    }
    if (AlignedSpansMatch(text, i, pattern, j)) {
      // Either sequence running out completes the alignment, as every overlapping pair before this
      // one has matched.
      if (j == m - 1 || i == n - 1) {
        if (shift >= 0) {
          // The code points of the aligned spans, text spans shift..i.
          if (span_utils::TotalLengthInCodepoints(text, shift, i + 1) > best) {
            // An alignment that starts inside the text replaces an overhanging one only if it
            // covers more code points, so a tie keeps the earlier result. The search ends in both
            // cases.
            result = {j + 1, shift, 0};
          }
          break;
        }
        // The pattern hangs over the text's start: its span j - i lines up
        // with text span 0.
        const int covered = span_utils::TotalLengthInCodepoints(text, 0, i + 1);
        if (covered > best) {
          best = covered;
          result = {i + 1, 0, j - i};
        }
      }
      ++i;
    } else if (shift < 0 || failure[j] < 0) {
      // The failure table assumes that the pattern matched from its span 0. An overhanging
      // alignment began further in, so it can move by one place only; the same step serves a
      // mismatch at j = 0.
      ++shift;
      i = std::max(shift, 0);
    } else {
      // i stays where it is and j drops to failure[j]. With a, b, a, c and a mismatch at i = 3, j
      // = 3, the shift becomes 2 and comparing resumes at j = 1.
      shift = i - failure[j];
    }
  }
  return result;
}

// A null argument aborts the process here, so the other methods use both pointers unchecked.
InputContextParser::InputContextParser(const LanguageUtilsInterface* language_utils,
                                       const DecodingContext* decoding_context)
    : language_utils_(CHECK_NOTNULL(language_utils)),
      decoding_context_(CHECK_NOTNULL(decoding_context)) {}

void InputContextParser::AppendSpan(const std::vector<char32>& codepoints, bool separator,
                                    InputContext* context) const {
  if (codepoints.empty()) return;
  const std::string text = CodepointsToUTF8(codepoints);
  const int count = context->spans_size();
  // A word run extends the preceding word span, which is how a word divided by the cursor or a
  // selection edge becomes whole again: "hel" before the cursor and "lo" after it give one span
  // "hello".
  if (!separator && !IsHanOrKana(codepoints[0]) && count > 0 &&
      !context->spans(count - 1).is_separator() &&
      !ContainsChineseOrJapaneseLetter(context->spans(count - 1).text())) {
    TextSpan* last = context->mutable_spans(count - 1);
    last->mutable_text()->append(text);
    // Judged on the joined text, but only ever set here. A flag left from a shorter piece is
    // cleared by the last loop of ParseValid if the whole turns out to be word-like.
    if (!language_utils_->IsWordLike(last->text())) last->set_skip_decoding(true);
    last->set_commit_id(-1);
    return;
  }
  TextSpan* span = context->add_spans();
  span_utils::SetSpanText(span, text);
  span->set_is_separator(separator);
  if (!language_utils_->IsWordLike(text)) span->set_skip_decoding(true);
  if (!separator) span->set_commit_id(-1);
}

TextSpan* InputContextParser::AppendTextSpans(const std::string& text,
                                              InputContext* context) const {
  const std::vector<char32> cps = DecodeUtf8Codepoints(text);
  const int size = static_cast<int>(cps.size());
  std::vector<char32> run;
  bool run_is_separator = false;
  auto flush = [&] {
    if (!run.empty()) AppendSpan(run, run_is_separator, context);
    run.clear();
  };
  // Bypasses `run`, so callers flush first; otherwise the sequence would land ahead of the text
  // that precedes it.
  auto emit = [&](std::vector<char32> sequence) { AppendSpan(sequence, true, context); };

  for (int i = 0; i < size;) {
    const char32 c = cps[i];
    // -1 means that the text has ended. The `next >= 0` tests below depend on char32 being signed.
    const char32 next = i + 1 < size ? cps[i + 1] : -1;
    const char32 after_next = i + 2 < size ? cps[i + 2] : -1;
    // Keycaps are tested before anything else because their base is an ordinary character, such as
    // a digit, that would otherwise be added to a word run.
    if (IsKeycapBase(c) && next == kCombiningKeycap) {
      flush();
      emit({c, next});
      run_is_separator = false;
      i += 2;
      continue;
    }
    if (IsKeycapBase(c) && next == kVariationSelector16 && after_next == kCombiningKeycap) {
      flush();
      emit({c, next, after_next});
      run_is_separator = false;
      i += 3;
      continue;
    }
    const bool standalone = language_utils_->IsStandaloneCodepoint(c);
    const bool emoji = IsEmojiCodepoint(c);
    // Emoji are excluded even if the language counts them as stand-alone, so that modifiers and
    // joiners after them can still be attached.
    if ((standalone || IsHanOrKana(c)) && !emoji) {
      flush();
      AppendSpan({c}, standalone, context);
      run_is_separator = false;
      ++i;
      continue;
    }
    if (!standalone && !IsHanOrKana(c) && !emoji && c != kZeroWidthJoiner &&
        !IsEmojiModifierOrSelector(c)) {
      // An open emoji run has to be closed before a word character is added, or both would end up
      // in one separator span.
      if (run_is_separator && !run.empty()) flush();
      run.push_back(c);
      run_is_separator = false;
      ++i;
      continue;
    }
    // Emoji code points, joiners, modifiers and selectors.
    if (!run_is_separator && !run.empty()) flush();
    // Two regional indicators form one flag and are consumed as a pair, so four in a row give two
    // spans.
    if (IsRegionalIndicator(c) && next >= 0 && IsRegionalIndicator(next)) {
      flush();
      emit({c, next});
      run_is_separator = false;
      i += 2;
    } else if (c == kZeroWidthJoiner && next >= 0 && !IsEmojiBase(next)) {
      // A joiner that joins nothing ends its sequence; what follows starts
      // the next run.
      run.push_back(c);
      AppendSpan(run, true, context);
      run.assign(1, next);
      i += 2;
    } else if (c == kZeroWidthJoiner && next >= 0) {
      // The joiner and the emoji after it are taken in one step. Left to the next turn, that emoji
      // would count as a new base and flush the run, splitting the joined sequence.
      run.push_back(c);
      run.push_back(next);
      run_is_separator = true;
      i += 2;
    } else {
      // A base starts a new span, so two emoji side by side stay separate; a modifier or selector
      // is added to the run already open.
      if (IsEmojiBase(c)) flush();
      run.push_back(c);
      run_is_separator = true;
      ++i;
    }
  }
  flush();
  // Empty text adds no span, so the result is then the last span left by an earlier call.
  return context->spans_size() == 0 ? nullptr
                                    : context->mutable_spans(context->spans_size() - 1);
}

InputContext InputContextParser::Parse(const ParseInputContextRequest& request) const {
  if (!IsStructurallyValidUTF8Piece(request.text_before_cursor()) ||
      !IsStructurallyValidUTF8Piece(request.selected_text()) ||
      !IsStructurallyValidUTF8Piece(request.text_after_cursor())) {
    LOG(ERROR) << "Error: Input not structurally valid UTF-8.";
    // A context without spans would fail every later request until the next
    // parse; the texts count as empty instead.
    ParseInputContextRequest empty = request;
    // Only the texts are cleared: the truncation flags and the earlier context still take effect
    // in ParseValid.
    empty.clear_text_before_cursor();
    empty.clear_selected_text();
    empty.clear_text_after_cursor();
    return ParseValid(empty);
  }
  return ParseValid(request);
}

InputContext InputContextParser::ParseValid(const ParseInputContextRequest& request) const {
  InputContext ic;
  ic.set_revertible_span_index(-1);

  TextSpan* last = AppendTextSpans(request.text_before_cursor(), &ic);
  // u is the last span of the text before the cursor. The selection provisionally starts at its
  // end, because the text that follows may still join that span.
  const int u = std::max(ic.spans_size() - 1, 0);
  if (last == nullptr) {
    ic.set_start_of_composing_span_index(0);
    ic.set_start_of_selection_span_index(0);
    ic.set_start_of_selection_character_index(0);
  } else {
    ic.set_start_of_composing_span_index(u);
    ic.set_start_of_selection_span_index(u);
    ic.set_start_of_selection_character_index(span_utils::LengthInCodepoints(*last));
  }

  AppendTextSpans(request.selected_text(), &ic);
  // An unchanged length shows that nothing was joined to span u. "hel" plus selected "lo" makes
  // its length 5 against a start of 3, so the selection stays inside span u at 3.
  if (!request.selected_text().empty() && u + 1 < ic.spans_size() &&
      ic.start_of_selection_character_index() == span_utils::LengthInCodepoints(ic.spans(u))) {
    // The selected text did not join span u: the selection starts a span.
    ic.set_start_of_composing_span_index(u + 1);
    ic.set_start_of_selection_span_index(u + 1);
    ic.set_start_of_selection_character_index(0);
  }

  if (ic.spans_size() == 0) {
    // The range 0 to 1 is valid in advance: span 0 will come from the text after the cursor or
    // from the cursor span inserted below.
    ic.set_end_of_composing_span_index(1);
    ic.set_end_of_selection_span_index(0);
    ic.set_end_of_selection_character_index(0);
  } else {
    // The selection end must be fixed before the text after the cursor is appended. That text may
    // lengthen the last span, and the offset would then no longer mark the cursor.
    const int count = ic.spans_size();
    ic.set_end_of_composing_span_index(count);
    ic.set_end_of_selection_span_index(count - 1);
    ic.set_end_of_selection_character_index(span_utils::LengthInCodepoints(ic.spans(count - 1)));
  }

  last = AppendTextSpans(request.text_after_cursor(), &ic);
  if (request.text_after_cursor_truncated() && last != nullptr) {
    last->set_follows_pruned_text(true);
    last->set_skip_decoding(true);
  }

  // Guarantees that span 0 exists for the code below, even if all three texts are empty.
  if (ic.spans_size() == 0) span_utils::InsertCursorSpan(&ic, 0);

  TextSpan* first = ic.mutable_spans(0);
  if (!request.text_before_cursor_truncated()) {
    first->set_is_sentence_start(true);
  } else {
    // The text may begin in the middle of a word, so its first span is neither a known sentence
    // start nor a whole word to decode.
    first->set_follows_pruned_text(true);
    first->set_skip_decoding(true);
  }

  if (language_utils_->NormalizePeriodSpans(&ic)) {
    for (TextSpan& span : *ic.mutable_spans()) {
      // Word spans that come out of the period rules with commit id 0 get -1, the value AppendSpan
      // gives to words.
      if (!span.is_separator() && !span.text().empty() && span.commit_id() == 0) {
        span.set_commit_id(-1);
      }
    }
  }

  // The earlier context comes from the client unchecked; merging its spans
  // relies on its indices, so one that does not validate is not used.
  if (request.has_input_context() && request.input_context().spans_size() > 0 &&
      ValidateInputContext(request.input_context()).code == 0) {
    InputContext previous = request.input_context();
    // A fresh parse yields "hello" as one span, while the earlier context may hold "hel" and "lo";
    // unmerged, these would not line up. The work is done on a copy, as the request is const.
    MergeAdjacentWordSpans(&previous);
    CarryOverSpanInfo(previous, &ic);
  }

  if (!span_utils::ContainsNonEmptySelection(ic)) {
    const int idx = ic.end_of_selection_span_index();
    const TextSpan& s = ic.spans(idx);
    if (!s.is_separator() || IsEmoji(s.text())) {
      if (ContainsChineseOrJapaneseLetter(s.text())) span_utils::InsertCursorSpan(&ic, idx + 1);
    } else if (idx == 0 && ic.start_of_selection_character_index() == 0) {
      // The cursor stands before a leading separator. The old first span moves to index 1, so its
      // sentence-start mark is copied to the new span in front.
      span_utils::InsertCursorSpan(&ic, 0);
      if (ic.spans_size() >= 2) ic.mutable_spans(0)->set_is_sentence_start(ic.spans(1).is_sentence_start());
    } else if (idx + 1 < ic.spans_size() && !s.text().empty() && !ic.spans(idx + 1).is_separator()) {
      // For "a" and a space before the cursor and "b" after it, the cursor moves from the end of
      // span 1 to character 0 of span 2, and the composing range becomes 2 to 3.
      if (ic.end_of_selection_character_index() == span_utils::LengthInCodepoints(s)) {
        // A cursor right after a separator belongs to the word that follows.
        ic.set_start_of_selection_span_index(idx + 1);
        ic.set_start_of_selection_character_index(0);
        ic.set_end_of_selection_span_index(idx + 1);
        ic.set_end_of_selection_character_index(0);
        ic.set_start_of_composing_span_index(idx + 1);
        ic.set_end_of_composing_span_index(idx + 2);
      }
    } else {
      span_utils::InsertCursorSpan(&ic, idx + 1);
    }
  }

  // Runs after the cursor span is in place so that this span can be marked too. Span 0 is left
  // out, since its mark was settled from the truncation flag.
  for (int i = 1; i < ic.spans_size(); ++i) {
    if (language_utils_->IsSentenceStart(ic, i)) ic.mutable_spans(i)->set_is_sentence_start(true);
  }

  InitShiftState(request, &ic);

  for (TextSpan& span : *ic.mutable_spans()) {
    // Settles the decoding flags anew, because joining, the period rules and copied spans may have
    // left outdated ones. Plain separators, empty spans and word-like text lose the flag unless
    // they follow pruned text; emoji and other text get it.
    if (span.text().empty() || (span.is_separator() && !IsEmoji(span.text())) ||
        language_utils_->IsWordLike(span.text())) {
      if (span.skip_decoding() && !span.follows_pruned_text()) span.clear_skip_decoding();
    } else {
      span.set_skip_decoding(true);
    }
  }
  return ic;
}

void InputContextParser::InitShiftState(const ParseInputContextRequest& request,
                                        InputContext* context) const {
  // Read from the request itself, so caps lock persists even when the earlier context fails
  // validation and its spans are ignored.
  if (request.has_input_context() && request.input_context().shift_state() == CAPS_LOCK) {
    context->set_shift_state(CAPS_LOCK);
    return;
  }
  context->set_shift_state(UNSHIFTED);
  const int mode = decoding_context_->capitalization_mode();
  if (mode == 3) {
    context->set_shift_state(CAPS_LOCK);
    return;
  }
  if (mode != 1 && mode != 2) return;
  const int index = context->start_of_selection_span_index();
  // Shifting applies only at the first character of a span; a cursor inside or at the end of a
  // word leaves the state UNSHIFTED.
  if (context->start_of_selection_character_index() != 0 || index < 0 ||
      index >= context->spans_size()) {
    return;
  }
  const TextSpan& span = context->spans(index);
  // Mode 1 shifts at sentence starts, mode 2 at every span that is not a separator.
  if (mode == 1 ? span.is_sentence_start() : !span.is_separator()) {
    context->set_shift_state(SHIFTED);
  }
}

// Works in place, and at least one span remains if there was one to begin with.
void InputContextParser::MergeAdjacentWordSpans(InputContext* context) {
  if (context->spans_size() == 1) return;
  for (int i = 0; i < context->spans_size() && context->spans_size() != 1;) {
    const int count = context->spans_size();
    if (context->spans(i).text().empty()) {
      if (i != context->end_of_selection_span_index()) {
        span_utils::RemoveSpan(context, i, /*keep_history=*/false);
        // After a removal the next span has moved to index i, so i stays. If the count did not
        // drop, i must advance or the loop would not end.
        if (context->spans_size() < count) continue;
      }
      ++i;
      continue;
    }
    if (i > 0) {
      TextSpan* before = context->mutable_spans(i - 1);
      const TextSpan& span = context->spans(i);
      if (!before->is_separator() && !span.is_separator() &&
          !ContainsChineseOrJapaneseLetter(before->text()) &&
          !ContainsChineseOrJapaneseLetter(span.text())) {
        before->mutable_text()->append(span.text());
        // Touch points are joined only when neither span is a gesture; otherwise the earlier
        // span's touch data stays as it was.
        if (!before->touch_data().is_gesture() && !span.touch_data().is_gesture()) {
          for (const TouchPoint& point : span.touch_data().touch_points()) {
            *before->mutable_touch_data()->add_touch_points() = point;
          }
        }
        // The later span's history wins if it has one. For the commit id the larger value is kept,
        // so a real id such as 4 beats the -1 of a word without one.
        if (span.has_history()) *before->mutable_history() = span.history();
        before->set_commit_id(std::max(before->commit_id(), span.commit_id()));
        // `span` refers to an element of the context and must not be used after this call. Staying
        // at i lets "a", "b", "c" collapse into "abc".
        span_utils::RemoveSpan(context, i, /*keep_history=*/false);
        if (context->spans_size() < count) continue;
      }
    }
    ++i;
  }
}

// `out` must not point to `context`: the original is read after `out` has changed and is copied
// back when the period rules do nothing.
bool InputContextParser::NormalizeForLearning(const InputContext& context,
                                              InputContext* out) const {
  *out = context;
  if (context.spans_size() == 0 || ValidateInputContext(context).code != 0) return false;
  const int n = context.spans_size();
  // With the cursor at the end, an empty span left in the middle is no longer protected from
  // merging, so "hel", an empty span and "lo" become "hello".
  out->set_start_of_composing_span_index(n - 1);
  out->set_end_of_composing_span_index(n);
  const int length = span_utils::LengthInCodepoints(context.spans(n - 1));
  out->set_start_of_selection_span_index(n - 1);
  out->set_start_of_selection_character_index(length);
  out->set_end_of_selection_span_index(n - 1);
  out->set_end_of_selection_character_index(length);
  MergeAdjacentWordSpans(out);
  const bool changed = language_utils_->NormalizePeriodSpans(out);
  // Merging alone does not count as a change, so its effect is undone here.
  if (!changed) *out = context;
  return changed;
}

int InputContextParser::CarryOverSpanInfo(const InputContext& previous, InputContext* parsed) {
  if (previous.spans_size() == 0 || parsed->spans_size() == 0) return 0;
  int counter = previous.last_commit_id();
  const bool first_pruned = previous.spans(0).follows_pruned_text();
  const bool last_pruned = previous.spans(previous.spans_size() - 1).follows_pruned_text();
  int length = 0;
  int p0 = 0;
  int q0 = 0;
  // The longer context serves as the text and the shorter as the pattern. The flags swap with the
  // roles: if the earlier context was cut at its end, the parsed one may reach further, which
  // leaves the earlier one hanging over the parsed start.
  if (parsed->spans_size() > previous.spans_size()) {
    const SpanAlignment a = FindSpanAlignment(*parsed, previous, last_pruned, first_pruned);
    length = a.length;
    q0 = a.text_offset;
    p0 = a.pattern_offset;
  } else {
    const SpanAlignment a = FindSpanAlignment(previous, *parsed, first_pruned, last_pruned);
    length = a.length;
    p0 = a.text_offset;
    q0 = a.pattern_offset;
  }
  for (int k = 0; k < length; ++k) {
    const TextSpan& p = previous.spans(p0 + k);
    TextSpan* q = parsed->mutable_spans(q0 + k);
    // Spans aligned by a prefix or suffix hold other texts: only exact
    // matches take over what the client knew of them.
    if (p.text() != q->text()) continue;
    // Saved before the copy overwrites them; both describe the position in the new text, not in
    // the earlier one.
    const bool sentence_start = q->is_sentence_start();
    const bool follows_pruned = q->follows_pruned_text();
    *q = p;
    if (sentence_start) q->set_is_sentence_start(true); else q->clear_is_sentence_start();
    if (follows_pruned) q->set_follows_pruned_text(true); else q->clear_follows_pruned_text();
    if (p.is_separator() || p.text().empty()) continue;
    const int index = p0 + k;
    // Words that were being composed without an id are numbered on from the last one: with a last
    // commit id of 7, two such words get 8 and 9. The index refers to `previous`, whose composing
    // range must therefore be valid.
    if (p.commit_id() == 0 && index >= previous.start_of_composing_span_index() &&
        index < previous.end_of_composing_span_index()) {
      q->set_commit_id(++counter);
    } else if (p.commit_id() != 0) {
      q->set_commit_id(p.commit_id());
    }
  }
  // Stored even if no span lined up, so that later ids continue from the earlier count.
  if (counter > 0) parsed->set_last_commit_id(counter);
  return length;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
