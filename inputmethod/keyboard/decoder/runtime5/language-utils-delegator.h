// The runtime's one LanguageUtilsInterface per decoder wrapper: it holds one
// LanguageUtils per configured language and answers each question for the
// right one. Questions about a text that a per-language decoder produced
// (AcceptsSpaceBefore with a decoder id) go to that decoder's language,
// IsBlockedWord asks every language, and everything else goes to the current
// language. Two span operations that need this per-decoder view are built
// here.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_DELEGATOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_DELEGATOR_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class LanguageUtilsDelegator : public LanguageUtilsInterface {
 public:
  LanguageUtilsDelegator();
  ~LanguageUtilsDelegator() override;

  // The delegates and the current delegate are set while the wrapper is
  // built and read without a lock afterwards: ResetDelegates,
  // SetCurrentDelegate and AddDelegateUtils must not run while other threads
  // use the delegator.
  //
  // `delegate` becomes current; every other delegate is destroyed.
  void ResetDelegates(std::unique_ptr<LanguageUtilsInterface> delegate);
  // `delegate` becomes current and is stored under its language.
  void SetCurrentDelegate(std::unique_ptr<LanguageUtilsInterface> delegate);
  // Stored under its language code, replacing (and, when it was current,
  // succeeding) a delegate of the same language.
  void AddDelegateUtils(std::unique_ptr<LanguageUtilsInterface> delegate);

  // Decoder ids are 1-based positions of the per-language decoders in load
  // order; the delegator keeps one language entry per id. The streaming
  // decoder calls AddDelegate after each successful load, so a language
  // loaded twice has two ids and a failed load takes none.
  //
  // The language of the next decoder id.
  void AddDelegate(const std::string& language);
  // The language of a decoder id; "" for an id without one.
  std::string GetLanguage(int decoder_id) const;
  // Each loaded language once, in order of first load.
  std::vector<std::string> GetLanguages() const;

  // Fatal: the delegator has no one language.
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
  void InsertSpaceBeforeSpan(int* index, int* end_index, InputContext* context) const override;
  bool IsSentenceStart(const InputContext& context, int span_index) const override;
  bool IsSentenceEndPeriod(const InputContext& context, int span_index) const override;
  bool EndsWithSentenceBreak(const TextSpan& span) const override;
  bool EndsSentence(const TextSpan& span) const override;
  std::vector<char32> GetTransliterationKeys() const override;
  bool NormalizePeriodSpans(InputContext* context) const override;
  void UpdateSentenceStarts(InputContext* context, int span_index) const override;
  bool OpenSpanAfterComposing(InputContext* context, bool add_separator) const override;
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
  const LanguageUtilsInterface& current() const;
  // The delegate of a decoder id's language, else the current one.
  const LanguageUtilsInterface& ForDecoder(int decoder_id) const;
  // Inserts the separator span these operations put between words.
  void InsertSeparatorSpan(InputContext* context, int index) const;

  mutable base::Mutex mutex_;
  std::vector<std::string> languages_;  // guarded by mutex_
  std::map<std::string, std::unique_ptr<LanguageUtilsInterface>> delegates_;
  LanguageUtilsInterface* current_ = nullptr;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_LANGUAGE_UTILS_DELEGATOR_H_
