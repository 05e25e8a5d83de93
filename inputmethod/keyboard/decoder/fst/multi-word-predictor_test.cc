/*
 * Runs MultiWordPredictor on a scripted next-word predictor that answers by the context's text
 * alone, so expected phrases and costs can be worked out by hand. The script also records the
 * texts it was asked for, which shows the branches that were left unexplored. The tests cover
 * phrase generation under the limits, the extension of search paths, and the factory's choice by
 * LM type. Labels follow from the word order in MwpSymbols, and the path test uses them as plain
 * numbers.
 */
#include "inputmethod/keyboard/decoder/fst/multi-word-predictor.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/multi-word-predictor-factory.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A context that is only its text.
class MwpTextContext : public WordContextInterface {
 public:
  void SetText(const std::string& text) override { text_ = text; }
  const std::vector<int32_t>& GetLmLabels() override { return labels_; }
  const ::fst::StdVectorFst& GetContextLattice() const override { return lattice_; }
  bool AtSentenceStart() const override { return false; }
  const std::string& GetText() const override { return text_; }

 private:
  std::string text_;
  std::vector<int32_t> labels_;
  ::fst::StdVectorFst lattice_;
};

// Answers by the context's text; every asked text is recorded.
class MwpScriptedPredictor : public NextWordPredictorInterface {
 public:
  explicit MwpScriptedPredictor(std::map<std::string, PredictionList> script)
      : script_(std::move(script)) {}
  // Has no script because the predictor under test calls the context overload.
  PredictionList PredictNextWords(const std::vector<std::string>&, int) override { return {}; }
  PredictionList PredictNextWords(WordContextInterface* context, int max) override {
    asked.push_back(context->GetText());
    // For an unscripted text, operator[] yields an empty list, so the walk ends there.
    PredictionList list = script_[context->GetText()];
    if (static_cast<int>(list.size()) > max) list.resize(max);
    return list;
  }
  fst::PrecomputedPredictionsData GetPrecomputedPredictionsData() override { return {}; }

  std::vector<std::string> asked;

 private:
  std::map<std::string, PredictionList> script_;
};

std::unique_ptr<::fst::SymbolTable> MwpSymbols() {
  auto symbols = std::make_unique<::fst::SymbolTable>();
  // AddSymbol numbers the words from 0 in this order: a is 1, bb 2, x 4, y 5 and q 9. Reordering
  // them breaks the olabel checks below.
  for (const char* word : {"<epsilon>", "a", "bb", "ccc", "x", "y", "z", "abcdefghijklm",
                           "abcdefghijkl", "q"}) {
    symbols->AddSymbol(word);
  }
  return symbols;
}

