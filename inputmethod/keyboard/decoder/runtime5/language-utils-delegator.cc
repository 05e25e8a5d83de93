/*
 * Answers language questions by passing them to one of several delegates kept by language code.
 * Plain text questions go to the current delegate, questions about a space before a text go to the
 * delegate of the decoder's language, and blocked words are looked up in all of them.
 * ResetDelegates or SetCurrentDelegate has to run before anything that needs the current delegate.
 * AddDelegate separately registers the languages by which decoder ids are resolved, under the
 * mutex. The span-inserting methods combine these answers to edit a context.
 */
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

LanguageUtilsDelegator::LanguageUtilsDelegator() = default;
LanguageUtilsDelegator::~LanguageUtilsDelegator() = default;

// Drops every earlier delegate and keeps this one as the only and current one. The registered
// languages stay, so decoder ids keep their meaning.
void LanguageUtilsDelegator::ResetDelegates(std::unique_ptr<LanguageUtilsInterface> delegate) {
  // Taken before the move below empties the argument. Moving a unique_ptr does not move the
  // object, so the pointer stays good once the map owns it.
  current_ = delegate.get();
  delegates_.clear();
  AddDelegateUtils(std::move(delegate));
}

// Keeps the delegates of other languages. If one with the same code exists it is replaced, and
// current_ already points at the new one by then.
void LanguageUtilsDelegator::SetCurrentDelegate(std::unique_ptr<LanguageUtilsInterface> delegate) {
  current_ = delegate.get();
  AddDelegateUtils(std::move(delegate));
}

// The delegate must not be null, as its language code is read at once. The map has one slot per
// code, so a second delegate for "en" destroys the first.
void LanguageUtilsDelegator::AddDelegateUtils(std::unique_ptr<LanguageUtilsInterface> delegate) {
  std::unique_ptr<LanguageUtilsInterface>& slot = delegates_[delegate->GetLanguageCode()];
  // The assignment below destroys the slot's old delegate. If that was the current one, current_
  // has to move to its successor first or it would dangle.
  if (slot != nullptr && slot.get() == current_) current_ = delegate.get();
  slot = std::move(delegate);
}

// A language is appended even when it is already there, because its position is the decoder id:
// adding "en", "de", "en" gives ids 1, 2 and 3, and id 3 is "en" again.
void LanguageUtilsDelegator::AddDelegate(const std::string& language) {
  base::MutexLock lock(&mutex_);
  LOG(INFO) << "Adding " << language << " to delegate.";
  // Looked up before the push, after which it would always be found. The result only decides the
  // second log line.
  const bool known = std::find(languages_.begin(), languages_.end(), language) != languages_.end();
  languages_.push_back(language);
  if (!known) LOG(INFO) << "language " << language << " not found, so added it.";
}

// Ids start at 1, so id 2 reads index 1. Zero, negative and too large ids give an empty string.
// The result is a copy and stays valid after the lock is released.
std::string LanguageUtilsDelegator::GetLanguage(int decoder_id) const {
  base::MutexLock lock(&mutex_);
  if (decoder_id < 1 || decoder_id > static_cast<int>(languages_.size())) return "";
  return languages_[decoder_id - 1];
}

// Each language once, in order of first registration: "en", "de", "en" gives "en", "de". Positions
// in this list are therefore not decoder ids.
std::vector<std::string> LanguageUtilsDelegator::GetLanguages() const {
  base::MutexLock lock(&mutex_);
  std::vector<std::string> languages;
  for (const std::string& language : languages_) {
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
      languages.push_back(language);
    }
  }
  return languages;
}

// Stops the process when no delegate has been set, since there is no default to answer with.
const LanguageUtilsInterface& LanguageUtilsDelegator::current() const {
  return *CHECK_NOTNULL(current_);
}

