/*
 * Follows raw corpus text to normalised sentences in two stages: a reader for each source strips
 * its markup and cuts the rest into texts, then NormaliseSentence spells a text's tokens as the
 * word list has them or refuses it. The scripture, fortune and WordNet tests run both stages
 * through Normalise, while the HTML and manual page tests compare the reader's texts before any
 * tokenising. The word lists are small and made by hand, since which words and spellings they lack
 * decides the expected results.
 */
#include "tools/models/text_corpus.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace nl_models {
namespace {

using Sentences = std::vector<Sentence>;

// Refused texts leave no trace in the result, so a reader's stray piece shows up only if it would
// pass as a sentence.
Sentences Normalise(const std::vector<std::string>& texts, const WordList& list) {
  Sentences out;
  for (const std::string& text : texts) {
    Sentence s;
    if (NormaliseSentence(text, list, &s)) out.push_back(s);
  }
  return out;
}

// The spellings matter as much as the words: "God" is here only capitalised, "the" only in lower
// case and "Paris" in both forms. TokensAndCase rests on this, so adding another case of a word
// can change its results.
WordList English() {
  WordList list;
  for (const char* w : {"in", "the", "beginning", "God", "created", "heaven", "and", "earth",
                        "a", "fool", "and", "his", "money", "are", "soon", "parted", "don't",
                        "be", "that", "which", "is", "perceived", "or", "known", "John's",
                        "Paris", "paris", "it", "rains"}) {
    list.Add(w);
  }
  return list;
}

TEST(TextCorpusTest, ScriptureVerse) {
  const Sentences s = Normalise(
      ScriptureTexts("Ge1:1 In the beginning God created the heaven and the earth.\n"),
      English());
  EXPECT_EQ(s, (Sentences{{"in", "the", "beginning", "God", "created", "the", "heaven", "and",
                           "the", "earth"}}));
}

// The line break inside the first fortune joins its words, while the tabbed attribution gives
// nothing. A colon ends a sentence as a full stop does, so the last fortune yields the same two
// words twice.
TEST(TextCorpusTest, FortuneWithAttribution) {
  const std::string file =
      "A fool and his money\nare soon parted.  Don't be\n"
      "\t\t-- Proverb: not a sentence\n%\n"
      "It rains: it rains!\n%\n";
  const Sentences s = Normalise(FortuneTexts(file), English());
  EXPECT_EQ(s, (Sentences{{"a", "fool", "and", "his", "money", "are", "soon", "parted"},
                          {"don't", "be"},
                          {"it", "rains"},
                          {"it", "rains"}}));
}

// The indented licence line gives nothing, and of the data line only the part after the bar
// counts. The semicolon parts the gloss from its quoted example.
TEST(TextCorpusTest, WordNetGlossAndExamples) {
  const std::string file =
      "  1 This software and database is being provided\n"
      "00001740 03 n 01 entity 0 003 ~ 00001930 n 0000 | that which is perceived or known; "
      "\"the earth is that\"  \n";
  const Sentences s = Normalise(WordNetTexts(file), English());
  EXPECT_EQ(s, (Sentences{{"that", "which", "is", "perceived", "or", "known"},
                          {"the", "earth", "is", "that"}}));
}

// "Über" has to find "über", so case is mapped beyond ASCII. Lower-casing "GRÖSSE" gives "ss" and
// not "ß", which is why "Größe" in the list does not match it.
TEST(TextCorpusTest, GermanFortuneWithUmlautsAndSharpS) {
  WordList list;
  for (const char* w : {"Größe", "ist", "süß", "über", "Maß", "groß"}) list.Add(w);
  const Sentences s =
      Normalise(FortuneTexts("GRÖSSE ist süß. Über Maß ist groß\n%\n"), list);
  // "GRÖSSE" is none of the list's spellings: unknown, but not more than
  // half of the sentence.
  EXPECT_EQ(s, (Sentences{{"<unk>", "ist", "süß"}, {"über", "Maß", "ist", "groß"}}));
}

TEST(TextCorpusTest, TokensAndCase) {
  // An apostrophe stays only between letters: "o'clock'" loses its last one and "'Tis" its first.
  // A hyphen splits, a digit does not.
  EXPECT_EQ(Tokenize("'Tis John's  rock-'n'-roll, 4x4 o'clock'"),
            (std::vector<std::string>{"Tis", "John's", "rock", "n", "roll", "4x4", "o'clock"}));
  // The typographic apostrophe becomes the ASCII one, the form the word list uses in "don't".
  EXPECT_EQ(Tokenize("it\u2019s"), (std::vector<std::string>{"it's"}));
  const WordList list = English();
  EXPECT_EQ(list.CaseToken("God"), "God");        // as written
  EXPECT_EQ(list.CaseToken("THE"), "the");        // lower case
  EXPECT_EQ(list.CaseToken("god"), "God");        // capitalised
  EXPECT_EQ(list.CaseToken("Paris"), "Paris");    // both in the list: as written
  // Lower case is tried before the capitalised form, so with both in the list "PARIS" becomes
  // "paris".
  EXPECT_EQ(list.CaseToken("PARIS"), "paris");
  EXPECT_EQ(list.CaseToken("john's"), "John's");
  EXPECT_EQ(list.CaseToken("4x4"), kUnknownToken);  // a digit
  EXPECT_EQ(list.CaseToken("zebra"), kUnknownToken);
}

// The limit on unknown words is strict: one of two is exactly half and stays, two of three is over
// it.
TEST(TextCorpusTest, DroppedSentences) {
  const WordList list = English();
  Sentence s;
  EXPECT_FALSE(NormaliseSentence("God", list, &s));               // one token
  EXPECT_FALSE(NormaliseSentence("the zebra qux", list, &s));     // 2 of 3 unknown
  EXPECT_TRUE(NormaliseSentence("the zebra", list, &s));          // half unknown
  EXPECT_FALSE(NormaliseSentence("", list, &s));
  // Overstruck letters read as the letter.
  EXPECT_EQ(Normalise(FortuneTexts("_\bt_\bh_\be earth\n"), list),
            (Sentences{{"the", "earth"}}));
}

TEST(TextCorpusTest, HtmlBlocksEntitiesAndSkippedElements) {
  const std::string page =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<html><head><title>Not prose</title>"
      "<style>p { color: red; }</style></head>\n<body>\n"
      "<ul class=\"docnav\"><li>Prev</li><li>Next</li></ul>\n"
      "<h2 class=\"title\">6.2. The <code>apt</code> Commands</h2>\n"
      "<p>It&rsquo;s a <em>fool</em> &amp; his\n money<!-- a note. --> &#228;&#xE4;&auml;"
      "</p><pre>$ apt-get install foo.\nbar baz</pre><p>Are soon parted<br/>and gone</p>\n"
      "<script>var x = 1;</script></body></html>\n";
  // Inline tags vanish without a gap while block tags and br start a new text. The full stops in
  // "6.2." cut as well, leaving "6" and "2", which are too short to survive NormaliseSentence
  // later. Spaces and line breaks are left as they stand in the page.
  EXPECT_EQ(HtmlTexts(page),
            (std::vector<std::string>{"Prev", "Next", "6", "2", " The apt Commands",
                                      "It\u2019s a fool & his\n money \u00e4\u00e4\u00e4",
                                      "Are soon parted", "and gone"}));
  // A tag or comment cut short ends the text; never a crash.
  EXPECT_EQ(HtmlTexts("<p>a fool<!-- open"), (std::vector<std::string>{"a fool"}));
  // An unclosed pre swallows everything up to the end of the page.
  EXPECT_EQ(HtmlTexts("<p>a fool</p><pre>never closed"), (std::vector<std::string>{"a fool"}));
  // An unknown entity turns into one space, which with its two neighbours makes three; a bare
  // ampersand stays.
  EXPECT_EQ(HtmlTexts("a &bogus; b &"), (std::vector<std::string>{"a   b &"}));
}

TEST(TextCorpusTest, ManPageTextAndMacros) {
  const std::string page =
      ".\\\" -*- coding: UTF-8 -*-\n"
      ".TH LS 1 \"September 2022\" \"GNU coreutils 9.1\"\n"
      ".SH BESCHREIBUNG\n"
      "Auflistung von Informationen \\(em \\fBdie\\fP Datei\\-en\n"
      ".B \"fett gedruckt\"\n"
      ".BR ls (1)\n"
      "gro\\[u00DF] und \\(lqklein\\(rq\\c\n"
      "er. Ende\\\" a comment.\n"
      ".nf\n"
      "$ ls -l. Beispiel\n"
      ".fi\n"
      ".TS\n"
      "tab;\n"
      ".TE\n"
      ".de XX\n"
      "macro text.\n"
      "..\n"
      ".PP\n"
      "\\s-1KLEIN\\s0 \\*(lqzitiert\\*(rq\\h'2n'\\&.\n";
  // The heading is a text of its own, but the arguments of .B and .BR run on in the sentence, .BR
  // joining its two without a space. The \c joins "klein" to "er" across the line break. The last
  // text is the space left by the final line break after the full stop.
  EXPECT_EQ(ManPageTexts(page),
            (std::vector<std::string>{
                "BESCHREIBUNG ",
                "Auflistung von Informationen   die Datei-en fett gedruckt ls(1) "
                "gro\u00df und \"klein\"er",
                " Ende ", "KLEIN \"zitiert\"", " "}));
  // Escapes and requests cut short at the end of the text.
  for (const char* text : {"\\", "\\f", "\\(", "\\[u00", "\\s", "\\h'", ".B \"open", ".", "'"}) {
    // The texts returned do not matter here; the call only has to come back.
    ManPageTexts(text);
  }
}

}  // namespace
}  // namespace nl_models
