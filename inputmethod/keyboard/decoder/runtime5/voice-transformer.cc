/*
 * Keeps the cursor as an empty span of its own, writes each recognized span into it and opens a
 * new empty cursor span behind. What carries over from one update to the next lives in the context
 * alone: a DICTATED span with commit id 0 inside the composing range is unfinished, and the next
 * update removes it. Committing gives spans an id and moves the edge of the composing range past
 * them, so they are out of reach of that removal. Text around the cursor is therefore committed
 * only once the old dictation is gone. Selecting and collapsing use the same commit helpers to
 * settle the spans beside the selection.
 */
#include "inputmethod/keyboard/decoder/runtime5/voice-transformer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "proto/transcription.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::corvalink::transcription::StreamingInputContext;
using ::corvalink::transcription::StreamingTextSpan;
using ::speech::common::Alternate;
using ::speech::common::AlternateSpan;

// Logged for both kinds of rejected update, before the context has been touched.
constexpr char kInvalidStreamingContext[] =
    "Invalid Streaming Context. Ignoring the voice update.";

int LeadingSpaces(const std::string& text) {
  int n = 0;
  while (n < static_cast<int>(text.size()) && text[n] == ' ') ++n;
  return n;
}

int TrailingSpaces(const std::string& text) {
  int n = 0;
  while (n < static_cast<int>(text.size()) && text[text.size() - 1 - n] == ' ') ++n;
  return n;
}

// The all-space case returns early because the leading and trailing counts would both cover the
// whole text and the length would underflow.
std::string TrimSpaces(const std::string& text) {
  const int leading = LeadingSpaces(text);
  if (leading == static_cast<int>(text.size())) return "";
  return text.substr(leading, text.size() - leading - TrailingSpaces(text));
}

// Alternate stretches are byte ranges the recognizer sent; they are
// clamped to the text before anything is read through them.
void TrimStreamingSpan(StreamingTextSpan* span) {
  const std::string& text = span->text();
  const int size = static_cast<int>(text.size());
  if (span->has_alternates()) {
    for (AlternateSpan& stretch : *span->mutable_alternates()->mutable_span()) {
      // The start is clamped first because the room left for the length depends on it: with 5
      // bytes of text, start 3 and length 9 become 3 and 2.
      const int start = std::min(std::max(stretch.start(), 0), size);
      const int length = std::min(std::max(stretch.length(), 0), size - start);
      const std::string covered = text.substr(start, length);
      const int leading = LeadingSpaces(covered);
      // In a stretch of spaces only, the leading count already covers everything; counting the
      // trailing ones too would make the length negative.
      const int trailing = leading == length ? 0 : TrailingSpaces(covered);
      stretch.set_start(start + leading);
      stretch.set_length(length - leading - trailing);
      for (Alternate& alternate : *stretch.mutable_alternate()) {
        alternate.set_text(TrimSpaces(alternate.text()));
      }
    }
  }
  // Counted before set_text, since `text` refers to the string that is replaced there. The
  // stretches were measured in the untrimmed text and move back by this amount: in "  hi there" a
  // stretch at 0 of length 4 is first narrowed to start 2, length 2, and then ends up at start 0.
  const int leading = LeadingSpaces(text);
  span->set_text(TrimSpaces(text));
  if (leading > 0 && span->has_alternates()) {
    for (AlternateSpan& stretch : *span->mutable_alternates()->mutable_span()) {
      // The floor matters when the whole text is spaces: a stretch of 1 byte at the front of three
      // spaces was moved to 1, and 1 - 3 would be negative.
      stretch.set_start(std::max(stretch.start() - leading, 0));
    }
  }
}

// Puts a collapsed cursor into a new empty span at `index` and ends the composing range right
// behind it. A caller that needs a wider range has to set it again afterwards.
void InsertEmptyCursorSpan(InputContext* context, int index) {
  const int composing_start = context->start_of_composing_span_index();
  TextSpan* span = span_utils::InsertSpan(context, index);
  span->set_type(CURSOR);
  context->set_start_of_composing_span_index(std::min(composing_start, index));
  context->set_end_of_composing_span_index(index + 1);
  context->set_start_of_selection_span_index(index);
  context->set_start_of_selection_character_index(0);
  context->set_end_of_selection_span_index(index);
  context->set_end_of_selection_character_index(0);
}

}  // namespace

VoiceTransformer::VoiceTransformer(const LanguageUtilsInterface* language_utils,
                                   const DecodingContext* decoding_context)
    : language_utils_(language_utils), decoding_context_(decoding_context) {
  CHECK(language_utils != nullptr) << "'language_utils' Must be non NULL";
  CHECK(decoding_context != nullptr) << "'decoding_context' Must be non NULL";
}

// Gives the span the next commit id. Id 0 means not committed, so a span that has an id keeps it,
// and whitespace and empty spans use up no number.
void VoiceTransformer::CommitVoiceSpan(InputContext* context, int index) const {
  TextSpan* span = context->mutable_spans(index);
  if (span_utils::IsWhitespaceSpan(*span) || span->commit_id() != 0 || span->text().empty()) {
    return;
  }
  context->set_last_commit_id(context->last_commit_id() + 1);
  span->set_commit_id(context->last_commit_id());
}

