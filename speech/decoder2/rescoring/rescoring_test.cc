/*
 * Checks rescoring from the arithmetic upwards. Text-format params feed the candidate rule for one
 * cost and one weight; a two-identifier combiner then exercises the Init checks, the cases where
 * the old cost is kept and the inverse operation. The last tests use a small LM whose weight
 * equals its label, so the cost expected after Rescore can be read off the label. A combiner is
 * initialised before it combines, except in the separation test, which calls the per-identifier
 * methods directly.
 */
#include "speech/decoder2/rescoring/rescoring.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/common/error_code_table.h"

namespace speech_decoder {
namespace {

// Empty text leaves each field unset, which gives the defaults. Text that does not parse ends the
// whole test program and prints itself.
WeightCombinationParams Params(const std::string& text) {
  WeightCombinationParams params;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &params)) << text;
  return params;
}

TEST(WeightCombinerTest, CandidateRules) {
  const float ln2 = std::log(2.0f);
  // With both scales at 0.5, cost 4 and weight 2 give 0.5 * 4 + 0.5 * 2 = 3. An unset
  // positive_biasing is not the same as false: for cost 3 and weight 2, false keeps the larger
  // value, 3, while unset takes the weight. The OOV scales turn 20 into 0.1 + 0.99 * 20 = 19.9 for
  // label class 2 but leave class 1 alone.
  struct Case {
    const char* params;
    float cost, weight;
    int32_t label_class;
    float expected;
  } cases[] = {
      {"", 3, 5, 0, 5},                                  // weight replaces
      {"lattice_lm_scale: 0.5 rescore_lm_scale: 0.5", 4, 2, 0, 3},
      {"lattice_lm_scale: 0.5", 4, kNoOpinion, 0, kNoOpinion},
      {"min_rescoring_weight: 4", 1, 2, 0, 4},           // raised
      {"", 0, -1, 0, -1},                                // minimum absent
      {"min_rescoring_weight: 0", 0, -1, 0, 0},          // present: 0 counts
      {"local_normalization: true", 0, 0, 0, ln2},
      {"lm_mixing_method: LM_MIXING_METHOD_MIN", 3, 5, 0, 3},
      {"lm_mixing_method: LM_MIXING_METHOD_MIN", 3, 2, 0, 2},
      {"lm_mixing_method: LM_MIXING_METHOD_MAX", 3, 2, 0, 3},
      {"lm_mixing_method: LM_MIXING_METHOD_MAX", 3, 5, 0, 5},
      {"positive_biasing: false", 3, 2, 0, 3},
      {"positive_biasing: false", 3, 5, 0, 5},
      {"positive_biasing: true", 3, 5, 0, 3},
      {"positive_biasing: true", 3, 2, 0, 2},
      {"use_oov_interpolation_scale: true", 10, 20, 2, 0.1f + 0.99f * 20},
      {"use_oov_interpolation_scale: true", 10, 20, 1, 20},
      {"", 10, 20, 2, 20},                               // OOV scales off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " cost " + std::to_string(c.cost) +
                 " weight " + std::to_string(c.weight));
    EXPECT_FLOAT_EQ(WeightCombiner::ComputeCandidate(
                        Params(c.params), c.cost, c.weight, c.label_class),
                    c.expected);
  }
}

// Two identifiers; the cheaper candidate wins.
class MinOfTwoCombiner : public WeightCombiner {
 public:
  MinOfTwoCombiner(std::vector<std::string> ids,
                   std::vector<WeightCombinationParams> params)
      : WeightCombiner(std::move(ids), std::move(params)) {}
  // The index returned is the position of the smallest candidate, and a tie goes to the earlier
  // identifier because min_element keeps the first minimum.
  CombinedCost Combine(float cost, const RescoringWeights& weights,
                       int32_t label_class) const override {
    std::vector<float> candidates;
    CombinePerIdentifier(cost, weights, label_class, &candidates);
    auto best = std::min_element(candidates.begin(), candidates.end());
    return {static_cast<int32_t>(best - candidates.begin()), *best};
  }
};

