/*
 * Checks how text before the cursor becomes LM labels in word, character and BISE subword
 * contexts, and how the subword vocabulary, the segmenter and UTF-8 stepping treat the same kind
 * of input. Small back-off LMs are written as ARPA lines and built by MakeLm; a test sets a text
 * on a context and turns the labels back into symbols with Names. BISE lattices are compared as
 * lists of paths, or arc for arc with a plain reference on random text. Contexts and vocabularies
 * are given raw pointers into an LM, so each test declares its LM first and it outlives them.
 */
#include "inputmethod/keyboard/decoder/fst/word-context.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/equal.h>
#include <fst/shortest-path.h>

#include <cfloat>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "inputmethod/keyboard/decoder/fst/subword-vocabulary.h"
#include "speech/portable/fst/mutable_start_fst.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"
#include "util/unilib.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// ARPA files hold base-10 logarithms while the costs in the automaton are negative natural ones,
// so a value of -1.0 becomes a cost of about 2.303.
const float kLn10 = std::log(10.0f);

// The two belong together: the arc labels of fst are keys of symbols, and labels read with another
// LM's table would name other units.
struct Lm {
  std::unique_ptr<::fst::SymbolTable> symbols;
  std::unique_ptr<::fst::StdVectorFst> fst;
};

// A back-off LM from ARPA n-gram lines ("-0.5 a" under "1:", "-0.2 a b"
// under "2:"); "<s>" and "</s>" are added as unigrams.
Lm MakeLm(const std::vector<std::string>& unigrams,
          const std::vector<std::string>& bigrams) {
  // The header has to count the two sentence markers written below as well: three unigram lines
  // give "ngram 1=5".
  std::string text = "\\data\\\nngram 1=" + std::to_string(unigrams.size() + 2) +
                     "\nngram 2=" + std::to_string(bigrams.size()) +
                     "\n\n\\1-grams:\n-1.0\t<s>\t-0.3\n-1.0\t</s>\n";
  for (const std::string& line : unigrams) text += line + "\n";
  text += "\n\\2-grams:\n";
  for (const std::string& line : bigrams) text += line + "\n";
  text += "\\end\\\n";
  nl_models::ArpaModel model;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void; after
  // a failure here the test is marked as failed but runs on.
  EXPECT_TRUE(nl_models::ReadArpaText(text, &model, &error)) << error;
  Lm lm;
  lm.symbols = nl_models::SymbolsFromArpa(model);
  lm.fst = nl_models::ArpaToFst(model, *lm.symbols, &error);
  EXPECT_NE(lm.fst, nullptr) << error;
  return lm;
}

// Lets expectations be written as symbols, independent of the numbers the symbol table hands out.
// A label without a symbol shows up as an empty string.
std::vector<std::string> Names(const ::fst::SymbolTable& symbols,
                               const std::vector<int32_t>& labels) {
  std::vector<std::string> names;
  for (int32_t label : labels) names.push_back(symbols.Find(label));
  return names;
}

TEST(TokenizeContextTest, TakesTheWordsAfterTheLastSentenceStart) {
  bool start = false;
  // The doubled and the trailing space must not produce empty words.
  EXPECT_THAT(TokenizeContext("a b <S> c  d ", &start), ElementsAre("c", "d"));
  EXPECT_TRUE(start);
  EXPECT_THAT(TokenizeContext("a b <S>", &start), IsEmpty());
  EXPECT_TRUE(start);
  // start is still true from the call before, so this also checks that the flag is written when no
  // <S> is found.
  EXPECT_THAT(TokenizeContext(" c d", &start), ElementsAre("c", "d"));
  EXPECT_FALSE(start);
}

