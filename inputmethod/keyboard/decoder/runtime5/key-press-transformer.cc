/*
 * Applies one key press to an input context by editing the span at the cursor. A press first loses
 * any selected text, then is offered to three rewriting rules, and the first that applies finishes
 * it; otherwise the key goes into the current span or a new one. The helpers pass the position
 * along through the selection indices in the context, so each reads them afresh after the step
 * before it. The layout's key codes and compiled rules are shared with SetKeyboardLayout and
 * guarded by mutex_.
 */
#include "inputmethod/keyboard/decoder/runtime5/key-press-transformer.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "re2/re2.h"
#include "util/unicode_property.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// The key that types text between directional isolates when asked to.
constexpr int32_t kIsolatedTextKeyCode = -10027;
// The limit is inclusive: taps 1000 ms apart still make a period, 1001 ms apart do not.
constexpr int64_t kDoubleSpacePeriodMillis = 1000;
constexpr char kFirstStrongIsolate[] = "\xE2\x81\xA6";     // U+2066
constexpr char kPopDirectionalIsolate[] = "\xE2\x81\xA9";  // U+2069

std::string KeyCodeText(int32_t code) { return CodepointsToUTF8(&code, 1); }

// The key's text for the rewrite rules: the point's text, else its code.
bool KeyTextForRules(const TouchPoint& point, std::string* text) {
  // Presence decides, not content: a point whose text is set but empty gives an empty key text,
  // and its code is not consulted.
  if (point.has_text()) {
    *text = point.text();
    return true;
  }
  if (point.key_code() > 0) {
    *text = KeyCodeText(point.key_code());
    return true;
  }
  // The callers here do not look at the result, so the text is cleared to keep them from using a
  // stale value.
  LOG(ERROR) << "Invalid tapped_code";
  text->clear();
  return false;
}

}  // namespace

KeyPressTransformer::KeyPressTransformer(const LanguageUtilsInterface* language_utils,
                                         const DecodingContext* decoding_context)
    : language_utils_(language_utils), decoding_context_(decoding_context) {
  // A null pointer stops the process here, which is why the other methods use both members without
  // testing them.
  CHECK(language_utils != nullptr) << "'language_utils' Must be non NULL";
  CHECK(decoding_context != nullptr) << "'decoding_context' Must be non NULL";
}

KeyPressTransformer::~KeyPressTransformer() = default;

// Codes and rules are built in locals and swapped in under a single lock, so a reader holding
// mutex_ cannot find the codes of one layout beside the rules of another.
void KeyPressTransformer::SetKeyboardLayout(const KeyboardLayout& layout) {
  std::set<int32_t> codes;
  for (const Key& key : layout.key()) codes.insert(key.code());
  // Compiling takes a while: key presses keep the old rules meanwhile.
  std::vector<std::unique_ptr<CompiledDynamicRule>> rules = CompileDynamicRules(layout);
  base::MutexLock lock(&mutex_);
  key_codes_ = std::move(codes);
  rules_ = std::move(rules);
}

// Works on a copy and adjusts the first touch point only; touch data without points comes back
// unchanged.
TouchData KeyPressTransformer::AdjustTouchDataForLayout(const TouchData& touch_data) {
  TouchData adjusted = touch_data;
  if (adjusted.touch_points_size() > 0) AdjustPointForLayout(adjusted.mutable_touch_points(0));
  return adjusted;
}

// Moves a key that is not on the layout to minus infinity in both coordinates. The lower-cased
// code serves the lookup alone: for 'Q' the layout is searched for 'q', but the point keeps 'Q' as
// its key code.
void KeyPressTransformer::AdjustPointForLayout(TouchPoint* point) {
  int32_t code = point->key_code();
  // Codes that are no Unicode scalar value have no lower case. ASCII other
  // than A to Z is its own lower case in every language, and so is nearly
  // every key pressed.
  const bool own_lower_case = code >= 0 && code < 0x80 && !(code >= 'A' && code <= 'Z');
  if (!own_lower_case && IsValidCodepoint(code)) {
    const std::string lower = language_utils_->ToLower(KeyCodeText(code));
    if (!lower.empty()) {
      // Lower casing may yield several code points, and the layout is searched for the first of
      // them.
      char32 first;
      DecodeUTF8CodepointN(&first, lower.data(), static_cast<int>(lower.size()));
      code = first;
    }
  }
  bool on_layout;
  {
    // The lock covers just the lookup, so the call into the language utilities above runs without
    // it.
    base::MutexLock lock(&mutex_);
    on_layout = key_codes_.count(code) > 0;
  }
  if (!on_layout) {
    point->set_x(-std::numeric_limits<float>::infinity());
    point->set_y(-std::numeric_limits<float>::infinity());
  }
}

