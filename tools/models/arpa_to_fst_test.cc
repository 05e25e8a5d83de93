#include "tools/models/arpa_to_fst.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <fst/extensions/ngram/ngram-fst.h>

#include "gtest/gtest.h"
#include "tools/models/arpa.h"
#include "tools/models/lm_scorer.h"

namespace nl_models {
namespace {

using ::fst::StdArc;

const double kLn10 = std::log(10.0);

ArpaModel Parse(const std::string& text) {
  std::istringstream in(text);
  ArpaModel model;
  std::string error;
  EXPECT_TRUE(ReadArpa(in, &model, &error)) << error;
  return model;
}

// An arc as text: "label:weight->target", the weight in log10 units so
// that the expectations read like the ARPA file.
std::vector<std::string> Arcs(const ::fst::StdFst& fst, const ::fst::SymbolTable& symbols,
                              int state, const std::vector<std::string>& names) {
  std::vector<std::string> arcs;
  for (::fst::ArcIterator<::fst::StdFst> it(fst, state); !it.Done(); it.Next()) {
    const StdArc& arc = it.Value();
    char weight[32];
    std::snprintf(weight, sizeof(weight), "%.4g", -arc.weight.Value() / kLn10 + 0.0);
    arcs.push_back((arc.ilabel == 0 ? std::string("eps") : symbols.Find(arc.ilabel)) + ":" +
                   weight + "->" + names[arc.nextstate]);
  }
  return arcs;
}

// A trigram model with what the estimator writes: padding n-grams, a
// backoff weight on "</s>", "<unk>", a missing backoff weight, and a
// trigram whose suffix bigram was pruned.
const char kModel[] = R"(
\data\
ngram 1=6
ngram 2=6
ngram 3=3

\1-grams:
-1.0	<s>	-0.5
-0.7	</s>	-0.3
-1.2	a	-0.2
-1.1	b
-0.9	c	-0.1
-0.8	<unk>

\2-grams:
-0.4	<s> <s>	-0.1
-0.3	<s> a	-0.25
-0.2	a b	-0.15
-0.6	a </s>
-0.5	b c	-0.05
-0.35	c a

\3-grams:
-0.1	<s> <s> <s>
-0.15	<s> a b
-0.12	a b a
\end\
)";

TEST(ArpaToFstTest, ArcsOfEveryState) {
  ArpaModel arpa = Parse(kModel);
  auto symbols = SymbolsFromArpa(arpa);
  EXPECT_EQ(symbols->Find("<S>"), kSentenceStartLabel);
  EXPECT_EQ(symbols->Find("</S>"), kSentenceEndLabel);
  EXPECT_EQ(symbols->Find("<UNK>"), kUnknownLabel);
  EXPECT_EQ(symbols->Find("a"), kFirstWordLabel);
  std::string error;
  auto fst = ArpaToFst(arpa, *symbols, &error);
  ASSERT_TRUE(fst) << error;
  // States: unigram, then the histories of order 1 and 2 in file order.
  const std::vector<std::string> names = {"()", "<s>", "a", "b", "c", "<unk>",
                                          "<s>a", "ab", "bc", "ca"};
  ASSERT_EQ(fst->NumStates(), static_cast<int>(names.size()));
  EXPECT_EQ(fst->Start(), 1);
  const std::vector<std::vector<std::string>> expected = {
      {"<UNK>:-0.8-><unk>", "a:-1.2->a", "b:-1.1->b", "c:-0.9->c"},
      {"eps:-0.5->()", "a:-0.3-><s>a"},
      {"eps:-0.2->()", "b:-0.2->ab"},
      // No backoff weight: 0.
      {"eps:0->()", "c:-0.5->bc"},
      {"eps:-0.1->()", "a:-0.35->ca"},
      {"eps:0->()"},
      // The trigram ends where "a b" leads; "b a" is no bigram, so "a b a"
      // goes to "a".
      {"eps:-0.25->a", "b:-0.15->ab"},
      {"eps:-0.15->b", "a:-0.12->a"},
      {"eps:-0.05->c"},
      {"eps:0->a"},
  };
  for (size_t s = 0; s < names.size(); ++s) {
    EXPECT_EQ(Arcs(*fst, *symbols, s, names), expected[s]) << "state " << names[s];
  }
  // P(</s>) on the unigram state and after "a"; "</s>"'s backoff weight
  // and the padding n-grams are gone.
  EXPECT_NEAR(fst->Final(0).Value(), 0.7 * kLn10, 1e-5);
  EXPECT_NEAR(fst->Final(2).Value(), 0.6 * kLn10, 1e-5);
  EXPECT_EQ(fst->Final(1), StdArc::Weight::Zero());
  EXPECT_EQ(fst->Final(3), StdArc::Weight::Zero());

  // The layout is one OpenFst's n-gram FST accepts.
  ::fst::NGramFst<StdArc> ngram(*fst);
  EXPECT_FALSE(ngram.Properties(::fst::kError, false));
  EXPECT_EQ(ngram.NumStates(), fst->NumStates());
}

TEST(ArpaToFstTest, ExactScoresBackOffOnlyForMissingWords) {
  ArpaModel arpa = Parse(kModel);
  auto symbols = SymbolsFromArpa(arpa);
  std::string error;
  auto fst = ArpaToFst(arpa, *symbols, &error);
  ASSERT_TRUE(fst) << error;
  ExactLmScorer scorer(*fst);
  EXPECT_EQ(scorer.unigram_state(), 0);
  const int a = symbols->Find("a"), b = symbols->Find("b"), c = symbols->Find("c");
  std::vector<double> costs;
  // <s> a b c </s>: P(a|<s>) P(b|<s> a) P(c|a b) = bow(a b) P(c|b), then
  // P(</s>|b c) = bow(b c) bow(c) P(</s>).
  const double total = scorer.SentenceCost({a, b, c}, &costs);
  ASSERT_EQ(costs.size(), 4u);
  EXPECT_NEAR(costs[0], 0.3 * kLn10, 1e-5);
  EXPECT_NEAR(costs[1], 0.15 * kLn10, 1e-5);
  EXPECT_NEAR(costs[2], (0.15 + 0.5) * kLn10, 1e-5);
  EXPECT_NEAR(costs[3], (0.05 + 0.1 + 0.7) * kLn10, 1e-5);
  EXPECT_NEAR(total, costs[0] + costs[1] + costs[2] + costs[3], 1e-9);
  int backoffs = -1, next = -1;
  EXPECT_NEAR(scorer.WordCost(1, c, &next, &backoffs), (0.5 + 0.9) * kLn10, 1e-5);
  EXPECT_EQ(backoffs, 1);
  EXPECT_EQ(next, 4);
  // A word the model lacks costs infinity.
  EXPECT_EQ(scorer.WordCost(1, 99, &next), ExactLmScorer::kInfinity);

  // Every label's cost at once is WordCost's, to the bit, on every state;
  // labels the table has beyond the model's and epsilon cost infinity.
  const size_t num_labels = symbols->AvailableKey() + 2;
  for (int state = 0; state < fst->NumStates(); ++state) {
    scorer.AllWordCosts(state, num_labels, &costs);
    ASSERT_EQ(costs.size(), num_labels);
    EXPECT_EQ(costs[0], ExactLmScorer::kInfinity);
    for (size_t label = 1; label < num_labels; ++label) {
      int unused;
      EXPECT_EQ(costs[label], scorer.WordCost(state, static_cast<int>(label), &unused))
          << "state " << state << " label " << label;
    }
  }
  // Contexts: "<s> a" is a history; "c a" leads to "ca"; an unknown word
  // restarts from the unigram state.
  EXPECT_EQ(scorer.StateAfter(scorer.start(), {a}), 6);
  EXPECT_EQ(scorer.StateAfter(0, {b, c, a}), 9);
  EXPECT_EQ(scorer.StateAfter(scorer.start(), {a, 99}), 0);
  EXPECT_EQ(scorer.StateAfter(scorer.start(), {}), scorer.start());
}

struct ErrorCase {
  const char* name;
  const char* arpa;
  const char* error;  // part of the message
  bool read_error;    // ReadArpa fails, not the conversion
};

const ErrorCase kErrors[] = {
    {"WrongCount", "\\data\\\nngram 1=2\n\n\\1-grams:\n-1 a\n\\end\\\n",
     "line 5: section \\1-grams: holds 1 n-grams, the header says 2", true},
    {"MalformedLine", "\\data\\\nngram 1=1\n\n\\1-grams:\n-1 a b c\n\\end\\\n", "line 5:", true},
    {"BadNumber", "\\data\\\nngram 1=1\n\n\\1-grams:\nx a\n\\end\\\n",
     "line 5: bad probability", true},
    {"PositiveLogProb", "\\data\\\nngram 1=1\n\n\\1-grams:\n0.5 a\n\\end\\\n",
     "line 5: bad probability", true},
    {"NoEnd", "\\data\\\nngram 1=1\n\n\\1-grams:\n-1 a\n", "missing \\end\\", true},
    {"NoData", "ngram 1=1\n", "no \\data\\", true},
    {"MissingSection", "\\data\\\nngram 1=1\nngram 2=0\n\n\\1-grams:\n-1 a\n\\end\\\n",
     "expected '\\2-grams:'", true},
    {"BackoffAtTop", "\\data\\\nngram 1=1\n\n\\1-grams:\n-1 a -0.5\n\\end\\\n",
     "highest-order", true},
    {"MissingContext",
     "\\data\\\nngram 1=2\nngram 2=1\nngram 3=1\n\n\\1-grams:\n-1 a -1\n-1 b -1\n\n"
     "\\2-grams:\n-1 a b -1\n\n\\3-grams:\n-1 b a b\n\\end\\\n",
     "line 14: its history is not in the model", false},
    {"EndInside",
     "\\data\\\nngram 1=2\nngram 2=1\n\n\\1-grams:\n-1 a -1\n-1 </s>\n\n"
     "\\2-grams:\n-1 </s> a\n\\end\\\n",
     "line 10: '</s>' inside an n-gram", false},
    {"Twice", "\\data\\\nngram 1=2\n\n\\1-grams:\n-1 a\n-1 a\n\\end\\\n", "appears twice", false},
};

class ArpaErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ArpaErrorTest, NamesTheFault) {
  const ErrorCase& c = GetParam();
  std::istringstream in(c.arpa);
  ArpaModel model;
  std::string error;
  const bool read = ReadArpa(in, &model, &error);
  if (c.read_error) {
    EXPECT_FALSE(read);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(read) << error;
  auto symbols = SymbolsFromArpa(model);
  EXPECT_FALSE(ArpaToFst(model, *symbols, &error));
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, ArpaErrorTest, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ArpaToFstTest, WordMissingFromTheSymbolTable) {
  ArpaModel arpa = Parse("\\data\\\nngram 1=2\n\n\\1-grams:\n-1 a\n-1 zebra\n\\end\\\n");
  ::fst::SymbolTable symbols;
  symbols.AddSymbol("<epsilon>", 0);
  symbols.AddSymbol("a", 4);
  std::string error;
  EXPECT_FALSE(ArpaToFst(arpa, symbols, &error));
  EXPECT_EQ(error, "line 6: 'zebra' is not in the symbol table");
}

}  // namespace
}  // namespace nl_models

