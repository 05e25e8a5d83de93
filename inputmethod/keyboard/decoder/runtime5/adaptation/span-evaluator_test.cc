#include "inputmethod/keyboard/decoder/runtime5/adaptation/span-evaluator.h"

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One judged span version: the evaluated span's id, the final span's
// decoder id (which tells the judging evaluator apart) and the position.
using Judged = std::tuple<int32_t, int32_t, int32_t, int32_t>;

class RecordingSpanCallback : public SpanEvaluationCallbackInterface {
 public:
  void OnSpanEvaluated(const SpanEvaluation& evaluation, AdaptationInfo* info,
                       StatsCounter*) override {
    judged.emplace_back(evaluation.span_info().span_id(),
                        evaluation.final_span_info().decoder_id(),
                        evaluation.position().history_depth(),
                        evaluation.position().prior_depth());
    // Proves the record reaches the span itself.
    info->mutable_autocorrection()->set_applied_change(0.25f);
  }
  std::vector<Judged> judged;
};

class SpanEvaluatorTest : public ::testing::Test {
 protected:
  DecodingContext decoding_context_;
  LanguageUtils language_utils_{TestLanguageParams("en"), &decoding_context_};
  InputContextEvaluator evaluator_{std::make_unique<SpanEvaluatorFactory>(&language_utils_)};
};

DecodedCandidate EvaluatorCandidate(CandidateType type, const std::string& text, float score) {
  DecodedCandidate candidate;
  candidate.set_type(type);
  candidate.set_text(text);
  candidate.set_score(score);
  return candidate;
}

// Each span's decoder id is its own commit id times 10, so that a judgement
// names the evaluator that made it.
InputContext EvaluatorContext(const std::string& notation) {
  InputContext context = ContextFromNotation(notation);
  for (TextSpan& span : *context.mutable_spans()) span.set_decoder_id(span.commit_id() * 10);
  return context;
}

TextSpan* HistoryOf(TextSpan* span, int32_t commit_id) {
  span->mutable_history()->set_commit_id(commit_id);
  return span->mutable_history();
}

TEST_F(SpanEvaluatorTest, EvaluationDescribesTheSpanAgainstTheFinalSpan) {
  TextSpan final_span;
  final_span.set_type(EDITED_COMMITTED);
  final_span.set_text("naïve");
  final_span.set_decoder_id(2);
  *final_span.add_candidates() = EvaluatorCandidate(LITERAL, "Naive", -1);
  SpanEvaluator evaluator(&language_utils_, final_span);

  TextSpan span;
  span.set_type(AUTOCORRECTED_WORD);
  span.set_commit_id(7);
  span.set_decoder_id(3);
  span.set_text("nave");
  span.mutable_original_span()->set_type(TYPED_WORD);
  *span.add_candidates() = EvaluatorCandidate(CANDIDATE_PUNCTUATION, "naïve", -1.5f);
  DecodedCandidate literal = EvaluatorCandidate(LITERAL, "nave", -4);
  literal.set_is_autocorrection(true);
  literal.set_qualifies_for_autocorrection(true);
  literal.set_spatial_score(-0.5f);
  literal.set_lm_mask(0b101);
  literal.add_lm_scores(-1);
  literal.add_lm_scores(-2);
  literal.set_decoder_id(3);
  *span.add_candidates() = literal;
  *span.add_candidates() = EvaluatorCandidate(LITERAL, "NAIVE", -6);

  const SpanEvaluation evaluation = evaluator.Evaluate(span);
  EXPECT_EQ(evaluation.span_info().span_id(), 7);
  EXPECT_EQ(evaluation.span_info().span_type(), AUTOCORRECTED_WORD);
  EXPECT_EQ(evaluation.span_info().decoder_id(), 3);
  EXPECT_TRUE(evaluation.span_info().has_prior_span());
  EXPECT_EQ(evaluation.span_info().prior_span_type(), TYPED_WORD);
  // No applied candidate: the first literal stands for it.
  const CandidateEvaluation& applied = evaluation.applied_candidate();
  EXPECT_EQ(applied.candidate_type(), LITERAL);
  EXPECT_TRUE(applied.is_autocorrection());
  EXPECT_TRUE(applied.qualifies_for_autocorrection());
  EXPECT_FALSE(applied.matches_final_text());
  EXPECT_EQ(applied.length(), 4);
  EXPECT_FLOAT_EQ(applied.score(), -4);
  EXPECT_FLOAT_EQ(applied.secondary_score(), -0.5f);
  EXPECT_EQ(applied.lm_mask(), 0b101);
  EXPECT_THAT(applied.lm_scores(), ElementsAre(-1, -2));
  EXPECT_EQ(applied.decoder_id(), 3);
  ASSERT_EQ(evaluation.candidates_size(), 2);
  EXPECT_TRUE(evaluation.candidates(0).matches_final_text());
  EXPECT_EQ(evaluation.candidates(0).length(), 5);
  EXPECT_FLOAT_EQ(evaluation.candidates(1).score(), -6);
  EXPECT_FALSE(evaluation.candidates(1).matches_final_text());  // bytes, not folded
  // Fields with a source are present even when they hold defaults.
  EXPECT_TRUE(evaluation.candidates(1).has_is_autocorrection());
  EXPECT_EQ(evaluation.final_span_info().length(), 5);
  EXPECT_TRUE(evaluation.final_span_info().shares_text_with_final());
  EXPECT_EQ(evaluation.final_span_info().decoder_id(), 2);
  EXPECT_EQ(evaluation.final_span_info().span_type(), EDITED_COMMITTED);
  EXPECT_FALSE(evaluation.has_position());

  // An applied candidate of its own comes first; every candidate is listed.
  *span.mutable_applied_candidate() = EvaluatorCandidate(LETTERS_AND_DIGITS, "naïve", -1.5f);
  span.set_text("x");
  span.clear_original_span();
  const SpanEvaluation with_applied = evaluator.Evaluate(span);
  EXPECT_TRUE(with_applied.applied_candidate().matches_final_text());
  EXPECT_EQ(with_applied.candidates_size(), 3);
  EXPECT_FALSE(with_applied.span_info().has_has_prior_span());
  EXPECT_FALSE(with_applied.span_info().has_prior_span_type());

  TextSpan unrelated;
  unrelated.set_text("other");
  EXPECT_FALSE(evaluator.Evaluate(unrelated).final_span_info().shares_text_with_final());
}

