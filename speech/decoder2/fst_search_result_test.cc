#include "speech/decoder2/fst_search_result.h"

#include <fst/vector-fst.h>

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace speech_decoder {
namespace {

// A chain of traces: start (frame 0), then one per step with the given
// labels, frames and costs.
struct Chain {
  std::vector<Trace> traces;
  explicit Chain(int steps) {
    traces.reserve(steps + 1);
    traces.emplace_back(0);
    traces.back().cost = 0;
  }
  Trace* Add(int ilabel, int olabel, int frame, float cost, float graph) {
    Trace* predecessor = &traces.back();
    traces.emplace_back(frame);
    Trace& t = traces.back();
    t.predecessor = predecessor;
    t.ilabel = ilabel;
    t.olabel = olabel;
    t.cost = cost;
    t.graph_cost = graph;
    return &t;
  }
};

TEST(FstSearchIntermediateResultIteratorTest, PathsAndSegments) {
  Chain chain(4);
  chain.Add(11, 0, 1, 2.0f, 0.5f);
  chain.Add(12, 7, 2, 3.5f, 1.0f);  // a word ends
  chain.Add(0, 0, 2, 4.0f, 1.5f);
  Trace* last = chain.Add(13, 9, 3, 5.0f, 1.75f);
  last->Mark();  // marks are not frames
  std::vector<ActiveHypothesis> hypotheses = {{&chain.traces[0], 0},
                                              {last, 5}};
  FstSearchIntermediateResultIterator it(hypotheses);
  EXPECT_TRUE(it.GetSegments().empty());  // the start trace alone
  EXPECT_TRUE(it.GetPath(false).empty());
  it.Next();
  EXPECT_EQ(it.Index(), 1u);
  EXPECT_EQ(it.Cost(), 5.0f);
  EXPECT_EQ(it.SecondaryCost(), 1.75f);
  EXPECT_EQ(it.GetPath(false), (std::vector<int32_t>{7, 9}));
  EXPECT_EQ(it.GetPath(true), (std::vector<int32_t>{11, 12, 13}));
  const std::vector<ResultSegment> segments = it.GetSegments();
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[1].ilabel, 12);
  EXPECT_EQ(segments[1].olabel, 7);
  EXPECT_EQ(segments[1].start_frame, 1);
  EXPECT_EQ(segments[1].end_frame, 2);
  EXPECT_FLOAT_EQ(segments[1].secondary_cost, 0.5f);
  EXPECT_FLOAT_EQ(segments[1].cost, 1.0f);
  EXPECT_EQ(segments[3].end_frame, 3);
  it.Next();
  EXPECT_TRUE(it.Done());

  std::vector<speech::Segment> path_segments;
  EXPECT_TRUE(VisitTracePathSegments(
      last, [&](const speech::Segment& s) { path_segments.push_back(s); }));
  ASSERT_EQ(path_segments.size(), 4u);
  EXPECT_FLOAT_EQ(path_segments[0].total_cost, 1.0f);
  EXPECT_FLOAT_EQ(path_segments[0].secondary_cost, 0.25f);
  EXPECT_FLOAT_EQ(path_segments[0].cost, 0.75f);
}

TEST(FstSearchIntermediateResultIteratorTest, CyclicChainKeepsWhatCameFirst) {
  Chain chain(3);
  Trace* a = chain.Add(11, 5, 1, 1, 0);
  Trace* b = chain.Add(12, 6, 2, 2, 0);
  Trace* c = chain.Add(13, 7, 3, 3, 0);
  a->predecessor = c;  // c -> b -> a -> c
  std::vector<ActiveHypothesis> hypotheses = {{c, 0}};
  FstSearchIntermediateResultIterator it(hypotheses);
  platform::LogCapture log;
  // c, b and a were given before the walk came back to c.
  EXPECT_EQ(it.GetPath(false), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(it.GetSegments().size(), 3u);
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_THAT(log.entries()[0].text,
              ::testing::HasSubstr("cyclic backtrace detected"));
  (void)b;
}

// A chain may run into its loop after some steps, or loop on one trace:
// every shape is found (no endless walk) and the steps before the walk came
// back are given, latest first.
TEST(FstSearchIntermediateResultIteratorTest, LoopsOfEveryShapeAreFound) {
  struct Case {
    const char* name;
    int start;  // index of the chain's last trace (a 1 .. d 4)
    int from;   // this trace's predecessor becomes
    int to;     // this one
    std::vector<int32_t> given;  // output labels, in walk order
  };
  const Case cases[] = {
      {"whole chain", 3, 1, 3, {7, 6, 5}},
      {"after a lead-in", 4, 1, 3, {8, 7, 6, 5}},
      {"on one trace", 3, 3, 3, {7}},
      {"back to the last", 4, 2, 4, {8, 7, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain(4);
    for (int k = 1; k <= 4; ++k) chain.Add(10 + k, 4 + k, k, k, 0);
    chain.traces[c.from].predecessor = &chain.traces[c.to];
    std::vector<int32_t> given;
    platform::LogCapture log;
    EXPECT_FALSE(VisitTraceSegments(
        &chain.traces[c.start],
        [&given](const ResultSegment& s) { given.push_back(s.olabel); }));
    EXPECT_EQ(given, c.given);
  }
}

TEST(FstSearchResultDeathTest, LatticeNeedsABacktrace) {
  FstSearchResult result;
  ::fst::VectorFst<nlp_fst::StdLatticeArc> lattice;
  EXPECT_DEATH(result.GetLattice(&lattice), "backtrace_ != nullptr");
}

}  // namespace
}  // namespace speech_decoder
