// Checks whether the words of a candidate hold one of the model's bad
// phrases: short label sequences that must never be offered. Words the user
// typed into certain user models are exempt, so a user's own phrase is never
// held back.
//
// A checker is built per question over the per-language decoder's parts,
// which must outlive it; it keeps no state of its own.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BAD_PHRASES_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BAD_PHRASES_H_

#include <fst/symbol-table.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class BadPhrasesInterface {
 public:
  virtual ~BadPhrasesInterface() = default;
  // Whether `words` hold a bad phrase. `marks`, when given, has one entry
  // per word: an entry already set exempts its word; afterwards the words of
  // every phrase found are cleared and the others set.
  virtual bool IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                           std::vector<bool>* marks) = 0;
};

// Whether `word` is the user's own: in a loaded user model of type 4, or,
// with `check_user_lms`, of the user-history type (3) or type 2.
bool IsUserWord(lm::DynamicLmManager* manager, const std::string& word, bool check_user_lms);

// Word models: one label per word; a word the symbols lack cannot be part
// of a phrase.
class BadPhrases : public BadPhrasesInterface {
 public:
  // `phrases` may be null (never bad); the manager and the symbols are
  // required.
  BadPhrases(const fst::PhraseSet* phrases, lm::DynamicLmManager* dynamic_lm_manager,
             const ::fst::SymbolTable* word_symbols);

  bool IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                   std::vector<bool>* marks) override;

 private:
  const fst::PhraseSet* phrases_;
  lm::DynamicLmManager* dynamic_lm_manager_;
  const ::fst::SymbolTable* word_symbols_;
};

// Subword models: each word spelled by its units; an exempt word becomes a
// separator, and a phrase may start only at the first unit or right after a
// separator, never inside a word.
class SubwordBadPhrases : public BadPhrasesInterface {
 public:
  using Segmentation =
      std::function<std::vector<int32_t>(const std::string& word, const ::fst::SymbolTable&)>;

  SubwordBadPhrases(const fst::PhraseSet* phrases, lm::DynamicLmManager* dynamic_lm_manager,
                    const ::fst::SymbolTable* unit_symbols, int32_t separator,
                    Segmentation segmentation);

  bool IsBadPhrase(const std::vector<std::string>& words, bool check_user_lms,
                   std::vector<bool>* marks) override;

 private:
  const fst::PhraseSet* phrases_;
  lm::DynamicLmManager* dynamic_lm_manager_;
  const ::fst::SymbolTable* unit_symbols_;
  int32_t separator_;
  Segmentation segmentation_;
};

// Looks every run of `labels` up in `phrases` (runs start anywhere when
// `separator` is -1, else only at 0 and right after a separator). Each hit
// clears the marks of the words (`word_of_label`) the run covers.
bool FindBadPhrase(const fst::PhraseSet& phrases, const std::vector<int32_t>& labels,
                   const std::vector<int32_t>& word_of_label, int32_t separator,
                   std::vector<bool>* marks);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BAD_PHRASES_H_
