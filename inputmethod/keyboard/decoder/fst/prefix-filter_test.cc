/*
 * Checks the word filter at two levels. Most tables drive WordFilterRescoringLm::Score one label
 * at a time, with each returned history fed into the next step, so a row reads as a walk through
 * the trie of four filter words. The last test goes through PrefixFilterRescoringModel instead,
 * whose histories are padded and must be mapped back to trie nodes with BaseHistory.
 */
#include "inputmethod/keyboard/decoder/fst/prefix-filter.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::RescoringWeights;

// The history of a word that is no longer filtered: the labels inside it cost nothing, and the end
// of the word leads back to the root, node 0.
constexpr int32_t kPrefixFilterFree = WordFilterRescoringLm::kUnconstrained;

std::unique_ptr<WordFilter> PrefixFilterWords() {
  ::fst::SymbolTable words;
  // "cat" is both a word and the start of two others, so its node is a word end with children.
  // AddSymbol without a key counts from 0, so "cat" has label 0 here and must still become a
  // filter word.
  for (const char* word : {"cat", "cats", "catalog", "dog"}) words.AddSymbol(word);
  return WordFilter::Build(words);
}

// Walks from the root one byte at a time. `text` has to be a path that exists, such as "ca" or
// "cata", because the result of FindChild is used as it comes.
int32_t PrefixFilterNode(const WordFilter& filter, const std::string& text) {
  int32_t node = 0;
  for (char c : text) node = filter.trie().FindChild(node, c);
  return node;
}

// Key symbols with one typed key, "q", whose literal the word symbols know.
::fst::SymbolTable PrefixFilterKeys() {
  ::fst::SymbolTable keys;
  keys.AddSymbol("<eps>", 0);
  keys.AddSymbol("q", 10);
  return keys;
}

// The first symbol is the typed key "q" behind a prefix byte. The fixed labels 500 to 502 stay
// clear of the letters, 97 to 122, and of "</w>" at 1000 in the byte test.
void AddPrefixFilterLiterals(::fst::SymbolTable* words) {
  words->AddSymbol("\x9Aq", 500);
  words->AddSymbol("\x86", 501);
  words->AddSymbol("\x87", 502);
}

// One call of Score with its expected outcome. Node numbers depend on how the trie was built, so a
// step names a node by its text instead of by its number.
struct PrefixFilterStep {
  int32_t label;
  float weight;
  // The next history; kPrefixFilterNodeOfText means the node of `text`.
  int32_t next;
  // Read only when `next` is kPrefixFilterNodeOfText; it may stay null in the other steps.
  const char* text = nullptr;
};
constexpr int32_t kPrefixFilterNodeOfText = -100;

// Runs the steps as one sequence from `start`. A failed ASSERT leaves just this helper, so the
// caller goes on with its next case.
void ExpectPrefixFilterSteps(WordFilterRescoringLm* lm, const WordFilter& filter, int32_t start,
                             const std::vector<PrefixFilterStep>& steps) {
  int32_t history = start;
  for (const PrefixFilterStep& step : steps) {
    SCOPED_TRACE("label " + std::to_string(step.label));
    RescoringWeights weights;
    // A start value that no step expects, so a Score that returns true without setting the history
    // fails the check below.
    int32_t next = -7;
    ASSERT_TRUE(lm->Score(history, step.label, 1.0f, &weights, &next));
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_FLOAT_EQ(weights[0], step.weight);
    EXPECT_EQ(next, step.next == kPrefixFilterNodeOfText ? PrefixFilterNode(filter, step.text)
                                                         : step.next);
    history = next;
  }
}

// Zero and positive settings pass through unchanged, while negative ones and NaN become 1e20,
// which is also the penalty when nothing is set. Comparing exactly is fine, as 3.5 has an exact
// float form.
TEST(PrefixFilterTest, PenaltyFromParams) {
  struct Case {
    float param;
    double penalty;
  } cases[] = {{-1.0f, 1e20},
               {3.5f, 3.5},
               {0.0f, 0.0},
               {-0.5f, 1e20},
               {std::numeric_limits<float>::quiet_NaN(), 1e20}};
  for (const Case& c : cases) {
    fst::FstModelParams params;
    params.set_prefix_filter_penalty(c.param);
    EXPECT_EQ(PrefixFilterPenalty(params), c.penalty) << c.param;
  }
  EXPECT_EQ(PrefixFilterPenalty(fst::FstModelParams()), 1e20);
}

