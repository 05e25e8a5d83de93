#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "util/stringpiece.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Appends the texts of spans [begin, end), clamped to the spans that exist.
// Nearly always the range is empty or one span: the texts go straight into
// *text, whose room the caller may have from before.
void AppendJoinedText(const InputContext& context, int begin, int end, std::string* text) {
  begin = std::max(begin, 0);
  end = std::min(end, context.spans_size());
  for (int i = begin; i < end; ++i) text->append(context.spans(i).text());
}

// The longest common byte prefix, shortened so that it does not end inside a
// UTF-8 sequence of either text.
int CommonPrefixLength(const std::string& a, const std::string& b) {
  const size_t limit = std::min(a.size(), b.size());
  size_t p = 0;
  while (p < limit && a[p] == b[p]) ++p;
  auto inside_sequence = [&a, &b](size_t at) {
    return (at < a.size() && IsUTF8ContinuationByte(a[at])) ||
           (at < b.size() && IsUTF8ContinuationByte(b[at]));
  };
  while (p > 0 && inside_sequence(p)) --p;
  if (p == 0 && inside_sequence(0)) {
    LOG(ERROR) << "Incoming strings are structurally invalid.";
  }
  return static_cast<int>(p);
}

// The longest common byte suffix, shortened so that it does not start inside
// a UTF-8 sequence (the rests end on character boundaries).
int CommonSuffixLength(const std::string& a, const std::string& b) {
  const size_t limit = std::min(a.size(), b.size());
  size_t s = 0;
  while (s < limit && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  while (s > 0 && IsUTF8ContinuationByte(a[a.size() - s])) --s;
  return static_cast<int>(s);
}

// Whether a1 + a2 == b1 + b2, without joining them.
bool JoinedEqual(const std::string& a1, const std::string& a2, const std::string& b1,
                 const std::string& b2) {
  if (a1.size() + a2.size() != b1.size() + b2.size()) return false;
  const std::string& shorter = a1.size() <= b1.size() ? a1 : b1;
  const std::string& longer = a1.size() <= b1.size() ? b1 : a1;
  const std::string& shorter_rest = a1.size() <= b1.size() ? a2 : b2;
  const std::string& longer_rest = a1.size() <= b1.size() ? b2 : a2;
  // shorter + shorter_rest against longer + longer_rest: the shorter head,
  // then the longer head's remainder against the start of the shorter rest,
  // then the rests' remainders.
  const size_t head = shorter.size();
  const size_t middle = longer.size() - head;
  return longer.compare(0, head, shorter) == 0 &&
         shorter_rest.compare(0, middle, longer, head, middle) == 0 &&
         shorter_rest.compare(middle, std::string::npos, longer_rest) == 0;
}

bool SkipsDecodingWithoutCandidates(const TextSpan& span) {
  return span.skip_decoding() && span.candidates_size() == 0;
}

// The composing text before the selection start and after the selection end,
// whether the context shows it as composing or not.
void ComposingTextAroundSelection(const InputContext& context, std::string* before,
                                  std::string* after) {
  const int start_span = context.start_of_selection_span_index();
  const int end_span = context.end_of_selection_span_index();
  before->clear();
  AppendJoinedText(context, context.start_of_composing_span_index(), start_span, before);
  // Nearly always the selection is a cursor: its offset is found once.
  int start_offset = -1;
  if (start_span >= 0 && start_span < context.spans_size()) {
    const std::string& text = context.spans(start_span).text();
    start_offset = Utf8CodepointOffset(text, context.start_of_selection_character_index());
    before->append(text, 0, start_offset);
  }
  after->clear();
  if (end_span >= 0 && end_span < context.spans_size()) {
    const std::string& text = context.spans(end_span).text();
    const size_t from =
        end_span == start_span && context.end_of_selection_character_index() ==
                                      context.start_of_selection_character_index()
            ? start_offset
            : Utf8CodepointOffset(text, context.end_of_selection_character_index());
    after->append(text, from, std::string::npos);
  }
  AppendJoinedText(context, end_span + 1, context.end_of_composing_span_index(), after);
}

}  // namespace