// Tries the full locale, then its language, then the current delegate. The last step also needs a
// current delegate to be set.
const LanguageUtilsInterface& LanguageUtilsDelegator::ForDecoder(int decoder_id) const {
  // Decoders register their locale ("en-US"), the delegates are stored
  // under their language ("en"): a locale without a delegate of its own is
  // answered by its language's.
  const std::string locale = GetLanguage(decoder_id);
  auto found = delegates_.find(locale);
  if (found == delegates_.end()) {
    const size_t subtag = locale.find_first_of("-_");
    // For "en-US" the separator is at 2, so "en" is looked up; "en_US" works the same way. A
    // separator at 0 would leave no language to look up, so it is skipped.
    if (subtag != std::string::npos && subtag > 0) {
      found = delegates_.find(locale.substr(0, subtag));
    }
  }
  return found != delegates_.end() ? *found->second : current();
}

// The delegator stands for several languages and has no code of its own. AddDelegateUtils asks for
// this code, so a delegator cannot itself be added as a delegate.
std::string LanguageUtilsDelegator::GetLanguageCode() const {
  CHECK(false) << "Not supported";
  return "";
}

// This and the other plain forwards look up current() at each call, so a change of delegate takes
// effect with the next question.
std::string LanguageUtilsDelegator::ToUpper(StringPiece text) const {
  return current().ToUpper(text);
}
std::string LanguageUtilsDelegator::ToLower(StringPiece text) const {
  return current().ToLower(text);
}
std::string LanguageUtilsDelegator::CapitalizeWords(StringPiece text) const {
  return current().CapitalizeWords(text);
}
std::string LanguageUtilsDelegator::CapitalizeFirstWord(StringPiece text) const {
  return current().CapitalizeFirstWord(text);
}
std::string LanguageUtilsDelegator::FoldAndLower(StringPiece text) const {
  return current().FoldAndLower(text);
}
bool LanguageUtilsDelegator::IsCapitalized(StringPiece text) const {
  return current().IsCapitalized(text);
}
bool LanguageUtilsDelegator::IsLowerCase(StringPiece text) const {
  return current().IsLowerCase(text);
}
bool LanguageUtilsDelegator::IsUpperCase(StringPiece text) const {
  return current().IsUpperCase(text);
}
bool LanguageUtilsDelegator::IsShiftedNeighbourForm(StringPiece typed, StringPiece candidate,
                                                    const std::set<int32_t>& key_codes) const {
  return current().IsShiftedNeighbourForm(typed, candidate, key_codes);
}
bool LanguageUtilsDelegator::IsWordCodepoint(char32 c) const {
  return current().IsWordCodepoint(c);
}
// Whether a space fits before a text depends on the language of the decoder named by the id, which
// may differ from the current one. The id is passed on as well.
bool LanguageUtilsDelegator::AcceptsSpaceBefore(StringPiece text, int decoder_id) const {
  return ForDecoder(decoder_id).AcceptsSpaceBefore(text, decoder_id);
}
// There is no decoder id here, so the current language decides, unlike for the space before.
bool LanguageUtilsDelegator::AcceptsSpaceAfter(StringPiece text) const {
  return current().AcceptsSpaceAfter(text);
}
bool LanguageUtilsDelegator::AcceptsSpaceBeforeCodepoint(char32 c, int decoder_id) const {
  return ForDecoder(decoder_id).AcceptsSpaceBeforeCodepoint(c, decoder_id);
}
bool LanguageUtilsDelegator::AcceptsSpaceAfterCodepoint(char32 c) const {
  return current().AcceptsSpaceAfterCodepoint(c);
}
bool LanguageUtilsDelegator::IsStandaloneCodepoint(char32 c) const {
  return current().IsStandaloneCodepoint(c);
}
bool LanguageUtilsDelegator::IsSentenceBreakCodepoint(char32 c) const {
  return current().IsSentenceBreakCodepoint(c);
}
bool LanguageUtilsDelegator::IsSentenceEndCodepoint(char32 c) const {
  return current().IsSentenceEndCodepoint(c);
}
bool LanguageUtilsDelegator::IsLanguageLetter(char32 c) const {
  return current().IsLanguageLetter(c);
}
bool LanguageUtilsDelegator::IsListedSymbol(char32 c) const {
  return current().IsListedSymbol(c);
}
bool LanguageUtilsDelegator::MixesSymbolAndWord(StringPiece text) const {
  return current().MixesSymbolAndWord(text);
}
bool LanguageUtilsDelegator::IsWordLike(StringPiece text) const {
  return current().IsWordLike(text);
}
bool LanguageUtilsDelegator::IsShortNumberOrEmoji(StringPiece text) const {
  return current().IsShortNumberOrEmoji(text);
}
bool LanguageUtilsDelegator::IsAllDigits(StringPiece text) const {
  return current().IsAllDigits(text);
}
bool LanguageUtilsDelegator::HasLettersAndDigits(StringPiece text) const {
  return current().HasLettersAndDigits(text);
}
bool LanguageUtilsDelegator::HasNumberPart(StringPiece text) const {
  return current().HasNumberPart(text);
}
bool LanguageUtilsDelegator::StartsWithNumber(StringPiece text, bool allow_minus) const {
  return current().StartsWithNumber(text, allow_minus);
}
bool LanguageUtilsDelegator::IsSentenceStart(const InputContext& context, int span_index) const {
  return current().IsSentenceStart(context, span_index);
}
bool LanguageUtilsDelegator::IsSentenceEndPeriod(const InputContext& context,
                                                 int span_index) const {
  return current().IsSentenceEndPeriod(context, span_index);
}
bool LanguageUtilsDelegator::EndsWithSentenceBreak(const TextSpan& span) const {
  return current().EndsWithSentenceBreak(span);
}
bool LanguageUtilsDelegator::EndsSentence(const TextSpan& span) const {
  return current().EndsSentence(span);
}
std::vector<char32> LanguageUtilsDelegator::GetTransliterationKeys() const {
  return current().GetTransliterationKeys();
}
// The method is const for the delegator only; the context is edited in place by the current
// delegate.
bool LanguageUtilsDelegator::NormalizePeriodSpans(InputContext* context) const {
  return current().NormalizePeriodSpans(context);
}
void LanguageUtilsDelegator::UpdateSentenceStarts(InputContext* context, int span_index) const {
  current().UpdateSentenceStarts(context, span_index);
}
bool LanguageUtilsDelegator::IsSpaceDelimited() const { return current().IsSpaceDelimited(); }
bool LanguageUtilsDelegator::HasNonSpaceSeparator() const {
  return current().HasNonSpaceSeparator();
}
int32_t LanguageUtilsDelegator::CountWordRuns(StringPiece text) const {
  return current().CountWordRuns(text);
}
char32 LanguageUtilsDelegator::GetWordSeparator() const { return current().GetWordSeparator(); }
bool LanguageUtilsDelegator::GetRemoveSegmentation() const {
  return current().GetRemoveSegmentation();
}
bool LanguageUtilsDelegator::HasCombinationRules() const {
  return current().HasCombinationRules();
}
bool LanguageUtilsDelegator::ApplyCombinationRules(std::string* text) const {
  return current().ApplyCombinationRules(text);
}
bool LanguageUtilsDelegator::AllowsDoubleSpacePeriod() const {
  return current().AllowsDoubleSpacePeriod();
}