bool KeyPressTransformer::IsTransliterationKey(int32_t code) const {
  return IsUpper(code) || IsLower(code) || language_utils_->IsLanguageLetter(code);
}

// Inserts an empty typed span at index and collapses the selection into it. The composing range is
// made to end right after the new span, but its start is left alone: a caller that wants the new
// span composed by itself must move the start too.
void KeyPressTransformer::StartNewSpan(int index, bool separator, InputContext* context) const {
  TextSpan* span = span_utils::InsertSpan(context, index);
  span->set_type(TYPED_WORD);
  if (separator) span->set_is_separator(true);
  // Asked after the insertion, because the question is about the new span at its place in the
  // context.
  if (language_utils_->IsSentenceStart(*context, index)) span->set_is_sentence_start(true);
  context->set_start_of_selection_span_index(index);
  context->set_start_of_selection_character_index(0);
  context->set_end_of_selection_span_index(index);
  context->set_end_of_selection_character_index(0);
  context->set_end_of_composing_span_index(index + 1);
}

// Needs exactly one touch point and a selection that points at existing spans. The order matters:
// the selection is deleted before the rules run, so they see the text as it will be around the
// key, and the span is split before a new one may be started behind it.
void KeyPressTransformer::ApplyKeyPress(const TouchData& touch_data, InputContext* context) {
  CHECK_EQ(1, touch_data.touch_points_size());
  // Only the point is adjusted: the touch data around it is never read.
  TouchPoint point = touch_data.touch_points(0);
  AdjustPointForLayout(&point);
  const bool standalone = language_utils_->IsStandaloneCodepoint(point.key_code());

  // Remembered because typing over a selection inside a word should continue that word in place,
  // even if it was never committed.
  bool deleted_selection = false;
  if (span_utils::ContainsNonEmptySelection(*context)) {
    span_utils::DeleteSelection(context, /*keep_history=*/true);
    deleted_selection = true;
  }
  // Evaluation stops at the first rule that applies. Each returns false before changing anything,
  // so the next one, or the plain insertion below, starts from the same context.
  if (ApplyDoubleSpacePeriod(point, context) || ApplyDynamicRules(point, context) ||
      ApplyCombiningRule(point, context)) {
    return;
  }

  const int e = context->end_of_selection_span_index();
  const int c = context->end_of_selection_character_index();
  const TextSpan& s = context->spans(e);
  const bool at_end = span_utils::IsCursorAtSpanEnd(*context, e);
  // With the cursor at 2 in "hello" there is text on both sides, so it is inside. At 5, the span's
  // end, it counts as inside only if a neighbouring span that is no separator adjoins it. At 0 it
  // never does.
  const bool inside_word = c != 0 && (!at_end || span_utils::HasNonSeparatorNeighbour(*context, e));
  const bool transliteration = decoding_context_->is_transliteration_mode();
  // Editing inside a committed word keeps it as one span: no split, no new span, and the composing
  // text is hidden. Standalone keys and transliteration take the general path below.
  if (inside_word && !standalone && !transliteration &&
      (s.commit_id() != 0 || s.type() == EDITED_COMMITTED || deleted_selection)) {
    InsertKeyIntoSpan(point, /*standalone=*/false, context);
    language_utils_->UpdateSentenceStarts(context, context->end_of_selection_span_index());
    context->set_hide_composing_text(true);
    return;
  }
  context->set_hide_composing_text(decoding_context_->hide_composing_text());
  if (!at_end) {
    // Once the span is split at the cursor, the composing range ends after span e, so the text
    // behind the cursor is no longer composed. at_end keeps its value from before the split, which
    // MaybeStartNewSpan relies on.
    span_utils::SplitTextSpan(context, e, c);
    context->set_end_of_composing_span_index(e + 1);
  }
  // Removing the space shifts the span indices, so it comes before the other two steps, which read
  // the cursor's span from the context again.
  RemoveSpaceBeforeStandalone(point, standalone, context);
  MaybeStartNewSpan(point, standalone, at_end, context);
  InsertKeyIntoSpan(point, standalone, context);
  language_utils_->UpdateSentenceStarts(context, context->end_of_selection_span_index());
}