TEST(LmWordContextTest, LabelsAndSentenceStart) {
  // From the start state "apple" is cheaper than "Apple", and "Bob" and
  // "bob" cost the same.
  const Lm lm = MakeLm({"-1.0\tthe\t-0.1", "-1.0\tcat", "-1.0\tsat",
                        "-2.0\tApple", "-1.5\tapple", "-1.2\tBob", "-1.2\tbob"},
                       {"-0.5\tthe cat", "-0.9\t<s> Apple", "-0.7\t<s> apple",
                        "-0.6\t<s> Bob", "-0.6\t<s> bob"});
  struct Case {
    std::string text;
    std::vector<std::string> words;
    // True only as long as the history still reaches back to <S>. An unknown word breaks that
    // link, even when known words follow it.
    bool sentence_start;
  };
  const Case cases[] = {
      {"the cat <S> cat sat", {"cat", "sat"}, true},
      {"cat sat", {"cat", "sat"}, false},
      // An unknown word restarts the history and clears the flag.
      {"<S> the zzz cat", {"cat"}, false},
      {"<S> the cat zzz", {}, false},
      // Only the first word is lower-cased when that is strictly cheaper...
      {"Apple sat", {"apple", "sat"}, false},
      {"Bob sat", {"Bob", "sat"}, false},
      {"the Apple", {"the", "Apple"}, false},
      // ...or when it is unknown as typed.
      {"the Cat", {"the", "cat"}, false},
      {"cat sat <S>", {}, true},
      {"", {}, false},
  };
  // One context serves all rows, so each SetText must also drop the labels and the flag of the row
  // before; the last row checks this with an empty text after a true flag.
  LmWordContext context(lm.symbols.get(), *lm.fst, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    context.SetText(c.text);
    EXPECT_EQ(context.GetText(), c.text);
    EXPECT_THAT(Names(*lm.symbols, context.GetLmLabels()),
                ElementsAreArray(c.words));
    EXPECT_EQ(context.AtSentenceStart(), c.sentence_start);
  }
}

TEST(WordContextDeathTest, OnlyBiseContextsHaveALattice) {
  const Lm lm = MakeLm({"-1.0\ta"}, {"-0.5\ta a"});
  LmWordContext words(lm.symbols.get(), *lm.fst, nullptr);
  // Asking a word or character context for a lattice ends the process instead of returning an
  // empty lattice that a caller might take for a result.
  EXPECT_DEATH(words.GetContextLattice(), "Lattice generation not supported.");
  CharLmWordContext chars(lm.symbols.get(), *lm.fst, 4, nullptr);
  EXPECT_DEATH(chars.GetContextLattice(), "Lattice generation not supported.");
}

TEST(WordContextDeathTest, MissingUnigramStateIsFatal) {
  // The start state of a hand-made LM without any epsilon arc.
  ::fst::StdVectorFst no_epsilon;
  no_epsilon.AddState();
  no_epsilon.SetStart(0);
  no_epsilon.AddArc(0, ::fst::StdArc(1, 1, 0, 0));
  // ...and one whose epsilon arc is no back-off arc.
  ::fst::StdVectorFst no_backoff = no_epsilon;
  // The added state 1 is the target of the next arc.
  no_backoff.AddState();
  // Output label 0 lets the search for an epsilon succeed, but input label 2 means the arc is not
  // a back-off arc. The search then runs out of arcs, and the second check fires instead of the
  // first.
  no_backoff.AddArc(0, ::fst::StdArc(2, 0, 0, 1));
  ::fst::ArcSort(&no_backoff, ::fst::OLabelCompare<::fst::StdArc>());
  ::fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  fst::FstModelParams params;
  // Find(kNoLabel) asks an OpenFst matcher for real epsilon arcs only; Find(0) would also report
  // the implicit self-loop and so succeed at any state.
  EXPECT_DEATH(CharLmWordContext(&symbols, no_epsilon, 1, nullptr),
               "Check failed: matcher_.Find\\(nlp_fst::kNoLabel\\) "
               "Missing unigram state");
  EXPECT_DEATH(CharLmWordContext(&symbols, no_backoff, 1, nullptr),
               "Check failed: !matcher_.Done\\(\\) Missing unigram state");
  EXPECT_DEATH(BiseSubwordContext(&symbols, &no_epsilon, params, nullptr),
               "Check failed: matcher.Find\\(nlp_fst::kNoLabel\\) "
               "Missing unigram state");
  EXPECT_DEATH(BiseSubwordContext(&symbols, &no_backoff, params, nullptr),
               "Check failed: !matcher.Done\\(\\) Missing unigram state");
}

// Characters and the boundary "</w>"; from "<s>", "a" is cheaper than "A".
Lm CharLm() {
  // No bigram joins "b" to "a" or "a" to "a", and tests below rely on it: "ba" and "aa" consist of
  // known characters and still must not be spelled. Adding such a bigram would change their
  // results.
  return MakeLm({"-1.0\ta\t-0.1", "-1.0\tb\t-0.1", "-1.0\tA\t-0.1",
                 "-1.0\t</w>\t-0.1"},
                {"-0.1\t<s> a", "-0.9\t<s> A", "-0.3\ta b", "-0.2\ta </w>",
                 "-0.2\tb </w>", "-0.2\tA </w>", "-0.3\t</w> a"});
}

