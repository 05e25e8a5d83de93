/*
 * Checks the flags, slot sizes and spellings that BiseSymbols derives from small symbol tables,
 * and the exact matching of IsReservedBiseSymbol. Tests build a table with MakeTable, or by hand
 * where the labels need gaps, and take marker settings from Markers, changing single fields where
 * a case needs it. Expected labels follow from the order of the strings passed to MakeTable.
 */
#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

// Labels 1.. in the order given; label 0 is epsilon.
::fst::SymbolTable MakeTable(const std::vector<std::string>& symbols) {
  ::fst::SymbolTable table;
  table.AddSymbol("<eps>", 0);
  for (const std::string& symbol : symbols) table.AddSymbol(symbol);
  return table;
}

fst::FstModelParams Markers(const std::string& inside = "") {
  fst::FstModelParams params;  // B___, E___ and S___ by default
  params.set_bise_inside_marker(inside);
  params.set_word_terminator_symbol("</w>");
  return params;
}

TEST(BiseSymbolsTest, ClassifiesUnitsAndStoresSpellingsWithoutMarkers) {
  const auto table = MakeTable({"B___ca", "E___t", "S___dog", "I___nn",
                                "plain", "B___", "</w>", "<UNK>", "[[rho]]",
                                "\x99[[closure]]"});
  const BiseSymbols bise(table, Markers("I___"));
  EXPECT_EQ(bise.last_label(), 10);
  // "plain" keeps all 5 bytes and is the longest stored spelling.
  EXPECT_EQ(bise.slot_width(), 5u);
  EXPECT_EQ(bise.symbol_spelling().size(), 11u * 5);

  struct Case {
    int label;
    std::string spelling;
    bool begin, end, inside;
  };
  // Labels 6 to 10 all read as empty, but only 6, the bare marker "B___", has a flag: the others
  // are reserved symbols with untouched slots.
  const Case cases[] = {
      {0, "", false, false, false},      {1, "ca", true, false, false},
      {2, "t", false, true, false},      {3, "dog", true, true, false},
      {4, "nn", false, false, true},     {5, "plain", false, false, false},
      {6, "", true, false, false},       {7, "", false, false, false},
      {8, "", false, false, false},      {9, "", false, false, false},
      {10, "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(bise.GetSpelling(c.label), c.spelling);
    EXPECT_EQ(bise.begin_flags()[c.label], c.begin);
    EXPECT_EQ(bise.end_flags()[c.label], c.end);
    EXPECT_EQ(bise.inside_flags()[c.label], c.inside);
  }
}

TEST(BiseSymbolsTest, InsideMarkerDoesNotOverrideAndEmptyOneMatchesNothing) {
  // Inside marker equal to the begin marker: the label is already marked.
  const auto table = MakeTable({"B___ab", "abcd"});
  const BiseSymbols same(table, Markers("B___"));
  EXPECT_TRUE(same.begin_flags()[1]);
  EXPECT_FALSE(same.inside_flags()[1]);
  const BiseSymbols none(table, Markers());
  EXPECT_FALSE(none.inside_flags()[2]);
  EXPECT_EQ(none.GetSpelling(2), "abcd");
}

TEST(BiseSymbolsTest, MarkersOfAnotherLengthNeverMatch) {
  // The begin marker keeps its four bytes, so four-byte prefixes are compared: "E_x" and "I_y" are
  // taken whole, and "E___" is not "E_".
  fst::FstModelParams params = Markers("I_");
  params.set_bise_end_marker("E_");
  const auto table = MakeTable({"E_x", "I_y", "E___z"});
  const BiseSymbols bise(table, params);
  for (int label = 1; label <= 3; ++label) {
    EXPECT_FALSE(bise.end_flags()[label]) << label;
    EXPECT_FALSE(bise.inside_flags()[label]) << label;
  }
  EXPECT_EQ(bise.GetSpelling(1), "E_x");
}

TEST(BiseSymbolsTest, EmptyBeginMarkerKeepsNothing) {
  fst::FstModelParams params = Markers();
  params.set_bise_begin_marker("");
  const auto table = MakeTable({"B___a", "E___b", "S___c"});
  const BiseSymbols bise(table, params);
  EXPECT_EQ(bise.slot_width(), 0u);
  EXPECT_TRUE(bise.symbol_spelling().empty());
  EXPECT_EQ(bise.last_label(), 3);
  // Stops the test here on a wrong size, since the loop below indexes the flags unchecked.
  ASSERT_EQ(bise.begin_flags().size(), 4u);
  for (int label = 0; label < 4; ++label) {
    EXPECT_FALSE(bise.begin_flags()[label] || bise.end_flags()[label] ||
                 bise.inside_flags()[label]);
  }
}

TEST(BiseSymbolsTest, LabelsWithoutSymbolsHaveEmptySpellings) {
  ::fst::SymbolTable table;
  table.AddSymbol("B___ab", 1);
  table.AddSymbol("E___c", 4);
  const BiseSymbols bise(table, Markers());
  EXPECT_EQ(bise.last_label(), 4);
  // Labels 0, 2 and 3 are gaps. The slot width is 2, from "ab", so label 4 starts at byte 8 of 10.
  EXPECT_EQ(bise.GetSpelling(2), "");
  EXPECT_EQ(bise.GetSpelling(4), "c");
}

TEST(BiseSymbolsDeathTest, LabelOutsideTheTableIsFatal) {
  const auto table = MakeTable({"B___ab"});
  const BiseSymbols bise(table, Markers());
  // Labels 0 and 1 with width 2 make 4 bytes, so label 2 has offset 4, the first one outside. The
  // pattern repeats the text of the check in GetSpelling, so renaming a variable there breaks it.
  EXPECT_DEATH(bise.GetSpelling(2), "offset < symbol_spelling_.size()");
  EXPECT_DEATH(bise.GetSpelling(-1), "offset < symbol_spelling_.size()");
}

TEST(IsReservedBiseSymbolTest, ControlSymbolsAndTheReservedWord) {
  for (const char* symbol : {"<UNK>", "[[begin]]", "[[end]]", "[[singleton]]",
                             "[[rho]]", "\x99[[closure]]", "</w>"}) {
    EXPECT_TRUE(IsReservedBiseSymbol(symbol, "</w>")) << symbol;
  }
  // Near misses: the closure name without its lead byte, another case, a marked unit and a longer
  // word that starts with the reserved one.
  for (const char* symbol : {"[[closure]]", "<unk>", "B___a", "</w>x"}) {
    EXPECT_FALSE(IsReservedBiseSymbol(symbol, "</w>")) << symbol;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
