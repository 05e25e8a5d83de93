// The model's vocabulary as the baselines see it: the words, their keys on
// the layout and their language-model costs.

#ifndef TOOLS_TYPING_EVAL_LEXICON_H_
#define TOOLS_TYPING_EVAL_LEXICON_H_

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/typing/eval/word_decoder.h"
#include "tools/typing/key_table.h"
#include "util/stringpiece.h"

namespace typing {

class Lexicon {
 public:
  // `words` with counts, most frequent first (the model builder's
  // vocabulary.txt). Unigram costs are -ln(count / total) until a language
  // model sets them.
  Lexicon(const std::vector<std::pair<std::string, long>>& words, const KeyTable& keys);

  // "word<white space>count" per line; a line without a count counts 1.
  static std::vector<std::pair<std::string, long>> ParseVocabulary(StringPiece text);

  int size() const { return static_cast<int>(words_.size()); }
  const std::string& word(int i) const { return words_[i]; }
  const std::string& folded(int i) const { return folded_[i]; }
  long count(int i) const { return counts_[i]; }
  // Key indices of the word's lower-cased characters; empty when the layout
  // cannot type it.
  const std::vector<int>& keys(int i) const { return keys_[i]; }
  double unigram_cost(int i) const { return unigram_cost_[i]; }
  void set_unigram_cost(int i, double cost) { unigram_cost_[i] = cost; }
  // The first word whose folded form is `folded`, or -1.
  int Find(const std::string& folded) const;
  const KeyTable& key_table() const { return key_table_; }

 private:
  const KeyTable& key_table_;
  std::vector<std::string> words_;
  std::vector<std::string> folded_;
  std::vector<long> counts_;
  std::vector<std::vector<int>> keys_;
  std::vector<double> unigram_cost_;
  std::unordered_map<std::string, int> index_;
};

// Language-model costs of every lexicon word after a context.
class ContextLmInterface {
 public:
  virtual ~ContextLmInterface() = default;
  // costs[i] = -ln P(word i | context); an empty context without the
  // sentence start flag gives the unigram costs.
  virtual void Costs(const WordContext& context, std::vector<double>* costs) const = 0;
};

// The lexicon's unigram costs whatever the context.
class UnigramLm : public ContextLmInterface {
 public:
  explicit UnigramLm(const Lexicon& lexicon) : lexicon_(lexicon) {}
  void Costs(const WordContext& context, std::vector<double>* costs) const override;

 private:
  const Lexicon& lexicon_;
};

// Remembers the costs of the last context asked for.
class CachedContextCosts {
 public:
  explicit CachedContextCosts(const ContextLmInterface& lm) : lm_(lm) {}
  const std::vector<double>& Get(const WordContext& context);

 private:
  const ContextLmInterface& lm_;
  bool valid_ = false;
  WordContext last_;
  std::vector<double> costs_;
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_LEXICON_H_