TEST(CharLmWordContextTest, SpellsWordsWithBoundaries) {
  const Lm lm = CharLm();
  const int32_t boundary = lm.symbols->Find("</w>");
  struct Case {
    std::string text;
    std::vector<std::string> labels;
    bool sentence_start;
  };
  // A word that cannot be spelled to its end vanishes as a whole: of "ba" neither the "b" nor the
  // "a" stays, and the labels start with the next word. The sentence start is lost with it.
  const Case cases[] = {
      {"ab a", {"a", "b", "</w>", "a", "</w>"}, false},
      // "c" has no symbol, "ba" no arc from "b" to "a": both cut the history.
      {"<S> a c a", {"a", "</w>"}, false},
      {"<S> ba ab", {"a", "b", "</w>"}, false},
      // The first word lower-cased: cheaper from the start state.
      {"<S> A", {"a", "</w>"}, true},
      // Later words keep their case.
      {"a A", {"a", "</w>", "A", "</w>"}, false},
  };
  CharLmWordContext context(lm.symbols.get(), *lm.fst, boundary, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    context.SetText(c.text);
    EXPECT_THAT(Names(*lm.symbols, context.GetLmLabels()),
                ElementsAreArray(c.labels));
    EXPECT_EQ(context.AtSentenceStart(), c.sentence_start);
  }
}

// BISE units of "cat" and "a", unit costs making B___ca E___t best.
Lm BiseLm() {
  // In base-10 units "cat" costs 1.0 + 0.1 + 1.0 = 2.1 as B___ca E___t, 1.0 + 0.1 + 1.5 = 2.6 as
  // B___c E___at and 3.0 as S___cat, the 0.1 being the back-off between units. The bigram makes
  // B___ca cheaper still after S___a.
  return MakeLm({"-1.0\tS___a\t-0.1", "-3.0\tS___cat\t-0.1",
                 "-1.0\tB___ca\t-0.1", "-1.0\tE___t\t-0.1",
                 "-1.0\tB___c\t-0.1", "-1.5\tE___at\t-0.1", "-2.0\tat\t-0.1",
                 "-1.0\tS___dog\t-0.1"},
                {"-0.2\tS___a B___ca"});
}

