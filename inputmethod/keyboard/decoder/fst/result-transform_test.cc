/*
 * Checks the lattice route and the path route of BiseResultTransform against each other, then
 * through FstDecoderResult, and finally the matcher on its own. The fixture builds a small symbol
 * table and a three-state transform, and its helpers turn FSTs into lists of paths, labels or
 * spelled words with costs. Tests that need words spelled must call MakeGenerator first.
 */
#include "inputmethod/keyboard/decoder/fst/result-transform.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/result-word-generator.h"

namespace keyboard {
namespace decoder {
namespace {

using Arc = nlp_fst::StdLatticeArc;
using Weight = nlp_fst::StdLatticeWeight;
using ::testing::ElementsAre;

class BiseTransformTest : public ::testing::Test {
 protected:
  BiseTransformTest() {
    // The labels are 0 to 11 in this order, so 50 in the tests below is beyond the table.
    for (const char* symbol :
         {"<eps>", "[[begin]]", "[[end]]", "[[singleton]]", "[[rho]]", "</w>",
          "B___wa", "I___t", "E___er", "S___a", "B___x", "E___y"}) {
      symbols_.AddSymbol(symbol);
    }
    params_.set_lm_type(fst::BISE_SUBWORD);
    params_.set_bise_inside_marker("I___");
    params_.set_word_terminator_symbol("</w>");
    // Reads the symbols and params, so it comes after both are filled in.
    bise_ = std::make_unique<BiseSymbols>(symbols_, params_);
    // 0: between words, 1: inside a word, 2: after a word (final); the
    // boundary is emitted on the way back to 0.
    transform_.AddState();
    transform_.AddState();
    transform_.AddState();
    transform_.SetStart(0);
    transform_.AddArc(0, Arc(L("[[begin]]"), L("[[begin]]"), Weight::One(), 1));
    transform_.AddArc(0, Arc(L("[[singleton]]"), L("[[singleton]]"),
                             Weight::One(), 2));
    transform_.AddArc(1, Arc(L("[[rho]]"), L("[[rho]]"), Weight::One(), 1));
    transform_.AddArc(1, Arc(L("[[end]]"), L("[[end]]"), Weight::One(), 2));
    // The input side is epsilon, so the boundary uses up no unit. State 0 is not final, so a path
    // cannot end right after "</w>" and the boundary appears only between words.
    transform_.AddArc(2, Arc(0, L("</w>"), Weight::One(), 0));
    transform_.SetFinal(2, Weight::One());
    // Takes a copy of the transform, so its arcs must be complete by now.
    transform_result_ = std::make_unique<BiseResultTransform>(
        &symbols_, bise_.get(), transform_, "</w>");
  }

  int L(const std::string& symbol) const {
    const int64_t label = symbols_.Find(symbol);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; an
    // unknown symbol goes on as -1.
    EXPECT_NE(label, -1) << symbol;
    return static_cast<int>(label);
  }

  // Every path from the start to a final state, as arcs.
  static std::vector<std::vector<Arc>> Paths(const ::fst::Fst<Arc>& fst) {
    // Depth first, so it ends only on FSTs without cycles. The transform itself loops from 0
    // through 1 and 2 back to 0 and must not be passed in.
    std::vector<std::vector<Arc>> paths;
    std::vector<Arc> path;
    std::function<void(int)> walk = [&](int state) {
      // Recorded before the arcs are followed, so a final state with further arcs also counts as
      // the end of a shorter path.
      if (fst.Final(state) != Weight::Zero()) paths.push_back(path);
      for (::fst::ArcIterator<::fst::Fst<Arc>> arcs(fst, state); !arcs.Done();
           arcs.Next()) {
        path.push_back(arcs.Value());
        walk(arcs.Value().nextstate);
        path.pop_back();
      }
    };
    if (fst.Start() != ::fst::kNoStateId) walk(fst.Start());
    return paths;
  }

