/*
 * Keeps user words in two places at once: a symbol table that gives each a label, and an FST that
 * spells it. Create picks the FST wrapper by model type, and DynamicOovWords stands in front of
 * it, queueing words and deciding which may leave. Additions run from the pending set, or straight
 * from AddWord, into the wrapper, which may give a word a label yet leave the FST unchanged. The
 * bool results report the FST's answer, not whether the word has a label.
 */
#include "inputmethod/keyboard/decoder/runtime5/dynamic-oov-words.h"

#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

constexpr char kUnknownWord[] = "<UNK>";

bool IsSentenceOrUnknown(const std::string& word) {
  return word == kSentenceStart || word == kUnknownWord;
}

}  // namespace

DynamicCharToWordFst::DynamicCharToWordFst(AugmentedSymbolTable* word_symbols,
                                           std::unique_ptr<CharToWordFst> fst,
                                           std::unique_ptr<SubwordSegmenter> segmenter)
    : word_symbols_(word_symbols), fst_(std::move(fst)), segmenter_(std::move(segmenter)) {}

bool DynamicCharToWordFst::AddWord(const std::string& word) {
  if (IsSentenceOrUnknown(word)) {
    // The user models' sentence and unknown-word tokens need labels, but no
    // spelling.
    word_symbols_->AddSymbol(word);
    return false;
  }
  // With a segmenter, the label is assigned before the spelling test, so a word the units can
  // spell still gets a symbol while the FST stays as it was and the answer is false.
  if (segmenter_ != nullptr) {
    const int64_t label = word_symbols_->AddSymbol(word);
    if (segmenter_->CanSegment(word, nullptr)) return false;
    // The mark is what DynamicOovWords::RemoveWord checks for BISE models; a word left unmarked is
    // refused there.
    word_symbols_->MarkAsAdded(label);
    return fst_->AddWord(label);
  }
  // Without a segmenter, any existing label, from the model or from an earlier addition, means
  // there is nothing to insert, so adding a word twice answers false the second time.
  if (word_symbols_->Find(word) != ::fst::kNoSymbol) return false;
  return fst_->AddWord(word_symbols_->AddSymbol(word));
}

bool DynamicCharToWordFst::RemoveWord(const std::string& /*word*/, int64_t label) {
  if (label == ::fst::kNoSymbol) return false;
  // The FST is handed only the label and was built on the same symbol table, so the symbol is
  // dropped after the FST has finished with it.
  const bool removed = fst_->RemoveWord(label);
  word_symbols_->RemoveSymbol(label);
  return removed;
}

DynamicCharToSubwordsFst::DynamicCharToSubwordsFst(std::unique_ptr<SubwordVocabulary> vocabulary,
                                                   AugmentedSymbolTable* word_symbols,
                                                   std::unique_ptr<CharToSubwordsFst> fst)
    : vocabulary_(std::move(vocabulary)), word_symbols_(word_symbols), fst_(std::move(fst)) {}

bool DynamicCharToSubwordsFst::AddWord(const std::string& word) {
  // Only the base symbols are checked here, so a word added earlier at run time passes this test
  // and reaches the FST again.
  if (word_symbols_->GetBaseSymbols().Find(word) != ::fst::kNoSymbol) return false;
  word_symbols_->AddSymbol(word);
  if (IsSentenceOrUnknown(word) || vocabulary_->MatchString(word)) return false;
  return fst_->AddWord(word);
}

bool DynamicCharToSubwordsFst::RemoveWord(const std::string& word, int64_t label) {
  if (label == ::fst::kNoSymbol) return false;
  const bool removed = fst_->RemoveWord(word);
  word_symbols_->RemoveSymbol(label);
  return removed;
}

