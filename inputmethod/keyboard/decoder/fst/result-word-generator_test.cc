/*
 * Checks the word generator on hand-made arc lists, then the binding-marker decoders and the
 * compound rewriter factory on their own. The main test is a table: each case picks a model, says
 * whether keys are used, lists arcs by word and gives the expected words, whose costs and frames
 * follow from the arcs' positions. Helpers build the symbol tables, and word labels are looked up
 * there rather than written out.
 */
#include "inputmethod/keyboard/decoder/fst/result-word-generator.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/token-binding-types.h"

namespace keyboard {
namespace decoder {
namespace {

using Rules = fst::FstModelParams::CompoundCapitalizationRules;

// <eps> must stay first, since AddSymbol numbers from 0 and Arcs uses label 0 for epsilon. A hex
// escape takes in every hex digit that follows, so the letter after \x9A must not be one of a to f
// within the same literal.
const char* const kWords[] = {
    "<eps>", "\x86", "\x87", "\x9Ax", "\x9Ay", "hello", "world", "Haus+",
    "+tür", "tür", "wa", "ter", "</w>", "abc+", "+Def-+", "+ghi", "+Ghi",
    "haus+", "+Tür", "ab"};

::fst::SymbolTable WordSymbols() {
  ::fst::SymbolTable symbols;
  for (const char* word : kWords) symbols.AddSymbol(word);
  return symbols;
}

// Keys from 10: a, b, sil; pair-of-keys labels use base 13.
::fst::SymbolTable KeySymbols() {
  ::fst::SymbolTable keys;
  keys.AddSymbol("<eps>", 0);
  keys.AddSymbol("a", 10);
  keys.AddSymbol("b", 11);
  // The highest key, so the table's available key is 13, the base written into KeyLabel; a higher
  // key here needs a new base there.
  keys.AddSymbol("sil", 12);
  return keys;
}
// Undoes the builder's decoding: KeyLabel(10) is 139, and (139 - 9) / 13 gives back 10, the key a.
int32_t KeyLabel(int key) { return 9 + 13 * key; }

// An arc for word `word` ("" for epsilon) with costs and frames that tell
// the arcs apart: first cost i, second cost 10 i, frames i .. i + 1.
struct ArcSpec {
  std::string word;
  int32_t ilabel = 0;
};

std::vector<LatticeArc> Arcs(const ::fst::SymbolTable& symbols,
                             const std::vector<ArcSpec>& specs) {
  std::vector<LatticeArc> arcs;
  // Counting from 1 keeps every frame nonzero, because the builders read 0 as unset.
  int i = 1;
  for (const ArcSpec& spec : specs) {
    const int64_t label = spec.word.empty() ? 0 : symbols.Find(spec.word);
    EXPECT_NE(label, -1) << spec.word;
    // Summed first costs show which arcs went into a word: 6 for arcs 1, 2 and 3. The next state
    // is 0 throughout, as Generate reads only labels and weights.
    arcs.emplace_back(spec.ilabel, label,
                      nlp_fst::StdLatticeWeight(i, 10 * i, i, i + 1), 0);
    ++i;
  }
  return arcs;
}

// The empty default marker turns compound merging off. The mode is an int so that a test can pass
// a value without default rules, such as 7.
fst::FstModelParams WordLm(const std::string& marker = "", int mode = 0) {
  fst::FstModelParams params;
  params.set_compound_marker(marker);
  params.set_compound_capitalization_mode(
      static_cast<fst::CompoundCapitalizationMode>(mode));
  return params;
}

fst::FstModelParams SubwordLm() {
  fst::FstModelParams params;
  params.set_lm_type(fst::SUBWORD);
  params.set_word_terminator_symbol("</w>");
  return params;
}

TEST(ResultWordGeneratorTest, ArcListsToWords) {
  const ::fst::SymbolTable symbols = WordSymbols();
  const ::fst::SymbolTable keys = KeySymbols();
  const LiteralSymbols literals(keys, symbols);
  struct Case {
    std::string name;
    fst::FstModelParams params;
    bool with_keys;
    std::vector<ArcSpec> arcs;
    // Fields in order: word, input text, start and end frame, first and second cost. An empty list
    // means the path is refused.
    std::vector<ResultWord> words;
  };
  // Two cases traced: the literal run sums costs 1 + 2 + 3 + 4 = 10 but ends at frame 4, as the
  // end marker does not extend it. In the sil case the third arc opens an empty word and flushes
  // the keys into "ab" before it; removing the empty word then brings the cost to 1 + 2 + 3 = 6.
  const std::vector<Case> cases = {
      {"plain words", WordLm(), false, {{"hello"}, {"world"}},
       {{"hello", "", 1, 2, 1, 10}, {"world", "", 2, 3, 2, 20}}},
      {"an epsilon arc is folded into the next word", WordLm(), false,
       {{""}, {"hello"}},
       {{"hello", "", 1, 3, 3, 30}}},
      {"a literal run is one word", WordLm(), false,
       {{"\x86"}, {"\x9Ax"}, {"\x9Ay"}, {"\x87"}, {"hello"}},
       {{"xy", "", 1, 4, 10, 100}, {"hello", "", 5, 6, 5, 50}}},
      {"a run opened by a literal symbol", WordLm(), false,
       {{"\x9Ax"}, {"\x9Ay"}, {"\x87"}, {"hello"}},
       {{"xy", "", 1, 3, 6, 60}, {"hello", "", 4, 5, 4, 40}}},
      {"a word that is no literal symbol", WordLm(), false,
       {{"hello"}, {"\x9Ax"}, {"\x87"}},
       {{"hello", "", 1, 2, 1, 10}, {"x", "", 2, 3, 5, 50}}},
      {"subword units close at boundaries", SubwordLm(), false,
       {{"wa"}, {"ter"}, {"</w>"}, {"wa"}},
       {{"water", "", 1, 3, 6, 60}, {"wa", "", 4, 5, 4, 40}}},
      {"a leading boundary makes no word", SubwordLm(), false,
       {{"</w>"}, {"wa"}, {"</w>"}},
       {{"wa", "", 2, 3, 5, 50}}},
      {"a trailing empty word is folded into the costs", SubwordLm(), false,
       {{"wa"}, {"</w>"}, {""}},
       {{"wa", "", 1, 2, 6, 60}}},
      {"two boundaries in a row", SubwordLm(), false,
       {{"wa"}, {"</w>"}, {"</w>"}, {"ter"}},
       {{"wa", "", 1, 2, 6, 60}, {"ter", "", 4, 5, 4, 40}}},
      {"the keys typed for a word, flushed at sil", WordLm(), true,
       {{"", KeyLabel(10)}, {"ab", KeyLabel(11)}, {"", KeyLabel(12)}},
       {{"ab", "ab", 1, 3, 6, 60}}},
      {"label 2 flushes too", WordLm(), true,
       {{"hello", KeyLabel(10)}, {"", 2}, {"world", KeyLabel(11)}},
       {{"hello", "a", 1, 2, 1, 10}, {"world", "b", 2, 4, 5, 50}}},
      {"compound parts join", WordLm("+"), false, {{"Haus+"}, {"+tür"}},
       {{"Haustür", "", 1, 3, 3, 30}}},
      {"a part without its left marker is refused", WordLm("+"), false,
       {{"Haus+"}, {"tür"}}, {}},
      {"a path may not end inside a compound", WordLm("+"), false,
       {{"hello"}, {"Haus+"}}, {}},
      // Rule 1: in a group closed by "-", the first part takes the last
      // part's capitalization; the others are lower-cased.
      {"rule 1", WordLm("+", 1), false, {{"abc+"}, {"+Def-+"}, {"+ghi"}},
       {{"Abcdef-ghi", "", 1, 4, 6, 60}}},
      {"rule 2 without a capitalized last part", WordLm("+", 2), false,
       {{"abc+"}, {"+Def-+"}, {"+ghi"}},
       {{"abcdef-ghi", "", 1, 4, 6, 60}}},
      {"rule 2 with a capitalized last part", WordLm("+", 2), false,
       {{"abc+"}, {"+Def-+"}, {"+Ghi"}},
       {{"Abcdef-Ghi", "", 1, 4, 6, 60}}},
      // Duplicate markers: no compound merging at all.
      {"duplicate markers", WordLm("++", 1), false, {{"Haus+"}, {"+tür"}},
       {{"Haus+", "", 1, 2, 1, 10}, {"+tür", "", 2, 3, 2, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builders are chosen from the params at construction, so each case needs its own generator.
    ResultWordGenerator generator(symbols, &literals, nullptr, c.params,
                                  c.with_keys ? &keys : nullptr);
    const std::vector<ResultWord> words =
        generator.Generate(symbols, Arcs(symbols, c.arcs));
    ASSERT_EQ(words.size(), c.words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].word, c.words[i].word);
      EXPECT_EQ(words[i].input_text, c.words[i].input_text);
      EXPECT_EQ(words[i].start_frame, c.words[i].start_frame);
      EXPECT_EQ(words[i].end_frame, c.words[i].end_frame);
      EXPECT_FLOAT_EQ(words[i].first_cost, c.words[i].first_cost);
      EXPECT_FLOAT_EQ(words[i].second_cost, c.words[i].second_cost);
    }
  }
}

// Spellings from BiseSymbols replace the table's text, so the B___ and E___ prefixes do not reach
// the word. The closing </w> is matched by label, and its text is not used.
TEST(ResultWordGeneratorTest, BiseSpellingsReplaceSymbols) {
  ::fst::SymbolTable symbols;
  for (const char* word : {"<eps>", "B___wa", "E___ter", "</w>"}) {
    symbols.AddSymbol(word);
  }
  const LiteralSymbols literals(KeySymbols(), symbols);
  fst::FstModelParams params = SubwordLm();
  params.set_lm_type(fst::BISE_SUBWORD);
  const BiseSymbols bise(symbols, params);
  ResultWordGenerator generator(symbols, &literals, &bise, params, nullptr);
  const auto words = generator.Generate(
      symbols, Arcs(symbols, {{"B___wa"}, {"E___ter"}, {"</w>"}}));
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].word, "water");
}

// Binding types number the markers from 1 in the order given, with 0 for none: + is 1 and · is 2,
// which makes 3 types. Pairs hold the left type, then the right.
TEST(CompoundBindingTypeDecoderTest, MarkersAtTheEdges) {
  const CompoundBindingTypeDecoder decoder("+\xC2\xB7");  // + and ·
  EXPECT_EQ(decoder.NumBindingTypes(), 3);
  EXPECT_EQ(decoder.GetBindingTypes("Haus+"), std::make_pair(0, 1));
  EXPECT_EQ(decoder.GetBindingTypes("\xC2\xB7tür+"), std::make_pair(2, 1));
  EXPECT_EQ(decoder.GetBindingTypes(""), std::make_pair(0, 0));
  EXPECT_EQ(decoder.StripBindingMarkers("\xC2\xB7tür+"), "tür");
  EXPECT_EQ(decoder.StripBindingMarkers("+"), "");
  EXPECT_EQ(decoder.AddBindingMarkers("tür", {2, 0}), "\xC2\xB7tür");
  EXPECT_EQ(decoder.AddBindingMarkers("tür", {3, 0}), "");
  EXPECT_EQ(decoder.AddBindingMarkers("tür", {0, -1}), "");
  const WordBindingTypeDecoder words;
  EXPECT_EQ(words.AddBindingMarkers("a", {0, 0}), "a");
  EXPECT_EQ(words.AddBindingMarkers("a", {0, 1}), "");
  EXPECT_DEATH(CompoundBindingTypeDecoder("+-+"),
               "marker_characters must be unique");
}

// A null rewriter means that no compound merging applies, and the generator then adds no compound
// builder.
TEST(CompoundRewriterFactoryTest, OnlyWordLmsWithMarkers) {
  EXPECT_EQ(CreateCompoundRewriter(WordLm()), nullptr);
  fst::FstModelParams subword = SubwordLm();
  subword.set_compound_marker("+");
  EXPECT_EQ(CreateCompoundRewriter(subword), nullptr);
  EXPECT_EQ(CreateCompoundRewriter(WordLm("++")), nullptr);
  auto plain = CreateCompoundRewriter(WordLm("+"));
  ASSERT_NE(plain, nullptr);
  // Mode 0 joins parts without changing their case, so the case-modifying rewriter is not
  // expected.
  EXPECT_EQ(dynamic_cast<CaseModifyingCompoundSubwordRewriter*>(plain.get()),
            nullptr);
  // A mode without default rules still re-cases by no rule at all.
  auto unknown_mode = CreateCompoundRewriter(WordLm("+", 7));
  ASSERT_NE(unknown_mode, nullptr);
  std::string word;
  EXPECT_TRUE(unknown_mode->AddPart("Haus+", &word));
  EXPECT_TRUE(unknown_mode->AddPart("+tür", &word));
  // "+tür" has no right marker and so closes the compound; the refused part must leave the word as
  // it was.
  EXPECT_FALSE(unknown_mode->AddPart("+x", &word));  // complete
  EXPECT_EQ(word, "Haustür");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
