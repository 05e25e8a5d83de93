// The word filter of the en-small-filter model as the decoder reads it: every
// model word scored from the start of a word pays the penalty exactly when its
// spelling leaves the filter (no filter word starts with it); literals and
// reserved symbols never do.

#include <memory>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/prefix-filter.h"
#include "tools/models/model_paths.h"

namespace keyboard {
namespace decoder {
namespace {

bool StartsAFilterWord(const std::set<std::string>& filter, const std::string& word) {
  const auto it = filter.lower_bound(word);
  return it != filter.end() && it->compare(0, word.size(), word) == 0;
}

TEST(PrefixFilterPresetTest, ModelWordsLeavingTheFilterPayThePenalty) {
  const std::string dir = nl_models::DecoderModelDir("en-small-filter");
  auto model = fst::FstModel::LoadFromDirectory(dir);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->word_filter(), nullptr);
  std::unique_ptr<::fst::SymbolTable> listed(
      ::fst::SymbolTable::ReadText(dir + "/word_prefix_filter.sym"));
  ASSERT_NE(listed, nullptr);
  std::set<std::string> filter;
  for (const auto& item : *listed) filter.insert(item.Symbol());

  PrefixFilterRescoringModel rescoring(model->params(), *model->word_symbols(),
                                       *model->word_filter(), model->literal_symbols());
  ASSERT_TRUE(rescoring.Init(speech_decoder::RescoringLmParams()));
  speech_decoder::RescoringLm* lm = rescoring.GetRescoringComponents()->rescoring_lm;
  const float penalty = static_cast<float>(PrefixFilterPenalty(model->params()));
  int penalised = 0, kept = 0;
  for (const auto& item : *model->word_symbols()) {
    if (item.Label() == 0) continue;
    const int32_t label = static_cast<int32_t>(item.Label());
    speech_decoder::RescoringWeights weights;
    int32_t next = -1;
    ASSERT_TRUE(lm->Score(lm->InitialHistory(), label, 0.0f, &weights, &next));
    ASSERT_EQ(weights.size(), 1u);
    const bool literal = model->literal_symbols()->literal_labels().count(label) != 0 ||
                         label == model->literal_symbols()->oov_begin_label() ||
                         label == model->literal_symbols()->oov_end_label();
    // Reserved symbols ("<UNK>") have no spelling to walk.
    const bool reserved =
        IsReservedBiseSymbol(item.Symbol(), model->params().word_terminator_symbol());
    const bool leaves = !literal && !reserved && !StartsAFilterWord(filter, item.Symbol());
    EXPECT_EQ(weights[0], leaves ? penalty : 0.0f) << item.Symbol();
    ++(leaves ? penalised : kept);
  }
  // The filter holds the 2000 most frequent of 5000 words: both kinds occur.
  EXPECT_GT(penalised, 100);
  EXPECT_GT(kept, 2000);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
