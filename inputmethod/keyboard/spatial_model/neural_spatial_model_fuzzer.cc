// Outside bytes through the neural spatial model, as two targets. Built
// with NSM_FUZZ_BUNDLES the bytes are a model bundle: Create must refuse it
// or give a model that scores taps and a gesture. Otherwise they are touch
// data of a request, fed prefix by prefix as incremental updates and then
// whole to a model over a fixed network. Costs must be numbers.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"
#include "tools/micro_data/dense_network.h"
#include "tools/typing/test_layout.h"

namespace {

using keyboard::spatial_model::NeuralSpatialModel;

#ifndef NSM_FUZZ_BUNDLES
// Ids follow list order from 0, so a symbol's position in the list is its id.
std::unique_ptr<::fst::SymbolTable> FuzzTable(const std::vector<std::string>& symbols) {
  auto table = std::make_unique<::fst::SymbolTable>("symbols");
  for (const std::string& s : symbols) table->AddSymbol(s);
  return table;
}

// Means 0, deviations 1.
std::unique_ptr<keyboard::spatial_model::InputStatisticsProto> UnitStatistics(int n) {
  auto statistics = std::make_unique<keyboard::spatial_model::InputStatisticsProto>();
  // With a count of 1 the sums are the averages themselves: mean 0 / 1 = 0, variance 1 / 1 - 0 =
  // 1.
  statistics->set_count(1);
  for (int i = 0; i < n; ++i) {
    statistics->add_sums(0.0f);
    statistics->add_sums_of_squares(1.0f);
  }
  return statistics;
}

// Built on the first call and then kept for the whole process, so every input meets the same model
// and FeedTouches has to reset it. The bundle is deliberately never freed, because the model keeps
// a pointer to it.
NeuralSpatialModel& FixedModel() {
  static NeuralSpatialModel* model = [] {
    std::vector<std::string> letters;
    for (char c = 'a'; c <= 'z'; ++c) letters.push_back(std::string(1, c));
    std::vector<std::string> inputs = {"<space>"}, outputs = {"<epsilon>", "<space>", "'"},
                             keys = {"<epsilon>", "sil", "'"};
    inputs.insert(inputs.end(), letters.begin(), letters.end());
    outputs.insert(outputs.end(), letters.begin(), letters.end());
    keys.insert(keys.end(), letters.begin(), letters.end());
    // Must equal the extractor's frame dimension, or the constructor is fatal. The space and 26
    // letters make 27 inputs, so 5 + 4 + 2 x 27 = 63; the outputs number 3 + 26 = 29.
    const int n_in = 5 + 4 + 2 * static_cast<int>(inputs.size());
    const int n_out = static_cast<int>(outputs.size());
    std::vector<float> weights(static_cast<size_t>(n_in) * n_out);
    // Cycles through 17 values from -0.08 to 0.08, so neighbouring outputs get different weights
    // and the rows are not uniform.
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = 0.01f * static_cast<float>(i % 17) - 0.08f;
    auto* bundle = new keyboard::lm::neural::NeuralSpatialModelData(
        std::make_unique<keyboard::lm::neural::NeuralModelData>(
            nevo_tools::DenseNetwork(n_in, n_out, weights, std::vector<float>(n_out, 0.0f),
                                     nevo::SOFTMAX),
            FuzzTable(inputs), FuzzTable(outputs)),
        FuzzTable(keys), UnitStatistics(n_in),
        std::make_unique<keyboard::spatial_model::NeuralSpatialModelOptions>());
    auto* made = new NeuralSpatialModel(bundle, {});
    made->SetKeyboardLayout(typing::QwertyTestLayout());
    return made;
  }();
  return *model;
}

#endif

// `first` must be the oldest frame whose row is still stored, since costs may be asked only for
// rows of the last update.
void CheckFuzzedCosts(const NeuralSpatialModel& model, int32_t first) {
  for (int32_t frame = first; frame < model.NumFrames(); ++frame) {
    // The label count grows with the square of the key table, which a fuzzed bundle chooses, so
    // the cap bounds the work per frame. The fixed model's 29 keys give 29 x 29 + 18 = 859 labels,
    // below the cap.
    const int32_t labels = std::min(model.NumLabels(), 4000);
    // Labels 0 and 5 fall below 9 and take the missing-key path; later steps land on varying keys
    // and contexts.
    for (int32_t label = 0; label < labels; label += 5) {
      CHECK(!std::isnan(model.GetCost(frame, label)));
      CHECK(!std::isnan(model.GetExitCost(frame, label)));
    }
    CHECK(!std::isnan(model.GetBlankCost(frame)));
    model.GetFrameParams(frame);
  }
}

void FeedTouches(NeuralSpatialModel& model, const keyboard::decoder::TouchData& touch) {
  model.Reset();
  // Each prefix is fed again from the start, so work grows quadratically: 48 points already mean
  // 1176 point visits.
  const int n = std::min(touch.touch_points_size(), 48);
  for (int end = 1; end <= n; ++end) {
    model.UpdateTouchData(keyboard::decoder::TouchPointRange(&touch, 0, end), true);
    // Frame numbers keep growing while older rows are dropped: with 10 frames and 3 rows kept,
    // checking starts at 7.
    CheckFuzzedCosts(model, model.NumFrames() - static_cast<int32_t>(model.rows().size()));
  }
  // Runs even when there are no touch points, which covers the empty range.
  model.UpdateTouchData(keyboard::decoder::TouchPointRange(&touch, 0, n), false);
  CheckFuzzedCosts(model, 0);
}

#ifdef NSM_FUZZ_BUNDLES
// Columns are x, y and action. Entries 2 to 5 form one gesture (actions 0, 2, 2, 1); the others
// are single taps, the last at a negative x.
keyboard::decoder::TouchData FuzzTaps() {
  keyboard::decoder::TouchData touch;
  const float points[][3] = {{54, 75, 0}, {300, 80, 0}, {500, 200, 0}, {520, 210, 2},
                             {700, 230, 2}, {720, 240, 1}, {540, 520, 0}, {-5, 40, 0}};
  const int codes[] = {'q', 'r', -1, -1, -1, -1, 32, 0xE9};
  for (size_t i = 0; i < std::size(codes); ++i) {
    keyboard::decoder::TouchPoint* p = touch.add_touch_points();
    p->set_x(points[i][0]);
    p->set_y(points[i][1]);
    p->set_action(static_cast<keyboard::decoder::TouchAction>(points[i][2]));
    p->set_time(static_cast<int32_t>(100 * i));
    p->set_key_code(codes[i]);
  }
  return touch;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
#ifdef NSM_FUZZ_BUNDLES
  std::istringstream in(bytes);
  // The bundle is declared before the model so that it is destroyed after it, as the model
  // requires.
  auto bundle = keyboard::lm::neural::NeuralSpatialModelData::Read(in, "fuzz");
  if (bundle == nullptr) return 0;
  auto model = NeuralSpatialModel::Create(bundle.get(), {});
  if (model == nullptr) return 0;
  model->SetKeyboardLayout(typing::QwertyTestLayout());
  FeedTouches(*model, FuzzTaps());
#else
  keyboard::decoder::TouchData touch;
  if (!touch.ParseFromString(bytes)) return 0;
  FeedTouches(FixedModel(), touch);
#endif
  return 0;
}