TEST(CreateWordContextTest, ContextByKindOfLm) {
  const Lm word_lm = MakeLm({"-1.0\tthe\t-0.1", "-1.0\tcat"}, {"-0.2\tthe cat"});
  const Lm char_lm = CharLm();
  const Lm bise_lm = BiseLm();
  struct Case {
    fst::LmType type;
    const Lm* lm;
    std::string terminator;
    std::string text;
    std::vector<std::string> labels;  // none: no context is made
    // False for the row whose terminator "<eow>" is not a symbol of the LM: without a boundary
    // label a character context cannot be made, and the result is null.
    bool made;
  };
  const Case cases[] = {
      {fst::WORD, &word_lm, "", "the cat", {"the", "cat"}, true},
      {fst::SUBWORD, &char_lm, "</w>", "ab", {"a", "b", "</w>"}, true},
      {fst::SUBWORD, &char_lm, "<eow>", "ab", {}, false},
      {fst::BISE_SUBWORD, &bise_lm, "", "cat", {"B___ca", "E___t"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fst::LmType_Name(c.type) + " " + c.terminator);
    fst::FstModelParams params;
    params.set_lm_type(c.type);
    params.set_word_terminator_symbol(c.terminator);
    std::unique_ptr<WordContextInterface> context =
        CreateWordContext(params, c.lm->symbols.get(), *c.lm->fst);
    // ASSERT, since a null context would be dereferenced below.
    ASSERT_EQ(context != nullptr, c.made);
    if (!c.made) continue;
    context->SetText(c.text);
    EXPECT_THAT(Names(*c.lm->symbols, context->GetLmLabels()), ElementsAreArray(c.labels));
  }
}

// Lists each path from the start to a final state by walking depth first, which ends only because
// a segmentation lattice has no cycles. A lattice without a start state gives an empty list.
std::vector<std::vector<std::string>> Paths(const ::fst::StdVectorFst& lattice,
                                            const ::fst::SymbolTable& symbols) {
  std::vector<std::vector<std::string>> paths;
  std::vector<std::string> path;
  std::function<void(int)> walk = [&](int state) {
    // Tested before the arcs are followed, so a final state in the middle of a longer path would
    // be listed as a path of its own.
    if (lattice.Final(state) != ::fst::StdArc::Weight::Zero()) {
      paths.push_back(path);
    }
    for (::fst::ArcIterator<::fst::StdVectorFst> arcs(lattice, state);
         !arcs.Done(); arcs.Next()) {
      EXPECT_EQ(arcs.Value().ilabel, arcs.Value().olabel);
      // The lattice only says which segmentations exist; costs come in when it is composed with
      // the LM.
      EXPECT_EQ(arcs.Value().weight, ::fst::StdArc::Weight::One());
      path.push_back(symbols.Find(arcs.Value().olabel));
      walk(arcs.Value().nextstate);
      // Restores the prefix for the next arc of this state.
      path.pop_back();
    }
  };
  if (lattice.Start() != ::fst::kNoStateId) walk(lattice.Start());
  // Sorting makes the result independent of arc order, so the expected lists must be written in
  // sorted order too: B___c before B___ca before S___cat.
  std::sort(paths.begin(), paths.end());
  return paths;
}

using PathList = std::vector<std::vector<std::string>>;

TEST(BiseSubwordContextTest, SegmentationLattices) {
  const Lm lm = BiseLm();
  struct Case {
    std::string text;
    // 0 sets no limit.
    int max_unit_length;
    int mode;
    PathList paths;
  };
  const Case cases[] = {
      {"", 0, 0, {}},
      {"a", 0, 0, {{"S___a"}}},
      {"cat", 0, 0, {{"B___c", "E___at"}, {"B___ca", "E___t"}, {"S___cat"}}},
      // The first word is looked up lower-cased too.
      {"Cat", 0, 0, {{"B___c", "E___at"}, {"B___ca", "E___t"}, {"S___cat"}}},
      // Units of at most two characters.
      {"cat", 2, 0, {{"B___c", "E___at"}, {"B___ca", "E___t"}}},
      {"a cat", 0, 0,
       {{"S___a", "B___c", "E___at"},
        {"S___a", "B___ca", "E___t"},
        {"S___a", "S___cat"}}},
      // The zero-width space at a word's end is not part of it.
      {"a\xE2\x80\x8B", 0, 0, {{"S___a"}}},
      // Mode 0 skips what no unit covers and stays connected; mode 1 does not.
      {"xcat", 0, 0, {{"E___at"}}},
      {"a xcat", 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " M=" + std::to_string(c.max_unit_length) +
                 " mode " + std::to_string(c.mode));
    fst::FstModelParams params;
    params.set_bise_max_unit_length(c.max_unit_length);
    BiseSubwordContext context(lm.symbols.get(), lm.fst.get(), params, nullptr,
                               c.mode);
    context.SetText(c.text);
    EXPECT_EQ(Paths(context.GetContextLattice(), *lm.symbols), c.paths);
  }
}

TEST(BiseSubwordContextTest, LabelsAreTheBestPathUnderTheLm) {
  const Lm lm = BiseLm();
  fst::FstModelParams params;
  BiseSubwordContext context(lm.symbols.get(), lm.fst.get(), params, nullptr);
  context.SetText("cat");
  // One state before the first character and one after each of the three. All four survive because
  // B___c and B___ca end at the inner ones.
  EXPECT_EQ(context.GetContextLattice().NumStates(), 4);
  EXPECT_THAT(Names(*lm.symbols, context.GetLmLabels()),
              ElementsAre("B___ca", "E___t"));
  EXPECT_FALSE(context.AtSentenceStart());
  // The same text again keeps lattice and labels.
  const std::vector<int32_t> labels = context.GetLmLabels();
  context.SetText("cat");
  EXPECT_EQ(context.GetLmLabels(), labels);
  context.SetText("<S> a cat");
  EXPECT_TRUE(context.AtSentenceStart());
  EXPECT_THAT(Names(*lm.symbols, context.GetLmLabels()),
              ElementsAre("S___a", "B___ca", "E___t"));
  std::vector<int32_t> fewest;
  // Counts units and ignores their costs: S___a S___cat has two, while the path that is best under
  // the LM has three.
  context.FewestUnitsLabels(context.GetContextLattice(), &fewest);
  EXPECT_THAT(Names(*lm.symbols, fewest), ElementsAre("S___a", "S___cat"));
  context.SetText("");
  EXPECT_THAT(context.GetLmLabels(), IsEmpty());
  // An empty text leaves no states at all, not even a start state.
  EXPECT_EQ(context.GetContextLattice().NumStates(), 0);
}

// The segmentation lattice written out plainly: every start in a window
// bounded only by the maximum unit length, each unit validated and (first
// word) lower-cased as a whole.
::fst::StdVectorFst ReferenceLattice(const std::vector<std::string>& words,
                                  const ::fst::SymbolTable& symbols,
                                  const fst::FstModelParams& params,
                                  const CaserInterface& caser, int mode) {
  ::fst::StdVectorFst lattice;
  // Gives a lattice without states, as the context does for an empty text.
  if (words.empty()) return lattice;
  lattice.SetStart(lattice.AddState());
  // Indexed by state, so it has to grow with each AddState: reached[s] tells whether an arc enters
  // s, and the start counts as reached.
  std::vector<bool> reached = {true};
  // The latest state that an arc enters. In mode 0 it is where a unit after a gap is attached, and
  // in the end it becomes the final state.
  int last_reached = 0;
  int word_start = 0;
  const int max_length = params.bise_max_unit_length();
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Byte offsets at which the last characters of this word begin. Starting afresh for each word
    // keeps units from spanning two words.
    std::deque<size_t> window;
    for (size_t pos = 0; pos < word.size();) {
      const unsigned char lead = static_cast<unsigned char>(word[pos]);
      // Only the lead byte decides the length, so a truncated character may swallow the byte after
      // it. The validity test below then rejects units containing it. The minimum keeps the last
      // character inside the word.
      const size_t length = std::min<size_t>(
          lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1,
          word.size() - pos);
      window.push_back(pos);
      if (max_length > 0 && static_cast<int>(window.size()) > max_length) {
        window.pop_front();
      }
      pos += length;
      const bool last_char = pos >= word.size();
      const int t = lattice.AddState();
      reached.push_back(false);
      const int n = static_cast<int>(window.size());
      for (int k = 0; k < n; ++k) {
        // There is one state per character, so the state before window[k] lies n - k states before
        // t. With t = 3 and a window of three, k = 0, 1, 2 give states 0, 1, 2.
        int f = t - n + k;
        // An unreached start that lies before the latest reached state is no gap to bridge. In
        // "xcat" E___at is found first and reaches the last state, so a unit for "t" alone is not
        // tried.
        if (!reached[f] && f < last_reached) continue;
        const std::string unit = word.substr(window[k], pos - window[k]);
        if (!IsStructurallyValidUTF8Piece(unit)) continue;
        // Chosen by the position in the word before f may be moved below. So "at" in "xcat" is
        // looked up as E___at even though its arc leaves the word's first state.
        const std::string& marker =
            f == word_start
                ? (last_char ? params.bise_single_marker()
                             : params.bise_begin_marker())
                : (last_char ? params.bise_end_marker()
                             : params.bise_inside_marker());
        // Mode 1 accepts only units that connect to what is already covered; mode 0 jumps the gap
        // from the last reached state.
        if (!reached[f]) {
          if (mode == 1) continue;
          f = last_reached;
        }
        std::vector<int64_t> labels = {symbols.Find(marker + unit)};
        // The lower-cased form is an addition, not a replacement. It is skipped when it equals the
        // unit, which would otherwise get the same arc twice.
        if (i == 0 && caser.ToLower(unit) != unit) {
          labels.push_back(symbols.Find(marker + caser.ToLower(unit)));
        }
        for (int64_t label : labels) {
          if (label == ::fst::kNoSymbol) continue;
          lattice.AddArc(f, ::fst::StdArc(label, label, 0, t));
          reached[t] = true;
          // From here on the remaining unreached starts for this t fail the test above; without
          // that they would be attached to t itself and form a loop.
          last_reached = t;
        }
      }
    }
    // The state after a word's last character is also the state before the next word's first.
    word_start = lattice.NumStates() - 1;
  }
  // In mode 1 the last word must be covered to its end. For "a xcat" last_reached stays 1 while
  // word_start is 5, so no state is final and Connect removes everything.
  if (mode == 0 || last_reached == word_start) {
    lattice.SetFinal(last_reached, ::fst::StdArc::Weight::One());
  }
  ::fst::Connect(&lattice);
  return lattice;
}

