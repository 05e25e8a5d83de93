/*
 * Rebuilds the text a client would display from the spans, the composing range and the selection,
 * then replays a diff on it. VisibleClientText turns a context into three strings, ApplyClientDiff
 * edits such a triple, and ExpectClientModelReaches runs the old context through both and compares
 * the outcome with the new context's triple. Positions within a span are counted in code points
 * and turned into byte offsets before any string is cut.
 */
#include "inputmethod/keyboard/decoder/runtime5/testing/client-text-model.h"

#include <algorithm>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// The range is half-open and clamped to the existing spans, so an empty or reversed range gives an
// empty string. Callers rely on this when the selection ends in the last composing span.
std::string Joined(const InputContext& c, int begin, int end) {
  std::string text;
  for (int i = std::max(begin, 0); i < std::min(end, c.spans_size()); ++i) {
    text += c.spans(i).text();
  }
  return text;
}

std::string Prefix(const std::string& text, int codepoints) {
  return text.substr(0, Utf8CodepointOffset(text, codepoints));
}

std::string Suffix(const std::string& text, int codepoints) {
  return text.substr(Utf8CodepointOffset(text, codepoints));
}

// Compares selection positions, not selected text: a start at the end of one span and an end at
// the beginning of the next count as a selection although no character lies between them.
bool Shown(const InputContext& c) {
  if (c.hide_composing_text()) return false;
  if (c.start_of_selection_span_index() != c.end_of_selection_span_index() ||
      c.start_of_selection_character_index() != c.end_of_selection_character_index()) {
    return false;
  }
  for (int i = c.start_of_composing_span_index(); i < c.end_of_composing_span_index(); ++i) {
    if (c.spans(i).skip_decoding() && c.spans(i).candidates_size() == 0) return false;
  }
  return true;
}

}  // namespace

// The context needs valid selection indexes, because both selection spans are read unchecked. For
// "([he<ll>o])" the result is "he", "ll" and "o"; with a bare cursor in a shown composing word,
// the whole word is the middle.
ClientText VisibleClientText(const InputContext& c) {
  const int ss = c.start_of_selection_span_index(), sc = c.start_of_selection_character_index();
  const int es = c.end_of_selection_span_index(), ec = c.end_of_selection_character_index();
  const std::string before_spans = Joined(c, 0, c.start_of_composing_span_index());
  const std::string after_spans = Joined(c, c.end_of_composing_span_index(), c.spans_size());
  const std::string composing_before =
      Joined(c, c.start_of_composing_span_index(), ss) + Prefix(c.spans(ss).text(), sc);
  const std::string composing_after =
      Suffix(c.spans(es).text(), ec) + Joined(c, es + 1, c.end_of_composing_span_index());
  ClientText text;
  if (Shown(c)) {
    text.before = before_spans;
    text.middle = composing_before + composing_after;
    text.after = after_spans;
    return text;
  }
  text.before = before_spans + composing_before;
  text.after = composing_after + after_spans;
  if (ss == es) {
    const std::string& span = c.spans(ss).text();
    const int from = Utf8CodepointOffset(span, sc);
    // A negative length would convert to a huge unsigned count and take the rest of the span, so a
    // reversed selection is held to an empty middle.
    text.middle = span.substr(from, std::max(0, Utf8CodepointOffset(span, ec) - from));
  } else {
    text.middle = Suffix(c.spans(ss).text(), sc) + Joined(c, ss + 1, es) +
                  Prefix(c.spans(es).text(), ec);
  }
  return text;
}

// Both checks run before the first change, so a false result leaves the text untouched. For
// example, "say wor" with "wor" replaced by nothing and "word" composing becomes "say " plus the
// middle "word".
bool ApplyClientDiff(const ClientDiff& diff, ClientText* text, std::string* error) {
  if (!diff.has_text_field_diff()) return true;
  const TextFieldDiff& t = diff.text_field_diff();
  const std::string& replaced_before = t.replaced_text_before_cursor();
  const std::string& replaced_after = t.replaced_text_after_cursor();
  // The size comparison must come first: the subtraction is unsigned, and compare throws when its
  // start lies past the end.
  if (text->before.size() < replaced_before.size() ||
      text->before.compare(text->before.size() - replaced_before.size(), std::string::npos,
                           replaced_before) != 0) {
    *error = "the text before the cursor does not end with the replaced text";
    return false;
  }
  // No size check is needed here, since compare shortens its range at the end of the string and a
  // shorter text then simply differs.
  if (text->after.compare(0, replaced_after.size(), replaced_after) != 0) {
    *error = "the text after the cursor does not start with the replaced text";
    return false;
  }
  text->before.resize(text->before.size() - replaced_before.size());
  text->before += t.replacement_text_before_cursor();
  text->after = t.replacement_text_after_cursor() + text->after.substr(replaced_after.size());
  text->middle =
      t.composing_text_before_cursor() + t.selected_text() + t.composing_text_after_cursor();
  return true;
}

void ExpectClientModelReaches(const InputContext& old_context, const InputContext& new_context,
                              const ClientDiff& diff) {
  ClientText text = VisibleClientText(old_context);
  const ClientText wanted = VisibleClientText(new_context);
  std::string error;
  const bool applied = ApplyClientDiff(diff, &text, &error);
  EXPECT_TRUE(applied) << error << "\n  old: " << FormatInputContextNotation(old_context)
                       << "\n  new: " << FormatInputContextNotation(new_context);
  // After a failed apply the text is still the old one, so comparing it would only add a second,
  // misleading failure.
  if (!applied) return;
  EXPECT_TRUE(text == wanted) << "the application shows [" << text.before << "|" << text.middle
                              << "|" << text.after << "], the library holds [" << wanted.before
                              << "|" << wanted.middle << "|" << wanted.after << "]"
                              << "\n  old: " << FormatInputContextNotation(old_context)
                              << "\n  new: " << FormatInputContextNotation(new_context);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
