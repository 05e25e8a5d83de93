// A word n-gram language model that learns: updates, queries, pruning and
// saving. The user's dynamic model is its implementation.
//
// A word is a string; a context is words separated by single spaces, oldest
// first (empty pieces are skipped); a time is seconds since the epoch.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_LANGUAGE_MODEL_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_LANGUAGE_MODEL_INTERFACE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/lm/language-model-scorer-interface.h"
#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {

// One stored n-gram in words.
struct WordNgram {
  std::string ngram;  // its words joined by single spaces, oldest first
  int32_t count = 0;
  int32_t time = 0;   // last use, seconds since the epoch
};

class LanguageModelInterface {
 public:
  virtual ~LanguageModelInterface();

  // A scorer bound to the context, or null.
  virtual std::unique_ptr<LanguageModelScorerInterface> CreateScorer(
      StringPiece context) = 0;
  virtual bool IsDynamic() const = 0;
  virtual bool ContainsWord(StringPiece word) = 0;
  // Adds `increment` (which may be negative) to the n-gram of the word after
  // the context; a cap of 1 or more bounds the counts. The word's count
  // afterwards, 0 when the update was refused or the word is gone.
  virtual int IncrementNgram(StringPiece word, StringPiece context,
                             int increment, int cap, int time) = 0;
  virtual void SetNgram(StringPiece word, StringPiece context, int count,
                        int time) = 0;
  virtual bool DeleteWord(StringPiece word) = 0;
  virtual int NumWords() = 0;
  // Sum of the unigram counts.
  virtual int TotalCount() = 0;
  // Stored n-grams of all orders.
  virtual int NumStoredNgrams() = 0;
  // The next word after `word` used at or after `time`; empty at the end.
  virtual std::string NextWord(StringPiece word, int time) = 0;
  // Appends the n-grams beginning with the word that were used at or after
  // `time`.
  virtual void GetNgramsOfWord(StringPiece word, int time,
                               std::vector<WordNgram>* ngrams) = 0;
  virtual int GetNgramCount(StringPiece word, StringPiece context) = 0;
  virtual void PruneOlderThan(int time) = 0;
  virtual void PruneBelowCount(int min_count) = 0;
  virtual int PruneToMaxWords(int max_words) = 0;
  // Persistent writes go to path + ".tmp", then replace the file.
  virtual bool SaveIfDirty(const std::string& path) = 0;
  virtual bool Save(const std::string& path) = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_LANGUAGE_MODEL_INTERFACE_H_