// The best path written out plainly: the lattice composed lazily with the LM
// (entered at the unigram state unless at a sentence start), one shortest
// path.
std::vector<int32_t> ReferenceBestPath(const ::fst::StdVectorFst& lattice,
                                    const ::fst::StdVectorFst& lm,
                                    bool sentence_start) {
  std::vector<int32_t> labels;
  // A single state means that no unit was found, so there is nothing to label.
  if (lattice.NumStates() <= 1) return labels;
  bool found = false;
  // The back-off state of the LM's start is the unigram state. Entering there keeps the bigrams of
  // <s> from favouring words that do not begin a sentence.
  const speech::MutableStartFst from_unigram(
      lm, FindBackoffState(lm, lm.Start(), &found));
  const ::fst::StdComposeFst composed(
      lattice, sentence_start ? static_cast<const ::fst::StdFst&>(lm)
                              : from_unigram);
  if (composed.Start() == ::fst::kNoStateId ||
      composed.NumArcs(composed.Start()) == 0) {
    return labels;
  }
  ::fst::StdVectorFst path;
  ::fst::ShortestPath(composed, &path, 1);
  // Back-off arcs of the LM appear as epsilons on the path; dropping them leaves one label per
  // unit.
  SinglePathLabels(path, /*use_input=*/false, /*keep_epsilons=*/false,
                   &labels);
  return labels;
}