TEST(WeightCombinerTest, InitChecksIdentifiersAgainstParams) {
  // The constructor accepts lists of different lengths; it is Init that reports them.
  MinOfTwoCombiner mismatched({"a", "b"}, {Params("")});
  speech::Status status = mismatched.Init();
  EXPECT_EQ(status.code(), INITIALIZATION_ERROR);
  EXPECT_EQ(status.message(),
            "different number of identifiers and weight params 2 vs 1");
  // Here the two counts agree at zero, so the error is about the number of identifiers instead.
  MinOfTwoCombiner empty({}, {});
  status = empty.Init();
  EXPECT_EQ(status.code(), INITIALIZATION_ERROR);
  EXPECT_EQ(status.message(), "invalid number of identifiers.");
  MinOfTwoCombiner good({"a", "b"}, {Params(""), Params("")});
  EXPECT_EQ(good.Init().code(), 0);
}

TEST(WeightCombinerTest, CombineIntoKeepsTheCostWithoutAClearOpinion) {
  MinOfTwoCombiner combiner({"a", "b"}, {Params(""), Params("")});
  ASSERT_EQ(combiner.Init().code(), 0);
  // With default params the candidates are the weights themselves, 5 and 6, and the cheaper one
  // replaces 7.
  EXPECT_FLOAT_EQ(combiner.CombineInto(7, {5, 6}, 0), 5);
  EXPECT_FLOAT_EQ(combiner.CombineInto(7, {5}, 0), 7);        // one weight
  EXPECT_FLOAT_EQ(combiner.CombineInto(7, {5, 6, 1}, 0), 7);  // three
  EXPECT_FLOAT_EQ(combiner.CombineInto(7, {kNoOpinion, kNoOpinion}, 0), 7);
  // The best candidate is about 1e-5 above 7, while EXPECT_FLOAT_EQ allows 4 ULPs, about 2e-6
  // here. The check therefore passes only if the old cost comes back, not the candidate.
  EXPECT_FLOAT_EQ(combiner.CombineInto(7, {7.00001f, 8}, 0), 7);
  const CombinedCost none = combiner.CombineForIdentifier(4);
  EXPECT_EQ(none.index, -1);
  EXPECT_FLOAT_EQ(none.cost, 4);
}

TEST(WeightCombinerTest, SeparateUndoesCombine) {
  MinOfTwoCombiner combiner(
      {"a", "b"},
      {Params("lattice_lm_scale: 0.5 rescore_lm_scale: 0.5"),
       Params("lattice_lm_scale: 1 rescore_lm_scale: 1 "
              "local_normalization: true")});
  std::vector<float> combined, separated;
  combiner.CombinePerIdentifier(4, {2, 1}, 0, &combined);
  ASSERT_EQ(combined.size(), 2u);
  // Each call appends one entry per identifier, so two calls leave four. An identifier without an
  // opinion still takes its slot, which keeps positions aligned with identifiers.
  combiner.SeparatePerIdentifier(combined[0], {2, kNoOpinion}, 0, &separated);
  combiner.SeparatePerIdentifier(combined[1], {kNoOpinion, 1}, 0, &separated);
  ASSERT_EQ(separated.size(), 4u);
  EXPECT_FLOAT_EQ(separated[0], 4);
  EXPECT_EQ(separated[1], kNoOpinion);
  EXPECT_EQ(separated[2], kNoOpinion);
  EXPECT_NEAR(separated[3], 4, 1e-5);
}

TEST(WeightCombinerTest, SimpleCombinerWithDefaultsTakesTheWeight) {
  keyboard::SimpleWeightCombiner combiner(Params(""));
  ASSERT_EQ(combiner.Init().code(), 0);
  ASSERT_EQ(combiner.identifiers(), std::vector<std::string>{""});
  EXPECT_FLOAT_EQ(combiner.CombineInto(9, {2}, 1), 2);
  keyboard::SimpleWeightCombiner mixed(
      Params("lattice_lm_scale: 0.25 rescore_lm_scale: 0.75"));
  // 0.25 * 8 + 0.75 * 4 = 5, and the only identifier has index 0.
  const CombinedCost c = mixed.Combine(8, {4}, 0);
  EXPECT_EQ(c.index, 0);
  EXPECT_FLOAT_EQ(c.cost, 5);
}