TEST_F(SpanEvaluatorTest, FinalSpanWithoutCandidatesSpeaksForThePriorSpanItReplaced) {
  // A picked suggestion "thanks" over the typed "thnks", whose candidates
  // held "thanks": an older version that offered "thx" is judged as sharing
  // text.
  TextSpan final_span;
  final_span.set_text("thanks");
  TextSpan* prior = final_span.mutable_original_span();
  prior->set_text("thnks");
  *prior->add_candidates() = EvaluatorCandidate(LITERAL, "thnks", -1);
  *prior->add_candidates() = EvaluatorCandidate(LETTERS_AND_DIGITS, "Thanks", -1);
  TextSpan older;
  older.set_text("thnks");
  EXPECT_TRUE(SpanEvaluator(&language_utils_, final_span)
                  .Evaluate(older)
                  .final_span_info()
                  .shares_text_with_final());

  // Without the shared text the prior span adds nothing.
  prior->mutable_candidates(1)->set_text("tanks");
  EXPECT_FALSE(SpanEvaluator(&language_utils_, final_span)
                   .Evaluate(older)
                   .final_span_info()
                   .shares_text_with_final());
}

TEST_F(SpanEvaluatorTest, ChangeWalksTheChangedSpansFromTwoBefore) {
  const InputContext old_context =
      EvaluatorContext("[a]{c1} [ ]{s c2} [b]{c3} [ ]{s c4} [c]{c5}");
  const struct {
    const char* name;
    std::string new_notation;
    std::vector<Judged> judged;
  } cases[] = {
      {"same ids in the same order", "[A]{c1} [ ]{s c2} [B]{c3} [ ]{s c4} [C]{c5}", {}},
      {"spans removed at the end", "[a]{c1} [ ]{s c2} [b]{c3}", {}},
      {"appended", "[a]{c1} [ ]{s c2} [b]{c3} [ ]{s c4} [c]{c5} [ ]{s c6} [d]{c7}",
       {Judged{6, 60, 0, 0}, Judged{7, 70, 0, 0}}},
      // The changed span and the two after it (limit end + 2).
      {"one replaced in the middle", "[a]{c1} [ ]{s c2} [B]{c8} [ ]{s c4} [c]{c5}",
       {Judged{8, 80, 0, 0}, Judged{4, 40, 0, 0}, Judged{5, 50, 0, 0}}},
      {"everything new", "[x]{c9}", {Judged{9, 90, 0, 0}}},
      {"only spans without ids changed", "[a]{c1} [ ]{s c2} [b]{c3} [ ]{s} [c]", {}},
      {"followed pruned text", "[a]{c1} [ ]{s c2} [b]{c3} [ ]{s c4} [c]{c5} [d]{p c7}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputContext new_context = EvaluatorContext(c.new_notation);
    RecordingSpanCallback callback;
    const StatsCounter counter = evaluator_.EvaluateChange(old_context, &new_context, &callback);
    EXPECT_THAT(callback.judged, ElementsAreArray(c.judged));
    int judged_spans = 0;
    for (const TextSpan& span : new_context.spans()) {
      if (!span.has_adaptation_info()) continue;
      ++judged_spans;
      EXPECT_TRUE(span.adaptation_info().evaluated());
      EXPECT_FLOAT_EQ(span.adaptation_info().autocorrection().applied_change(), 0.25f);
      EXPECT_EQ(counter.Count(span.decoder_id(), STAT_SPAN_EVALUATED), 1);
      EXPECT_EQ(counter.Count(span.decoder_id(), STAT_SPAN_FIRST_EVALUATED), 1);
    }
    EXPECT_EQ(judged_spans, static_cast<int>(c.judged.size()));
  }
}

TEST_F(SpanEvaluatorTest, HistoriesArePriorVersionsJudgedByTheNextSpansEvaluator) {
  const InputContext old_context = EvaluatorContext("[a]{c1} [ ]{s c2}");
  InputContext new_context = EvaluatorContext("[a]{c1} [ ]{s c2} [b]{c3} [ ]{s c4} [c]{c5}");
  // Span 2 (a separator two before the first new span) carries a history
  // chain three deep; span 3 has an older version; span 4 has no id of its
  // own but a history.
  TextSpan* history = HistoryOf(new_context.mutable_spans(1), 21);
  history = HistoryOf(history, 22);
  history->mutable_original_span()->set_commit_id(23);
  HistoryOf(history, 24);  // a third history link: not walked
  new_context.mutable_spans(2)->mutable_original_span()->set_commit_id(31);
  new_context.mutable_spans(2)->mutable_original_span()->mutable_original_span()->set_commit_id(32);
  new_context.mutable_spans(3)->set_commit_id(0);
  HistoryOf(new_context.mutable_spans(3), 41);

  RecordingSpanCallback callback;
  const StatsCounter counter = evaluator_.EvaluateChange(old_context, &new_context, &callback);
  // The walk starts at span index 0, two before the first new span. Span
  // 1 is unchanged and judges nothing itself; its history goes to the
  // evaluator of index 2 (decoder 30), the history's history would go to
  // index 3's, which has none (no id). Index 3's own history goes to index
  // 4's evaluator (decoder 50).
  EXPECT_THAT(callback.judged,
              ElementsAre(Judged{21, 30, 1, 0},                      //
                          Judged{3, 30, 0, 0}, Judged{31, 30, 0, 1}, Judged{32, 30, 0, 2},
                          Judged{41, 50, 1, 0},  //
                          Judged{5, 50, 0, 0}));
  EXPECT_EQ(counter.Count(0, STAT_SPAN_EVALUATED), 4);  // versions without a decoder id
  EXPECT_TRUE(new_context.spans(1).history().adaptation_info().evaluated());
  EXPECT_FALSE(new_context.spans(1).history().history().has_adaptation_info());
  EXPECT_FALSE(new_context.spans(3).has_adaptation_info());
}

TEST_F(SpanEvaluatorTest, EvaluateAllJudgesEverySpan) {
  InputContext context = EvaluatorContext("[a]{c1} [ ]{s c2} [b] [c]{p c4}");
  HistoryOf(context.mutable_spans(1), 11);
  RecordingSpanCallback callback;
  evaluator_.EvaluateAll(&context, &callback);
  // Span 3 has no id and span 4 follows pruned text: neither judges.
  EXPECT_THAT(callback.judged, ElementsAre(Judged{1, 10, 0, 0}, Judged{2, 20, 0, 0}));
}

}  // namespace
}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
