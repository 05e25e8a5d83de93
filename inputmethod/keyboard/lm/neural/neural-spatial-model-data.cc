/*
 * Reads and writes the spatial bundle as four parts in a fixed order: model data, key symbols,
 * input statistics, options. Read returns null at the first part that cannot be taken from the
 * stream and hands ownership of all four to the constructor at the end. Write mirrors the order;
 * the model data goes first, so a missing network writer stops it before a byte is written.
 */
#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/neural/bundle-io.h"
#include "inputmethod/keyboard/spatial_model/input_statistics.h"
#include "speech/portable/fst/checked_symbol_table.h"

namespace keyboard {
namespace lm {
namespace neural {

NeuralSpatialModelData::NeuralSpatialModelData(
    std::unique_ptr<NeuralModelData> model_data,
    std::unique_ptr<::fst::SymbolTable> key_symbols,
    std::unique_ptr<spatial_model::InputStatisticsProto> input_statistics,
    std::unique_ptr<spatial_model::NeuralSpatialModelOptions> options)
    : model_data_(std::move(model_data)),
      key_symbols_(std::move(key_symbols)),
      input_statistics_(std::move(input_statistics)),
      options_(std::move(options)) {
  CHECK_NOTNULL(model_data_.get());
  CHECK_NOTNULL(key_symbols_.get());
  CHECK_NOTNULL(input_statistics_.get());
  CHECK_NOTNULL(options_.get());
}

std::unique_ptr<NeuralSpatialModelData> NeuralSpatialModelData::Read(
    std::istream& stream, const std::string& source) {
  std::unique_ptr<NeuralModelData> model_data = NeuralModelData::Read(stream, source);
  if (model_data == nullptr) return nullptr;
  std::unique_ptr<::fst::SymbolTable> key_symbols =
      speech::ReadCheckedSymbolTable(&stream, source);
  if (key_symbols == nullptr) return nullptr;

  spatial_model::InputStatistics statistics;
  if (!statistics.Read(stream)) return nullptr;
  std::string bytes;
  // The length prefix carries the stream past the options whether or not they parse, so it stands
  // at the bundle's end either way.
  if (!ReadLengthPrefixed(stream, &bytes)) return nullptr;
  auto options = std::make_unique<spatial_model::NeuralSpatialModelOptions>();
  options->ParseFromString(bytes);  // a failed parse keeps what it parsed

  auto input_statistics = std::make_unique<spatial_model::InputStatisticsProto>();
  statistics.ToProto(input_statistics.get());
  return std::make_unique<NeuralSpatialModelData>(
      std::move(model_data), std::move(key_symbols), std::move(input_statistics),
      std::move(options));
}

bool NeuralSpatialModelData::Write(std::ostream& stream) const {
  if (!model_data_->Write(stream)) return false;
  if (!key_symbols_->Write(stream)) return false;
  // Goes through the same statistics class as Read, so this part's stream form is kept in one
  // place.
  spatial_model::InputStatistics statistics;
  statistics.FromProto(*input_statistics_);
  if (!statistics.Write(stream)) return false;
  // A failure in this last part shows in the stream's state, which the return value reports.
  WriteLengthPrefixed(stream, options_->SerializeAsString());
  return stream.good();
}

}  // namespace neural
}  // namespace lm
}  // namespace keyboard
