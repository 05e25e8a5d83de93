#include "tools/lexicon/lexicon_lm_source.h"

#include <fst/compose.h>
#include <fst/shortest-distance.h>
#include <fst/vector-fst.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/portable/fst/compact/compact_composed_lexicon_lm_fst.h"
#include "speech/portable/fst/std_compose.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"

namespace nl_lexicon {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

// "a" is a prefix of "ab"; "b a" and "<s> ab" have explicit n-grams,
// "b" and "ab" history states, "ab b" a trigram.
const char kLexiconLmArpa[] = R"(
\data\
ngram 1=6
ngram 2=4
ngram 3=1

\1-grams:
-1.0	<s>	-0.4
-0.9	</s>
-1.1	a	-0.3
-0.8	ab	-0.2
-1.3	b	0.2
-1.6	<unk>

\2-grams:
-0.2	<s> ab	-0.1
-0.4	b a
-0.5	ab b	-0.15
-0.6	a </s>

\3-grams:
-0.25	<s> ab b
\end\
)";

// The cheapest path accepting `labels` from the start state to a final
// state.
float LexiconLmPathCost(const fst::Fst<StdArc>& fst,
                        const std::vector<int>& labels) {
  StdVectorFst line;
  line.SetStart(line.AddState());
  for (int label : labels) {
    const int next = line.AddState();
    line.AddArc(next - 1, StdArc(label, label, StdArc::Weight::One(), next));
  }
  line.SetFinal(line.NumStates() - 1, StdArc::Weight::One());
  StdVectorFst paths;
  fst::Compose(line, fst, &paths);
  std::vector<StdArc::Weight> distance;
  fst::ShortestDistance(paths, &distance, /*reverse=*/true);
  if (paths.Start() == fst::kNoStateId ||
      distance.size() <= static_cast<size_t>(paths.Start())) {
    return StdArc::Weight::Zero().Value();
  }
  return distance[paths.Start()].Value();
}

// Letters of each word, its end and the word boundary, as the source
// spells them.
std::vector<int> LexiconLmLetters(const std::vector<std::string>& words) {
  std::vector<int> labels;
  for (const std::string& word : words) {
    for (unsigned char c : word) labels.push_back(c);
    labels.push_back(kWordEndLetter);
    labels.push_back(1);
  }
  return labels;
}

TEST(LexiconLmSourceTest, SpellsTheLmAndConvertsToTheCompactForm) {
  nl_models::ArpaModel model;
  std::string error;
  ASSERT_TRUE(nl_models::ReadArpaText(kLexiconLmArpa, &model, &error))
      << error;
  const auto symbols = nl_models::SymbolsFromArpa(model);
  const auto lm = nl_models::ArpaToFst(model, *symbols, &error);
  ASSERT_NE(lm, nullptr) << error;
  const auto source = BuildLexiconLmSource(*lm, *symbols, &error);
  ASSERT_NE(source, nullptr) << error;
  // The converter's own checks (context targets found by the backoff
  // walk, backoff arcs to earlier states, sorted children) would end the
  // process.
  const speech::CompactComposedLexiconLmFst compact(*source);
  ASSERT_FALSE(compact.Properties(fst::kError, false));

  // Each word sequence costs what the LM gives it, backoffs included.
  const std::vector<std::vector<std::string>> kSentences = {
      {"a"},           {"ab"},          {"ab", "b"},     {"ab", "b", "a"},
      {"b", "a", "a"}, {"<UNK>", "ab"}, {"a", "ab", "b"}};
  for (const auto& sentence : kSentences) {
    std::vector<int> word_labels;
    std::string text;
    for (const std::string& word : sentence) {
      word_labels.push_back(symbols->Find(word));
      ASSERT_NE(word_labels.back(), fst::kNoSymbol) << word;
      text += word + " ";
    }
    SCOPED_TRACE(text);
    const float lm_cost = LexiconLmPathCost(*lm, word_labels);
    ASSERT_LT(lm_cost, 1e9f);
    EXPECT_NEAR(LexiconLmPathCost(*source, LexiconLmLetters(sentence)),
                lm_cost, 1e-4f);
    // The compact form within its quantization: half a step per weight.
    EXPECT_NEAR(LexiconLmPathCost(compact, LexiconLmLetters(sentence)),
                lm_cost,
                compact.GetCompactImpl()->step() * (2 * sentence.size() + 2));
  }
}

TEST(LexiconLmSourceTest, RefusesWhatIsNoBackoffLm) {
  fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  words.AddSymbol("a", 2);
  StdVectorFst no_start;
  no_start.AddState();
  StdVectorFst no_backoff;
  no_backoff.AddState();
  no_backoff.AddState();
  no_backoff.AddState();
  no_backoff.SetStart(1);
  no_backoff.SetFinal(0, 1.0f);
  no_backoff.AddArc(1, StdArc(0, 0, 0.5f, 0));
  no_backoff.AddArc(0, StdArc(2, 2, 1.0f, 2));
  no_backoff.AddArc(2, StdArc(2, 2, 1.0f, 2));
  const struct {
    const StdVectorFst* lm;
    const char* error;
  } kCases[] = {
      {&no_start, "the LM has no start state"},
      {&no_backoff, "LM state 2 has no backoff arc first"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_EQ(BuildLexiconLmSource(*c.lm, words, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace nl_lexicon