// Long runs without a space over upper- and lower-case letters, an accented
// pair, the Turkish dotless and dotted i, and bytes that are no UTF-8: the
// bounded window and the per-character tests build the plain reference's
// lattice, arc for arc, and its best path is the reference's (equal unit
// costs make ties).
TEST(BiseSubwordContextTest, LatticesAndLabelsMatchAPlainReference) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(27);
  const char* const unit_letters[] = {"a", "b", "\xC3\xA9", "z", "\xC4\xB1",
                                      "i"};
  const char* const text_letters[] = {
      "a", "b", "\xC3\xA9", "z", "i", "A", "\xC3\x89", "I", "\xC4\xB0",
      "\x80", "\xE2\x82", "\xFF"};
  std::vector<std::string> unigrams;
  std::set<std::string> seen;
  const char* markers[] = {"B___", "E___", "S___", ""};
  for (int i = 0; i < 80; ++i) {
    std::string unit;
    // Units of up to four letters, so that the limit of 3 used below really excludes some of them.
    const int length = 1 + random() % 4;
    for (int k = 0; k < length; ++k) unit += unit_letters[random() % 6];
    const std::string symbol = markers[random() % 4] + unit;
    // A symbol drawn twice is kept once, so there may be fewer than 80 unigrams.
    if (seen.insert(symbol).second) {
      unigrams.push_back((random() % 2 ? "-1.0\t" : "-1.5\t") + symbol +
                         "\t-0.1");
    }
  }
  // Cuts out the text between the first and the last tab: "-1.5\tB___ab\t-0.1" gives "B___ab".
  auto symbol_of = [&](int i) {
    const std::string& line = unigrams[i];
    const size_t begin = line.find('\t') + 1;
    return line.substr(begin, line.rfind('\t') - begin);
  };
  const Lm lm = MakeLm(unigrams, {"-0.5\t" + symbol_of(0) + " " + symbol_of(1),
                                  "-0.5\t" + symbol_of(2) + " " + symbol_of(0)});
  std::vector<std::unique_ptr<CaserInterface>> casers;
  casers.push_back(std::make_unique<BaseCaser>());
  casers.push_back(std::make_unique<TurkishAzeriCaser>());
  for (const auto& caser : casers) {
    for (int mode : {0, 1}) {
      for (int max_unit_length : {0, 3}) {
        fst::FstModelParams params;
        params.set_bise_max_unit_length(max_unit_length);
        // Left null for the base caser, which checks that a context without a caser behaves like
        // BaseCaser.
        std::unique_ptr<CaserInterface> own;
        if (caser == casers[1]) own = std::make_unique<TurkishAzeriCaser>();
        BiseSubwordContext context(lm.symbols.get(), lm.fst.get(), params,
                                   std::move(own), mode);
        for (int round = 0; round < 40; ++round) {
          // Rounds 0, 3, 6 and so on begin a sentence, so the best path is entered at the start
          // state as well as at the unigram state.
          std::string text = round % 3 == 0 ? "<S> " : "";
          const int words = 1 + random() % 3;
          for (int w = 0; w < words; ++w) {
            if (w > 0) text += ' ';
            const int length = 1 + random() % 40;
            for (int k = 0; k < length; ++k) {
              // Mostly letters that units spell, now and then anything.
              text += text_letters[random() % 4 ? random() % 5
                                                 : random() % 12];
            }
          }
          SCOPED_TRACE(text);
          context.SetText(text);
          bool sentence_start = false;
          const ::fst::StdVectorFst reference =
              ReferenceLattice(TokenizeContext(text, &sentence_start),
                            *lm.symbols, params, *caser, mode);
          // Equal compares state numbers and arc order too, so the reference must add its arcs in
          // the same order as the context. ASSERT, because labels from a different lattice would
          // say nothing.
          ASSERT_TRUE(::fst::Equal(context.GetContextLattice(), reference));
          EXPECT_EQ(context.GetLmLabels(),
                    ReferenceBestPath(reference, *lm.fst, sentence_start));
        }
      }
    }
  }
}

