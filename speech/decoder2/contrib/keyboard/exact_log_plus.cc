#include "speech/decoder2/contrib/keyboard/exact_log_plus.h"

namespace speech_decoder {
namespace keyboard {

const ExactLogPlus& ExactLogPlus::Get() {
  static const ExactLogPlus table;
  return table;
}

ExactLogPlus::ExactLogPlus() {
  for (int k = 0; k < kNumPoints; ++k) {
    const double d = static_cast<double>(k) / kStepsPerUnit;
    points_[k].value = std::log1p(std::exp(-d));
    points_[k].slope = 1.0 / (1.0 + std::exp(d));
  }
}

}  // namespace keyboard
}  // namespace speech_decoder
