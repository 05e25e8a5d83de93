/*
 * Keeps the keyboard's dynamic key labels and shift state in step with the text at the cursor, and
 * fits the case of suggested text to what was typed. When a layout is set, its rules are compiled
 * and sorted into two maps, one by the end of the pattern and one by key label. After an edit,
 * each label is looked up there together with the text before the cursor, so few regular
 * expressions run. The maps hold plain pointers into the compiled rules, so rules and maps must be
 * replaced together, and the indexes must come from the same layout that is passed for the update.
 * The shift and case functions use no rules and work from the context and the language alone.
 */
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "re2/re2.h"
#include "util/unicode_property.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Other ASCII characters may be regular expression syntax, so they can't be taken as literal text.
bool IsIndexableCodepoint(char32 c) {
  return c > 127 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The suffix key of a pattern, or "" when it has none.
std::string SuffixKey(const std::string& pattern) {
  const std::vector<char32> codepoints = UTF8StringToCodepoints(pattern);
  const size_t n = codepoints.size();
  // "ka" gives the key "ka". "(k)a" gives none because of the parenthesis, and neither does "\da",
  // where the backslash turns the "d" into a character class.
  if (n < 2 || !IsIndexableCodepoint(codepoints[n - 2]) ||
      !IsIndexableCodepoint(codepoints[n - 1]) || (n >= 3 && codepoints[n - 3] == '\\')) {
    return "";
  }
  return CodepointsToUTF8(&codepoints[n - 2], 2);
}

// The first rule of `rules` that matches at the end of `text` gives the
// label: its replacement rewritten with the match groups.
bool FirstRuleLabel(const std::vector<const CompiledDynamicRule*>& rules, const std::string& text,
                    std::string* label) {
  // The order of the list decides, so the layout's earlier rules win. A null regex marks a rule
  // that did not compile.
  for (const CompiledDynamicRule* rule : rules) {
    if (rule->regex == nullptr || !RE2::PartialMatch(text, *rule->regex)) continue;
    label->clear();
    // Extract() yields only the rewritten replacement, without the unmatched text around it. If it
    // fails, the label is empty but the rule still counts as the match, and later rules are not
    // tried.
    if (!RE2::Extract(text, *rule->regex, rule->rule.replacement(), label)) label->clear();
    return true;
  }
  return false;
}

// With "k" before the cursor and the label "a", the text is "ka": rules filed under the suffix
// "ka" are tried first, then those filed under the label "a". A suffix rule therefore wins even
// over an earlier rule of the layout that has no suffix key. The result is empty when nothing
// matches.
std::string DynamicLabel(const DynamicRuleIndexes& indexes, const std::string& label,
                         const std::string& before_cursor) {
  const std::string text = before_cursor + label;
  const std::vector<char32> codepoints = UTF8StringToCodepoints(text);
  std::string result;
  if (codepoints.size() >= 2) {
    const auto found =
        indexes.suffix_index.find(CodepointsToUTF8(&codepoints[codepoints.size() - 2], 2));
    // A suffix that is found but whose rules don't match falls through to the label's rules.
    if (found != indexes.suffix_index.end() && FirstRuleLabel(found->second, text, &result)) {
      return result;
    }
  }
  const auto found = indexes.label_index.find(label);
  if (found != indexes.label_index.end() && FirstRuleLabel(found->second, text, &result)) {
    return result;
  }
  return "";
}

}  // namespace

CompiledDynamicRule::CompiledDynamicRule() = default;
CompiledDynamicRule::~CompiledDynamicRule() = default;
DynamicRuleIndexes::DynamicRuleIndexes() = default;
DynamicRuleIndexes::~DynamicRuleIndexes() = default;
// The move keeps the map's pointers valid, because the rules live on the heap and only their
// unique_ptrs change hands.
DynamicRuleIndexes::DynamicRuleIndexes(DynamicRuleIndexes&&) = default;
DynamicRuleIndexes& DynamicRuleIndexes::operator=(DynamicRuleIndexes&&) = default;

std::vector<std::unique_ptr<CompiledDynamicRule>> CompileDynamicRules(const KeyboardLayout& layout) {
  RE2::Options options;
  // RE2's own messages are off; the loop below reports a bad pattern with its rule number instead.
  options.set_log_errors(false);
  std::vector<std::unique_ptr<CompiledDynamicRule>> rules;
  for (int i = 0; i < layout.dynamic_rule_size(); ++i) {
    auto compiled = std::make_unique<CompiledDynamicRule>();
    compiled->rule = layout.dynamic_rule(i);
    // The added "$" ties the match to the end of the text, that is, to the cursor: "(k)a" becomes
    // "(k)a$".
    compiled->regex = std::make_unique<RE2>(compiled->rule.pattern() + "$", options);
    if (!compiled->regex->ok()) {
      LOG(ERROR) << "Dynamic rule " << i << " does not compile; it never applies";
      // The entry stays in the list without a regex, so positions still equal the layout's rule
      // numbers. Users of the list must check for null.
      compiled->regex.reset();
    }
    rules.push_back(std::move(compiled));
  }
  return rules;
}

