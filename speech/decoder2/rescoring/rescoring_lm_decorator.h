// A rescoring LM that wraps another and forwards to it, so that a subclass
// changes only what it overrides (see padding_rescoring_lm.h).

#ifndef SPEECH_DECODER2_RESCORING_RESCORING_LM_DECORATOR_H_
#define SPEECH_DECODER2_RESCORING_RESCORING_LM_DECORATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "speech/decoder2/rescoring/rescoring.h"

namespace speech_decoder {

class RescoringLmDecorator : public RescoringLm {
 public:
  // `rescoring_lm` may be null only for a decorator that is never
  // initialised: InitImpl requires it (fatal check).
  explicit RescoringLmDecorator(std::unique_ptr<RescoringLm> rescoring_lm)
      : rescoring_lm_(std::move(rescoring_lm)) {}

  bool IsValid() const override { return rescoring_lm_->IsValid(); }
  bool HasExactHistories() const override {
    return rescoring_lm_->HasExactHistories();
  }
  void SetFirstParam(intptr_t value) override {
    rescoring_lm_->SetFirstParam(value);
  }
  void SetSecondParam(const std::vector<bool>* label_set) override {
    rescoring_lm_->SetSecondParam(label_set);
  }
  void ResetHistories() override { rescoring_lm_->ResetHistories(); }
  std::vector<std::string> Names() const override {
    return rescoring_lm_->Names();
  }
  int32_t InitialHistory() const override {
    return rescoring_lm_->InitialHistory();
  }
  int32_t EmptyHistory() const override {
    return rescoring_lm_->EmptyHistory();
  }
  int32_t NumScores() const override { return rescoring_lm_->NumScores(); }
  bool Score(int32_t history, int32_t label, float cost,
             RescoringWeights* weights, int32_t* next_history) override {
    return rescoring_lm_->Score(history, label, cost, weights, next_history);
  }
  // Histories are the decorator's own: the identity here.
  int32_t BaseHistory(int32_t history) const override { return history; }
  int32_t IntQueryA() const override { return rescoring_lm_->IntQueryA(); }
  int32_t IntQueryB() const override { return rescoring_lm_->IntQueryB(); }
  int32_t LabelClass(int32_t label) const override {
    return rescoring_lm_->LabelClass(label);
  }
  int32_t IntQueryC() const override { return rescoring_lm_->IntQueryC(); }
  void NotifyHook() override { rescoring_lm_->NotifyHook(); }

  RescoringLm* rescoring_lm() const { return rescoring_lm_.get(); }

 protected:
  // Initialises the wrapped LM with the same parameters.
  speech::Status InitImpl(const RescoringLmParams& params) override;

  std::unique_ptr<RescoringLm> rescoring_lm_;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_RESCORING_RESCORING_LM_DECORATOR_H_