// Turns the space before a second space tap into ". " and keeps the plain space as its original
// span.
bool KeyPressTransformer::ApplyDoubleSpacePeriod(const TouchPoint& point, InputContext* context) {
  if (!decoding_context_->enable_double_space_period() ||
      !language_utils_->AllowsDoubleSpacePeriod() || point.key_code() != ' ') {
    return false;
  }
  // The cursor may already stand in an empty span after the space. With spans "hi", " " and "" and
  // the cursor in span 2, the space is span 1, the text before it is span 0, and the result reads
  // "hi. ".
  const int e = context->end_of_selection_span_index();
  const int space_index = context->spans(e).text().empty() ? e - 1 : e;
  if (space_index < 0) return false;
  const TextSpan& space = context->spans(space_index);
  if (!span_utils::IsSpaceKeyTap(space)) return false;
  // Times come from the application: their difference may not fit 32 bits.
  const int64_t elapsed = static_cast<int64_t>(point.time()) -
                          static_cast<int64_t>(space.touch_data().touch_points(0).time());
  if (elapsed > kDoubleSpacePeriodMillis || e - 2 < 0) return false;
  const TextSpan& before = context->spans(e - 2);
  if (before.text() == ". " || span_utils::IsWhitespaceSpan(before) ||
      language_utils_->EndsSentence(before)) {
    return false;
  }
  TextSpan* period = context->mutable_spans(space_index);
  TextSpan original;
  original.set_type(TYPED_WORD);
  original.set_is_separator(true);
  original.set_text(" ");
  *original.mutable_touch_data() = period->touch_data();
  // Keeps the first tap only; with a single touch point the count is 0 and nothing is deleted. The
  // touch data must be copied before the period's own is cleared below.
  original.mutable_touch_data()->mutable_touch_points()->DeleteSubrange(
      1, original.touch_data().touch_points_size() - 1);
  period->set_type(DOUBLE_SPACE_PERIOD);
  period->set_text(". ");
  period->set_is_separator(true);
  period->clear_touch_data();
  period->clear_candidates();
  // The period is committed at once under a fresh id: a last id of 4 makes it 5, for both the
  // context and the span.
  context->set_last_commit_id(context->last_commit_id() + 1);
  period->set_commit_id(context->last_commit_id());
  *period->mutable_original_span() = std::move(original);
  // A negative index stands for no revertible span, and validation lets it pass.
  context->set_revertible_span_index(-1);
  context->mutable_spans(e)->set_is_sentence_start(true);
  return true;
}

// Rewrites the text before the cursor together with the key's text, using the first layout rule
// that matches. The key is then already part of the span's text, so the caller inserts nothing
// more.
bool KeyPressTransformer::ApplyDynamicRules(const TouchPoint& point, InputContext* context) {
  // The rules are tried only when the context carries at least one non-empty label.
  bool has_label = false;
  for (const DynamicKeyMapping& mapping : context->dynamic_key_mappings()) {
    for (const std::string& label : mapping.labels()) has_label |= !label.empty();
  }
  if (!has_label || context->end_of_selection_span_index() < 0) return false;
  const int r = context->start_of_selection_span_index();
  const int cursor = context->start_of_selection_character_index();
  const std::string& text = context->spans(r).text();
  std::string prefix;
  std::string suffix;
  const int length = CountUtf8Codepoints(text);
  if (cursor == length) {
    prefix = text;
  } else if (cursor >= 0 && cursor < length) {
    // The cursor counts code points while substr counts bytes: in "\xC3\xA9" followed by "a",
    // cursor 1 is byte offset 2.
    const int offset = Utf8CodepointOffset(text, cursor);
    prefix = text.substr(0, offset);
    suffix = text.substr(offset);
  } else {
    LOG(ERROR) << "Invalid codepoint index";
  }
  std::string key_text;
  KeyTextForRules(point, &key_text);
  prefix += key_text;
  bool matched = false;
  {
    // Held through matching and rewriting, since a new layout would replace the rules being read.
    base::MutexLock lock(&mutex_);
    for (const auto& rule : rules_) {
      // Rules without a compiled expression are passed over. A partial match may lie anywhere in
      // the prefix unless the pattern is anchored, and the replacement changes only the first
      // match.
      if (rule->regex == nullptr || !RE2::PartialMatch(prefix, *rule->regex)) continue;
      RE2::Replace(&prefix, *rule->regex, rule->rule.key_press_rewrite());
      matched = true;
      break;
    }
  }
  if (!matched) return false;
  // Text behind the cursor moves to a span of its own with the same type, so the rewritten span
  // ends exactly at the cursor.
  if (!suffix.empty()) {
    const SpanType type = context->spans(r).type();
    TextSpan* rest = span_utils::InsertSpan(context, r + 1);
    rest->set_type(type);
    rest->set_text(suffix);
  }
  TextSpan* span = context->mutable_spans(r);
  span->set_text(prefix);
  const int new_length = span_utils::LengthInCodepoints(*span);
  context->set_start_of_selection_character_index(new_length);
  context->set_end_of_selection_character_index(new_length);
  if (span->type() != EDITED_COMMITTED) span->set_type(TYPED_WORD);
  return true;
}