TEST(MultiWordPredictorTest, GeneratesPhrasesWithinTheLimits) {
  // Costs here are without the penalty. Each word adds 0.1, so "a y" comes to 1.1 + 2.1 = 3.2.
  const std::map<std::string, PredictionList> base = {
      {"t", {{"a", 1}, {"bb", 2}, {"ccc", 3}}},
      {"t a", {{"x", 1}, {"y", 2}}},
      {"t bb", {{"z", 1}}},
      {"t a x", {{"q", 1}}},
  };
  struct Case {
    const char* name;
    std::map<std::string, PredictionList> script;
    int min_words, max_words, branching;
    float cost_limit;
    std::vector<std::pair<std::string, float>> expected;
  };
  // Expected phrases stand in generation order, each before its own extensions. With branching 1,
  // "bb" and "ccc" are still offered, but only "a" gets a second word.
  const std::vector<Case> cases = {
      {"one or two words",
       base, 1, 2, 0, 100.0f,
       {{"a", 1.1f}, {"a x", 2.2f}, {"a y", 3.2f}, {"bb", 2.1f}, {"bb z", 3.2f}, {"ccc", 3.1f}}},
      {"two words exactly", base, 2, 2, 0, 100.0f, {{"a x", 2.2f}, {"a y", 3.2f}, {"bb z", 3.2f}}},
      {"three words", base, 3, 3, 0, 100.0f, {{"a x q", 3.3f}}},
      {"branching 1", base, 1, 2, 1, 100.0f,
       {{"a", 1.1f}, {"a x", 2.2f}, {"a y", 3.2f}, {"bb", 2.1f}, {"ccc", 3.1f}}},
      // A prediction above the limit ends its level, cheaper ones after it
      // included.
      {"cost limit",
       {{"t", {{"a", 1}, {"bb", 6}, {"ccc", 2}}}, {"t a", {{"x", 7}, {"y", 1}}}},
       1, 2, 0, 5.0f,
       {{"a", 1.1f}}},
      // 13 code points: offered alone, never extended; a second word that
      // makes a phrase too long ends its level.
      {"length",
       {{"t", {{"abcdefghijklm", 1}, {"a", 2}}},
        {"t abcdefghijklm", {{"x", 1}}},
        {"t a", {{"abcdefghijkl", 1}, {"x", 1}}}},
       1, 2, 0, 100.0f,
       {{"abcdefghijklm", 1.1f}, {"a", 2.1f}}},
  };
  const std::unique_ptr<::fst::SymbolTable> symbols = MwpSymbols();
  for (const Case& c : cases) {
    MwpScriptedPredictor next(c.script);
    // Ten predictions per step is more than a script list holds, so that cap plays no part here.
    MultiWordPredictor predictor(&next, symbols.get(), c.min_words, c.max_words, c.branching, 10,
                                 c.cost_limit);
    MwpTextContext context;
    context.SetText("t");
    const PredictionList got = predictor.PredictPhrases(&context);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.expected[i].first) << c.name;
      // Float sums such as 1.1f + 2.1f need not match the literal to the last bit, hence the
      // tolerance.
      EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-5) << c.name;
    }
    EXPECT_EQ(context.GetText(), "t") << c.name;
    if (std::string(c.name) == "length") {
      // The script has an answer for "t abcdefghijklm", so its absence here proves that the
      // overlong word was not followed.
      EXPECT_THAT(next.asked, ElementsAre("t", "t a"));
    }
  }
  MwpScriptedPredictor next(base);
  MultiWordPredictor predictor(&next, symbols.get(), 1, 2, 0, 10, 100.0f);
  EXPECT_TRUE(predictor.PredictPhrases(nullptr).empty());
  MwpTextContext context;
  context.SetText("t");
  const std::vector<Phrase> lists = predictor.PredictPhraseLists(&context);
  ASSERT_EQ(lists.size(), 6u);
  // Index 1 is "a x". The list form keeps one cost per word, where PredictPhrases gives the sum
  // 2.2.
  EXPECT_THAT(lists[1], ElementsAre(Pair("a", 1.1f), Pair("x", 1.1f)));
}

// Makes a segment one frame long. The nonzero ilabel sets it apart from added segments, which
// carry 0.
speech_decoder::ResultSegment MwpSegment(int32_t olabel, int32_t end_frame, float secondary) {
  speech_decoder::ResultSegment segment;
  segment.ilabel = 7;
  segment.olabel = olabel;
  segment.start_frame = end_frame - 1;
  segment.end_frame = end_frame;
  segment.secondary_cost = secondary;
  return segment;
}

