/*
 * Turns a character prediction bundle into an object and back. Read takes the parts in stream
 * order, network data first, then the text, then the thresholds, and gives up with null at the
 * first part it cannot get. Write puts them out in the same order, so the two must change
 * together.
 */
#include "inputmethod/keyboard/lm/neural/neural-char-prediction-model-data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/neural/bundle-io.h"
#include "util/utf8.h"

namespace keyboard {
namespace lm {
namespace neural {

NeuralCharPredictionModelData::NeuralCharPredictionModelData(
    std::unique_ptr<NeuralModelData> model_data, Thresholds thresholds)
    : model_data_(std::move(model_data)), thresholds_(std::move(thresholds)) {
  CHECK_NOTNULL(model_data_.get());
}

std::unique_ptr<NeuralCharPredictionModelData> NeuralCharPredictionModelData::Read(
    std::istream& stream, const std::string& source) {
  std::unique_ptr<NeuralModelData> model_data = NeuralModelData::Read(stream, source);
  if (model_data == nullptr) return nullptr;

  std::string text;
  if (!ReadLengthPrefixed(stream, &text) || text.size() > INT32_MAX) return nullptr;
  std::vector<char32> characters;
  UTF8ToCodepoints(text.data(), static_cast<int>(text.size()), &characters);

  uint64_t count;
  if (!ReadItem(stream, &count)) return nullptr;
  // Keeps the byte count below from wrapping: 2^62 thresholds of 4 bytes would come to 2^64, which
  // is 0 in 64 bits, and the read would ask for nothing and go on.
  if (count > UINT64_MAX / sizeof(float)) return nullptr;
  std::string bytes;
  if (!ReadStreamBytes(&stream, count * sizeof(float), &bytes)) return nullptr;

  if (characters.size() != count) {
    LOG(ERROR) << "Mismatching number of symbols and thresholds.";
  }
  Thresholds thresholds;
  thresholds.max_load_factor(1.0f);
  const size_t pairs = static_cast<size_t>(
      std::min<uint64_t>(characters.size(), count));
  for (size_t k = 0; k < pairs; ++k) {
    float threshold;
    // The floats lie in a string, which promises no float alignment, so each is copied out.
    memcpy(&threshold, bytes.data() + k * sizeof(float), sizeof(float));
    thresholds.emplace(characters[k], threshold);  // the first one stays
  }
  return std::make_unique<NeuralCharPredictionModelData>(std::move(model_data),
                                                         std::move(thresholds));
}

bool NeuralCharPredictionModelData::Write(std::ostream& stream) const {
  if (!model_data_->Write(stream)) return false;
  std::string text;
  std::string values;
  // The map has no fixed order, so text and values are filled in the same pass: the k-th character
  // and the k-th float then come from one entry.
  for (const auto& [code_point, threshold] : thresholds_) {
    char utf8[kMaxUTF8CharBytes];
    text.append(utf8, EncodeUTF8Codepoint(code_point, utf8));
    char raw[sizeof(float)];
    memcpy(raw, &threshold, sizeof(float));
    values.append(raw, sizeof(float));
  }
  WriteLengthPrefixed(stream, text);
  WriteItem(stream, static_cast<uint64_t>(thresholds_.size()));
  stream.write(values.data(), static_cast<std::streamsize>(values.size()));
  return stream.good();
}

}  // namespace neural
}  // namespace lm
}  // namespace keyboard