// Joins the span's text and the key, and lets the language combine them. It applies only at the
// span's end, because the key is appended rather than inserted.
bool KeyPressTransformer::ApplyCombiningRule(const TouchPoint& point, InputContext* context) {
  if (!language_utils_->HasCombinationRules()) return false;
  const int e = context->end_of_selection_span_index();
  if (!span_utils::IsCursorAtSpanEnd(*context, e)) return false;
  std::string key_text;
  KeyTextForRules(point, &key_text);
  const std::string uncombined = context->spans(e).text() + key_text;
  if (uncombined.empty()) return false;
  std::string combined = uncombined;
  if (!language_utils_->ApplyCombinationRules(&combined)) return false;
  TextSpan* span = context->mutable_spans(e);
  // The uncombined text, key included, is stored as the original span, so the sequence as typed
  // survives the replacement.
  TextSpan original;
  original.set_type(TYPED_WORD);
  original.set_text(uncombined);
  *span->mutable_original_span() = std::move(original);
  span->set_type(COMBINED);
  span->set_text(combined);
  span->clear_candidates();
  context->set_revertible_span_index(-1);
  const int length = span_utils::LengthInCodepoints(*span);
  context->set_start_of_selection_character_index(length);
  context->set_end_of_selection_character_index(length);
  return true;
}

// Drops the space in front of a standalone key that does not accept one, as when "hello", " " and
// an empty span receive "." and the result is "hello" and ".". Only a lone " " of type CURSOR
// goes, and only while the current span holds neither text nor touch points.
void KeyPressTransformer::RemoveSpaceBeforeStandalone(const TouchPoint& point, bool standalone,
                                                      InputContext* context) const {
  if (point.has_text() || !standalone) return;
  const int e = context->end_of_selection_span_index();
  const int decoder_id = span_utils::FindDecoderIdBefore(*context, e);
  // The test for 0 also guards the read of span e - 1 below.
  if (language_utils_->AcceptsSpaceBeforeCodepoint(point.key_code(), decoder_id) || e == 0) {
    return;
  }
  const TextSpan& span = context->spans(e);
  const TextSpan& before = context->spans(e - 1);
  if (span.text().empty() && span.touch_data().touch_points_size() == 0 &&
      before.text() == " " && before.type() == CURSOR) {
    span_utils::RemoveSpan(context, e - 1, /*keep_history=*/false);
  }
}

// Decides whether the key may join the current span or must open the next one. A span without text
// and touch points is always reused, so no empty spans pile up.
void KeyPressTransformer::MaybeStartNewSpan(const TouchPoint& point, bool standalone, bool at_end,
                                            InputContext* context) const {
  const int e = context->end_of_selection_span_index();
  const TextSpan& p = context->spans(e);
  if (p.text().empty() && p.touch_data().touch_points_size() == 0) return;
  const int32_t code = point.key_code();
  if (decoding_context_->is_transliteration_mode()) {
    const bool key = IsTransliterationKey(code);
    // Three cases separate transliterated from plain text: a letter typed where a span was just
    // split, a non-letter after a transliteration, and a letter after plain text. Other presses go
    // on to the general tests below.
    if ((!at_end && key) || (!key && !p.transliteration().empty()) ||
        (key && p.transliteration().empty() && !p.text().empty())) {
      context->mutable_spans(e)->clear_transliteration();
      StartNewSpan(e + 1, /*separator=*/false, context);
      // The composing range becomes [e + 1, e + 2), the new span alone.
      context->set_start_of_composing_span_index(e + 1);
      return;
    }
  }
  const char32 last = span_utils::GetCodepointFromEnd(p.text(), 0);
  const bool last_standalone = !p.text().empty() && language_utils_->IsStandaloneCodepoint(last);
  const bool text_key = point.has_text() && (!point.has_key_code() || code == kIsolatedTextKeyCode);
  // Relies on the numeric order of the span types: those from GESTURE_WORD up, except the two
  // named, count as finished words while uncommitted, so a key does not extend them.
  const bool open_word = p.type() >= GESTURE_WORD && p.type() != EDITED_COMMITTED &&
                         p.type() != REVERTED && p.commit_id() == 0;
  if (p.is_separator() || last_standalone || text_key || standalone || open_word) {
    StartNewSpan(e + 1, standalone, context);
  }
}