TEST(MutableStartFstTest, MovesOnlyTheStart) {
  const Lm lm = CharLm();
  const speech::MutableStartFst view(*lm.fst, 0);
  EXPECT_EQ(view.Start(), 0);
  // Without this the check of view.Start() would prove nothing.
  EXPECT_NE(lm.fst->Start(), 0);
  EXPECT_EQ(view.NumArcs(3), lm.fst->NumArcs(3));
  // The view must claim to be neither mutable nor expanded, so that code working on a general Fst
  // does not cast it to such a type.
  EXPECT_EQ(view.Properties(::fst::kMutable | ::fst::kExpanded, false), 0u);
  std::unique_ptr<speech::MutableStartFst> copy(view.Copy());
  // The copy has to carry the moved start, not the LM's own.
  EXPECT_EQ(copy->Start(), 0);
  ::fst::StdVectorFst expanded(view);
  EXPECT_EQ(expanded.Start(), 0);
  EXPECT_EQ(expanded.NumStates(), lm.fst->NumStates());
}

// -----------------------------------------------------------------------------
// Subword vocabulary and segmenter

std::unique_ptr<WeightDiscounter> MakeDiscounter(
    float scale,
    const std::vector<std::pair<std::string, unsigned char>>& codes) {
  // Trie keys are raw bytes: callers spell a history with the low byte of each label, not with the
  // characters themselves.
  std::vector<std::pair<std::vector<unsigned char>, unsigned char>> entries;
  for (const auto& [word, code] : codes) {
    entries.emplace_back(std::vector<unsigned char>(word.begin(), word.end()),
                         code);
  }
  auto trie = std::make_unique<WeightDiscounter::Trie>();
  EXPECT_TRUE(trie->Build(entries));
  return std::make_unique<WeightDiscounter>(scale, std::move(trie));
}

TEST(SubwordVocabularyTest, MatchesWordsSpelledFromTheUnigramState) {
  const Lm lm = CharLm();
  const int32_t boundary = lm.symbols->Find("</w>");
  SubwordVocabulary vocabulary(lm.fst.get(), lm.symbols.get(), nullptr,
                               boundary);
  EXPECT_TRUE(vocabulary.MatchString("ab"));
  EXPECT_TRUE(vocabulary.MatchString("a"));
  // The boundary at the unigram state.
  EXPECT_TRUE(vocabulary.MatchString(""));
  // Words are followed arc by arc without backing off: after "b" the unigram "a" could be reached
  // by back-off, yet "ba" must fail.
  EXPECT_FALSE(vocabulary.MatchString("ac"));  // no unit "c"
  EXPECT_FALSE(vocabulary.MatchString("ba"));  // no arc b -> a
  // No arc from "a" to "a".
  EXPECT_FALSE(vocabulary.MatchString("aa"));
}

TEST(SubwordVocabularyTest, DiscountedCostSumsArcsAndDiscounts) {
  const Lm lm = CharLm();
  const int32_t boundary = lm.symbols->Find("</w>");
  const unsigned char a = lm.symbols->Find("a") & 0xFF;
  const unsigned char b = lm.symbols->Find("b") & 0xFF;
  const unsigned char w = boundary & 0xFF;
  // Codes weigh code × 0.5: 2 at the start, 4 after "a", 6 after "a b </w>".
  const auto discounter = MakeDiscounter(
      0.5f, {{"", 2}, {std::string(1, a), 4},
             {std::string{static_cast<char>(a), static_cast<char>(b),
                          static_cast<char>(w)},
              6}});
  SubwordVocabulary vocabulary(lm.fst.get(), lm.symbols.get(),
                               discounter.get(), boundary);
  // Arc weights, by hand from the ARPA lines: unigram a, bigrams a b, b </w>.
  const float arcs = (1.0f + 0.3f + 0.2f) * kLn10;
  float cost = -1;
  ASSERT_TRUE(vocabulary.MatchStringWithDiscount("ab", &cost));
  // One discount for each prefix, the empty one included: 2 × 0.5 = 1, then 4 × 0.5 = 2 after "a",
  // none after "a b", which has no entry, and 6 × 0.5 = 3 after the boundary.
  EXPECT_NEAR(cost, arcs + 1.0f + 2.0f + 0.0f + 3.0f, 1e-4);
  cost = -1;
  EXPECT_FALSE(vocabulary.MatchStringWithDiscount("ac", &cost));
  // A failed match leaves the caller's cost as it was.
  EXPECT_EQ(cost, -1);
  SubwordVocabulary plain(lm.fst.get(), lm.symbols.get(), nullptr, boundary);
  ASSERT_TRUE(plain.MatchStringWithDiscount("ab", &cost));
  EXPECT_NEAR(cost, arcs, 1e-4);
}

