/*
 * Runs the wrapped LM's full Init, not its InitImpl, and returns its status unchanged.
 */
#include "speech/decoder2/rescoring/rescoring_lm_decorator.h"

#include "base/logging.h"

namespace speech_decoder {

speech::Status RescoringLmDecorator::InitImpl(const RescoringLmParams& params) {
  CHECK(rescoring_lm_ != nullptr);
  return rescoring_lm_->Init(params);
}

}  // namespace speech_decoder