// Puts the key into the span at the cursor, updates its touch data or transliteration to match,
// and leaves a collapsed cursor after the insertion. The cursor must not lie past the text's end.
void KeyPressTransformer::InsertKeyIntoSpan(const TouchPoint& point, bool standalone,
                                            InputContext* context) const {
  const int e = context->end_of_selection_span_index();
  const int cursor = context->end_of_selection_character_index();
  TextSpan* r = context->mutable_spans(e);
  // The span's text itself: nothing below sets it before the new text is
  // complete.
  const std::string& old_text = r->text();
  const int length = CountUtf8Codepoints(old_text);
  CHECK_LE(cursor, length);
  // The text is spliced by bytes so that bytes that are not UTF-8 stay as
  // they were around the insertion.
  const int offset = Utf8CodepointOffset(old_text, cursor);
  std::string inserted;

  // The first edit of a committed word saves the whole span, commit id and history included, as
  // its original span. Later edits find EDITED_COMMITTED and skip this, so the saved copy is not
  // overwritten. The local copy is needed because the target is a part of the span being copied.
  if (r->commit_id() != 0 && r->type() != EDITED_COMMITTED) {
    TextSpan original = *r;
    *r->mutable_original_span() = std::move(original);
    r->set_type(EDITED_COMMITTED);
    r->clear_commit_id();
    r->clear_history();
    for (DecodedCandidate& candidate : *r->mutable_candidates()) {
      candidate.clear_is_autocorrection();
    }
  }
  r->mutable_touch_data()->set_is_gesture(false);

  std::string point_text = point.text();
  if (point.key_code() == kIsolatedTextKeyCode) {
    if (decoding_context_->wrap_in_directional_isolates()) {
      point_text = kFirstStrongIsolate + point_text + kPopDirectionalIsolate;
    }
    // Set whether or not isolates are added: such text is kept apart from neighbouring words and
    // is not decoded.
    r->set_is_separator(true);
    r->set_skip_decoding(true);
  }
  if (point.has_text()) {
    inserted = point_text;
    r->clear_transliteration();
  } else if (point.key_code() > 0) {
    // Touch points follow the order of typing, so a key in the middle of the text would break
    // their match with it. They are cleared, which also makes the next test fail and keeps this
    // point out.
    if (cursor != length) {
      r->clear_touch_data();
      r->clear_transliteration();
    }
    // A point is added only if the points can cover the whole text: the span was empty or already
    // has some. One point beside text that came without any would describe just its last key.
    if (old_text.empty() || r->touch_data().touch_points_size() > 0) {
      *r->mutable_touch_data()->add_touch_points() = point;
    } else {
      r->clear_touch_data();
      r->clear_transliteration();
    }
    // In this mode a letter extends the transliteration only; inserted stays empty and the visible
    // text does not change.
    if (!standalone && decoding_context_->is_transliteration_mode() &&
        IsTransliterationKey(point.key_code())) {
      r->mutable_transliteration()->append(KeyCodeText(point.key_code()));
    } else {
      inserted = KeyCodeText(point.key_code());
    }
  } else {
    LOG(ERROR) << "Invalid tapped_code: " << (point.has_key_code() ? point.key_code() : -1);
  }

  // Saved now because the text is moved out of the span just below.
  const bool was_empty = old_text.empty();
  // The span's text is taken and spliced in place: old_text holds nothing
  // from here on.
  std::string text = std::move(*r->mutable_text());
  text.insert(static_cast<size_t>(offset), inserted);
  // The stored text loses zero-width spaces: the cursor counts what stays
  // of the text up to the end of the insertion.
  const StringPiece typed(text.data(), offset + static_cast<int>(inserted.size()));
  // With "ab", cursor 1 and "X" inserted, the counted part is "aX" and the cursor becomes 2;
  // inserting a zero-width space instead leaves it at 1. The view points into text, so the count
  // must be finished before text is moved into the span.
  const int new_cursor = !span_utils::ContainsZeroWidthSpace(typed)
                             ? CountUtf8Codepoints(typed)
                             : CountUtf8Codepoints(span_utils::RemoveZeroWidthSpaces(typed));
  if (was_empty && standalone) r->set_is_separator(true);
  if (r->type() != EDITED_COMMITTED) r->set_type(TYPED_WORD);
  span_utils::TakeSpanText(r, std::move(text));
  if (point.flag_8()) r->set_value_21(r->value_21() + 1);
  context->set_start_of_selection_character_index(new_cursor);
  context->set_end_of_selection_character_index(new_cursor);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
