// The model builder's back-off LM (lm.fst and lm.sym of a model folder) as
// the baselines' language model: every lexicon word's exact cost after a
// context, with the failure semantics of the ARPA model (a word backs off
// only where a state has no arc for it), as ExactLmScorer defines them.

#ifndef TOOLS_TYPING_EVAL_EXACT_LM_H_
#define TOOLS_TYPING_EVAL_EXACT_LM_H_

#include <memory>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "tools/models/lm_scorer.h"
#include "tools/typing/eval/lexicon.h"

namespace typing {

class ExactContextLm : public ContextLmInterface {
 public:
  // Reads `model_dir`/lm.fst and `model_dir`/lm.sym; null with `error` when
  // either does not read. `lexicon` must outlive the LM; a lexicon word the
  // LM lacks costs infinity in every context.
  static std::unique_ptr<ExactContextLm> Load(const std::string& model_dir,
                                              const Lexicon& lexicon, std::string* error);

  // The context's state: the sentence start when the flag is set or after
  // the context's last sentence marker ("<s>", "</s>", as the held-out text
  // writes them), else the unigram state, then the words that follow (one
  // the LM lacks as "<UNK>").
  // That is the context text the keyboard decoder's adapters give it.
  void Costs(const WordContext& context, std::vector<double>* costs) const override;

  // Lexicon words the LM has.
  int known_words() const { return known_words_; }

 private:
  ExactContextLm(std::unique_ptr<::fst::StdFst> fst, std::unique_ptr<::fst::SymbolTable> symbols,
                 const Lexicon& lexicon);

  std::unique_ptr<::fst::StdFst> fst_;
  std::unique_ptr<::fst::SymbolTable> symbols_;
  nl_models::ExactLmScorer scorer_;
  // The LM label of each lexicon word, -1 when it has none.
  std::vector<int64_t> label_of_word_;
  size_t num_labels_ = 0;
  int known_words_ = 0;
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_EXACT_LM_H_
