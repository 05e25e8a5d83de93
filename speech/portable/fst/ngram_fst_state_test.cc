/*
 * Checks NgramFstState on tiny hand-built models whose states and weights can be followed by hand.
 * BigramLm supplies a well-formed model for the label-following cases; the other tests build
 * models with unsorted labels, no start state or a backoff cycle to reach the failure paths.
 * Failing lookups are expected to give state -1, and LogCapture with Logged confirms the reported
 * reason where the message matters.
 */
#include "speech/portable/fst/ngram_fst_state.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace speech {
namespace {

bool Logged(const platform::LogCapture& log, const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

using ::fst::StdArc;
using ::fst::StdVectorFst;

// A bigram model over words 1..3: state 0 is the start, 1 the unigram
// state, 2..4 the histories "1", "2", "3". Backoff arcs are epsilons.
StdVectorFst BigramLm() {
  // Each state's arcs are added in ascending label order, epsilon first, because label lookup
  // relies on sorted arcs.
  StdVectorFst lm;
  for (int i = 0; i < 5; ++i) lm.AddState();
  lm.SetStart(0);
  lm.AddArc(0, StdArc(0, 0, 0.5f, 1));
  lm.AddArc(0, StdArc(1, 1, 1.0f, 2));
  lm.AddArc(0, StdArc(2, 2, 2.0f, 3));
  lm.AddArc(1, StdArc(1, 1, 3.0f, 2));
  lm.AddArc(1, StdArc(2, 2, 4.0f, 3));
  lm.AddArc(1, StdArc(3, 3, 5.0f, 4));
  lm.AddArc(2, StdArc(0, 0, 0.75f, 1));
  lm.AddArc(2, StdArc(2, 2, 0.25f, 3));
  lm.AddArc(3, StdArc(0, 0, 1.0f, 1));
  lm.AddArc(4, StdArc(0, 0, 1.5f, 1));
  lm.SetFinal(3, 0.0f);
  return lm;
}

TEST(NgramFstStateTest, FollowsLabelsWithBackoff) {
  const StdVectorFst lm = BigramLm();
  // Input and output labels are equal in this model, so both sides must give the same results.
  for (int32_t side : {0, 1}) {
    NgramFstState state(lm, side);
    ASSERT_TRUE(state.IsValid());
    EXPECT_EQ(1, state.unigram_state());

    const int32_t kNoLabel = -1;
    const struct {
      std::vector<int32_t> labels;
      bool from_unigram;
      int expected_state;
      float expected_weight;
    } cases[] = {
        {{}, false, 0, 0},
        {{0, 0}, false, 0, 0},
        {{0, 0}, true, 1, 0},
        {{1}, false, 2, 0},          // matched arcs add nothing
        {{1, 2}, false, 3, 0},
        {{1, 1}, false, 2, 0.75f},   // backs off from "1"
        {{3}, false, 4, 0.5f},
        {{9}, false, 1, 0.5f},       // missing everywhere: the unigram state
        {{1, 9}, true, 1, 0.75f},
        {{1, kNoLabel}, false, 1, 0.75f},
        {{3, 0, 3, 2}, false, 3, 3.5f},
    };
    // For example, {3, 0, 3, 2} from the start backs off for 0.5 and reaches state 4, skips the 0,
    // then backs off from state 4 twice for 1.5 each, ending in state 3 with 3.5.
    for (const auto& c : cases) {
      // A nonzero starting value shows that GetState overwrites the weight instead of adding to
      // it. The weights are exact binary fractions, so their sums can be compared with EXPECT_EQ.
      float weight = -7;
      EXPECT_EQ(c.expected_state,
                state.GetState(c.labels, c.from_unigram, &weight));
      EXPECT_EQ(c.expected_weight, weight);
      EXPECT_EQ(c.expected_state, state.GetState(c.labels, c.from_unigram));
    }
  }
}

TEST(NgramFstStateTest, MatchesTheRequestedSide) {
  // Output labels are the words; the input labels are sorted the other way
  // round.
  StdVectorFst lm;
  for (int i = 0; i < 4; ++i) lm.AddState();
  lm.SetStart(0);
  lm.AddArc(0, StdArc(0, 0, 1.0f, 1));
  lm.AddArc(1, StdArc(20, 1, 0.0f, 2));
  lm.AddArc(1, StdArc(10, 2, 0.0f, 3));
  lm.AddArc(2, StdArc(0, 0, 2.0f, 1));
  lm.AddArc(3, StdArc(0, 0, 3.0f, 1));

  NgramFstState outputs(lm, 1);
  ASSERT_TRUE(outputs.IsValid());
  // From unigram state 1, word 1 leads to state 2; word 2 is missing there, so the backoff returns
  // to state 1 and its arc leads to state 3.
  EXPECT_EQ(3, outputs.GetState({1, 2}, true));

  // The capture must exist before the constructor runs, since the matcher error is expected from
  // building or querying inputs.
  platform::LogCapture log;
  NgramFstState inputs(lm, 0);  // input labels are not sorted
  EXPECT_FALSE(inputs.IsValid());
  EXPECT_EQ(-1, inputs.GetState({20}, true));
  EXPECT_TRUE(Logged(log, "Cannot create matcher"));
}

TEST(NgramFstStateTest, ModelsWithoutAUnigramState) {
  platform::LogCapture log;
  StdVectorFst empty;
  NgramFstState no_start(empty, 1);
  EXPECT_FALSE(no_start.IsValid());
  // Starts nonzero to show that a failed lookup still resets the weight.
  float weight = 5;
  EXPECT_EQ(-1, no_start.GetState({}, false, &weight));
  EXPECT_EQ(0, weight);
  EXPECT_TRUE(Logged(log, "Unigram state not found"));

  // A backoff cycle (a damaged model) ends the search instead of looping.
  StdVectorFst cycle;
  cycle.AddState();
  cycle.AddState();
  cycle.SetStart(0);
  cycle.AddArc(0, StdArc(0, 0, 1.0f, 1));
  cycle.AddArc(1, StdArc(0, 0, 1.0f, 0));
  EXPECT_FALSE(NgramFstState(cycle, 1).IsValid());
}

}  // namespace
}  // namespace speech