// Both flags are only ever raised here: a span already marked as a sentence start stays one, even
// if the text before it has changed since.
void VoiceTransformer::UpdateVoiceSpanFlags(InputContext* context, int index) const {
  const bool start = context->spans(index).is_sentence_start() ||
                     language_utils_->IsSentenceStart(*context, index);
  TextSpan* span = context->mutable_spans(index);
  span->set_is_sentence_start(start);
  if (language_utils_->EndsSentence(*span)) span->set_is_separator(true);
}

// Settles the composing spans left of the selection start. The span holding the cursor is left out
// and becomes the start of the composing range.
void VoiceTransformer::CommitBeforeCursor(InputContext* context) const {
  const int cursor = context->start_of_selection_span_index();
  for (int i = context->start_of_composing_span_index(); i < cursor; ++i) {
    CommitVoiceSpan(context, i);
    UpdateVoiceSpanFlags(context, i);
  }
  context->set_start_of_composing_span_index(cursor);
}

// The mirror image for the spans right of the selection end: they are committed and the composing
// range then ends with the cursor's span. Without such spans the range stays as it is.
void VoiceTransformer::CommitAfterCursor(InputContext* context) const {
  const int cursor = context->end_of_selection_span_index();
  const int end = context->end_of_composing_span_index();
  if (cursor + 1 >= end) return;
  for (int i = cursor + 1; i < end; ++i) {
    CommitVoiceSpan(context, i);
    UpdateVoiceSpanFlags(context, i);
  }
  context->set_end_of_composing_span_index(cursor + 1);
}

// Caps lock and CHARACTERS win over everything else. WORDS applies anywhere, SENTENCES only when
// `sentence_start` is set, and in the remaining cases the recognizer's own casing stands.
std::string VoiceTransformer::CaseVoiceText(const std::string& text, bool sentence_start,
                                            const InputContext& context) const {
  const int mode = decoding_context_->capitalization_mode();
  if (context.shift_state() == CAPS_LOCK || mode == CHARACTERS) {
    return language_utils_->ToUpper(text);
  }
  if (sentence_start && mode == SENTENCES) return language_utils_->CapitalizeFirstWord(text);
  if (mode == WORDS) return language_utils_->CapitalizeWords(text);
  return text;
}

void VoiceTransformer::SelectWordAtCursor(InputContext* context) {
  CHECK(context != nullptr);
  const int index = context->start_of_selection_span_index();
  if (!span_utils::ContainsNonEmptySelection(*context) &&
      span_utils::IsCursorInsideSpan(*context, index)) {
    const std::vector<char32> codepoints = span_utils::GetSpanCodepoints(context->spans(index));
    auto standalone = [this](char32 c) { return language_utils_->IsStandaloneCodepoint(c); };
    int start = context->start_of_selection_character_index();
    int end = start;
    // Looks at the codepoints on both sides, so the cursor must be strictly inside the span. In
    // "hello" with the cursor at 2 the selection grows to 0 and 5; in "a,b" with the cursor at 1
    // the comma is next to it and nothing is selected.
    if (!standalone(codepoints[start - 1]) && !standalone(codepoints[start])) {
      while (start > 0 && !standalone(codepoints[start - 1])) --start;
      while (end < static_cast<int>(codepoints.size()) && !standalone(codepoints[end])) ++end;
      context->set_start_of_selection_character_index(start);
      context->set_end_of_selection_character_index(end);
    }
  }
  CommitBeforeCursor(context);
  CommitAfterCursor(context);
}

// Moving the start onto the end first lets the commit also cover composing spans that were inside
// the selection, up to the one holding its end.
void VoiceTransformer::CollapseSelectionToEnd(InputContext* context) {
  CHECK(context != nullptr);
  context->set_start_of_selection_span_index(context->end_of_selection_span_index());
  context->set_start_of_selection_character_index(context->end_of_selection_character_index());
  CommitBeforeCursor(context);
}