// Character units: every label is one byte, the reserved word ends a word.
TEST(PrefixFilterTest, BytesWithoutBiseUnits) {
  const auto filter = PrefixFilterWords();
  fst::FstModelParams params;
  params.set_bise_begin_marker("");
  params.set_word_terminator_symbol("</w>");
  params.set_prefix_filter_penalty(3.5f);
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  // The label of a letter is its character code, so the low byte of the label is the byte to walk
  // in the trie.
  for (char c = 'a'; c <= 'z'; ++c) words.AddSymbol(std::string(1, c), c);
  words.AddSymbol("</w>", 1000);
  AddPrefixFilterLiterals(&words);
  const ::fst::SymbolTable keys = PrefixFilterKeys();
  const LiteralSymbols literals(keys, words);
  WordFilterRescoringLm lm(params, words, &filter->trie(), &literals);
  // The low byte of 1000 is 232, so this label has to be recognised as the word end before labels
  // are read as bytes.
  ASSERT_EQ(lm.reserved_word_label(), 1000);
  // Labels beyond a byte are read by their low byte.
  const int32_t t_plus_256 = 't' + 256;
  // With "c" and "a" walked, "</w>" costs 3.5 because "ca" is no filter word, though it starts
  // one. After "c" the byte "x" costs 3.5 but the node stays at "c", so a following "a" still
  // reaches "ca". The label 't' + 256 is 372, whose low byte is 116, again "t".
  struct Case {
    const char* name;
    int32_t start;
    std::vector<PrefixFilterStep> steps;
  } cases[] = {
      {"a filter word",
       0,
       {{'c', 0, kPrefixFilterNodeOfText, "c"},
        {'a', 0, kPrefixFilterNodeOfText, "ca"},
        {t_plus_256, 0, kPrefixFilterNodeOfText, "cat"},
        {1000, 0, 0}}},
      {"a mere prefix ends",
       0,
       {{'c', 0, kPrefixFilterNodeOfText, "c"},
        {'a', 0, kPrefixFilterNodeOfText, "ca"},
        {1000, 3.5f, 0}}},
      {"leaving the trie keeps the node",
       0,
       {{'c', 0, kPrefixFilterNodeOfText, "c"},
        {'x', 3.5f, kPrefixFilterNodeOfText, "c"},
        {'a', 0, kPrefixFilterNodeOfText, "ca"}}},
      {"epsilon keeps the history",
       0,
       {{'d', 0, kPrefixFilterNodeOfText, "d"}, {0, 0, kPrefixFilterNodeOfText, "d"}}},
      {"literal and OOV labels return to the root",
       0,
       {{'d', 0, kPrefixFilterNodeOfText, "d"},
        {500, 0, 0},
        {'d', 0, kPrefixFilterNodeOfText, "d"},
        {501, 0, 0},
        {'d', 0, kPrefixFilterNodeOfText, "d"},
        {502, 0, 0}}},
      {"unconstrained",
       kPrefixFilterFree,
       {{'x', 0, kPrefixFilterFree}, {0, 0, kPrefixFilterFree}, {1000, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPrefixFilterSteps(&lm, *filter, c.start, c.steps);
  }
}

// BISE units: the end flag ends a word, the whole spelling of a unit is
// walked.
TEST(PrefixFilterTest, BiseUnits) {
  const auto filter = PrefixFilterWords();
  fst::FstModelParams params;
  params.set_word_terminator_symbol("</w>");
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  // Labels are handed out in order, from 1 for `ca` to 11 for `end`, so the label 5000 used below
  // lies beyond the table.
  const int32_t ca = words.AddSymbol("B___ca"), t = words.AddSymbol("E___t"),
                ts = words.AddSymbol("E___ts"), tal = words.AddSymbol("E___tal"),
                a = words.AddSymbol("E___a"), xy = words.AddSymbol("B___xy"),
                dog = words.AddSymbol("S___dog"), ta = words.AddSymbol("B___ta"),
                plain = words.AddSymbol("cat"), unk = words.AddSymbol("<UNK>"),
                end = words.AddSymbol("</w>");
  WordFilterRescoringLm lm(params, words, &filter->trie(), nullptr);
  // No penalty is set in the params, so the default of 1e20 applies.
  const float p = 1e20f;
  // "ca" and "tal" give "catal", which only starts "catalog", so ending there is charged. "xy" is
  // charged once, when it leaves the trie; the rest of that word is free and its end unit returns
  // to the root. A begin marker does not restart the walk: "B___ta" after "ca" reaches "cata".
  struct Case {
    const char* name;
    int32_t start;
    std::vector<PrefixFilterStep> steps;
  } cases[] = {
      {"a begin and an end unit spell a word",
       0,
       {{ca, 0, kPrefixFilterNodeOfText, "ca"}, {t, 0, 0}}},
      {"a longer word", 0, {{ca, 0, kPrefixFilterNodeOfText, "ca"}, {ts, 0, 0}}},
      {"a mere prefix ends", 0, {{ca, 0, kPrefixFilterNodeOfText, "ca"}, {tal, p, 0}}},
      {"an end unit leaving the trie ends at the root",
       0,
       {{ca, 0, kPrefixFilterNodeOfText, "ca"}, {a, p, 0}}},
      {"a begin unit leaving the trie", 0, {{xy, p, kPrefixFilterFree}, {ts, 0, 0}, {dog, 0, 0}}},
      {"a single unit", 0, {{dog, 0, 0}, {dog, 0, 0}}},
      {"inside units continue from their node",
       0,
       {{ca, 0, kPrefixFilterNodeOfText, "ca"}, {ta, 0, kPrefixFilterNodeOfText, "cata"}}},
      {"an unmarked word keeps its node", 0, {{plain, 0, kPrefixFilterNodeOfText, "cat"}}},
      {"unconstrained until a word ends",
       kPrefixFilterFree,
       {{ca, 0, kPrefixFilterFree}, {t, 0, 0}}},
      {"no spelling, beyond the units",
       0,
       {{ca, 0, kPrefixFilterNodeOfText, "ca"}, {unk, 0, 0}, {5000, 0, 0}}},
      {"the reserved word after a filter word",
       0,
       {{plain, 0, kPrefixFilterNodeOfText, "cat"},
        {end, 0, 0},
        {ca, 0, kPrefixFilterNodeOfText, "ca"},
        {end, p, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPrefixFilterSteps(&lm, *filter, c.start, c.steps);
  }
}

TEST(PrefixFilterTest, ModelPadsHistoriesAndAddsTheWeight) {
  const auto filter = PrefixFilterWords();
  fst::FstModelParams params;
  params.set_prefix_filter_penalty(2.0f);
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  const int32_t ca = words.AddSymbol("B___ca"), t = words.AddSymbol("E___t"),
                dog = words.AddSymbol("S___dog"), xy = words.AddSymbol("B___xy");
  PrefixFilterRescoringModel model(params, words, *filter, nullptr);
  ASSERT_TRUE(model.Init(speech_decoder::RescoringLmParams()));
  EXPECT_FALSE(model.OffersNextWordPredictions());
  EXPECT_TRUE(model.NextWordPredictions({ca}, true).empty());

  // Both reach the root of the trie, by different labels.
  const int32_t after_cat = model.HistoryForLabels({ca, t}, true);
  const int32_t after_dog = model.HistoryForLabels({dog}, true);
  // The padded histories stay apart although both have base history 0, so they must not be
  // compared in place of trie nodes.
  EXPECT_NE(after_cat, after_dog);
  speech_decoder::RescoringComponents* components = model.GetRescoringComponents();
  ASSERT_NE(components, nullptr);
  EXPECT_EQ(components->rescoring_lm->BaseHistory(after_cat), 0);
  EXPECT_EQ(components->rescoring_lm->BaseHistory(after_dog), 0);
  EXPECT_EQ(model.HistoryForLabels({ca, t}, false), after_cat);
  EXPECT_EQ(model.HistoryForLabels({}, true), speech_decoder::kPaddingInitialState);

  // "ca" stays in the trie and keeps the cost of 4; "xy" leaves it and gets 4 + 2 = 6.
  struct Case {
    int32_t label;
    float cost;
  } cases[] = {{ca, 4.0f}, {xy, 6.0f}};
  for (const Case& c : cases) {
    // Rescore adds to the cost in place, so each case starts again from 4.
    float cost = 4.0f;
    int32_t next = -1;
    EXPECT_TRUE(speech_decoder::RescoringComponents::Rescore(
        *components, speech_decoder::kPaddingInitialState, c.label, &cost, &next));
    EXPECT_FLOAT_EQ(cost, c.cost) << c.label;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