bool ComposingTextShown(const InputContext& context) {
  if (context.hide_composing_text() || span_utils::ContainsNonEmptySelection(context)) {
    return false;
  }
  const int begin = std::max(context.start_of_composing_span_index(), 0);
  const int end = std::min(context.end_of_composing_span_index(), context.spans_size());
  for (int i = begin; i < end; ++i) {
    if (SkipsDecodingWithoutCandidates(context.spans(i))) return false;
  }
  return true;
}

void GetComposingTextAroundCursor(const InputContext& context, std::string* before,
                                  std::string* after) {
  before->clear();
  after->clear();
  if (ComposingTextShown(context)) ComposingTextAroundSelection(context, before, after);
}

void ComputeClientDiffSide(const InputContext& context, ClientDiffSide* side) {
  side->shown = ComposingTextShown(context);
  ComposingTextAroundSelection(context, &side->before, &side->after);
  side->selected = span_utils::GetSelectedText(context);
}

ClientDiff ComputeClientDiff(const InputContext& old_context, const InputContext& new_context,
                             bool suggestions) {
  ClientDiffSide old_side, new_side;
  ComputeClientDiffSide(old_context, &old_side);
  ClientDiff diff;
  ComputeClientDiff(old_side, old_context, new_context, suggestions, &new_side, &diff);
  return diff;
}