TEST(BiseSubwordSegmenterTest, SegmentsWholeWords) {
  const Lm lm = BiseLm();
  fst::FstModelParams params;
  BiseSubwordSegmenter segmenter(lm.symbols.get(), lm.fst.get(), params);
  EXPECT_THAT(Names(*lm.symbols, segmenter.Segment("cat")),
              ElementsAre("B___ca", "E___t"));
  float cost = 0;
  // Includes the end of the sentence: 3.2 in base-10 units, about 7.37 as a natural cost.
  EXPECT_TRUE(segmenter.CanSegment("cat", &cost));
  // B___ca, back-off, E___t, back-off, the end of the sentence.
  EXPECT_NEAR(cost, (1.0f + 0.1f + 1.0f + 0.1f + 1.0f) * kLn10, 1e-4);
  // "xcat" has no cover: the lattice keeps one state at most.
  EXPECT_THAT(segmenter.Segment("xcat"), IsEmpty());
  // A context in mode 0 would still give E___at here; the segmenter needs the whole word covered.
  // Failure overwrites the cost with FLT_MAX, unlike the vocabulary, which leaves it alone.
  EXPECT_FALSE(segmenter.CanSegment("xcat", &cost));
  EXPECT_EQ(cost, FLT_MAX);
  // The labels end with the sentence end, whose symbol is "</S>" although the ARPA text writes
  // "</s>".
  EXPECT_THAT(Names(*lm.symbols, SegmentWordToLabels(&segmenter, "a",
                                                     lm.symbols.get(), 2)),
              ElementsAre("S___a", "</S>"));
}

TEST(Utf8AdvanceCodepointsTest, ByteTable) {
  struct Case {
    std::string text;
    // -1 is handed on and means that the text ends at its first NUL; -2 is replaced below and
    // never reaches the function.
    int length;  // -2: the text's size
    int start;
    int count;
    // An offset in bytes from the start of the text, not from start.
    int expected;
  };
  const Case cases[] = {
      {"abc", -2, 0, 2, 2},
      {"abc", -2, 5, 1, 3},                          // start clamped
      {"a\xC3\xA9z", -2, 1, 1, 3},                   // é
      {"\xE2\x80\x8Bq", -2, 0, 1, 3},                // U+200B
      {"\xF0\x9F\x98\x80q", -2, 0, 1, 4},            // four bytes
      {"\xF8\x88\x80\x80\x80q", -2, 0, 1, 5},        // five-byte lead
      {"\xFC\x84\x80\x80\x80\x80q", -2, 0, 1, 6},    // six-byte lead
      {"\xE2\x80q", -2, 0, 1, 2},                    // truncated: stops at q
      {"\xE2\x80\x8B", 2, 0, 1, 2},                  // cut by the length
      {"\xFEq", -2, 0, 1, 1},                        // stands alone
      {"\x80\x80q", -2, 0, 1, 1},                    // stray continuation
      {"ab", -2, 0, 3, 2},                           // fewer bytes than count
      {std::string("ab\0cd", 5), -1, 0, 4, 2},       // negative length
      {std::string("ab\0cd", 5), -1, 1, 1, 2},
  };
  // c must stay a reference: the failure message gets the row number from its address.
  for (const Case& c : cases) {
    const int length = c.length == -2 ? static_cast<int>(c.text.size()) : c.length;
    EXPECT_EQ(Utf8AdvanceCodepoints(c.text.data(), length, c.start, c.count) -
                  c.text.data(),
              c.expected)
        << "case " << (&c - cases);
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