// One delegate that blocks the word is enough, whichever language is current. Without delegates
// the answer is false, and current() is not needed.
bool LanguageUtilsDelegator::IsBlockedWord(StringPiece text) const {
  for (const auto& entry : delegates_) {
    if (entry.second->IsBlockedWord(text)) return true;
  }
  return false;
}

// True as soon as one delegate blocks words, matching how IsBlockedWord asks them all.
bool LanguageUtilsDelegator::BlocksWords() const {
  for (const auto& entry : delegates_) {
    if (entry.second->BlocksWords()) return true;
  }
  return false;
}

// Where the separator is not a space, the span gets empty text and only the separator flag marks
// the boundary. The text therefore must not be used alone to recognise a separator.
void LanguageUtilsDelegator::InsertSeparatorSpan(InputContext* context, int index) const {
  TextSpan* span = span_utils::InsertSpan(context, index);
  span->set_type(CURSOR);
  span->set_text(HasNonSpaceSeparator() ? "" : " ");
  span->set_is_separator(true);
}

// Both indexes are read back from the context after an insertion and left unchanged when nothing
// is inserted.
void LanguageUtilsDelegator::InsertSpaceBeforeSpan(int* index, int* end_index,
                                                   InputContext* context) const {
  // An index past the spans has nothing before which to insert.
  if (*index < 1 || *index >= context->spans_size()) return;
  const TextSpan& span = context->spans(*index);
  // The language that judges the space is the one of the decoder found before this span.
  const int decoder_id = span_utils::FindDecoderIdBefore(*context, *index);
  const TextSpan& previous = context->spans(*index - 1);
  const bool non_space = HasNonSpaceSeparator();
  // With a space as separator, both neighbours must accept one, except that an emoji before is
  // enough by itself. Without one, acceptance is not asked, and an empty separator already in
  // place prevents a second. Whitespace before, or an emoji on both sides, rules out the insertion
  // in either case.
  if ((!non_space && !AcceptsSpaceBefore(span.text(), decoder_id)) ||
      span_utils::IsWhitespaceSpan(previous) ||
      (non_space && previous.is_separator() && previous.text().empty()) ||
      (!non_space && !AcceptsSpaceAfter(previous.text()) && !IsEmoji(previous.text())) ||
      (IsEmoji(previous.text()) && IsEmoji(span.text()))) {
    return;
  }
  // The references to the two spans are not used past this point, because the insertion changes
  // the span list they refer into. The indexes are then set to the composing range held by the
  // context, not counted up by one.
  InsertSeparatorSpan(context, *index);
  *index = context->start_of_composing_span_index();
  *end_index = context->end_of_composing_span_index();
}

