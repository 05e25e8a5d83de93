/*
 * Builds the per-language parameters in layers. Chinese, Japanese and Thai fill in their own lists
 * and return early, so they get none of the Latin lists or abbreviations. Every other code starts
 * from LatinLists, and its branch then replaces single lists with set_ calls or appends with add_
 * calls, which is why the shared part has to run first.
 */
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"

#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// What the Latin-script keyboards share.
void LatinLists(KeyboardLanguageParams* params) {
  params->set_space_delimited(true);
  params->set_space_before_characters("(\"\xC2\xBF\xC2\xA1");  // ( " ¿ ¡
  params->set_space_after_characters(".,!?:;)\"%");
  params->set_standalone_characters(".,!?:;()\"-'%@#&*/");
  params->set_sentence_end_characters(".!?");
  params->set_listed_symbols("@#&*/%");
}

}  // namespace

KeyboardLanguageParams TestLanguageParams(const std::string& language_code) {
  KeyboardLanguageParams params;
  params.set_language_code(language_code);
  if (language_code == "zh" || language_code == "ja") {
    params.set_space_delimited(false);
    // Full stops and commas of the script.
    params.set_standalone_characters("\xE3\x80\x82\xEF\xBC\x8C\xE3\x80\x81\xEF\xBC\x81\xEF\xBC\x9F");
    params.set_sentence_end_characters("\xE3\x80\x82\xEF\xBC\x81\xEF\xBC\x9F");
    // Only the first of the three sentence end characters is also a sentence break.
    params.set_sentence_break_characters("\xE3\x80\x82");
    params.add_blocked_words(language_code == "zh" ? "\xE5\x9D\x8F" : "\xE3\x81\xB0\xE3\x81\x8B");
    return params;
  }
  if (language_code == "th") {
    params.set_space_delimited(false);
    params.set_word_separator(kZeroWidthSpace);
    params.set_standalone_characters(".,!?");
    // A space is the only sentence end here; the full stop and question mark are merely standalone
    // characters.
    params.set_sentence_end_characters(" ");
    return params;
  }
  LatinLists(&params);
  params.add_abbreviations("mr");
  params.add_abbreviations("dr");
  params.add_abbreviations("etc");
  params.add_abbreviations("");
  if (language_code == "de") {
    params.set_language_letters("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F");  // äöüß
    params.add_abbreviations("usw");
    params.add_abbreviations("bzw");
    params.add_blocked_words("Mist");
    params.set_digit_limit(4);
  } else if (language_code == "el") {
    // This replaces the shared ".!?", so "?" no longer ends a sentence, though it stays a
    // standalone character.
    params.set_sentence_end_characters(".!;");  // ";" is the Greek question mark
    params.add_blocked_words("\xCE\xB2\xCE\xBB\xCE\xB1\xCE\xBA\xCE\xB1\xCF\x82");  // βλακας
  } else if (language_code == "hi") {
    params.set_sentence_end_characters("\xE0\xA5\xA4?!");  // । ? !
    params.set_sentence_break_characters("\xE0\xA5\xA4");
    // Typed halant plus a letter after a consonant joins into a conjunct
    // marker; a second rule never gets a chance after the first applied.
    CombinationRule* rule = params.mutable_combination_rules()->add_rules();
    rule->set_pattern("(\xE0\xA4\x95)\xE0\xA5\x8D(\xE0\xA4\xB7)");  // (क)्(ष)
    // Both captured letters are kept and a zero-width joiner (U+200D) is inserted between the
    // halant and the second letter.
    rule->set_replacement("\\1\xE0\xA5\x8D\xE2\x80\x8D\\2");            // \1्‍\2
    rule = params.mutable_combination_rules()->add_rules();
    rule->set_pattern("a+");
    rule->set_replacement("A");
  } else {
    // Reached by "en", "tr", "az", "lt" and any code without a branch of its own.
    params.add_blocked_words("darn");
  }
  if (language_code == "tr" || language_code == "az") params.set_disable_double_space_period(true);
  return params;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