void BuildDynamicRuleIndexes(const KeyboardLayout& layout, DynamicRuleIndexes* indexes) {
  // Both maps are emptied before the rules are replaced, since their pointers would otherwise
  // outlive the old rules.
  indexes->suffix_index.clear();
  indexes->label_index.clear();
  indexes->rules = CompileDynamicRules(layout);
  std::vector<const CompiledDynamicRule*> unindexed;
  for (const auto& rule : indexes->rules) {
    const std::string key = SuffixKey(rule->rule.pattern());
    if (key.empty()) {
      unindexed.push_back(rule.get());
    } else {
      indexes->suffix_index[key].push_back(rule.get());
    }
  }
  auto index_label = [&](const std::string& label) {
    const std::vector<char32> codepoints = UTF8StringToCodepoints(label);
    // Several keys may share a label. Its list is built once, so no rule is entered twice.
    if (codepoints.empty() || indexes->label_index.count(label) > 0) return;
    const std::string last = CodepointsToUTF8(&codepoints.back(), 1);
    std::vector<const CompiledDynamicRule*>& rules = indexes->label_index[label];
    for (const CompiledDynamicRule* rule : unindexed) {
      const StringPiece pattern = rule->rule.pattern();
      // For the label "a" this picks rules such as "(k)a" and "(ka)". The comparison uses just the
      // label's last code point, so it only narrows the choice; the regex decides later.
      if (pattern.ends_with(last) || pattern.ends_with(last + ")")) rules.push_back(rule);
    }
  };
  // Labels and alternate labels of the dynamic keys are the only ones looked up later, so no
  // others need an entry.
  for (const DynamicKey& key : layout.dynamic_key()) {
    for (const std::string& label : key.labels()) index_label(label);
    for (const std::string& label : key.alternate_labels()) index_label(label);
  }
}

void MaybeUpdateKeyboardDynamicKeys(const KeyboardLayout& layout,
                                    const DynamicRuleIndexes& indexes, InputContext* context) {
  // Cleared before the checks, so an early return leaves no labels from an earlier cursor
  // position.
  context->clear_dynamic_key_mappings();
  const int span_index = context->start_of_selection_span_index();
  if (span_index < 0 || span_index >= context->spans_size()) return;
  const std::string& text = context->spans(span_index).text();
  const int cursor = context->start_of_selection_character_index();
  const int length = CountUtf8Codepoints(text);
  // The cursor counts code points, not bytes, and may equal the length when it stands at the end
  // of the span.
  if (cursor > length || cursor < 0) {
    LOG(ERROR) << "MaybeUpdateKeyboardDynamicKeys: invalid codepoint_index=" << cursor
               << " length=" << length;
    return;
  }
  // Nearly every layout has no dynamic keys: the runs go all the same, the
  // text before the cursor is only taken for the labels.
  if (layout.dynamic_key_size() == 0) {
    span_utils::RemoveTripleZwnjBeforeCursor(context);
    return;
  }
  // Copied before the next call, which may edit the span that `text` refers to and so make the
  // cursor offset stale.
  std::string before_cursor = text.substr(0, Utf8CodepointOffset(text, cursor));
  if (span_utils::RemoveTripleZwnjBeforeCursor(context)) before_cursor.clear();

  for (const DynamicKey& key : layout.dynamic_key()) {
    // Each key gets two mappings, plain labels first and alternates second, even if one of the
    // lists is empty.
    for (const bool alternate : {false, true}) {
      DynamicKeyMapping* mapping = context->add_dynamic_key_mappings();
      mapping->set_key_code(key.code());
      mapping->set_uses_alternate_labels(alternate);
      for (const std::string& label : alternate ? key.alternate_labels() : key.labels()) {
        // An empty result is added too, so that a label's position in the mapping matches its
        // position in the layout.
        mapping->add_labels(DynamicLabel(indexes, label, before_cursor));
      }
    }
  }
}

// Blanks the strings but keeps the mappings and their number of labels.
void ClearDynamicKeyLabels(InputContext* context) {
  for (DynamicKeyMapping& mapping : *context->mutable_dynamic_key_mappings()) {
    for (std::string& label : *mapping.mutable_labels()) label.clear();
  }
}