// Adds an empty span behind the composing range, makes it the new composing range with the cursor
// in it, and returns whether it starts a sentence. With the range at span 0 only, k is 1; a
// separator goes to 1, the new span to 2, and the range becomes 2 to 3.
bool LanguageUtilsDelegator::OpenSpanAfterComposing(InputContext* context,
                                                    bool add_separator) const {
  InputContext* const input_context = context;
  const int last_composing_span_index = span_utils::LastComposingSpanIndex(*input_context);
  CHECK_LT(last_composing_span_index, input_context->spans_size());
  // The end index is exclusive, so this is the place right behind the composing range.
  int k = input_context->end_of_composing_span_index();
  if (add_separator) {
    const bool non_space = HasNonSpaceSeparator();
    bool insert;
    if (k < input_context->spans_size()) {
      const TextSpan& next = input_context->spans(k);
      // Without a space separator, one is added unless an empty one already follows. Otherwise
      // only a following text that refuses a space before it prevents the insertion; an empty one
      // does not. Decoder id 0 is never registered, as ids start at 1.
      insert = non_space ? !(next.is_separator() && next.text().empty())
                         : !(!next.text().empty() && !AcceptsSpaceBefore(next.text(), 0));
    } else {
      // At the end of the context there is no next span to ask, so the last composing text
      // decides. With no composing span, a space is not added.
      insert = non_space ||
               (last_composing_span_index >= 0 &&
                AcceptsSpaceAfter(input_context->spans(last_composing_span_index).text()));
    }
    if (insert) {
      InsertSeparatorSpan(input_context, k);
      // Steps over the separator, so that the new span comes after it.
      ++k;
    }
  }
  span_utils::InsertSpan(input_context, k);
  input_context->set_start_of_composing_span_index(k);
  input_context->set_end_of_composing_span_index(k + 1);
  // Asked only after the insertion, when index k names the new span and the text before it
  // includes the separator.
  const bool starts_sentence = IsSentenceStart(*input_context, k);
  if (starts_sentence) input_context->mutable_spans(k)->set_is_sentence_start(true);
  // Start and end of the selection are set to the same place, character 0 of the new span, which
  // leaves a plain cursor and no selected text.
  input_context->set_start_of_selection_span_index(k);
  input_context->set_start_of_selection_character_index(0);
  input_context->set_end_of_selection_span_index(k);
  input_context->set_end_of_selection_character_index(0);
  return starts_sentence;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
