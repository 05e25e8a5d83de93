// The models the host build made, read as every build reads them (the ARM
// suites read the host's files): OpenFst's n-gram FST accepts each LM and
// the symbol tables name what the LM and lexicon use.

#include <cmath>
#include <memory>
#include <string>

#include <fst/extensions/ngram/ngram-fst.h>
#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "gtest/gtest.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_paths.h"

namespace nl_models {
namespace {

using ::fst::StdArc;

class ModelFilesTest : public testing::TestWithParam<const char*> {};

TEST_P(ModelFilesTest, LmIsAnNGramFstAndScoresASentence) {
  const std::string dir = ModelDir(GetParam());
  std::unique_ptr<::fst::StdFst> lm(::fst::StdFst::Read(dir + "/lm.fst"));
  ASSERT_TRUE(lm) << dir;
  EXPECT_EQ(lm->Type(), "const");
  ::fst::NGramFst<StdArc> ngram(*lm);
  ASSERT_FALSE(ngram.Properties(::fst::kError, false));
  EXPECT_EQ(ngram.NumStates(), ::fst::CountStates(*lm));

  std::unique_ptr<::fst::SymbolTable> words(::fst::SymbolTable::ReadText(dir + "/lm.sym"));
  std::unique_ptr<::fst::SymbolTable> keys(::fst::SymbolTable::ReadText(dir + "/keys.sym"));
  ASSERT_TRUE(words && keys);
  EXPECT_EQ(words->Find(kUnknownLabel), "<UNK>");
  EXPECT_EQ(keys->Find("sil"), 10);
  EXPECT_EQ(keys->Find("a"), 11);
  EXPECT_EQ(keys->Find("'"), 37);

  // The three most frequent words in a row cost something finite.
  ExactLmScorer scorer(*lm);
  std::vector<double> costs;
  const double total = scorer.SentenceCost({4, 5, 6}, &costs);
  EXPECT_TRUE(std::isfinite(total));
  EXPECT_GT(total, 0);

  std::unique_ptr<::fst::StdFst> lexicon(::fst::StdFst::Read(dir + "/lexicon.fst"));
  ASSERT_TRUE(lexicon);
  EXPECT_TRUE(lexicon->Properties(::fst::kOLabelSorted, true) & ::fst::kOLabelSorted);
}

INSTANTIATE_TEST_SUITE_P(Presets, ModelFilesTest,
                         testing::Values("en-tiny", "de-tiny", "en-small", "de-small"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nl_models
