// Every language-dependent text question of the decoder runtime: casing,
// folding, which characters form words, stand alone, end or start sentences
// or take automatic spaces, what counts as a number, which words are
// blocked, how typed letters combine, and the span operations that depend on
// these answers.
//
// One LanguageUtils (language-utils.h) answers for one language; the runtime
// asks a LanguageUtilsDelegator (language-utils-delegator.h), which forwards
// to the language of the decoder that produced a text, or to the current
// language. Texts are UTF-8; bytes that are not UTF-8 decode to U+FFFD.
// Implementations are immutable after construction and safe from any thread
// unless they say otherwise.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_INTERFACE_H_

#include <set>
#include <string>
#include <vector>

#include "proto/keyboard-decoder.pb.h"
#include "util/stringpiece.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class LanguageUtilsInterface {
 public:
  virtual ~LanguageUtilsInterface() = default;

  virtual std::string GetLanguageCode() const = 0;

  // ---- Casing and folding ----
  virtual std::string ToUpper(StringPiece text) const = 0;
  virtual std::string ToLower(StringPiece text) const = 0;
  // Every piece between single spaces that is lower case is title-cased;
  // other pieces, and the spaces, stay.
  virtual std::string CapitalizeWords(StringPiece text) const = 0;
  // CapitalizeWords of the first word only.
  virtual std::string CapitalizeFirstWord(StringPiece text) const = 0;
  // Base letters, lower case; the language's own letters are left out.
  virtual std::string FoldAndLower(StringPiece text) const = 0;
  virtual bool IsCapitalized(StringPiece text) const = 0;
  virtual bool IsLowerCase(StringPiece text) const = 0;
  virtual bool IsUpperCase(StringPiece text) const = 0;
  // Whether the candidate spells the typed text with at least one upper-case
  // letter typed as a neighbour key (one of key_codes) followed by the
  // letter in lower case.
  virtual bool IsShiftedNeighbourForm(StringPiece typed, StringPiece candidate,
                                      const std::set<int32_t>& key_codes) const = 0;

  // ---- Characters ----
  virtual bool IsWordCodepoint(char32 c) const = 0;
  virtual bool AcceptsSpaceBefore(StringPiece text, int decoder_id) const = 0;
  virtual bool AcceptsSpaceAfter(StringPiece text) const = 0;
  virtual bool AcceptsSpaceBeforeCodepoint(char32 c, int decoder_id) const = 0;
  virtual bool AcceptsSpaceAfterCodepoint(char32 c) const = 0;
  virtual bool IsStandaloneCodepoint(char32 c) const = 0;
  virtual bool IsSentenceBreakCodepoint(char32 c) const = 0;
  virtual bool IsSentenceEndCodepoint(char32 c) const = 0;
  virtual bool IsLanguageLetter(char32 c) const = 0;
  virtual bool IsListedSymbol(char32 c) const = 0;

  // ---- Words and numbers ----
  virtual bool MixesSymbolAndWord(StringPiece text) const = 0;
  virtual bool IsWordLike(StringPiece text) const = 0;
  virtual bool IsShortNumberOrEmoji(StringPiece text) const = 0;
  virtual bool IsAllDigits(StringPiece text) const = 0;
  virtual bool HasLettersAndDigits(StringPiece text) const = 0;
  virtual bool HasNumberPart(StringPiece text) const = 0;
  virtual bool StartsWithNumber(StringPiece text, bool allow_minus) const = 0;

  // ---- Spans ----
  // Inserts a separator span before span *index when the texts on both sides
  // want one; then *index and *end_index are the composing range.
  virtual void InsertSpaceBeforeSpan(int* index, int* end_index, InputContext* context) const = 0;
  virtual bool IsSentenceStart(const InputContext& context, int span_index) const = 0;
  virtual bool IsSentenceEndPeriod(const InputContext& context, int span_index) const = 0;
  virtual bool EndsWithSentenceBreak(const TextSpan& span) const = 0;
  virtual bool EndsSentence(const TextSpan& span) const = 0;
  virtual std::vector<char32> GetTransliterationKeys() const = 0;
  // Joins abbreviations and "a", ".", "b" into single spans and splits
  // sentence-ending punctuation off words; true after a three-span merge or
  // a split.
  virtual bool NormalizePeriodSpans(InputContext* context) const = 0;
  // Recomputes the sentence-start flags of the spans after span_index.
  virtual void UpdateSentenceStarts(InputContext* context, int span_index) const = 0;
  // Opens an empty composing span after the composing range (with a
  // separator before it when asked and the texts want one); true when it
  // starts a sentence.
  virtual bool OpenSpanAfterComposing(InputContext* context, bool add_separator) const = 0;

  // ---- Settings ----
  virtual bool IsSpaceDelimited() const = 0;
  virtual bool HasNonSpaceSeparator() const = 0;
  virtual int32_t CountWordRuns(StringPiece text) const = 0;
  virtual char32 GetWordSeparator() const = 0;
  virtual bool GetRemoveSegmentation() const = 0;
  virtual bool HasCombinationRules() const = 0;
  // Applies the first combination rule that matches, to its first match;
  // false (text unchanged) when none matches.
  virtual bool ApplyCombinationRules(std::string* text) const = 0;
  virtual bool AllowsDoubleSpacePeriod() const = 0;
  virtual bool IsBlockedWord(StringPiece text) const = 0;
  // Whether IsBlockedWord answers true for any text at all.
  virtual bool BlocksWords() const = 0;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_INTERFACE_H_