void VoiceTransformer::ApplyVoiceTranscription(InputContext* context,
                                               const std::string& transcription) {
  CHECK(context != nullptr);
  StreamingInputContext streaming;
  // Recognizers may leave out required fields; bytes that do not parse at
  // all change nothing.
  if (!streaming.ParsePartialFromString(transcription) || streaming.span_size() == 0) {
    LOG(ERROR) << kInvalidStreamingContext;
    return;
  }
  // Final spans must come before the unfinished ones. A final span commits everything composing
  // before the cursor, so an unfinished span ahead of it would be committed as well and could no
  // longer be replaced.
  for (int i = 1; i < streaming.span_size(); ++i) {
    if (streaming.span(i).final() && !streaming.span(i - 1).final()) {
      LOG(ERROR) << kInvalidStreamingContext;
      return;
    }
  }
  // Spaces at the edges are dropped here because the spacing between spans is decided later by
  // InsertSpaceBeforeSpan.
  for (StreamingTextSpan& span : *streaming.mutable_span()) TrimStreamingSpan(&span);

  if (span_utils::ContainsNonEmptySelection(*context)) {
    const int composing_start = context->start_of_composing_span_index();
    span_utils::DeleteSelection(context, /*keep_history=*/false);
    // Composing text ahead of the deleted selection stays in the range; if the cursor now lies
    // earlier than the old start, the range begins at the cursor.
    context->set_start_of_composing_span_index(
        std::min(composing_start, context->start_of_selection_span_index()));
  }
  CHECK(!span_utils::ContainsNonEmptySelection(*context));

  const int cursor_span = context->end_of_selection_span_index();
  const int cursor = context->end_of_selection_character_index();
  // Dictation needs an empty cursor span. With the cursor at 2 in "hello" the span is split into
  // "he" and "llo" and the cursor span goes between them; at either end of the text it is inserted
  // before or after without a split.
  if (!context->spans(cursor_span).text().empty()) {
    const int composing_start = context->start_of_composing_span_index();
    int composing_end = context->end_of_composing_span_index();
    const int length = span_utils::LengthInCodepoints(context->spans(cursor_span));
    if (cursor > 0 && cursor < length) {
      span_utils::SplitTextSpan(context, cursor_span, cursor);
      ++composing_end;
    }
    InsertEmptyCursorSpan(context, cursor == 0 ? cursor_span : cursor_span + 1);
    context->set_start_of_composing_span_index(composing_start);
    // The insertion cut the range off at the cursor. It is widened again, by one for the cursor
    // span and one for a split, so that CommitAfterCursor still reaches the text on the right.
    context->set_end_of_composing_span_index(composing_end + 1);
  }
  CommitAfterCursor(context);
  CHECK(!span_utils::ContainsNonEmptySelection(*context));

  int cursor_index = context->start_of_selection_span_index();
  // Has to run before CommitBeforeCursor, which would give the unfinished dictation an id and so
  // keep it. The first such span is enough, because everything from it up to the cursor is removed
  // at once.
  for (int j = context->start_of_composing_span_index(); j < cursor_index; ++j) {
    const TextSpan& span = context->spans(j);
    if (span.type() != DICTATED || span.commit_id() != 0) continue;
    // The unfinished dictation of the previous update gives way to this one.
    CHECK(context->spans(cursor_index).text().empty());
    // A copy, so that what is not cleared, such as the sentence-start flag, moves to the cursor
    // span where the new dictation begins.
    TextSpan copy = span;
    copy.clear_text();
    copy.clear_candidates();
    copy.clear_type();
    *context->mutable_spans(cursor_index) = std::move(copy);
    span_utils::RemoveSpans(context, j, cursor_index, /*keep_history=*/false);
    cursor_index = context->start_of_selection_span_index();
    break;
  }
  // Only text that is not being replaced is left before the cursor now, and it is settled.
  CommitBeforeCursor(context);
  UpdateVoiceSpanFlags(context, context->start_of_selection_span_index());

  for (const StreamingTextSpan& streaming_span : streaming.span()) {
    int index = span_utils::LastComposingSpanIndex(*context);
    // The last composing span is the empty cursor span, as everything behind it was committed
    // above; it turns into the dictated span.
    TextSpan* span = context->mutable_spans(index);
    span->set_text(streaming_span.text());
    span->set_type(DICTATED);
    span->mutable_voice_info()->set_string_2(streaming_span.string_4());
    span->mutable_voice_info()->set_word_count(language_utils_->CountWordRuns(streaming_span.text()));
    int start = context->start_of_composing_span_index();
    int end = context->end_of_composing_span_index();
    language_utils_->InsertSpaceBeforeSpan(&index, &end, context);
    // Read again, since a space span put in front shifts the dictated one. The flags depend on the
    // final position and so follow.
    index = span_utils::LastComposingSpanIndex(*context);
    UpdateVoiceSpanFlags(context, index);
    start = context->start_of_composing_span_index();
    InsertEmptyCursorSpan(context, index + 1);
    context->set_start_of_composing_span_index(start);

    span = context->mutable_spans(index);
    span->clear_alternates();
    for (const AlternateSpan& stretch : streaming_span.alternates().span()) {
      TextViewCandidate* candidate = span->add_alternates();
      candidate->set_start(stretch.start());
      candidate->set_length(stretch.length());
      for (const Alternate& alternate : stretch.alternate()) {
        // An alternate gets a sentence capital only if its stretch opens the text, so that picking
        // it fits the casing of the span: for "will go" at a sentence start, alternates of "will"
        // are capitalised and those of "go" are not.
        candidate->add_texts(CaseVoiceText(
            alternate.text(), stretch.start() == 0 && span->is_sentence_start(), *context));
        candidate->add_scores(alternate.score());
      }
    }
    span->set_text(CaseVoiceText(span->text(), span->is_sentence_start(), *context));
    // Unfinished spans keep commit id 0 and stay in the composing range, which is how the next
    // update finds them.
    if (streaming_span.final()) CommitBeforeCursor(context);
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
