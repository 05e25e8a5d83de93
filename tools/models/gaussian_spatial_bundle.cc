#include "tools/models/gaussian_spatial_bundle.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"
#include "proto/input-statistics.pb.h"
#include "proto/neural_spatial_model.pb.h"
#include "proto/touch-points.pb.h"
#include "tools/micro_data/dense_network.h"
#include "util/utf8.h"

namespace nl_models {
namespace {

constexpr int kSpaceCode = 32;
constexpr int kActionFeatures = 4;
// Frame entries before the offsets: the action one-hot and the time.
constexpr int kOffsetsStart = 5;

std::unique_ptr<::fst::SymbolTable> SymbolsOf(const std::vector<std::string>& symbols) {
  auto table = std::make_unique<::fst::SymbolTable>("symbols");
  for (const std::string& s : symbols) table->AddSymbol(s);
  return table;
}

}  // namespace

std::unique_ptr<keyboard::lm::neural::NeuralSpatialModelData> GaussianSpatialBundle(
    const keyboard::decoder::KeyboardLayout& layout, const std::string& layout_name,
    const ::fst::SymbolTable& key_symbols, const Label1Costs& label1, std::string* error) {
  namespace kd = keyboard::decoder;
  const kd::Key* space = nullptr;
  std::vector<const kd::Key*> characters;
  std::vector<std::string> texts;
  std::set<int> codes;
  for (const kd::Key& key : layout.key()) {
    if (key.excluded()) continue;
    if (key.code() == kSpaceCode) {
      if (space == nullptr) space = &key;
      continue;
    }
    if (key.code() <= 0 || !IsValidCodepoint(key.code()) || !codes.insert(key.code()).second) {
      continue;
    }
    char buffer[4];
    characters.push_back(&key);
    texts.emplace_back(buffer, EncodeUTF8Codepoint(key.code(), buffer));
  }
  if (space == nullptr || characters.empty()) {
    *error = "the layout needs a space bar and character keys";
    return nullptr;
  }
  const double width = characters[0]->width(), height = characters[0]->height();
  for (const kd::Key* key : characters) {
    if (key->width() != width || key->height() != height || !(width > 0) || !(height > 0)) {
      *error = "the layout's character keys differ in size";
      return nullptr;
    }
  }
  // The model keeps one key per base letter (a for a and ä): a folded key
  // has no offsets in its frames (they stay 0, as if touched at its centre),
  // so the touch is read from the keys it keeps only; the folded keys'
  // outputs are Gaussians around their own centres all the same.
  const kd::KeyboardLayout normalized =
      keyboard::spatial_model::NeuralSpatialModel::NormalizeLayout(layout);
  std::set<int> kept_codes;
  for (const kd::Key& key : normalized.key()) kept_codes.insert(key.code());
  std::vector<std::string> inputs = {"<space>"};
  double mean_x = 0, mean_y = 0;
  for (size_t k = 0; k < characters.size(); ++k) {
    if (kept_codes.count(characters[k]->code()) == 0) continue;
    inputs.push_back(texts[k]);
    mean_x += characters[k]->x();
    mean_y += characters[k]->y();
  }
  const double count = static_cast<double>(inputs.size() - 1);
  if (count == 0) {
    *error = "the neural spatial model keeps none of the layout's character keys";
    return nullptr;
  }
  mean_x /= count;
  mean_y /= count;

  // Inputs: the space, then the kept characters (input symbol s has its
  // offsets at kOffsetsStart + 2 s). Outputs: blank, space, then every
  // character.
  std::vector<std::string> outputs = {"<epsilon>", "<space>"};
  outputs.insert(outputs.end(), texts.begin(), texts.end());
  const int n_in = kOffsetsStart + 2 * static_cast<int>(inputs.size());
  const int n_out = static_cast<int>(outputs.size());
  std::vector<float> weights(static_cast<size_t>(n_in) * n_out, 0.0f);
  std::vector<float> biases(n_out, 0.0f);
  const double variance = kGaussianKeySigma * kGaussianKeySigma;
  // logit = (u a + v b) / variance - (a^2 + b^2) / (2 variance), with (u, v)
  // the touch and (a, b) the centre, both in keys from the kept keys'
  // centroid; u and v are the mean offsets over the kept character keys.
  auto gaussian = [&](int output, double centre_x, double centre_y) {
    const double a = (centre_x - mean_x) / width, b = (centre_y - mean_y) / height;
    for (size_t s = 1; s < inputs.size(); ++s) {
      const size_t dx = kOffsetsStart + 2 * s;
      weights[dx * n_out + output] = static_cast<float>(a / (variance * count));
      weights[(dx + 1) * n_out + output] = static_cast<float>(b / (variance * count));
    }
    biases[output] = static_cast<float>(-(a * a + b * b) / (2 * variance));
  };
  gaussian(1, space->x(), space->y());
  for (size_t k = 0; k < characters.size(); ++k) {
    gaussian(static_cast<int>(k) + 2, characters[k]->x(), characters[k]->y());
  }
  const float blank_by_action[kActionFeatures] = {
      static_cast<float>(kGaussianDownBlankLogit), static_cast<float>(kGaussianBlankLogit), 0.0f,
      static_cast<float>(-kGaussianBlankLogit)};
  static_assert(kd::DOWN == 0 && kd::UP == 1 && kd::MOVE == 2, "the frame's action one-hot");
  for (int action = 0; action < kActionFeatures; ++action) {
    weights[static_cast<size_t>(action) * n_out] = blank_by_action[action];
  }
  auto network = nevo_tools::DenseNetwork(n_in, n_out, weights, biases, nevo::SOFTMAX);
  if (network == nullptr) {
    *error = "the network's sizes are out of range";
    return nullptr;
  }

  auto statistics = std::make_unique<keyboard::spatial_model::InputStatisticsProto>();
  statistics->set_count(1);
  statistics->set_epsilon(0.0f);
  for (int j = 0; j < n_in; ++j) {
    statistics->add_sums(0.0f);
    statistics->add_sums_of_squares(1.0f);
  }
  auto options = std::make_unique<keyboard::spatial_model::NeuralSpatialModelOptions>();
  options->set_model_name("gauss-" + layout_name);
  options->set_tap_scale(kGaussianTapScale);
  options->set_tap_blank_scale(kGaussianTapBlankScale);
  options->set_max_tap_blank_cost(kGaussianMaxTapBlankCost);
  options->set_context_match_weight(1.0f);
  options->set_context_mismatch_weight(1.0f);
  // The model adds these costs as they are: an infinite one becomes the
  // model's own "forbidden" cost.
  constexpr float kForbiddenCost = 1e20f;
  options->set_tap_label1_cost(std::min(label1.tap, kForbiddenCost));
  options->set_gesture_label1_cost(std::min(label1.gesture, kForbiddenCost));
  auto* features = options->mutable_feature_extractor_options();
  features->set_use_time_feature(false);
  features->set_use_gesture_features(false);
  features->set_tap_feature_replication(1);
  features->set_gesture_feature_replication(1);
  return std::make_unique<keyboard::lm::neural::NeuralSpatialModelData>(
      std::make_unique<keyboard::lm::neural::NeuralModelData>(
          std::move(network), SymbolsOf(inputs), SymbolsOf(outputs)),
      std::make_unique<::fst::SymbolTable>(key_symbols), std::move(statistics),
      std::move(options));
}

}  // namespace nl_models