// Caps lock and a cursor without a valid span leave the state as it is. Otherwise the
// capitalization mode and the cursor's place decide.
void UpdateShiftState(const LanguageUtilsInterface& language_utils,
                      const DecodingContext& decoding_context, InputContext* context) {
  if (context->shift_state() == CAPS_LOCK) return;
  const int span_index = context->start_of_selection_span_index();
  if (span_index < 0 || span_index >= context->spans_size()) return;
  const TextSpan& span = context->spans(span_index);
  // In transliteration mode the cursor can be at 0 although keys were typed, so the
  // transliteration must be empty too.
  const bool at_start =
      context->start_of_selection_character_index() == 0 &&
      (!decoding_context.is_transliteration_mode() || span.transliteration().empty());
  // A gesture word without text yet. While it is pending, shift may be turned on but is not turned
  // off, here or in any mode below.
  const bool gesture_pending = span.type() == GESTURE_WORD && span.text().empty();
  const TextSpan* previous = span_index > 0 ? &context->spans(span_index - 1) : nullptr;
  auto set = [context](bool shifted) { context->set_shift_state(shifted ? SHIFTED : UNSHIFTED); };

  if (!decoding_context.auto_capitalization()) {
    if (!gesture_pending) set(false);
    return;
  }
  switch (decoding_context.capitalization_mode()) {
    case SENTENCES:
      if (gesture_pending) {
        if (previous != nullptr && language_utils.EndsSentence(*previous) &&
            language_utils.AcceptsSpaceAfter(previous->text())) {
          set(true);
        }
      } else {
        set(span.is_sentence_start() && at_start);
      }
      break;
    case WORDS:
      if (gesture_pending) {
        if (previous != nullptr && !previous->is_separator() &&
            previous->type() != GESTURE_WORD) {
          set(true);
        }
      } else if (span.type() == GESTURE_WORD) {
        set(context->start_of_selection_character_index() ==
                span_utils::LengthInCodepoints(span) ||
            at_start);
      } else {
        set(at_start);
      }
      break;
    case CHARACTERS:
      if (!gesture_pending) set(true);
      break;
    default:
      if (!gesture_pending) set(false);
      break;
  }
}

// The case depends on the context alone, not on `text`, so one result of CaseOfTypedText() can
// serve several texts.
std::string CaseLikeTypedText(const LanguageUtilsInterface& language_utils, StringPiece text,
                              const InputContext& context, int mode, int flag) {
  return ApplyTypedTextCase(language_utils, text,
                            CaseOfTypedText(language_utils, context, mode, flag));
}

TypedTextCase CaseOfTypedText(const LanguageUtilsInterface& language_utils,
                              const InputContext& context, int mode, int flag) {
  // The end index is exclusive, so this is the last composing span, or -1 when there is none. Its
  // transliteration, if set, takes precedence over the composing text, as it holds the keys really
  // typed.
  const int last = context.end_of_composing_span_index() - 1;
  std::string typed;
  if (last >= 0 && last < context.spans_size() &&
      !context.spans(last).transliteration().empty()) {
    typed = context.spans(last).transliteration();
  } else {
    typed = span_utils::GetComposingText(context);
  }
  const int shift = context.shift_state();
  // More than one code point is needed to tell all caps from a capital: "AB" gives upper case,
  // while a lone "A" goes on to the checks below. A flag of 1 turns off this test of the typed
  // text but not the shift state.
  if (shift == CAPS_LOCK || (mode == CHARACTERS && shift == SHIFTED) ||
      (CountUtf8Codepoints(typed) > 1 && language_utils.IsUpperCase(typed) && flag != 1)) {
    return TypedTextCase::kUpper;
  }
  if (typed.empty() && shift == SHIFTED) return TypedTextCase::kCapitalizedFirstWord;
  if (language_utils.IsCapitalized(typed)) return TypedTextCase::kCapitalizedFirstWord;
  // The first code point as the whole decoding would give it (a bad byte as
  // U+FFFD), without decoding the rest.
  bool upper_first = false;
  ForEachUTF8CodepointWhile(typed.data(), static_cast<int>(typed.size()),
                            [&upper_first](char32 c, int) {
                              upper_first = IsUpper(c);
                              return false;
                            });
  // "ABc" is not all upper case but starts with a capital, so it capitalizes the first word; "aBc"
  // leaves the text as it is, and so does empty text without shift.
  return upper_first ? TypedTextCase::kCapitalizedFirstWord : TypedTextCase::kAsIs;
}

std::string ApplyTypedTextCase(const LanguageUtilsInterface& language_utils, StringPiece text,
                               TypedTextCase text_case) {
  switch (text_case) {
    case TypedTextCase::kUpper:
      return language_utils.ToUpper(text);
    case TypedTextCase::kCapitalizedFirstWord:
      return language_utils.CapitalizeFirstWord(text);
    case TypedTextCase::kAsIs:
      break;
  }
  return text.ToString();
}

// Lower-case typing accepts each candidate, as does mode 1, and a candidate with a space passes
// however the text was typed.
bool IsCaseCompatible(const LanguageUtilsInterface& language_utils,
                      const DecodingContext& decoding_context, StringPiece typed,
                      StringPiece candidate, bool flag) {
  const int mode = decoding_context.case_compatibility_mode();
  if (language_utils.IsLowerCase(typed) || mode == 1) return true;
  if (candidate.Find(' ') >= 0) return true;
  if (language_utils.IsCapitalized(typed)) {
    if (mode == 0 || flag || decoding_context.capitalization_mode() == WORDS) return true;
  } else if (mode == 0 && language_utils.IsUpperCase(typed)) {
    // In mode 0, all-caps typing such as "AB" accepts "ABOUT" but not "about".
    return language_utils.IsUpperCase(candidate);
  }
  // Reached by mixed case such as "aBc", and by capitalized typing that met none of the three
  // conditions above.
  return false;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
