/*
 * Checks the padding decorator against a small fake LM whose histories collide on purpose. The
 * fake exposes the history it was asked about as its first weight, which lets the tests see what
 * the decorator passed down. The cases cover id assignment and reset, forwarded calls, a failing
 * wrapped Init and a missing wrapped LM.
 */
#include "speech/decoder2/rescoring/padding_rescoring_lm.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/common/error_code_table.h"

namespace speech_decoder {
namespace {

// Histories 0..2: the next is (history + label) % 3, so many label sequences
// share one; label 99 cannot be scored and a history of 5 is its empty one.
class ModuloThreeLm : public RescoringLm {
 public:
  // The counter is borrowed and must outlive the LM; it lets a test see that a reset was
  // forwarded.
  explicit ModuloThreeLm(int* resets, bool fail_init = false)
      : resets_(resets), fail_init_(fail_init) {}

  void ResetHistories() override { ++*resets_; }
  int32_t InitialHistory() const override { return 1; }
  int32_t EmptyHistory() const override { return 5; }
  int32_t NumScores() const override { return 2; }
  bool Score(int32_t history, int32_t label, float cost,
             RescoringWeights* weights, int32_t* next_history) override {
    // Leaves both outputs untouched, so the caller has to choose the next history itself.
    if (label == 99) return false;
    weights->push_back(static_cast<float>(history));
    weights->push_back(cost);
    *next_history = (history + label) % 3;
    return true;
  }
  int32_t LabelClass(int32_t label) const override {
    // Differs from the base class, which would answer 0 without a label set, so a forwarded call
    // can be told from an inherited one.
    return label == 7 ? 2 : 1;
  }

 protected:
  speech::Status InitImpl(const RescoringLmParams&) override {
    if (fail_init_) return speech::Status(INITIALIZATION_ERROR, "no model");
    return speech::Status();
  }

 private:
  int* resets_;
  bool fail_init_;
};

RescoringLmParams NamedParams(const std::string& name) {
  RescoringLmParams params;
  params.set_model_name(name);
  return params;
}

// Feeds each returned id into the next step and returns the last one. Score takes the history by
// value, so the same variable can also receive the result.
int32_t Walk(RescoringLm* lm, const std::vector<int32_t>& labels) {
  int32_t history = lm->InitialHistory();
  for (int32_t label : labels) {
    // Fresh for each label, since Score appends.
    RescoringWeights weights;
    EXPECT_TRUE(lm->Score(history, label, 0.5f, &weights, &history));
  }
  return history;
}

TEST(PaddingRescoringLmTest, EveryLabelHistoryGetsItsOwnId) {
  int resets = 0;
  PaddingRescoringLm lm(std::make_unique<ModuloThreeLm>(&resets));
  ASSERT_EQ(lm.Init(NamedParams("user")).code(), 0);
  EXPECT_EQ(lm.rescoring_lm()->name(), "user");
  EXPECT_EQ(lm.InitialHistory(), kPaddingInitialState);
  EXPECT_EQ(lm.BaseHistory(kPaddingInitialState), 1);
  EXPECT_FALSE(lm.HasExactHistories());

  // 1 + 2 and 1 + 5 both reach wrapped history 0 (mod 3).
  const int32_t a = Walk(&lm, {2});
  const int32_t b = Walk(&lm, {5});
  EXPECT_EQ(lm.BaseHistory(a), 0);
  EXPECT_EQ(lm.BaseHistory(b), 0);
  EXPECT_EQ(a, 1);  // ids in order of first use
  EXPECT_EQ(b, 2);
  EXPECT_EQ(Walk(&lm, {2}), a);
  // The first step finds id 1 again. The second pairs the hash 3 ^ (2 << 1) = 7 with wrapped
  // history (0 + 3) % 3 = 0, a new pair and hence id 3.
  const int32_t ab = Walk(&lm, {2, 3});
  EXPECT_EQ(ab, 3);
  EXPECT_EQ(lm.BaseHistory(ab), 0);
  // The initial id plus a, b and ab; the repeated walk over {2} added none.
  EXPECT_EQ(lm.NumHistories(), 4);

  // The wrapped LM's weights and the incoming cost pass unchanged.
  RescoringWeights weights;
  int32_t next = -1;
  EXPECT_TRUE(lm.Score(a, 3, 2.5f, &weights, &next));
  // The first weight is 0, the wrapped history of a, and not the padded id 1.
  EXPECT_EQ(weights, RescoringWeights({0.0f, 2.5f}));
  EXPECT_EQ(next, ab);

  // An unscorable label restarts the wrapped LM at its empty history, and
  // the padded LM still answers.
  weights.clear();
  EXPECT_TRUE(lm.Score(a, 99, 0.0f, &weights, &next));
  EXPECT_TRUE(weights.empty());
  EXPECT_EQ(lm.BaseHistory(next), 5);

  // Ids never handed out read as the wrapped empty history.
  for (int32_t unknown : {-1, 1000}) {
    EXPECT_EQ(lm.BaseHistory(unknown), 5);
    weights.clear();
    EXPECT_TRUE(lm.Score(unknown, 1, 0.0f, &weights, &next));
    // The fake reports the history it was given, so 5 shows that the unknown id was replaced
    // before the call.
    EXPECT_EQ(weights[0], 5.0f);
  }

  lm.ResetHistories();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(lm.NumHistories(), 1);
  EXPECT_EQ(lm.BaseHistory(kPaddingInitialState), 1);
  // Numbering starts again after the reset: {5} had id 2 before and now gets the first free one.
  EXPECT_EQ(Walk(&lm, {5}), 1);
}

TEST(PaddingRescoringLmTest, ForwardsWhatItDoesNotOverride) {
  int resets = 0;
  PaddingRescoringLm lm(std::make_unique<ModuloThreeLm>(&resets));
  ASSERT_EQ(lm.Init(NamedParams("user")).code(), 0);
  EXPECT_EQ(lm.Names(), std::vector<std::string>({"user"}));
  EXPECT_EQ(lm.NumScores(), 2);
  EXPECT_EQ(lm.EmptyHistory(), 5);
  EXPECT_EQ(lm.LabelClass(7), 2);
  EXPECT_EQ(lm.LabelClass(8), 1);
  const std::vector<bool> set = {true};
  lm.SetSecondParam(&set);
  lm.SetFirstParam(42);
  // Compares addresses: the wrapped LM must hold the caller's own set, which therefore has to
  // outlive its use.
  EXPECT_EQ(lm.rescoring_lm()->label_set(), &set);
  EXPECT_EQ(lm.rescoring_lm()->first_param(), 42);
  EXPECT_TRUE(lm.IsValid());
}

TEST(PaddingRescoringLmTest, AFailedWrappedInitIsReturned) {
  int resets = 0;
  PaddingRescoringLm lm(std::make_unique<ModuloThreeLm>(&resets, true));
  const speech::Status status = lm.Init(NamedParams("user"));
  EXPECT_EQ(status.code(), INITIALIZATION_ERROR);
  EXPECT_EQ(status.message(), "no model");
}

TEST(PaddingRescoringLmDeathTest, InitNeedsAWrappedLm) {
  PaddingRescoringLm lm(nullptr);
  // The constructor accepts null; the CHECK in InitImpl is what dies, and the expected text is its
  // condition.
  EXPECT_DEATH(lm.Init(RescoringLmParams()), "rescoring_lm_ != nullptr");
}

}  // namespace
}  // namespace speech_decoder