void ComputeClientDiff(const ClientDiffSide& old_side, const InputContext& old_context,
                       const InputContext& new_context, bool suggestions,
                       ClientDiffSide* new_side, ClientDiff* diff_out) {
  ClientDiff& diff = *diff_out;
  ComputeClientDiffSide(new_context, new_side);
  // The composing text around the cursor. A context that does not show it
  // as composing has it as plain text before and after the cursor, so the
  // text-field rests take it in then.
  const bool old_shown = old_side.shown;
  const bool new_shown = new_side->shown;
  const std::string& old_before = old_side.before;
  const std::string& old_after = old_side.after;
  const std::string& new_before = new_side->before;
  const std::string& new_after = new_side->after;
  const std::string& selected = new_side->selected;

  const int old_composing_start = std::min(old_context.start_of_composing_span_index(),
                                           old_context.spans_size());
  const int new_composing_start = std::min(new_context.start_of_composing_span_index(),
                                           new_context.spans_size());

  // Before the cursor: skip the leading spans both contexts share.
  int first = 0;
  while (first < old_composing_start && first < new_composing_start &&
         old_context.spans(first).text() == new_context.spans(first).text()) {
    ++first;
  }
  std::string old_text, new_text;
  AppendJoinedText(old_context, first, old_composing_start, &old_text);
  AppendJoinedText(new_context, first, new_composing_start, &new_text);
  if (!old_shown) old_text += old_before;
  if (!new_shown) new_text += new_before;

  // Alternates of the new spans before the composing range, their starts
  // moved from their span's text to new_text.
  std::vector<TextViewCandidate> alternates;
  int64_t span_offset = 0;
  for (int i = std::max(first, 0); i < new_composing_start; ++i) {
    const TextSpan& span = new_context.spans(i);
    const int64_t span_size = static_cast<int64_t>(span.text().size());
    for (const TextViewCandidate& alternate : span.alternates()) {
      const int64_t start = alternate.start();
      if (start < 0 || alternate.length() < 0 || start + alternate.length() > span_size) continue;
      alternates.push_back(alternate);
      alternates.back().set_start(static_cast<int32_t>(start + span_offset));
    }
    span_offset += span_size;
  }

  const int prefix = CommonPrefixLength(old_text, new_text);
  std::vector<TextViewCandidate> kept_alternates;
  for (TextViewCandidate& alternate : alternates) {
    alternate.set_start(alternate.start() - prefix);
    if (alternate.start() >= 0) kept_alternates.push_back(std::move(alternate));
  }

  // The new text up to the last autocorrected span that changed.
  std::string autocorrected;
  for (int m = new_composing_start - 1; m >= std::max(first, 0); --m) {
    const TextSpan& span = new_context.spans(m);
    if (span.type() != AUTOCORRECTED_WORD) continue;
    if (m >= old_context.spans_size() || old_context.spans(m).text() != span.text()) {
      AppendJoinedText(new_context, first, m + 1, &autocorrected);
      break;
    }
  }

  // After the cursor: skip the trailing spans both contexts share.
  // The rests after the cursor are the heads of these tails, up to the
  // common suffix.
  std::string old_tail, new_tail;
  size_t replaced_after_size = 0, replacement_after_size = 0;
  {
    const int old_composing_end = old_context.end_of_composing_span_index();
    const int new_composing_end = new_context.end_of_composing_span_index();
    int old_last = old_context.spans_size() - 1;
    int new_last = new_context.spans_size() - 1;
    while (old_last >= 0 && new_last >= 0 && old_last >= old_composing_end &&
           new_last >= new_composing_end &&
           old_context.spans(old_last).text() == new_context.spans(new_last).text()) {
      --old_last;
      --new_last;
    }
    if (old_last >= 0) {
      if (!old_shown) old_tail = old_after;
      AppendJoinedText(old_context, old_composing_end, old_last + 1, &old_tail);
      if (!new_shown) new_tail = new_after;
      AppendJoinedText(new_context, new_composing_end, new_last + 1, &new_tail);
      const int suffix = CommonSuffixLength(old_tail, new_tail);
      replaced_after_size = old_tail.size() - suffix;
      replacement_after_size = new_tail.size() - suffix;
    }
  }

  // Both composing texts are shown ones, empty when not shown; the texts are
  // compared as the application sees them, joined around the cursor.
  static const std::string kEmpty;
  const std::string& new_composing_before = new_shown ? new_before : kEmpty;
  const std::string& new_composing_after = new_shown ? new_after : kEmpty;
  const bool composing_changed =
      old_shown ? !JoinedEqual(old_before, old_after, new_composing_before, new_composing_after)
                : !new_composing_before.empty() || !new_composing_after.empty();
  // A change of the selected text alone (text edited inside a selection that
  // stays) must reach the application too.
  if (old_shown != new_shown || composing_changed || old_text.size() > static_cast<size_t>(prefix) ||
      replaced_after_size > 0 || new_text.size() > static_cast<size_t>(prefix) ||
      replacement_after_size > 0 || old_side.selected != selected) {
    TextFieldDiff* text = diff.mutable_text_field_diff();
    text->mutable_replaced_text_before_cursor()->assign(old_text, prefix, std::string::npos);
    text->mutable_replaced_text_after_cursor()->assign(old_tail, 0, replaced_after_size);
    text->mutable_replacement_text_before_cursor()->assign(new_text, prefix, std::string::npos);
    text->set_autocorrected_text(std::move(autocorrected));
    text->mutable_replacement_text_after_cursor()->assign(new_tail, 0, replacement_after_size);
    text->set_composing_text_before_cursor(new_composing_before);
    text->set_composing_text_after_cursor(new_composing_after);
    text->set_selected_text(selected);
  }

  if (!kept_alternates.empty()) {
    auto* candidates = diff.mutable_text_view_suggestion_diff()->mutable_candidates();
    for (TextViewCandidate& alternate : kept_alternates) candidates->Add(std::move(alternate));
  }

  if (old_shown) {
    diff.set_old_composing_text_before_cursor(old_before);
    diff.set_old_composing_text_after_cursor(old_after);
  }

  if (new_context.dynamic_key_mappings_size() > 0) {
    *diff.mutable_keyboard_diff()->mutable_dynamic_key_mappings() =
        new_context.dynamic_key_mappings();
  }
  if (diff.has_keyboard_diff() || old_context.shift_state() != new_context.shift_state()) {
    diff.mutable_keyboard_diff()->set_shift_state(new_context.shift_state());
  }

  if (!suggestions) return;
  if (new_shown) {
    const int last = new_context.end_of_composing_span_index() - 1;
    if (last >= 0 && last < new_context.spans_size()) {
      const auto& shown = new_context.spans(last).candidates();
      if (!shown.empty()) {
        // Room for all of them at once; the copies are made into fresh
        // elements, which need no clearing first.
        auto* copies = diff.mutable_suggestion_diff()->mutable_candidates();
        copies->Reserve(copies->size() + shown.size());
        for (const DecodedCandidate& candidate : shown) {
          if (!candidate.is_hidden()) copies->Add()->MergeFrom(candidate);
        }
      }
    }
    if (diff.has_suggestion_diff() ||
        old_context.suggestion_type() != new_context.suggestion_type()) {
      diff.mutable_suggestion_diff()->set_suggestion_type(new_context.suggestion_type());
    }
  } else {
    diff.mutable_suggestion_diff();
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
