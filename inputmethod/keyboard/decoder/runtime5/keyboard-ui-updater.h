// What the keyboard shows after an edit: the labels of the layout's dynamic
// keys (computed from the text before the cursor by the layout's dynamic
// rules), the shift state, and the case adjustment that makes a candidate
// follow the typed text.
//
// Dynamic rules come from the application. Each pattern is compiled once,
// with RE2 and "$" appended, when the layout is set; a pattern that does not
// compile is logged once with its index and never matches.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_KEYBOARD_UI_UPDATER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_KEYBOARD_UI_UPDATER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"
#include "util/stringpiece.h"

namespace re2 {
class RE2;
}

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext;
class LanguageUtilsInterface;

// A dynamic rule of the layout with its pattern compiled as pattern + "$".
struct CompiledDynamicRule {
  CompiledDynamicRule();
  ~CompiledDynamicRule();

  DynamicRule rule;
  std::unique_ptr<re2::RE2> regex;  // null when the pattern does not compile
};

// The layout's dynamic rules compiled once, in layout order (a rule that
// does not compile is logged with its index).
std::vector<std::unique_ptr<CompiledDynamicRule>> CompileDynamicRules(const KeyboardLayout& layout);

// The two lookup tables of the dynamic key labels, rebuilt with the layout.
struct DynamicRuleIndexes {
  DynamicRuleIndexes();
  ~DynamicRuleIndexes();
  // Moving keeps the indexes valid: they point at the rules' heap objects.
  DynamicRuleIndexes(DynamicRuleIndexes&&);
  DynamicRuleIndexes& operator=(DynamicRuleIndexes&&);

  std::vector<std::unique_ptr<CompiledDynamicRule>> rules;
  // Rules by the last two code points of their pattern, when both are
  // letters, digits or non-ASCII and no backslash precedes them.
  std::map<std::string, std::vector<const CompiledDynamicRule*>> suffix_index;
  // For each label of a dynamic key: the other rules whose pattern ends with
  // the label's last code point, or with it followed by ")".
  std::map<std::string, std::vector<const CompiledDynamicRule*>> label_index;
};

void BuildDynamicRuleIndexes(const KeyboardLayout& layout, DynamicRuleIndexes* indexes);

// Replaces the context's dynamic key mappings: two per dynamic key (its
// labels, then its alternate labels), each label rewritten by the first rule
// that matches at the end of the text before the cursor followed by the
// label, empty when none does. Three U+200C before the cursor are removed
// from the context and leave the text before the cursor empty.
void MaybeUpdateKeyboardDynamicKeys(const KeyboardLayout& layout,
                                    const DynamicRuleIndexes& indexes, InputContext* context);

// Every label of every mapping becomes empty; the mappings stay.
void ClearDynamicKeyLabels(InputContext* context);

// The shift state for the cursor's place under the capitalisation mode;
// caps lock is left alone.
void UpdateShiftState(const LanguageUtilsInterface& language_utils,
                      const DecodingContext& decoding_context, InputContext* context);

// The text re-cased to follow what was typed into the last composing span
// (its transliteration, or the composing text) and the shift state.
std::string CaseLikeTypedText(const LanguageUtilsInterface& language_utils, StringPiece text,
                              const InputContext& context, int mode, int flag);

// CaseLikeTypedText in two steps, for casing many texts for one context:
// the case the context asks for, then that case applied to a text.
enum class TypedTextCase { kAsIs, kUpper, kCapitalizedFirstWord };
TypedTextCase CaseOfTypedText(const LanguageUtilsInterface& language_utils,
                              const InputContext& context, int mode, int flag);
std::string ApplyTypedTextCase(const LanguageUtilsInterface& language_utils, StringPiece text,
                               TypedTextCase text_case);

// Whether a candidate's case may replace the typed text's case.
bool IsCaseCompatible(const LanguageUtilsInterface& language_utils,
                      const DecodingContext& decoding_context, StringPiece typed,
                      StringPiece candidate, bool flag);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_KEYBOARD_UI_UPDATER_H_
