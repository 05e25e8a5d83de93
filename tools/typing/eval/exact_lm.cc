/*
 * Gives every word of a lexicon its cost after a given context, straight from a language model
 * stored as an FST. Load reads the model and its symbols, the constructor maps lexicon indices to
 * model labels once, and Costs uses that map for each query.
 */
#include "tools/typing/eval/exact_lm.h"

#include <utility>

#include "tools/models/arpa_to_fst.h"

namespace typing {

std::unique_ptr<ExactContextLm> ExactContextLm::Load(const std::string& model_dir,
                                                     const Lexicon& lexicon, std::string* error) {
  std::unique_ptr<::fst::StdFst> fst(::fst::StdFst::Read(model_dir + "/lm.fst"));
  // An FST without a start state has nowhere to score from, so it is refused like an unreadable
  // one. On failure the result is null and *error says which file.
  if (fst == nullptr || fst->Start() == ::fst::kNoStateId) {
    *error = "cannot read the LM " + model_dir + "/lm.fst";
    return nullptr;
  }
  std::unique_ptr<::fst::SymbolTable> symbols(
      ::fst::SymbolTable::ReadText(model_dir + "/lm.sym"));
  if (symbols == nullptr) {
    *error = "cannot read the LM's symbols " + model_dir + "/lm.sym";
    return nullptr;
  }
  return std::unique_ptr<ExactContextLm>(
      new ExactContextLm(std::move(fst), std::move(symbols), lexicon));
}

ExactContextLm::ExactContextLm(std::unique_ptr<::fst::StdFst> fst,
                               std::unique_ptr<::fst::SymbolTable> symbols,
                               const Lexicon& lexicon)
    : fst_(std::move(fst)), symbols_(std::move(symbols)), scorer_(*fst_) {
  // One more than the highest label in use, hence the bound for label indices.
  num_labels_ = static_cast<size_t>(symbols_->AvailableKey());
  label_of_word_.resize(lexicon.size(), -1);
  for (int w = 0; w < lexicon.size(); ++w) {
    const int64_t label = symbols_->Find(lexicon.word(w));
    // Find gives -1 for a missing symbol, and label 0 is epsilon; such words keep -1 in the map.
    if (label <= 0 || static_cast<size_t>(label) >= num_labels_) continue;
    label_of_word_[w] = label;
    ++known_words_;
  }
}

void ExactContextLm::Costs(const WordContext& context, std::vector<double>* costs) const {
  using Label = nl_models::ExactLmScorer::Label;
  std::vector<Label> labels;
  bool from_start = context.sentence_start;
  for (const std::string& word : context.words) {
    // The held-out text marks sentences with "<s>" and "</s>": a sentence's
    // start is the LM's start state (the scorer has no arc for the marker),
    // and an end leaves nothing to go on from but that start.
    if (word == "<s>" || word == "<S>" || word == "</s>") {
      labels.clear();
      from_start = true;
      continue;
    }
    const int64_t label = symbols_->Find(nl_models::LmSymbolOfArpaWord(word));
    // An unknown word keeps its place in the history instead of joining its neighbours.
    labels.push_back(label > 0 ? static_cast<Label>(label) : nl_models::kUnknownLabel);
  }
  // Without a sentence start the history begins at the unigram state. For "a </s> <s> b" only b is
  // scored, from the start state.
  const auto state =
      scorer_.StateAfter(from_start ? scorer_.start() : scorer_.unigram_state(), labels);
  std::vector<double> by_label;
  scorer_.AllWordCosts(state, num_labels_, &by_label);
  // One entry per lexicon word; those without a label stay at infinity.
  costs->assign(label_of_word_.size(), nl_models::ExactLmScorer::kInfinity);
  for (size_t w = 0; w < label_of_word_.size(); ++w) {
    if (label_of_word_[w] >= 0) (*costs)[w] = by_label[label_of_word_[w]];
  }
}

}  // namespace typing
