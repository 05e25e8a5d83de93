// The words of the user's models that the language model's vocabulary
// lacks, spelled by a small FST the keyboard search composes beside the LM,
// so that they can be typed like any other word. Words wait as pending and
// are inserted in time slices: inserting thousands at once would hold up a
// tap for seconds.
//
// No lock of its own: the owning per-language decoder calls it under its
// exclusive lock.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_OOV_WORDS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_OOV_WORDS_H_

#include <fst/fst.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/char-to-word-fst.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/subword-vocabulary.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"
#include "proto/fst-model-params.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// The FST of the added words and how words enter and leave it.
class DynamicWordsFst {
 public:
  virtual ~DynamicWordsFst() = default;
  virtual const ::fst::StdVectorFst& GetFst() const = 0;
  virtual bool AddWord(const std::string& word) = 0;
  // `label` is the word's label in the word symbols, -1 when it has none.
  virtual bool RemoveWord(const std::string& word, int64_t label) = 0;
};

// Word and BISE models: the folded characters of a word lead to its label.
// With a segmenter (BISE), a word the LM's units already spell is not added.
class DynamicCharToWordFst : public DynamicWordsFst {
 public:
  DynamicCharToWordFst(AugmentedSymbolTable* word_symbols, std::unique_ptr<CharToWordFst> fst,
                       std::unique_ptr<SubwordSegmenter> segmenter);
  const ::fst::StdVectorFst& GetFst() const override { return fst_->GetFst(); }
  bool AddWord(const std::string& word) override;
  bool RemoveWord(const std::string& word, int64_t label) override;

 private:
  AugmentedSymbolTable* word_symbols_;
  std::unique_ptr<CharToWordFst> fst_;
  std::unique_ptr<SubwordSegmenter> segmenter_;
};

// Character-unit models: a word is spelled by its characters and the
// word-end unit; words the LM's units spell already are not added.
class DynamicCharToSubwordsFst : public DynamicWordsFst {
 public:
  DynamicCharToSubwordsFst(std::unique_ptr<SubwordVocabulary> vocabulary,
                           AugmentedSymbolTable* word_symbols,
                           std::unique_ptr<CharToSubwordsFst> fst);
  const ::fst::StdVectorFst& GetFst() const override { return fst_->GetFst(); }
  bool AddWord(const std::string& word) override;
  bool RemoveWord(const std::string& word, int64_t label) override;

 private:
  std::unique_ptr<SubwordVocabulary> vocabulary_;
  AugmentedSymbolTable* word_symbols_;
  std::unique_ptr<CharToSubwordsFst> fst_;
};

class DynamicOovWords {
 public:
  // Monotonic nanoseconds.
  using Clock = std::function<int64_t()>;

  static constexpr int kSliceMillis = 25;
  static constexpr int kFirstSliceMillis = 500;

  // Null when the model cannot hold user words (a BISE model without an LM,
  // a character-unit model whose word terminator is not a word symbol),
  // after an error naming the cause. The manager, the LM, the symbols and
  // the literals must outlive the object.
  static std::unique_ptr<DynamicOovWords> Create(const fst::FstModelParams& params,
                                                 lm::DynamicLmManager* dynamic_lm_manager,
                                                 const ::fst::Fst<::fst::StdArc>* main_lm,
                                                 AugmentedSymbolTable* word_symbols,
                                                 const LiteralSymbols* literal_symbols,
                                                 Clock clock = nullptr);
  virtual ~DynamicOovWords() = default;

  virtual const ::fst::StdVectorFst& GetFst() const { return words_fst_->GetFst(); }
  // Whether the FST spells any word. One that spells none (its start state
  // without arcs and not final) leads the search nowhere.
  bool HoldsWords() const;
  // Ignored while words are still pending; else the words become pending
  // and the first slice (500 ms) runs at once.
  virtual void SetPendingWords(const std::unordered_set<std::string>& words);
  // One slice of 25 ms.
  virtual void ProcessPendingWords();
  // A pending word is inserted at once; another word only when
  // `only_if_pending` is false.
  virtual bool AddWord(const std::string& word, bool only_if_pending);
  // Model words and words a loaded user model still holds stay.
  virtual bool RemoveWord(const std::string& word);

  size_t NumPending() const { return pending_.size(); }
  bool IsPending(const std::string& word) const { return pending_.count(word) > 0; }

 private:
  DynamicOovWords(const fst::FstModelParams& params, lm::DynamicLmManager* dynamic_lm_manager,
                  AugmentedSymbolTable* word_symbols, std::unique_ptr<DynamicWordsFst> words_fst,
                  Clock clock);

  // Inserts pending words until more than `limit_ms` whole milliseconds
  // have passed; the word under way when the limit passes is finished.
  void ProcessPending(int limit_ms);

  const fst::FstModelParams params_;
  lm::DynamicLmManager* const dynamic_lm_manager_;
  AugmentedSymbolTable* const word_symbols_;
  std::unique_ptr<DynamicWordsFst> words_fst_;
  std::unordered_set<std::string> pending_;
  Clock clock_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_OOV_WORDS_H_
