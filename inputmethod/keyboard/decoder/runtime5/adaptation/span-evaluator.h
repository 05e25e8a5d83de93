// Judging the spans that an input-context change touched: each span (and
// the older versions of it reached through its prior span and its history)
// is compared with the texts of the span that finally stands in the
// context, and the judgement goes to a callback.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_SPAN_EVALUATOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_SPAN_EVALUATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-module.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "proto/decoder-evaluation.pb.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

class SpanEvaluationCallbackInterface {
 public:
  virtual ~SpanEvaluationCallbackInterface() = default;
  // One judged span version; `info` is that version's record (updated by
  // the callee).
  virtual void OnSpanEvaluated(const SpanEvaluation& evaluation, AdaptationInfo* info,
                               StatsCounter* counter) = 0;
};

class SpanEvaluatorInterface {
 public:
  virtual ~SpanEvaluatorInterface() = default;
  // `span` judged against the final span the evaluator was built from;
  // `position` is left to the caller.
  virtual SpanEvaluation Evaluate(const TextSpan& span) const = 0;
};

// Built from the final span: its text, its candidates' texts (folded), its
// decoder id and type.
class SpanEvaluator : public SpanEvaluatorInterface {
 public:
  SpanEvaluator(const LanguageUtilsInterface* language_utils, const TextSpan& final_span);
  SpanEvaluation Evaluate(const TextSpan& span) const override;

 private:
  bool SharesTextWithFinal(const TextSpan& span) const;

  const LanguageUtilsInterface* const language_utils_;
  const std::string final_text_;
  std::unordered_set<std::string> final_texts_;
  const int32_t final_decoder_id_;
  const SpanType final_span_type_;
};

class SpanEvaluatorFactoryInterface {
 public:
  virtual ~SpanEvaluatorFactoryInterface() = default;
  virtual std::unique_ptr<SpanEvaluatorInterface> Create(const TextSpan& final_span) const = 0;
};

class SpanEvaluatorFactory : public SpanEvaluatorFactoryInterface {
 public:
  // `language_utils` is not owned.
  explicit SpanEvaluatorFactory(const LanguageUtilsInterface* language_utils);
  std::unique_ptr<SpanEvaluatorInterface> Create(const TextSpan& final_span) const override;

 private:
  const LanguageUtilsInterface* const language_utils_;
};

class InputContextEvaluatorInterface {
 public:
  virtual ~InputContextEvaluatorInterface() = default;
  // Every span of `context`.
  virtual StatsCounter EvaluateAll(InputContext* context,
                                   SpanEvaluationCallbackInterface* callback) const = 0;
  // The spans that differ between the contexts (by span id), from two spans
  // before the first changed one; their records in `new_context` are
  // updated.
  virtual StatsCounter EvaluateChange(const InputContext& old_context, InputContext* new_context,
                                      SpanEvaluationCallbackInterface* callback) const = 0;
};

class InputContextEvaluator : public InputContextEvaluatorInterface {
 public:
  explicit InputContextEvaluator(std::unique_ptr<SpanEvaluatorFactoryInterface> factory);
  StatsCounter EvaluateAll(InputContext* context,
                           SpanEvaluationCallbackInterface* callback) const override;
  StatsCounter EvaluateChange(const InputContext& old_context, InputContext* new_context,
                              SpanEvaluationCallbackInterface* callback) const override;

 private:
  using Slots = std::vector<std::unique_ptr<SpanEvaluatorInterface>>;

  // Fills the slot of every span in [begin, end) that is judged by its own
  // evaluator: a span with an id above 0 that does not follow pruned text.
  void FillSlots(const InputContext& context, int begin, int end, Slots* slots) const;
  // Judges `span` with the evaluator of slot `depth`, then its prior
  // versions with the same one and its history with the next slot's.
  void Walk(TextSpan* span, int depth, int history_depth, int prior_depth, const Slots& slots,
            SpanEvaluationCallbackInterface* callback, StatsCounter* counter) const;

  const std::unique_ptr<SpanEvaluatorFactoryInterface> factory_;
};

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_SPAN_EVALUATOR_H_
