// The text rules of one language, built from its KeyboardLanguageParams:
// character sets, abbreviations, blocked words, the digit limit, the caser of
// the language and its combination rules. Immutable after construction.
//
// Combination rules come from the application; they are compiled once, with
// RE2 (linear-time matching). A rule that does not compile is logged once,
// with its index, and never matches.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_H_

#include <array>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/base/caser_interface.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "proto/keyboard-language-params.pb.h"

namespace re2 {
class RE2;
}

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext;

// Decimal digits of the scripts the keyboards serve, and U+0600-U+0609.
bool IsLanguageDigit(char32 c);

class LanguageUtils : public LanguageUtilsInterface {
 public:
  // Fatal checks: a decoding context ("'decoding_context' Must be non NULL")
  // and a language code ("No language was specified"). The decoding context
  // is not owned and must outlive this object.
  LanguageUtils(const KeyboardLanguageParams& params, const DecodingContext* decoding_context);
  ~LanguageUtils() override;

  std::string GetLanguageCode() const override;

  std::string ToUpper(StringPiece text) const override;
  std::string ToLower(StringPiece text) const override;
  std::string CapitalizeWords(StringPiece text) const override;
  std::string CapitalizeFirstWord(StringPiece text) const override;
  std::string FoldAndLower(StringPiece text) const override;
  bool IsCapitalized(StringPiece text) const override;
  bool IsLowerCase(StringPiece text) const override;
  bool IsUpperCase(StringPiece text) const override;
  bool IsShiftedNeighbourForm(StringPiece typed, StringPiece candidate,
                              const std::set<int32_t>& key_codes) const override;

  bool IsWordCodepoint(char32 c) const override;
  bool AcceptsSpaceBefore(StringPiece text, int decoder_id) const override;
  bool AcceptsSpaceAfter(StringPiece text) const override;
  bool AcceptsSpaceBeforeCodepoint(char32 c, int decoder_id) const override;
  bool AcceptsSpaceAfterCodepoint(char32 c) const override;
  bool IsStandaloneCodepoint(char32 c) const override;
  bool IsSentenceBreakCodepoint(char32 c) const override;
  bool IsSentenceEndCodepoint(char32 c) const override;
  bool IsLanguageLetter(char32 c) const override;
  bool IsListedSymbol(char32 c) const override;

  bool MixesSymbolAndWord(StringPiece text) const override;
  bool IsWordLike(StringPiece text) const override;
  bool IsShortNumberOrEmoji(StringPiece text) const override;
  bool IsAllDigits(StringPiece text) const override;
  bool HasLettersAndDigits(StringPiece text) const override;
  bool HasNumberPart(StringPiece text) const override;
  bool StartsWithNumber(StringPiece text, bool allow_minus) const override;

  // The delegator builds these two; here they do nothing.
  void InsertSpaceBeforeSpan(int* index, int* end_index, InputContext* context) const override;
  bool OpenSpanAfterComposing(InputContext* context, bool add_separator) const override;

  bool IsSentenceStart(const InputContext& context, int span_index) const override;
  bool IsSentenceEndPeriod(const InputContext& context, int span_index) const override;
  bool EndsWithSentenceBreak(const TextSpan& span) const override;
  bool EndsSentence(const TextSpan& span) const override;
  std::vector<char32> GetTransliterationKeys() const override;
  bool NormalizePeriodSpans(InputContext* context) const override;
  void UpdateSentenceStarts(InputContext* context, int span_index) const override;

  bool IsSpaceDelimited() const override;
  bool HasNonSpaceSeparator() const override;
  int32_t CountWordRuns(StringPiece text) const override;
  char32 GetWordSeparator() const override;
  bool GetRemoveSegmentation() const override;
  bool HasCombinationRules() const override;
  bool ApplyCombinationRules(std::string* text) const override;
  bool AllowsDoubleSpacePeriod() const override;
  bool IsBlockedWord(StringPiece text) const override;
  bool BlocksWords() const override;

 private:
  // A span that a gesture did not produce and that has no transliteration.
  static bool IsPlainSpan(const TextSpan& span);
  bool IsAbbreviation(const TextSpan& span) const;
  bool IsCjkLanguage() const;
  // Membership in one of the sorted sets.
  static bool Contains(const std::vector<char32>& set, char32 c);
  // The merge follow-up of NormalizePeriodSpans; answers the next index.
  int AfterMerge(InputContext* context, int index, int old_count) const;

  // (compiled expression or null when it did not compile, replacement)
  std::vector<std::pair<std::unique_ptr<re2::RE2>, std::string>> combination_rules_;
  std::vector<char32> space_before_set_;
  std::vector<char32> space_after_set_;
  std::vector<char32> sentence_break_set_;
  std::vector<char32> sentence_end_set_;
  std::vector<char32> standalone_set_;
  std::vector<char32> language_letter_set_;
  std::vector<char32> listed_symbol_set_;
  // Per byte value, the byte-wise tests' classes of it (kWordByte,
  // kLetterByte, kDigitByte): every candidate of a decode is tested, and
  // the language letters are a sorted set to search.
  std::array<uint8_t, 256> byte_classes_{};
  std::vector<char32> transliteration_keys_;
  char32 word_separator_ = ' ';
  std::unordered_set<std::string> abbreviations_;
  std::unordered_set<std::string> blocked_words_;
  int32_t digit_limit_ = 2;
  KeyboardLanguageParams language_params_;
  // Asked for every key and word: decided once from the language code.
  bool cjk_language_ = false;
  std::unique_ptr<CaserInterface> caser_;
  const DecodingContext* const decoding_context_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_H_
