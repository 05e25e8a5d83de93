/*
 * Judges the spans of an input context, and the older versions nested in them, against the text
 * that finally stands in their place, and reports each judgement to a callback. An evaluator is
 * built for each qualifying position and kept in a slot at that index. A recursive walk then takes
 * a span and its nested versions to the slots, which must be filled first because a span's history
 * is judged by a later position. The walk also writes to the context, as judged versions carry
 * their own adaptation record.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/span-evaluator.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

namespace {

// Lengths are in code points, not bytes: "naïve" counts 5 although it takes 6 bytes in UTF-8.
int32_t SpanEvaluatorCodepoints(const std::string& text) { return CountUtf8Codepoints(text); }

void FillCandidateEvaluation(const DecodedCandidate& candidate, const std::string& final_text,
                             CandidateEvaluation* evaluation) {
  evaluation->set_candidate_type(candidate.type());
  evaluation->set_is_autocorrection(candidate.is_autocorrection());
  evaluation->set_qualifies_for_autocorrection(candidate.qualifies_for_autocorrection());
  // An exact comparison, unlike the folded one in SharesTextWithFinal: "NAIVE" does not match a
  // final "naïve".
  evaluation->set_matches_final_text(candidate.text() == final_text);
  evaluation->set_length(SpanEvaluatorCodepoints(candidate.text()));
  evaluation->set_score(candidate.score());
  evaluation->set_secondary_score(candidate.spatial_score());
  evaluation->set_lm_mask(candidate.lm_mask());
  *evaluation->mutable_lm_scores() = candidate.lm_scores();
  evaluation->set_decoder_id(candidate.decoder_id());
}

bool IsJudgedByOwnEvaluator(const TextSpan& span) {
  return span.commit_id() > 0 && !span.follows_pruned_text();
}

}  // namespace

SpanEvaluator::SpanEvaluator(const LanguageUtilsInterface* language_utils,
                             const TextSpan& final_span)
    : language_utils_(CHECK_NOTNULL(language_utils)),
      final_text_(final_span.text()),
      final_decoder_id_(final_span.decoder_id()),
      final_span_type_(final_span.type()) {
  final_texts_.max_load_factor(1.0f);
  final_texts_.reserve(static_cast<size_t>(final_span.candidates_size()) + 1);
  final_texts_.insert(language_utils_->FoldAndLower(final_text_));
  for (const DecodedCandidate& candidate : final_span.candidates()) {
    final_texts_.insert(language_utils_->FoldAndLower(candidate.text()));
  }
  // A span replaced without candidates of its own (a picked suggestion)
  // still speaks for the word it replaced when the two share a text.
  if (final_span.candidates_size() == 0 && final_span.has_original_span() &&
      SharesTextWithFinal(final_span.original_span())) {
    // The sharing test ran before these texts went in; adding them earlier would make it succeed
    // at once. If "thanks" replaced "thnks" and the prior span offered "Thanks", then "thnks" now
    // counts as a final text too.
    const TextSpan& prior = final_span.original_span();
    final_texts_.insert(language_utils_->FoldAndLower(prior.text()));
    for (const DecodedCandidate& candidate : prior.candidates()) {
      final_texts_.insert(language_utils_->FoldAndLower(candidate.text()));
    }
  }
}

bool SpanEvaluator::SharesTextWithFinal(const TextSpan& span) const {
  if (final_texts_.count(language_utils_->FoldAndLower(span.text())) > 0) return true;
  for (const DecodedCandidate& candidate : span.candidates()) {
    if (final_texts_.count(language_utils_->FoldAndLower(candidate.text())) > 0) return true;
  }
  return false;
}

SpanEvaluation SpanEvaluator::Evaluate(const TextSpan& span) const {
  SpanEvaluation evaluation;
  SpanInfo* info = evaluation.mutable_span_info();
  info->set_span_id(span.commit_id());
  info->set_span_type(span.type());
  info->set_decoder_id(span.decoder_id());
  if (span.has_original_span()) {
    info->set_has_prior_span(true);
    info->set_prior_span_type(span.original_span().type());
  }
  int applied_index = -1;
  if (span.has_applied_candidate()) {
    FillCandidateEvaluation(span.applied_candidate(), final_text_,
                            evaluation.mutable_applied_candidate());
  } else {
    for (int i = 0; i < span.candidates_size(); ++i) {
      // The first literal stands in for a missing applied candidate. With literals at 1 and 2,
      // index 1 is taken and 2 stays in the list; with none, applied_candidate stays unset.
      if (span.candidates(i).type() == LITERAL) {
        applied_index = i;
        FillCandidateEvaluation(span.candidates(i), final_text_,
                                evaluation.mutable_applied_candidate());
        break;
      }
    }
  }
  for (int i = 0; i < span.candidates_size(); ++i) {
    if (i == applied_index) continue;
    FillCandidateEvaluation(span.candidates(i), final_text_, evaluation.add_candidates());
  }
  FinalSpanInfo* final_info = evaluation.mutable_final_span_info();
  final_info->set_length(SpanEvaluatorCodepoints(final_text_));
  final_info->set_shares_text_with_final(SharesTextWithFinal(span));
  final_info->set_decoder_id(final_decoder_id_);
  final_info->set_span_type(final_span_type_);
  return evaluation;
}

SpanEvaluatorFactory::SpanEvaluatorFactory(const LanguageUtilsInterface* language_utils)
    : language_utils_(CHECK_NOTNULL(language_utils)) {}

std::unique_ptr<SpanEvaluatorInterface> SpanEvaluatorFactory::Create(
    const TextSpan& final_span) const {
  return std::make_unique<SpanEvaluator>(language_utils_, final_span);
}

InputContextEvaluator::InputContextEvaluator(
    std::unique_ptr<SpanEvaluatorFactoryInterface> factory)
    : factory_(std::move(factory)) {
  // Checks the member, because the parameter was moved from and is now null.
  CHECK_NOTNULL(factory_.get());
}

// Slots are indexed by position in the context, not from begin, so the vector must reach at least
// end. Spans that do not qualify leave their slot null.
void InputContextEvaluator::FillSlots(const InputContext& context, int begin, int end,
                                      Slots* slots) const {
  for (int i = begin; i < end; ++i) {
    const TextSpan& span = context.spans(i);
    if (IsJudgedByOwnEvaluator(span)) (*slots)[i] = factory_->Create(span);
  }
}

void InputContextEvaluator::Walk(TextSpan* span, int depth, int history_depth, int prior_depth,
                                 const Slots& slots, SpanEvaluationCallbackInterface* callback,
                                 StatsCounter* counter) const {
  // History can run past the last span, where there is no slot; the chain ends there.
  if (depth >= static_cast<int>(slots.size())) return;
  // A null slot skips the judging only; the nested versions are still walked.
  if (slots[depth] != nullptr) {
    SpanEvaluation evaluation = slots[depth]->Evaluate(*span);
    evaluation.mutable_position()->set_history_depth(history_depth);
    evaluation.mutable_position()->set_prior_depth(prior_depth);
    AdaptationInfo* info = span->mutable_adaptation_info();
    callback->OnSpanEvaluated(evaluation, info, counter);
    counter->Increment(span->decoder_id(), STAT_SPAN_EVALUATED);
    // The flag stays in the span's record, so a later pass counts this version as evaluated but
    // not as first evaluated.
    if (!info->evaluated()) {
      info->set_evaluated(true);
      counter->Increment(span->decoder_id(), STAT_SPAN_FIRST_EVALUATED);
    }
  }
  if (span->has_original_span()) {
    Walk(span->mutable_original_span(), depth, history_depth, prior_depth + 1, slots, callback,
         counter);
  }
  // A history entry is an older word of the next position: the next span's
  // evaluator judges it.
  if (span->has_history() && history_depth <= 1) {
    // The depth check lets two history links through, 0 to 1 and 1 to 2; a third is dropped.
    Walk(span->mutable_history(), depth + 1, history_depth + 1, prior_depth, slots, callback,
         counter);
  }
}

StatsCounter InputContextEvaluator::EvaluateAll(InputContext* context,
                                                SpanEvaluationCallbackInterface* callback) const {
  StatsCounter counter;
  const int count = context->spans_size();
  Slots slots(static_cast<size_t>(count));
  FillSlots(*context, 0, count, &slots);
  for (int k = 0; k < count; ++k) {
    Walk(context->mutable_spans(k), k, 0, 0, slots, callback, &counter);
  }
  return counter;
}

StatsCounter InputContextEvaluator::EvaluateChange(
    const InputContext& old_context, InputContext* new_context,
    SpanEvaluationCallbackInterface* callback) const {
  StatsCounter counter;
  const int old_count = old_context.spans_size();
  const int new_count = new_context->spans_size();
  // Only ids are compared, so new text under an unchanged id does not count as a change.
  auto same = [&old_context, new_context](int old_index, int new_index) {
    return old_context.spans(old_index).commit_id() == new_context->spans(new_index).commit_id();
  };
  const int common = std::min(old_count, new_count);
  int start = 0;
  while (start < common && same(start, start)) ++start;
  int end = new_count;
  if (start < common) {
    // Trims the common tail while keeping the span at start. For old ids 1 2 3 4 5 and new ids 1 2
    // 8 4 5, start is 2 and end becomes 3. When the prefix used up the shorter context, end stays
    // at new_count, so appended spans are covered.
    int n = new_count - 1;
    int o = old_count - 1;
    while (start < n && start < o && same(o, n)) {
      --n;
      --o;
    }
    end = n + 1;
  }
  // Nothing to judge when the new context equals the old one or is a prefix of it, as when spans
  // were removed from the end.
  if (start >= end) return counter;

  // Up to two spans after the change are judged again; with end 3 of 5 spans, limit is 5.
  const int limit = std::min(end + 2, new_count);
  Slots slots(static_cast<size_t>(new_count));
  FillSlots(*new_context, start, limit, &slots);
  int first = -1;
  int last = -1;
  for (int i = start; i < limit; ++i) {
    if (slots[i] == nullptr) continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) return counter;
  // Two spans back: their histories may hold older versions of the words
  // the first judged span now stands for.
  for (int k = std::max(first - 2, 0); k <= last; ++k) {
    // A walk follows two history links at most, so first - 2 is the earliest start that can reach
    // slot first. Spans before first have null slots and contribute only through their histories.
    Walk(new_context->mutable_spans(k), k, 0, 0, slots, callback, &counter);
  }
  return counter;
}

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
