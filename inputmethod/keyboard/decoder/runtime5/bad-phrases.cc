/*
 * Finds forbidden label sequences in a list of candidate words. Both checkers first turn the words
 * into labels, taking out the user's own words through IsUserWord, and note for each label the
 * word it came from. FindBadPhrase then tries the runs of those labels against the phrase set and
 * maps each hit back to words. The optional marks vector runs through all of this: it brings
 * exemptions in and carries the result out.
 */
#include "inputmethod/keyboard/decoder/runtime5/bad-phrases.h"

#include <utility>

#include "base/logging.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

bool IsUserWord(lm::DynamicLmManager* manager, const std::string& word, bool check_user_lms) {
  // Type 4 counts whatever check_user_lms says; the flag only widens the search to the two other
  // types.
  if (manager->ContainsWordOfType(word, LM_TYPE_4)) return true;
  if (!check_user_lms) return false;
  return manager->ContainsWordOfType(word, USER_HISTORY) ||
         manager->ContainsWordOfType(word, LM_TYPE_2);
}

bool FindBadPhrase(const fst::PhraseSet& phrases, const std::vector<int32_t>& labels,
                   const std::vector<int32_t>& word_of_label, int32_t separator,
                   std::vector<bool>* marks) {
  bool found = false;
  std::vector<int32_t> run;
  for (size_t i = 0; i < labels.size(); ++i) {
    // With a separator of 3 and labels 3 7 9, runs start at index 0 and at index 1 (after the 3)
    // but not at index 2, whose predecessor is 7.
    if (separator != -1 && i > 0 && labels[i - 1] != separator) continue;
    run.clear();
    for (size_t j = i + 1; j <= labels.size(); ++j) {
      run.push_back(labels[j - 1]);
      // The run keeps growing after a hit, so a longer phrase from the same start clears its words
      // too. Labels 5 7 9 with the phrase 7 9 hit at i = 1, j = 3 and clear the words of labels 1
      // and 2.
      if (phrases.count(run) == 0) continue;
      found = true;
      if (marks == nullptr) continue;
      for (size_t k = i; k < j; ++k) {
        const int32_t word = word_of_label[k];
        // A separator that stands for an exempt word carries word -1 and has no mark to clear.
        if (word >= 0 && word < static_cast<int32_t>(marks->size())) (*marks)[word] = false;
      }
    }
  }
  return found;
}

BadPhrases::BadPhrases(const fst::PhraseSet* phrases, lm::DynamicLmManager* dynamic_lm_manager,
                       const ::fst::SymbolTable* word_symbols)
    : phrases_(phrases),
      dynamic_lm_manager_(CHECK_NOTNULL(dynamic_lm_manager)),
      word_symbols_(CHECK_NOTNULL(word_symbols)) {}

bool BadPhrases::IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                             std::vector<bool>* marks) {
  if (phrases_ == nullptr || words.empty()) return false;
  // Entries the caller set survive the resize and new ones start as not exempt. A vector reused
  // from an earlier call would bring its set entries in as exemptions.
  if (marks != nullptr) marks->resize(words.size(), false);
  std::vector<int32_t> labels;
  std::vector<int32_t> word_of_label;
  for (size_t i = 0; i < words.size(); ++i) {
    bool exempt = (marks != nullptr && (*marks)[i]) ||
                  IsUserWord(dynamic_lm_manager_, words[i], check_user_lms);
    const int64_t label = exempt ? -1 : word_symbols_->Find(words[i]);
    if (label < 0) exempt = true;
    // An exempt or unknown word still takes a place as -1. Dropping it would make its neighbours
    // adjacent and could form a phrase the user never wrote.
    labels.push_back(exempt ? -1 : static_cast<int32_t>(label));
    word_of_label.push_back(static_cast<int32_t>(i));
    // Set before the search, which then clears the words of each hit; doing it later would undo
    // those clears.
    if (!exempt && marks != nullptr) (*marks)[i] = true;
  }
  return FindBadPhrase(*phrases_, labels, word_of_label, -1, marks);
}

SubwordBadPhrases::SubwordBadPhrases(const fst::PhraseSet* phrases,
                                     lm::DynamicLmManager* dynamic_lm_manager,
                                     const ::fst::SymbolTable* unit_symbols, int32_t separator,
                                     Segmentation segmentation)
    : phrases_(phrases),
      dynamic_lm_manager_(CHECK_NOTNULL(dynamic_lm_manager)),
      unit_symbols_(CHECK_NOTNULL(unit_symbols)),
      separator_(separator),
      segmentation_(std::move(segmentation)) {}

bool SubwordBadPhrases::IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                                    std::vector<bool>* marks) {
  if (phrases_ == nullptr || words.empty()) return false;
  if (marks != nullptr) marks->resize(words.size(), false);
  std::vector<int32_t> labels;
  std::vector<int32_t> word_of_label;
  for (size_t i = 0; i < words.size(); ++i) {
    if ((marks != nullptr && (*marks)[i]) ||
        IsUserWord(dynamic_lm_manager_, words[i], check_user_lms)) {
      // The separator breaks the unit sequence where the exempt word stood and lets a phrase start
      // at the next word.
      labels.push_back(separator_);
      word_of_label.push_back(-1);
      continue;
    }
    // Read above as an exemption and set only now, so the order of the test and this line matters.
    if (marks != nullptr) (*marks)[i] = true;
    for (int32_t unit : segmentation_(words[i], *unit_symbols_)) {
      labels.push_back(unit);
      word_of_label.push_back(static_cast<int32_t>(i));
    }
  }
  return FindBadPhrase(*phrases_, labels, word_of_label, separator_, marks);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
