// Fuzz target: KeyboardLanguageParams from the application, as bytes. The
// rules built from whatever they hold answer every question about texts —
// their own lists, rule patterns and abbreviations, and a few fixed ones —
// and rewrite the spans of a context made from those texts, without
// crashing. Seeds: fuzz/language-utils/*.textproto, encoded by the build.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

void AskAbout(const LanguageUtilsInterface& utils, const std::string& text) {
  utils.ToUpper(text);
  utils.CapitalizeWords(text);
  utils.CapitalizeFirstWord(text);
  utils.FoldAndLower(text);
  utils.IsCapitalized(text);
  utils.IsLowerCase(text);
  utils.IsUpperCase(text);
  utils.IsShiftedNeighbourForm(text, text + "a", {'a', 'b'});
  utils.AcceptsSpaceBefore(text, 1);
  utils.AcceptsSpaceAfter(text);
  utils.MixesSymbolAndWord(text);
  utils.IsWordLike(text);
  utils.IsShortNumberOrEmoji(text);
  utils.IsAllDigits(text);
  utils.HasLettersAndDigits(text);
  utils.HasNumberPart(text);
  utils.StartsWithNumber(text, true);
  utils.CountWordRuns(text);
  utils.IsBlockedWord(text);
  std::string combined = text;
  utils.ApplyCombinationRules(&combined);
  std::vector<char32> codepoints;
  UTF8StringToCodepoints(text, &codepoints);
  for (char32 c : codepoints) {
    utils.IsWordCodepoint(c);
    utils.AcceptsSpaceBeforeCodepoint(c, 0);
    utils.AcceptsSpaceAfterCodepoint(c);
    utils.IsStandaloneCodepoint(c);
  }
}

void FuzzLanguageParams(const uint8_t* data, size_t size) {
  KeyboardLanguageParams params;
  params.ParsePartialFromArray(data, static_cast<int>(size));
  // The application's entry point refuses parameters without a language.
  if (!params.has_language_code()) params.set_language_code("en");
  DecodingContext decoding_context;
  LanguageUtilsDelegator utils;
  utils.ResetDelegates(std::make_unique<LanguageUtils>(params, &decoding_context));
  utils.AddDelegate(params.language_code());

  std::vector<std::string> texts = {"", " ", "a.", "Ab  cD", "12-3", "x\xF0\x9F\x98\x80",
                                    "\xC3", "\xED\xA0\x80"};
  for (const std::string& text : params.abbreviations()) texts.push_back(text);
  for (const std::string& text : params.blocked_words()) texts.push_back(text);
  for (const auto& rule : params.combination_rules().rules()) {
    texts.push_back(rule.pattern());
    texts.push_back(rule.replacement());
  }
  texts.push_back(params.sentence_end_characters());
  texts.push_back(params.standalone_characters());
  texts.push_back(params.word_separator());
  if (texts.size() > 64) texts.resize(64);
  for (const std::string& text : texts) AskAbout(utils, text);

  // A context of those texts, separators between them and the last one
  // composing, as the transformers hand it over.
  InputContext context;
  for (size_t i = 0; i < texts.size(); ++i) {
    TextSpan* span = context.add_spans();
    span->set_text(texts[i]);
    span->set_is_separator(i % 3 == 1);
    if (i % 5 == 2) span->set_type(GESTURE_WORD);
  }
  const int last = context.spans_size() - 1;
  context.set_start_of_composing_span_index(last);
  context.set_end_of_composing_span_index(last + 1);
  context.set_start_of_selection_span_index(last);
  context.set_end_of_selection_span_index(last);
  for (int i = 0; i < context.spans_size(); ++i) {
    utils.IsSentenceStart(context, i);
    utils.IsSentenceEndPeriod(context, i);
  }
  utils.NormalizePeriodSpans(&context);
  utils.UpdateSentenceStarts(&context, 0);
  int index = 1, end_index = 0;
  utils.InsertSpaceBeforeSpan(&index, &end_index, &context);
  utils.OpenSpanAfterComposing(&context, true);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::FuzzLanguageParams(data, size);
  return 0;
}
