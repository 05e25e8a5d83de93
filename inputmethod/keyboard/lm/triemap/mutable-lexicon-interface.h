// Storage back end of a dynamic language model's words: words to term ids
// and back (term ids and reserved words: inputmethod/keyboard/lm/base).
//
// Absence is answered with kUnknownTermId (2) and the word "<UNK>"; damage
// found inside the back end is reported through IsCorrupt, Validate and
// InitializeAfterRead, never by ending the process.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LEXICON_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LEXICON_INTERFACE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/stringpiece.h"

namespace keyboard {
namespace lm {
namespace triemap {

class MutableLmInterface;

class MutableLexiconInterface {
 public:
  // Visits every (term id, word) in use once.
  class LexiconIterator {
   public:
    virtual ~LexiconIterator();
    virtual std::pair<int, std::string> Value() const = 0;
    virtual void Next() = 0;
    virtual bool Done() const = 0;
  };

  virtual ~MutableLexiconInterface();

  // The word's id, a new one above 3 for a new word, the reserved id of a
  // reserved word; 2 when the word is refused (the lexicon is unchanged).
  virtual int AddTerm(StringPiece word) = 0;
  // The removed word's id (which may be handed out again), 2 when absent.
  virtual int RemoveTerm(StringPiece word) = 0;
  virtual int GetTermId(StringPiece word) = 0;
  // "<UNK>" for an id without a word.
  virtual std::string GetTerm(int term_id) = 0;
  // Once, right after reading: validates and rebuilds the bookkeeping that
  // hands out ids. False when the lexicon is unusable.
  virtual bool InitializeAfterRead(int max_words) = 0;
  virtual bool Validate(int max_words, MutableLmInterface* lm) = 0;
  // Writes the back end's block at the file's position; with `compact`, the
  // most compact form of it, leaving this object as it is.
  virtual bool Write(FILE* file, bool compact) = 0;
  // Checksum of the stored buffer now, and the one the last Write made.
  virtual uint32_t ComputeChecksum() const = 0;
  virtual uint32_t StoredChecksum() const = 0;
  virtual bool IsCorrupt() const = 0;
  // Ids in use, reserved ones excluded.
  virtual int NumTerms() const = 0;
  // The highest id ever handed out, at least 3.
  virtual int MaxTermId() const = 0;
  virtual std::unique_ptr<LexiconIterator> CreateIterator() = 0;

  // The lexicon as a character trie. Back ends without one end the process
  // with "<operation> Not supported".
  virtual void GetChildren(int64_t node_id, std::vector<int64_t>* children) = 0;
  virtual std::string NodeIdToTerm(int64_t node_id) = 0;
  virtual int64_t GetRootNodeId() = 0;
  // 2 for a node that does not end a word.
  virtual int NodeIdToTermId(int64_t node_id) = 0;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LEXICON_INTERFACE_H_