TEST(MultiWordPredictorTest, ExtendsCompletionPathsByOneSegmentPerPhraseWord) {
  const std::unique_ptr<::fst::SymbolTable> symbols = MwpSymbols();
  MwpScriptedPredictor next({{"hi a", {{"x", 1}, {"y", 2}}}, {"hi a x", {{"q", 1}}},
                             {"hi bb", {{"z", 2}}}});
  IntermediateResults results;
  // The costlier path first; a key step without a word in the cheaper one.
  results.paths.push_back({{MwpSegment(2, 4, 1.0f)}, 5.0f, 5.0f});
  // Totals 2 against 10 for the path above, so the sort moves it to the front. Label 0 adds no
  // word, which makes the text "hi a".
  results.paths.push_back({{MwpSegment(0, 2, 0.0f), MwpSegment(1, 3, 1.0f)}, 1.0f, 1.0f});
  MwpTextContext context;
  context.SetText("hi");
  MultiWordPredictor predictor(&next, symbols.get(), 1, 2, 1, 10, 100.0f);
  predictor.ExtendCompletions(&context, &results, true);
  EXPECT_EQ(context.GetText(), "hi");
  // Branching 1: only the cheaper path, now first, is extended.
  EXPECT_THAT(next.asked, ElementsAre("hi a", "hi a x"));
  // Two given paths plus "x", "x q" and "y". With branching 1, "y" is offered but gets no second
  // word.
  ASSERT_EQ(results.paths.size(), 5u);
  EXPECT_EQ(results.paths[0].segments.size(), 2u);
  EXPECT_EQ(results.paths[2].segments.size(), 3u);
  // New paths follow the two given ones, so index 3 is "x q": two old segments and two new.
  const IntermediatePath& ax = results.paths[3];
  ASSERT_EQ(ax.segments.size(), 4u);
  EXPECT_EQ(ax.segments[2].olabel, 4);
  EXPECT_EQ(ax.segments[2].ilabel, 0);
  // Both frames equal the end frame 3 of the path's last segment.
  EXPECT_EQ(ax.segments[2].start_frame, 3);
  EXPECT_EQ(ax.segments[2].end_frame, 3);
  EXPECT_FLOAT_EQ(ax.segments[2].cost, 0.0f);
  // Predicted cost 1, plus 0.1 per word, plus 5 because `extension` is true.
  EXPECT_FLOAT_EQ(ax.segments[2].secondary_cost, 6.1f);
  EXPECT_EQ(ax.segments[3].olabel, 9);
  EXPECT_FLOAT_EQ(ax.secondary_cost, 1.0f + 6.1f + 6.1f);
  EXPECT_FLOAT_EQ(ax.cost, 1.0f);
  EXPECT_EQ(results.paths[4].segments.size(), 3u);
  EXPECT_EQ(results.paths[4].segments[2].olabel, 5);

  // Without a branching limit every path is extended, until one whose last
  // word costs more than the limit.
  IntermediateResults limited;
  limited.paths.push_back({{MwpSegment(1, 3, 1.0f)}, 1.0f, 1.0f});
  limited.paths.push_back({{MwpSegment(2, 3, 50.0f)}, 1.0f, 50.0f});
  limited.paths.push_back({{MwpSegment(2, 3, 1.0f)}, 1.0f, 1.0f});
  // With no branching limit the paths are not sorted, so the dear one stays in the middle.
  MultiWordPredictor all(&next, symbols.get(), 1, 1, 0, 10, 10.0f);
  all.ExtendCompletions(&context, &limited, false);
  // Only the first path grows, by "x" and "y". The second ends in a segment of cost 50, above the
  // limit of 10, and stops the loop, so the cheap third path gets nothing.
  ASSERT_EQ(limited.paths.size(), 5u);
  // With `extension` false the penalty is 0.1 alone, so "x" adds 1.1 and "y" 2.1.
  EXPECT_FLOAT_EQ(limited.paths[3].secondary_cost, 1.0f + 1.1f);
  EXPECT_FLOAT_EQ(limited.paths[4].secondary_cost, 1.0f + 2.1f);

  // A null context or null results returns early and leaves the list at five paths.
  all.ExtendCompletions(nullptr, &limited, false);
  all.ExtendCompletions(&context, nullptr, false);
  EXPECT_EQ(limited.paths.size(), 5u);
}

TEST(MultiWordPredictorTest, FactoryServesWordLmsOnly) {
  const std::unique_ptr<::fst::SymbolTable> symbols = MwpSymbols();
  MwpScriptedPredictor next({});
  fst::FstModelParams params;
  // Default parameters are accepted, so an unset LM type has to read as WORD.
  EXPECT_NE(CreateMultiWordPredictor(&next, symbols.get(), params, 1, 2, 0, 10.0f), nullptr);
  EXPECT_EQ(CreateMultiWordPredictor(nullptr, symbols.get(), params, 1, 2, 0, 10.0f), nullptr);
  EXPECT_EQ(CreateMultiWordPredictor(&next, nullptr, params, 1, 2, 0, 10.0f), nullptr);
  for (const fst::LmType type : {fst::SUBWORD, fst::BISE_SUBWORD}) {
    params.set_lm_type(type);
    platform::LogCapture log;
    EXPECT_EQ(CreateMultiWordPredictor(&next, symbols.get(), params, 1, 2, 0, 10.0f), nullptr);
    bool logged = false;
    for (const platform::LogEntry& entry : log.entries()) {
      // The text includes the type's number, so the message has to name the type that was refused.
      logged |= entry.text.find("Unable to create multi-word predictor. LM not supported: " +
                                std::to_string(static_cast<int>(type))) != std::string::npos;
    }
    EXPECT_TRUE(logged);
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