  // Chains the arcs in order and replaces their next states, which is why callers may pass 0
  // there. No arcs give a single state that is start and final.
  static ::fst::VectorFst<Arc> Linear(const std::vector<Arc>& arcs) {
    ::fst::VectorFst<Arc> path;
    path.AddState();
    path.SetStart(0);
    for (const Arc& arc : arcs) {
      const int next = path.AddState();
      path.AddArc(next - 1, Arc(arc.ilabel, arc.olabel, arc.weight, next));
    }
    path.SetFinal(path.NumStates() - 1, Weight::One());
    return path;
  }

  // Runs the labels of all paths together, so the result is clear only for an FST with one path.
  std::vector<int> Labels(const ::fst::Fst<Arc>& fst) const {
    std::vector<int> labels;
    for (const auto& path : Paths(fst)) {
      for (const Arc& arc : path) labels.push_back(arc.olabel);
    }
    return labels;
  }

  // A word list as text: words joined by "|", each with its costs.
  std::string Spell(const std::vector<Arc>& arcs) {
    std::string text;
    for (const ResultWord& word : generator_->Generate(symbols_, arcs)) {
      text += word.word + "(" + std::to_string(word.first_cost) + "," +
              std::to_string(word.start_frame) + "-" +
              std::to_string(word.end_frame) + ")|";
    }
    return text;
  }

  // The literals come first because the generator is given a pointer to them.
  void MakeGenerator() {
    literals_ = std::make_unique<LiteralSymbols>(::fst::SymbolTable(), symbols_);
    generator_ = std::make_unique<ResultWordGenerator>(
        symbols_, literals_.get(), bise_.get(), params_, nullptr);
  }

