/*
 * Turns ranked decoder results into a distribution over the next character, and estimates how much
 * of a result is already typed. The two are linked by typed_prefix_bytes: the second function
 * fills it where it is 0, and the first reads it to find where the untyped text begins.
 */
#include "inputmethod/keyboard/decoder/runtime5/result-utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

std::map<int32_t, float> PredictNextCode(const std::vector<DecoderResult>& results,
                                         bool composing_text_is_empty) {
  // Totals per code point stay in log space until the end: spatial models
  // score an impossible key near -1e20, and exp of that is 0 for every
  // result alike.
  std::map<int32_t, std::vector<double>> log_weights;
  double largest = -std::numeric_limits<double>::infinity();
  for (const DecoderResult& result : results) {
    const double log_weight =
        static_cast<double>(result.score) + result.lm_score - result.aux_score;
    const size_t typed = result.typed_prefix_bytes;
    const size_t length = result.text.size();
    int32_t code = ' ';
    // The second test also keeps the read below inside the text; an empty text ends up here too.
    if ((!composing_text_is_empty && typed == 0) || typed >= length) {
      code = ' ';
    } else {
      const char* rest = result.text.data() + typed;
      const int rest_length = static_cast<int>(length - typed);
      char32 c = 0;
      if (!UniLib::IsStructurallyValid(rest, rest_length) ||
          DecodeUTF8CodepointN(&c, rest, rest_length) <= 0) {
        LOG(ERROR) << "PredictNextCode: not structurally valid UTF8";
        continue;
      }
      code = ToLowerCodePoint(c);
    }
    log_weights[code].push_back(log_weight);
    if (!std::isnan(log_weight)) largest = std::max(largest, log_weight);
  }
  std::map<int32_t, float> log_probs;
  if (log_weights.empty()) return log_probs;
  // With every weight at minus infinity (or NaN) the entries share the mass
  // equally rather than dividing zero by zero.
  const double shift = std::isfinite(largest) ? largest : 0.0;
  // Each result, not each code point, then counts 1: two results for 'b' and one for 'd' give 2/3
  // and 1/3.
  const bool uniform = !std::isfinite(largest);
  std::map<int32_t, double> sums;
  double total = 0;
  for (const auto& [code, weights] : log_weights) {
    double sum = 0;
    for (const double w : weights) {
      // After the shift the largest weight becomes exp(0) = 1, so the total is at least 1. Weights
      // of -1000 and -1001 give 1 and about 0.37 instead of two zeros.
      sum += uniform ? 1.0 : (std::isnan(w) ? 0.0 : std::exp(w - shift));
    }
    sums[code] = sum;
    total += sum;
  }
  for (const auto& [code, sum] : sums) {
    log_probs[code] = static_cast<float>(std::log(sum / total));
  }
  return log_probs;
}

void FillMissingTypedPrefixBytes(StringPiece composing_text,
                                 std::vector<DecoderResult>* results) {
  if (composing_text.empty()) return;
  // Code points, because the same letters can differ in byte length: "et" against "\xC3\xA9t"
  // counts 2 and covers 3 bytes.
  const int typed_codepoints = CountUtf8Codepoints(composing_text);
  for (DecoderResult& result : *results) {
    if (result.typed_prefix_bytes != 0) continue;
    const StringPiece text(result.text);
    // The field has 8 bits: without the cap, 256 would wrap to 0, the value that stands for an
    // unknown prefix.
    const size_t bytes =
        std::min<size_t>(static_cast<size_t>(Utf8CodepointOffset(text, typed_codepoints)), 255);
    result.typed_prefix_bytes = static_cast<uint8_t>(bytes);
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