std::unique_ptr<DynamicOovWords> DynamicOovWords::Create(const fst::FstModelParams& params,
                                                         lm::DynamicLmManager* dynamic_lm_manager,
                                                         const ::fst::Fst<::fst::StdArc>* main_lm,
                                                         AugmentedSymbolTable* word_symbols,
                                                         const LiteralSymbols* literal_symbols,
                                                         Clock clock) {
  // Both pointers are dereferenced later without a test, so a null one ends the process here,
  // whereas an unusable model below yields a null result.
  CHECK_NOTNULL(dynamic_lm_manager);
  CHECK_NOTNULL(word_symbols);
  const std::vector<std::string> optional_chars(params.oov_optional_characters().begin(),
                                                params.oov_optional_characters().end());
  std::unique_ptr<DynamicWordsFst> words_fst;
  switch (params.lm_type()) {
    case fst::WORD:
      words_fst = std::make_unique<DynamicCharToWordFst>(
          word_symbols,
          std::make_unique<CharToWordFst>(word_symbols, literal_symbols,
                                          static_cast<float>(params.oov_word_cost()),
                                          optional_chars),
          nullptr);
      break;
    case fst::BISE_SUBWORD:
      if (main_lm == nullptr) {
        LOG(ERROR) << "'main_lm' Must be non NULL";
        return nullptr;
      }
      // Same wrapper as for WORD, but the non-null segmenter switches AddWord to its other branch.
      // It gets the base symbols, not the augmented table that grows at run time.
      words_fst = std::make_unique<DynamicCharToWordFst>(
          word_symbols,
          std::make_unique<CharToWordFst>(word_symbols, literal_symbols,
                                          static_cast<float>(params.oov_word_cost()),
                                          optional_chars),
          std::make_unique<BiseSubwordSegmenter>(&word_symbols->GetBaseSymbols(), main_lm, params));
      break;
    case fst::SUBWORD: {
      // The terminator is looked up first because both the vocabulary and the FST are built around
      // its label.
      const int64_t word_end = word_symbols->Find(params.word_terminator_symbol());
      if (word_end == ::fst::kNoSymbol) {
        LOG(ERROR) << "Word terminator symbol not found";
        return nullptr;
      }
      if (main_lm == nullptr) {
        LOG(ERROR) << "'main_lm' Must be non NULL";
        return nullptr;
      }
      words_fst = std::make_unique<DynamicCharToSubwordsFst>(
          std::make_unique<SubwordVocabulary>(main_lm, &word_symbols->GetBaseSymbols(), nullptr,
                                              static_cast<int32_t>(word_end)),
          word_symbols,
          std::make_unique<CharToSubwordsFst>(
              word_symbols, static_cast<int32_t>(word_end),
              /*path_weight=*/0.0f, static_cast<float>(params.oov_subword_cost()), optional_chars));
      break;
    }
    default:
      LOG(ERROR) << "Unknown lm_type " << static_cast<int>(params.lm_type());
      return nullptr;
  }
  if (!clock) clock = &base::CycleClockNow;
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  return std::unique_ptr<DynamicOovWords>(new DynamicOovWords(
      params, dynamic_lm_manager, word_symbols, std::move(words_fst), std::move(clock)));
}

DynamicOovWords::DynamicOovWords(const fst::FstModelParams& params,
                                 lm::DynamicLmManager* dynamic_lm_manager,
                                 AugmentedSymbolTable* word_symbols,
                                 std::unique_ptr<DynamicWordsFst> words_fst, Clock clock)
    : params_(params),
      dynamic_lm_manager_(dynamic_lm_manager),
      word_symbols_(word_symbols),
      words_fst_(std::move(words_fst)),
      clock_(std::move(clock)) {
  pending_.max_load_factor(1.0f);
}

// An FST with no start state also counts as holding nothing. A final start state counts as holding
// something even without arcs.
bool DynamicOovWords::HoldsWords() const {
  const ::fst::StdVectorFst& fst = GetFst();
  const ::fst::StdArc::StateId start = fst.Start();
  return start != ::fst::kNoStateId &&
         (fst.NumArcs(start) > 0 || fst.Final(start) != ::fst::StdArc::Weight::Zero());
}

void DynamicOovWords::SetPendingWords(const std::unordered_set<std::string>& words) {
  if (!pending_.empty()) return;
  pending_ = words;
  ProcessPending(kFirstSliceMillis);
}

void DynamicOovWords::ProcessPendingWords() { ProcessPending(kSliceMillis); }

void DynamicOovWords::ProcessPending(int limit_ms) {
  if (pending_.empty()) return;
  const int64_t start = clock_();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Integer division drops the fraction: 500,999,999 ns is 500 ms and passes a limit of 500,
    // while 501,000,000 ns stops the slice. The clock is read before each word, so a slice may end
    // without inserting one; the rest stay pending for the next call.
    const int64_t elapsed_ms = (clock_() - start) / 1000000;
    if (elapsed_ms > limit_ms) break;
    // The word is passed by reference into the set, so it is erased only after the insertion;
    // erase then returns the iterator to continue from.
    words_fst_->AddWord(*it);
    it = pending_.erase(it);
  }
}

bool DynamicOovWords::AddWord(const std::string& word, bool only_if_pending) {
  // The erase runs first whatever the flag says, so a word inserted directly is not inserted again
  // by a later slice.
  if (pending_.erase(word) == 0 && only_if_pending) return false;
  return words_fst_->AddWord(word);
}

bool DynamicOovWords::RemoveWord(const std::string& word) {
  const int64_t label = word_symbols_->Find(word);
  if (label != ::fst::kNoSymbol) {
    // BISE models decide by the mark set in AddWord. For the others, labels below BaseAvailableKey
    // belong to the model and are kept: if that key were 1000, label 999 would stay and 1000 could
    // go.
    if (params_.lm_type() == fst::BISE_SUBWORD) {
      CHECK_LT(label, word_symbols_->AvailableKey());
      if (!word_symbols_->IsMarkedAsAdded(label)) return false;
    } else if (label < word_symbols_->BaseAvailableKey()) {
      return false;
    }
  }
  // A user model must therefore drop the word before this is called, or the call changes nothing.
  if (dynamic_lm_manager_->ContainsWord(word)) return false;
  const bool removed = words_fst_->RemoveWord(word, label);
  // A word still waiting may have no label, in which case the wrapper answers false; taking it out
  // of the queue counts as a removal too.
  if (pending_.erase(word) > 0) return true;
  return removed;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