  ::fst::SymbolTable symbols_;
  fst::FstModelParams params_;
  std::unique_ptr<BiseSymbols> bise_;
  ::fst::VectorFst<Arc> transform_;
  std::unique_ptr<BiseResultTransform> transform_result_;
  // Declared before the generator that points to it, so it is destroyed after it.
  std::unique_ptr<LiteralSymbols> literals_;
  std::unique_ptr<ResultWordGenerator> generator_;
};

TEST_F(BiseTransformTest, LatticeAndPathRoutesSpellTheSameWords) {
  MakeGenerator();
  // Paths: wa t er | a a | a wa er | x y a, with costs and frames per arc.
  ::fst::VectorFst<Arc> lattice;
  for (int i = 0; i < 9; ++i) lattice.AddState();
  lattice.SetStart(0);
  int frame = 1;
  // Each arc gets its own number as first cost and start frame, 1 to 10 in the order of the calls,
  // so an arc lost or swapped on one route shows in the spelled text.
  auto add = [&](int from, const std::string& unit, int to) {
    lattice.AddArc(from, Arc(0, L(unit), Weight(frame, 0.5f, frame, frame + 1),
                             to));
    ++frame;
  };
  add(0, "B___wa", 1);
  add(1, "I___t", 2);
  add(2, "E___er", 3);
  add(0, "S___a", 4);
  add(4, "S___a", 3);
  add(4, "B___wa", 5);
  add(5, "E___er", 3);
  add(0, "B___x", 6);
  add(6, "E___y", 7);
  add(7, "S___a", 3);
  lattice.SetFinal(3, Weight::One());

  ::fst::VectorFst<Arc> composed;
  transform_result_->Apply(lattice, &composed);
  std::multiset<std::string> by_lattice;
  // A multiset, so a path that comes out twice on one route is noticed.
  for (const auto& path : Paths(composed)) by_lattice.insert(Spell(path));

  std::multiset<std::string> by_path;
  for (const auto& path : Paths(lattice)) {
    ::fst::VectorFst<Arc> rewritten;
    transform_result_->ApplyToPath(Linear(path), &rewritten);
    // The rewritten path is linear and has one final state, so there is exactly one path to take.
    by_path.insert(Spell(Paths(rewritten)[0]));
  }
  EXPECT_EQ(by_lattice, by_path);
  std::set<std::string> words;
  for (const std::string& spelled : by_path) {
    std::string plain;
    // Each "(" becomes a space and other characters that are not letters are dropped:
    // "water(...)|" turns into "water ".
    for (char c : spelled) {
      if (c == '(') plain += ' ';
      if (c >= 'a' && c <= 'z') plain += c;
    }
    words.insert(plain);
  }
  // The letters of the words only (the costs hold no letters).
  EXPECT_THAT(words, ElementsAre("a a ", "a waer ", "water ", "xy a "));
}

TEST_F(BiseTransformTest, DecoderResultsSpellUnitsThroughTheTransform) {
  MakeGenerator();
  FstDecoderResult result(symbols_, generator_.get(), literals_.get(),
                          transform_result_.get());
  // Units, a key step without output and a single-unit word.
  IntermediatePath path;
  int frame = 0;
  // The empty entry becomes a segment with output label 0. It sits inside "water" and must not
  // split the word, while its frame still counts.
  for (const char* unit : {"B___wa", "", "I___t", "E___er", "S___a"}) {
    speech_decoder::ResultSegment segment;
    segment.olabel = *unit ? L(unit) : 0;
    segment.start_frame = frame;
    segment.end_frame = ++frame;
    segment.cost = 1.0f;
    path.segments.push_back(segment);
  }
  result.AddIntermediateResults({path}, 0.0f);
  ASSERT_EQ(result.intermediate_hypotheses().size(), 1u);
  EXPECT_EQ(result.intermediate_hypotheses()[0].text, "water a");

  // A lattice goes through the composition and keeps the output side.
  ::fst::VectorFst<Arc> lattice = Linear(
      {Arc(3, L("S___a"), Weight(1, 0, 0, 1), 0),
       Arc(4, L("B___x"), Weight(1, 0, 1, 2), 0),
       Arc(5, L("E___y"), Weight(1, 0, 2, 3), 0)});
  result.SetLattice(lattice);
  CandidateList list;
  result.AddCandidates(20, 100, 0.0f, &list);
  // The intermediate result added earlier stays in the list behind the lattice's. The three
  // lattice arcs cost 1 each, hence the score of -3 for "a xy".
  ASSERT_EQ(list.candidates().size(), 2u);
  EXPECT_EQ(list.candidates()[0].text, "a xy");
  EXPECT_FLOAT_EQ(list.candidates()[0].score, -3.0f);
  EXPECT_EQ(list.candidates()[1].text, "water a" + std::string("\xE2\x80\x8B"));
}

// "I___t" has the inside class, and state 0 has arcs only for beginnings and single units, so the
// sequence stops at its first unit and the composition has no path.
TEST_F(BiseTransformTest, InvalidSequencesDoNotPassTheLattice) {
  ::fst::VectorFst<Arc> lattice = Linear(
      {Arc(0, L("I___t"), Weight::One(), 0), Arc(0, L("E___er"), Weight::One(), 0)});
  ::fst::VectorFst<Arc> composed;
  transform_result_->Apply(lattice, &composed);
  EXPECT_TRUE(Paths(composed).empty());
}

TEST_F(BiseTransformTest, ApplyToPathPutsBoundariesAfterWordEnds) {
  // "E___er" ends a word and another unit follows, so one boundary goes between them; "S___a" is
  // last and gets none. A label beyond the table counts as a whole word, so it takes a boundary
  // after it unless it is last.
  struct Case {
    std::vector<std::string> units;  // "#50": a label beyond the table
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"B___wa", "I___t", "E___er", "S___a"},
       {"B___wa", "I___t", "E___er", "</w>", "S___a"}},
      {{"#50", "S___a"}, {"#50", "</w>", "S___a"}},
      {{"S___a", "#50"}, {"S___a", "</w>", "#50"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Arc> arcs;
    for (const std::string& unit : c.units) {
      const int label = unit[0] == '#' ? std::stoi(unit.substr(1)) : L(unit);
      arcs.push_back(Arc(0, label, Weight::One(), 0));
    }
    ::fst::VectorFst<Arc> out;
    transform_result_->ApplyToPath(Linear(arcs), &out);
    std::vector<std::string> names;
    for (int label : Labels(out)) {
      // A label past the table has no name to look up, so it is written back in the "#50" form of
      // the cases.
      names.push_back(label > bise_->last_label() ? "#" + std::to_string(label)
                                                  : symbols_.Find(label));
    }
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(BiseTransformTest, ApplyToPathTakesTheFirstArcOfABranch) {
  ::fst::VectorFst<Arc> path =
      Linear({Arc(0, L("S___a"), Weight::One(), 0)});
  // Added after the arc of "S___a", so it is the second arc of state 0; the branch is logged as an
  // error and the path still rewritten.
  path.AddArc(0, Arc(0, L("B___x"), Weight::One(), 1));
  ::fst::VectorFst<Arc> out;
  transform_result_->ApplyToPath(path, &out);
  EXPECT_EQ(Labels(out), std::vector<int>{L("S___a")});
}

TEST_F(BiseTransformTest, MatcherFindsByClassOrAsTheSortedMatcher) {
  ::fst::VectorFst<Arc> sorted = transform_;
  ::fst::ArcSort(&sorted, ::fst::ILabelCompare<Arc>());
  ResultTransformMatcher matcher(sorted, &symbols_, bise_.get());
  ::fst::SortedMatcher<::fst::Fst<Arc>> plain(sorted, ::fst::MATCH_INPUT);
  EXPECT_EQ(matcher.Type(true), ::fst::MATCH_INPUT);
  // Both matchers step together. State 2 has a real epsilon arc and the others have none, so this
  // covers both kinds of state.
  for (int state : {0, 1, 2}) {
    for (int label : {0, static_cast<int>(::fst::kNoLabel)}) {
      SCOPED_TRACE(std::to_string(state) + " " + std::to_string(label));
      matcher.SetState(state);
      plain.SetState(state);
      ASSERT_EQ(matcher.Find(label), plain.Find(label));
      for (; !plain.Done(); plain.Next(), matcher.Next()) {
        ASSERT_FALSE(matcher.Done());
        EXPECT_EQ(matcher.Value().ilabel, plain.Value().ilabel);
        EXPECT_EQ(matcher.Value().olabel, plain.Value().olabel);
        EXPECT_EQ(matcher.Value().nextstate, plain.Value().nextstate);
      }
      // The loop ends with the plain matcher, so this catches extra arcs from the class matcher.
      EXPECT_TRUE(matcher.Done());
    }
  }
  matcher.SetState(0);
  ASSERT_TRUE(matcher.Find(L("B___wa")));
  EXPECT_EQ(matcher.Value().ilabel, L("B___wa"));
  EXPECT_EQ(matcher.Value().olabel, L("B___wa"));
  // The arc of the "[[begin]]" class leads to state 1, while both labels are those of the unit.
  EXPECT_EQ(matcher.Value().nextstate, 1);
  matcher.Next();
  EXPECT_TRUE(matcher.Done());
  EXPECT_FALSE(matcher.Find(L("E___er")));  // no end class at a word start
  ASSERT_TRUE(matcher.Find(50));  // beyond the table: a single-unit word
  EXPECT_EQ(matcher.Value().nextstate, 2);
  // Copied while the match for 50 is current, which the copy must still hold without a new Find.
  std::unique_ptr<ResultTransformMatcher> copy(matcher.Copy());
  EXPECT_EQ(copy->Value().ilabel, 50);
  EXPECT_DEATH(ResultTransformMatcher(sorted, ::fst::MATCH_INPUT),
               "nlp_fst::MATCH_NONE == match_type");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