TEST(ApproxEqualTest, Tolerance) {
  const float t = 3.814697265625e-06f;
  EXPECT_TRUE(ApproxEqual(1, 1));
  // The difference of two infinities is NaN, so a test on the difference alone would not accept
  // this pair.
  EXPECT_TRUE(ApproxEqual(INFINITY, INFINITY));
  EXPECT_FALSE(ApproxEqual(INFINITY, 1e38f));
  EXPECT_FALSE(ApproxEqual(NAN, NAN));
  // These are 2t apart and count as equal, yet 0 and 2t below, just as far apart, do not: near
  // zero the difference alone does not decide.
  EXPECT_TRUE(ApproxEqual(t, -t));
  // The tolerance grows with the values: the gap here is about 1.9e-4, far more than t itself,
  // while 0.01 is too much at 100.
  EXPECT_TRUE(ApproxEqual(100, 100 + 100 * t * 0.5f));
  EXPECT_FALSE(ApproxEqual(100, 100.01f));
  EXPECT_FALSE(ApproxEqual(0, 2 * t));
}

// Scores every label below 100 with one weight equal to the label; the next
// history is the label.
class TableLm : public RescoringLm {
 public:
  int32_t InitialHistory() const override { return 7; }
  bool Score(int32_t, int32_t label, float, RescoringWeights* weights,
             int32_t* next_history) override {
    // Refuses before touching either output, so a failed call leaves no weight behind.
    if (label >= 100) return false;
    weights->push_back(static_cast<float>(label));
    *next_history = label;
    return true;
  }
  std::string seen_name;

 protected:
  speech::Status InitImpl(const RescoringLmParams&) override {
    // Kept so that the test can tell that the name is already set when InitImpl runs.
    seen_name = name();
    return speech::Status();
  }
};

TEST(RescoringLmTest, BaseBehaviour) {
  TableLm lm;
  RescoringLmParams params;
  params.set_model_name("user");
  EXPECT_EQ(lm.Init(params).code(), 0);
  EXPECT_EQ(lm.seen_name, "user");
  EXPECT_EQ(lm.Names(), std::vector<std::string>{"user"});
  EXPECT_TRUE(lm.IsValid());
  EXPECT_FALSE(lm.HasExactHistories());
  // TableLm overrides only InitialHistory, so the 7 shows that the base class derives the empty
  // history from it.
  EXPECT_EQ(lm.EmptyHistory(), 7);
  EXPECT_EQ(lm.NumScores(), 1);
  EXPECT_EQ(lm.BaseHistory(12), 12);
  EXPECT_EQ(lm.IntQueryA() + lm.IntQueryB() + lm.IntQueryC(), 0);
  lm.SetFirstParam(42);
  EXPECT_EQ(lm.first_param(), 42);

  // Without a set the class is 0. With one, a member is 1 and anything else is 2, including labels
  // outside the vector on either side.
  EXPECT_EQ(lm.LabelClass(3), 0);  // no label set
  const std::vector<bool> set = {false, true, false};
  lm.SetSecondParam(&set);
  EXPECT_EQ(lm.LabelClass(1), 1);
  EXPECT_EQ(lm.LabelClass(0), 2);
  EXPECT_EQ(lm.LabelClass(3), 2);  // beyond the set
  EXPECT_EQ(lm.LabelClass(-1), 2);
}

TEST(RescoringComponentsTest, RescoreFoldsWeightsOnlyWhenScored) {
  TableLm lm;
  keyboard::SimpleWeightCombiner combiner(Params(""));
  ASSERT_EQ(combiner.Init().code(), 0);
  const RescoringComponents components{&lm, &combiner};
  float cost = 50;
  int32_t next = -1;
  EXPECT_TRUE(RescoringComponents::Rescore(components, 7, 12, &cost, &next));
  EXPECT_FLOAT_EQ(cost, 12);
  EXPECT_EQ(next, 12);
  // Label 300 is refused by TableLm, so the cost keeps the 12 from the first call.
  EXPECT_FALSE(RescoringComponents::Rescore(components, 12, 300, &cost, &next));
  EXPECT_FLOAT_EQ(cost, 12);
}

}  // namespace
}  // namespace speech_decoder
