// The search driver, its registries and the inspectors, over a tiny
// keyboard graph.

#include "speech/decoder2/fst_search.h"

#include <fst/vector-fst.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/internal/basic_inspector.h"
#include "speech/decoder2/internal/best_path_inspector.h"
#include "speech/decoder2/internal/label_inspector.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"

namespace speech_decoder {
namespace {

using keyboard::ComposedKeyboardDecoderGraph;
using keyboard::DecoderFrame;
using testing::KitModel;
using testing::MakeTinyModel;
using testing::OracleSearchParams;
using testing::TableScoreCache;

using testing::kA;
// One past the last key, so that a key's label can serve as an index of the score table without an
// offset.
constexpr int kNumLabels = testing::kFirstKitKey + testing::kNumKitKeys;

// Reduces captured lines to their message, for comparisons that don't depend on the file or line
// that logged them.
std::vector<std::string> LogTexts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  // Lines read "file:line text\n".
  for (const auto& entry : log.entries()) {
    // Cuts at the first space only, so "a.cc:12 frame: 0" gives "frame: 0". A line with no space
    // is kept whole, as npos + 1 wraps to 0.
    std::string text = entry.text.substr(entry.text.find(' ') + 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

// Selects the inspector by name for searches initialized during its lifetime, so it has to be in
// place before Init. Its end clears the name and does not bring back an earlier one: don't nest
// two of these.
class ScopedInspectorClass {
 public:
  explicit ScopedInspectorClass(const std::string& name) {
    SetInspectorClass(name);
  }
  ~ScopedInspectorClass() { SetInspectorClass(""); }
};

// A tiny graph and cache to drive searches with.
struct Fixture {
  // One word of two keys. The graph is built from this kit's lexicon and LM, and the declaration
  // order makes the kit outlive it.
  KitModel kit = MakeTinyModel({{kA, kA + 1}}, {1.0f});
  ComposedKeyboardDecoderGraph graph;
  TableScoreCache cache{kNumLabels};
  EpsilonWords epsilon_words;

  Fixture() {
    keyboard::CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm,
                                                 100, nullptr);
    // Each key of the word gets its exit cost in its own frame, so the word can end only after
    // both frames are decoded.
    cache.AddFrame();
    cache.SetExitCost(0, kA, 0.5f);
    cache.AddFrame();
    cache.SetExitCost(1, kA + 1, 0.5f);
  }
  // The options point into this fixture, so declare it before the search that uses them; it is
  // then destroyed after the search.
  FstSearchOptions Options() {
    return FstSearchOptions(&graph, &epsilon_words, &cache);
  }
  // Starts over, then feeds frames 0 to frames - 1; the cache holds two. With 0 frames only the
  // reset happens.
  void Decode(FstSearch* search, int frames) {
    search->Reset();
    for (int f = 0; f < frames; ++f) search->DecodeFrame(DecoderFrame(f, f));
  }
};

TEST(FstSearchTest, RescoredLatticeUsesTheProspectiveRegistryOnlyWithBoth) {
  // Test factories under RESCORED_WORD_LATTICE that say which was used.
  const testing::ScopedRescoredLatticeFactories restore;
  // Static, so that the lambdas below can write to it without a capture.
  static std::string used;
  RegisterBacktraceFactory(FstSearchParams::RESCORED_WORD_LATTICE,
                           [](RescoringComponents*) {
                             used = "plain";
                             // Hands on a backtrace registered under another response, so Init
                             // still gets a real one to work with.
                             return NewRegisteredBacktrace(0, nullptr);
                           });
  RegisterProspectiveBacktraceFactory(
      FstSearchParams::RESCORED_WORD_LATTICE,
      [](RescoringComponents*, RescoringReachability*,
         const FstTupleStateMapper*) {
        used = "prospective";
        return NewRegisteredBacktrace(0, nullptr);
      });
  // Neither is ever dereferenced by the registries.
  auto* reachability = reinterpret_cast<RescoringReachability*>(0x10);
  auto* mapper = reinterpret_cast<const FstTupleStateMapper*>(0x20);
  FstSearchParams params = OracleSearchParams();
  params.set_response(FstSearchParams::RESCORED_WORD_LATTICE);
  // All four combinations: one of the two pointers alone must still lead to the plain factory.
  struct Case {
    RescoringReachability* reachability;
    const FstTupleStateMapper* mapper;
    const char* expected;
  } cases[] = {{nullptr, nullptr, "plain"},
               {reachability, nullptr, "plain"},
               {nullptr, mapper, "plain"},
               {reachability, mapper, "prospective"}};
  for (const Case& c : cases) {
    Fixture f;
    FstSearchOptions options = f.Options();
    options.rescoring_reachability = c.reachability;
    options.state_mapper = c.mapper;
    FstSearch search;
    // Cleared so that the previous case's answer can't pass for this one if Init calls neither
    // factory.
    used.clear();
    EXPECT_EQ(search.Init(params, options).code(), 0);
    EXPECT_EQ(used, c.expected);
  }
}

TEST(FstSearchTest, ResultsAndEdgeCases) {
  Fixture f;
  FstSearch search;
  // n = 0 answers without a search space.
  std::vector<ActiveHypothesis> active = {{nullptr, 1}};
  // The vector starts with an entry to show that the call empties it, even before Init.
  search.GetActiveHypotheses(0, true, &active);
  EXPECT_TRUE(active.empty());

  ASSERT_EQ(search.Init(OracleSearchParams(), f.Options()).code(), 0);
  EXPECT_EQ(search.owned_inspector(), nullptr);
  f.Decode(&search, 1);
  search.GetActiveHypotheses(5, false, &active);
  ASSERT_EQ(active.size(), 1u);  // on the way to the word's end
  FstSearchResult result;
  // A stale entry: the size of 1 checked below shows that results replace what was there and are
  // not appended.
  result.hypotheses.push_back(nullptr);
  search.GetBestHypothesis(true, &result);
  // After one of two keys no word is complete, so the result is not ok, yet the best partial
  // hypothesis is still returned.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.backtrace, search.backtrace());
  ASSERT_EQ(result.hypotheses.size(), 1u);
  EXPECT_NE(result.hypotheses[0], nullptr);

  // Continues the same search without a reset; this frame completes the word.
  search.DecodeFrame(DecoderFrame(1, 1));
  search.GetBestHypothesis(true, &result);
  EXPECT_TRUE(result.ok);
  // The word's 1.0 plus the two exit costs of 0.5.
  EXPECT_NEAR(result.cost, 2.0f, 1e-5);
  ::fst::VectorFst<nlp_fst::StdLatticeArc> lattice;
  EXPECT_TRUE(result.GetLattice(&lattice));
  EXPECT_GT(lattice.NumStates(), 0);

  platform::LogCapture log;
  search.Finish();  // no inspector: nothing to report
  EXPECT_TRUE(log.entries().empty());
}

TEST(FstSearchTest, InspectorsByClassName) {
  {
    // Two frames: the basic inspector reports five lines.
    ScopedInspectorClass inspect("BasicInspector");
    Fixture f;
    FstSearch search;
    ASSERT_EQ(search.Init(OracleSearchParams(), f.Options()).code(), 0);
    ASSERT_NE(dynamic_cast<BasicInspector*>(search.owned_inspector()), nullptr);
    f.Decode(&search, 2);
    // Capturing starts after decoding, so the five lines are those of Finish alone.
    platform::LogCapture log;
    search.Finish();
    const std::vector<std::string> texts = LogTexts(log);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "# frames: 3");  // the reset counts as a frame
    EXPECT_THAT(texts[1], ::testing::StartsWith("states: avg="));
    EXPECT_THAT(texts[4], ::testing::StartsWith("active tokens: avg="));
    // A word of no frame after the reset reports nothing.
    f.Decode(&search, 0);
    log.Clear();
    search.Finish();
    EXPECT_TRUE(log.entries().empty());
  }
  {
    ScopedInspectorClass inspect("BestPathInspector");
    Fixture f;
    // A token that stays on a key is one the inspector is shown.
    f.cache.SetProperties(kA, 0);
    f.cache.SetCost(0, kA, 0.7f);
    FstSearch search;
    ASSERT_EQ(search.Init(OracleSearchParams(), f.Options()).code(), 0);
    // Capturing starts before decoding here, as this inspector logs while frames are decoded, not
    // in Finish.
    platform::LogCapture log;
    f.Decode(&search, 1);
    EXPECT_THAT(LogTexts(log), ::testing::Contains("frame: 0"));
  }
  {
    ScopedInspectorClass inspect("NoSuchInspector");
    Fixture f;
    FstSearch search;
    // An unknown name makes Init fail; it does not fall back to running without an inspector.
    const speech::Status status = search.Init(OracleSearchParams(), f.Options());
    EXPECT_LT(status.code(), 0);
    EXPECT_EQ(status.message(), "unknown inspector class");
  }
}

TEST(InspectorTest, BestPathOfAFrame) {
  std::vector<Trace> traces;
  // The traces point to each other inside the vector. Growing past the reserved three would move
  // them and leave the predecessors dangling, so raise this along with any trace added.
  traces.reserve(3);
  traces.emplace_back(0);
  traces[0].cost = 0;
  traces.emplace_back(1);
  traces[1].predecessor = &traces[0];
  traces[1].ilabel = 11;
  traces[1].olabel = 0;
  traces[1].cost = 1.5f;
  traces[1].graph_cost = 0.5f;
  traces.emplace_back(2);
  traces[2].predecessor = &traces[1];
  traces[2].ilabel = 12;
  traces[2].olabel = 4;
  traces[2].cost = 2.0f;
  traces[2].graph_cost = 0.75f;
  BestPathInspector inspector;
  inspector.StartFrame(2, 2);
  // The token without a trace has the lowest cost but must be passed over; of the other two, the
  // one at 2.0 wins, and its predecessors give the path.
  const InspectedToken tokens[] = {{&traces[1], 3.0f}, {&traces[2], 2.0f},
                                   {nullptr, 0.0f}};
  inspector.InspectTokens(tokens, 3);
  platform::LogCapture log;
  inspector.FinalizeFrame();
  // Each step shows its two frames, its labels, then its cost split into the rest and the graph's
  // part, both as differences from the predecessor. For the second step, 2.0 - 1.5 = 0.5 in total
  // and 0.75 - 0.5 = 0.25 from the graph, which leaves 0.25.
  EXPECT_THAT(LogTexts(log),
              ::testing::ElementsAre(
                  "frame: 2",
                  "best path: ([0, 1], 11, 0, 1.000000, 0.500000) "
                  "([1, 2], 12, 4, 0.250000, 0.250000) "));
  // A loop prints nothing.
  traces[0].predecessor = &traces[2];
  // The predecessors now run 2, 1, 0 and back to 2. The tokens still point to these traces, so the
  // same array serves again; the walk must end, and even the frame line is left out.
  log.Clear();
  inspector.StartFrame(3, 3);
  inspector.InspectTokens(tokens, 3);
  inspector.FinalizeFrame();
  EXPECT_TRUE(log.entries().empty());
}

TEST(InspectorTest, LabelTables) {
  LabelInspector inspector;
  inspector.VisitArc(0, 0, 0, 0, 0);  // epsilons are not counted
  inspector.VisitArc(0, 11, 0, 0, 0);
  inspector.VisitArc(0, 11, 5, 0, 0);
  inspector.VisitArc(0, 12, 0, 0, 0);
  inspector.FinalizeFrame();
  inspector.FinalizeFrame();  // a frame that counted nothing
  const LabelTable& input = inspector.input_labels();
  EXPECT_EQ(input.frames(), 2);
  // The table reaches up to the highest label seen, 12, with label 0 included.
  ASSERT_EQ(input.totals().size(), 13u);
  EXPECT_EQ(input.totals()[0], 0);
  EXPECT_EQ(input.totals()[11], 2);
  // Shares of the three input labels counted in the first frame; the empty second frame adds
  // nothing.
  EXPECT_FLOAT_EQ(input.fractions()[11], 2.0f / 3);
  EXPECT_FLOAT_EQ(input.fractions()[12], 1.0f / 3);
  platform::LogCapture log;
  inspector.Report();
  // After the label come the share averaged over both frames, the count, and the share before
  // averaging: label 11 has 2/3 / 2 = 0.333333, 2 and 0.666667. Labels never counted get no line.
  EXPECT_THAT(LogTexts(log),
              ::testing::ElementsAre("ilabels 11 0.333333 2 0.666667",
                                     "ilabels 12 0.166667 1 0.333333",
                                     "olabels 5 0.5 1 1"));
}

}  // namespace
}  // namespace speech_decoder
