/*
 * Checks the rows, label costs, frame numbering and refusals of NeuralSpatialModel against values
 * worked out by hand or by a second computation. An NsmBundleSpec describes a tiny one-layer
 * network with its symbol tables, statistics and options; Build() turns it into a bundle, and
 * MakeNsmModel() creates a model on that bundle and sets the small shared layout. Touch points
 * from the builder functions are packed into a TouchData and passed to UpdateTouchData(), after
 * which the tests read rows, row sources and costs. NsmReferenceRows() repeats the whole path from
 * touches to adjusted rows in double precision.
 */
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"

#include <android/log.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "inputmethod/keyboard/spatial_model/spatial-model-testing.h"
#include "platform/host_log.h"
#include "tools/micro_data/dense_network.h"

namespace keyboard {
namespace spatial_model {
namespace {

using decoder::TouchData;
using decoder::TouchPoint;
using decoder::TouchPointRange;
using lm::neural::NeuralModelData;
using lm::neural::NeuralSpatialModelData;

// Size of an impossible entry. Rows hold log-probabilities and carry it as -1e20; the cost methods
// have the opposite sign and return +1e20.
constexpr float kNsmForbidden = 1e20f;
// Outputs: blank, space, a, b, c, é, apostrophe.
constexpr int kBlankOut = 0, kSpaceOut = 1, kAOut = 2, kBOut = 3, kCOut = 4, kEAcuteOut = 5,
              kApostropheOut = 6;
// Length of a row. It has to equal the sizes of NsmBundleSpec::outputs and biases, and the
// constants above are positions in outputs.
constexpr int kNsmOutputs = 7;
// Key ids: <epsilon> 0, sil 1, a 2, b 3, c 4, d 5 (no output), é 6; L = 7.
constexpr int kNsmKeys = 7;
// Positions in NsmBundleSpec::keys. Key d has no entry in outputs, which lets the tests reach a
// key that the network cannot score.
constexpr int kKeyA = 2, kKeyB = 3, kKeyD = 5, kKeyEAcute = 6;
const char kEAcute[] = "\xC3\xA9";

// Key and context are packed as base-7 digits above the first nine labels: key a with context 3 is
// 9 + 2 * 7 + 3 = 26. A context above 6 would run into the next key's labels.
int NsmLabel(int key, int context) { return 9 + key * kNsmKeys + context; }

std::unique_ptr<::fst::SymbolTable> NsmTable(const std::vector<std::string>& symbols) {
  auto table = std::make_unique<::fst::SymbolTable>("symbols");
  // AddSymbol numbers new symbols from 0 in the order they are added, so an id is the place in the
  // vector. A repeated string would get no id of its own and would shift the later ones.
  for (const std::string& s : symbols) table->AddSymbol(s);
  return table;
}

// What a test bundle is made of; each field can be spoiled on its own.
struct NsmBundleSpec {
  std::vector<std::string> inputs = {"<space>", "a", "b", "c"};
  std::vector<std::string> outputs = {"<epsilon>", "<space>", "a", "b", "c", kEAcute, "'"};
  std::vector<std::string> keys = {"<epsilon>", "sil", "a", "b", "c", "d", kEAcute};
  NeuralSpatialModelOptions options;
  // Weights of each input on each output; zero weights make every row
  // log_softmax(biases).
  std::function<float(int input, int output)> weight = [](int i, int o) {
    // Fixed values between -0.25 and 0.25, uneven so that mixed-up indices show in the rows. Input
    // 1 on output 2 gives (7 + 26) % 11 = 0, hence 0.05 * -5 = -0.25.
    return 0.05f * static_cast<float>(((i * 7 + o * 13) % 11) - 5);
  };
  // The length of this vector, not of outputs, sets the network's output count, so a test can make
  // the two disagree.
  std::vector<float> biases = {-1.0f, 0.5f, 0.2f, 0.1f, 0.0f, -0.4f, -0.2f};
  // Widens the network and its layer together: they still fit each other but no longer the
  // features.
  int extra_network_inputs = 0;
  // Changes only the number of statistics entries and may be negative: -1 leaves 16 entries for 17
  // features.
  int extra_statistics = 0;
  int layer_input_shift = 0;  // a layer wider than the network: refused

  int Dimension() const {
    // An unset flag counts as on. With four inputs the dimension is 5 + 4 + 2 * 4 = 17, the number
    // quoted in the expected error texts, or 13 with gesture features off.
    const bool gesture = !options.feature_extractor_options().has_use_gesture_features() ||
                         options.feature_extractor_options().use_gesture_features();
    return 5 + (gesture ? 4 : 0) + 2 * static_cast<int>(inputs.size());
  }
  // Mean and Deviation repeat with periods 5 and 3, so neighbouring features are normalised
  // differently and an off-by-one in the statistics changes the rows.
  double Mean(int j) const { return 0.1 * (j % 5) - 0.2; }
  double Deviation(int j) const { return 1.0 + 0.25 * (j % 3); }

  std::unique_ptr<NeuralSpatialModelData> Build() const {
    const int n_in = Dimension() + extra_network_inputs;
    const int n_out = static_cast<int>(biases.size());
    std::vector<float> weights(static_cast<size_t>(n_in + layer_input_shift) * n_out);
    for (int i = 0; i < n_in + layer_input_shift; ++i) {
      // Weights lie input by input, n_out values for each: with seven outputs, input 1 on output 2
      // is at 1 * 7 + 2 = 9.
      for (int o = 0; o < n_out; ++o) weights[i * n_out + o] = weight(i, o);
    }
    auto network = nevo_tools::DenseNetwork(n_in + layer_input_shift, n_out, weights, biases,
                                            nevo::SOFTMAX);
    // Only the network's own count is reset here, the layer keeps its width. The two differ
    // exactly when layer_input_shift is nonzero.
    network->n_inputs = static_cast<uint16_t>(n_in);
    auto statistics = std::make_unique<InputStatisticsProto>();
    statistics->set_count(2);
    for (int j = 0; j < Dimension() + extra_statistics; ++j) {
      // Statistics are raw sums over count samples, so the wanted mean and deviation are converted
      // back. For j = 1, mean -0.1 and deviation 1.25 give the sums -0.2 and 3.145; then 3.145 / 2
      // - 0.01 = 1.5625 = 1.25 squared.
      statistics->add_sums(static_cast<float>(2 * Mean(j)));
      statistics->add_sums_of_squares(
          static_cast<float>(2 * (Mean(j) * Mean(j) + Deviation(j) * Deviation(j))));
    }
    // The bundle takes ownership of the network, tables and statistics, and gets its own copy of
    // the options, so the spec can be changed or dropped afterwards.
    return std::make_unique<NeuralSpatialModelData>(
        std::make_unique<NeuralModelData>(std::move(network), NsmTable(inputs), NsmTable(outputs)),
        NsmTable(keys), std::move(statistics),
        std::make_unique<NeuralSpatialModelOptions>(options));
  }
};

// Gesture points keep the default code of -1; taps pass the code of the key they report.
TouchPoint NsmPoint(decoder::TouchAction action, float x, float y, int time, int code = -1) {
  TouchPoint point;
  point.set_action(action);
  point.set_x(x);
  point.set_y(y);
  point.set_time(time);
  point.set_key_code(code);
  return point;
}

// A DOWN point with no UP after it is enough to make a tap in this data.
TouchPoint NsmTap(char32 code, float x, float y, int time) {
  return NsmPoint(decoder::DOWN, x, y, time, code);
}

// A swipe along the letter row from a's centre to c's in 80 ms. Its second point, x = 10, lies on
// the border of a and b and so counts as inside both keys.
void NsmGesture(std::vector<TouchPoint>* points, int time) {
  points->push_back(NsmPoint(decoder::DOWN, 5, 5, time));
  points->push_back(NsmPoint(decoder::MOVE, 10, 6, time + 20));
  points->push_back(NsmPoint(decoder::MOVE, 16, 5, time + 40));
  points->push_back(NsmPoint(decoder::MOVE, 22, 4, time + 60));
  points->push_back(NsmPoint(decoder::UP, 25, 5, time + 80));
}

TouchData NsmTouches(const std::vector<TouchPoint>& points) {
  TouchData data;
  for (const TouchPoint& p : points) *data.add_touch_points() = p;
  return data;
}

struct NsmModel {
  // Declared before the model so that it is destroyed after it, since the model is created from a
  // raw pointer to this bundle.
  std::unique_ptr<NeuralSpatialModelData> bundle;
  std::unique_ptr<NeuralSpatialModel> model;
};

NsmModel MakeNsmModel(const NsmBundleSpec& spec = {}, SkipSilenceOverride skip = {}) {
  NsmModel m;
  m.bundle = spec.Build();
  m.model = NeuralSpatialModel::Create(m.bundle.get(), skip);
  // Create returns null for a bundle it refuses. Otherwise the layout is set here, ahead of the
  // first UpdateTouchData call.
  if (m.model != nullptr) m.model->SetKeyboardLayout(SpatialModelTestLayout());
  return m;
}

// The rows computed apart from the model: features from an extractor of
// their own, normalisation, the layer and its log-softmax in double
// precision, then the separator rows and the adjustments.
std::vector<std::vector<double>> NsmReferenceRows(const NsmBundleSpec& spec,
                                                  const TouchData& touches) {
  const NeuralSpatialModelOptions& options = spec.options;
  auto inputs = NsmTable(spec.inputs);
  FeatureExtractor extractor(*inputs, options.space_symbol(),
                             options.feature_extractor_options());
  // The model under test receives the plain layout, but this separate extractor has to be given
  // the normalised one. The same layout serves the key boost further down.
  const decoder::KeyboardLayout layout =
      NeuralSpatialModel::NormalizeLayout(SpatialModelTestLayout());
  extractor.SetKeyboardLayout(layout);
  std::vector<TouchData> segments;
  decoder::SplitTouchDataIntoSegments(TouchPointRange(&touches), 0, &segments);
  const ExtractedFeatures features = extractor.ExtractFeatures(segments, 0, 0);
  const int n_out = static_cast<int>(spec.biases.size());

  std::vector<std::vector<double>> rows;
  std::vector<std::pair<int, int>> sources;
  for (size_t i = 0; i < features.frames.size(); ++i) {
    const auto [s, p] = features.sources[i];
    // A separator precedes the first frame of every segment but the first, unless that segment
    // opens with a tap on space, which already ends the word. The look at the previous source
    // keeps the second replica of a tap from adding another separator.
    if (s > 0 && p == 0 && (i == 0 || features.sources[i - 1].first != s) &&
        segments[s].touch_points(0).key_code() != 32) {
      std::vector<double> separator(n_out, -1e20);
      separator[kSpaceOut] = 0;
      rows.push_back(separator);
      // The source -1 keeps the separator out of the adjustment loop below, which would otherwise
      // index segments with it.
      sources.emplace_back(-1, -1);
    }
    std::vector<double> logits(spec.biases.begin(), spec.biases.end());
    for (int j = 0; j < spec.Dimension(); ++j) {
      const double x = (features.frames[i][j] - spec.Mean(j)) / (spec.Deviation(j) + 1e-9);
      for (int o = 0; o < n_out; ++o) logits[o] += x * spec.weight(j, o);
    }
    double sum = 0;
    for (double l : logits) sum += std::exp(l);
    for (double& l : logits) l -= std::log(sum);
    rows.push_back(logits);
    sources.emplace_back(s, p);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    if (sources[r].first < 0) continue;
    std::vector<double>& row = rows[r];
    const bool gesture = segments[sources[r].first].is_gesture();
    // The bias is added after the log-softmax and before the ranking, so it can decide whether the
    // blank is the best entry. The row need not sum to one from here on.
    row[kBlankOut] += gesture ? options.gesture_blank_bias() : options.tap_blank_bias();
    int best = 0;
    // Strict comparisons, here and for the second best, leave a tie with the lower output index.
    for (int o = 1; o < n_out; ++o) best = row[o] > row[best] ? o : best;
    int second = best == 0 ? 1 : 0;
    for (int o = 0; o < n_out; ++o) {
      if (o != best && row[o] > row[second]) second = o;
    }
    // The runner-up is expressed relative to the best entry, unless the blank is best. With best
    // -0.5, second -1.5 and weight 0.5 it becomes -0.5 - 0.75 = -1.25. The blank itself can be the
    // runner-up.
    if (best != 0) row[second] = row[best] + row[second] * options.second_best_weight();
    const double f = gesture ? options.gesture_scale() : options.tap_scale();
    const double g = gesture ? options.gesture_blank_scale() : options.tap_blank_scale();
    for (double& v : row) v *= f;
    // The loop has already scaled the blank by f, so multiplying by g / f leaves it scaled by g
    // alone: with 0.9 and 1.2 the blank ends up times 1.2. This needs a nonzero f.
    row[kBlankOut] *= g / f;
    const TouchPoint& q = segments[sources[r].first].touch_points(sources[r].second);
    if (gesture) {
      row[kSpaceOut] = -1e20;
      for (const decoder::Key& key : layout.key()) {
        // Both bounds are inclusive, so a point at x = 10 boosts a and b alike. Entries are
        // negative, hence a boost below 1 raises them: -2.0 * 0.8 = -1.6.
        if (std::fabs(q.x() - key.x()) <= key.width() / 2 &&
            std::fabs(q.y() - key.y()) <= key.height() / 2 && key.code() >= 'a' &&
            key.code() <= 'c') {
          row[kAOut + key.code() - 'a'] *= options.gesture_key_boost();
        }
      }
      row[kApostropheOut] = -1e20;
    } else if (row[kBlankOut] < -options.max_tap_blank_cost()) {
      // Tested last, so the limit applies to the blank after its bias and scale, and for taps
      // only.
      row[kBlankOut] = -1e20;
    }
  }
  return rows;
}

// Alternates taps and gestures so that separators occur before a gesture and before a letter, and
// are left out before the space. With two rows per letter, one for the space and one per gesture
// point, this gives 22 rows, three of them separators.
std::vector<TouchPoint> NsmMixedTouches() {
  std::vector<TouchPoint> points = {NsmTap('a', 6, 4, 0), NsmTap('b', 14, 7, 180)};
  NsmGesture(&points, 400);
  points.push_back(NsmTap(32, 15, 15, 700));
  points.push_back(NsmTap('c', 24, 6, 900));
  NsmGesture(&points, 1200);
  points.push_back(NsmTap('b', 17, 3, 1500));
  return points;
}

TEST(NeuralSpatialModelTest, RowsMatchAReference) {
  NsmBundleSpec tuned;
  tuned.options.set_tap_blank_bias(0.5f);
  tuned.options.set_gesture_blank_bias(-0.25f);
  tuned.options.set_second_best_weight(0.5f);
  tuned.options.set_tap_scale(0.9f);
  tuned.options.set_tap_blank_scale(1.2f);
  tuned.options.set_gesture_scale(1.1f);
  tuned.options.set_gesture_blank_scale(0.7f);
  tuned.options.set_gesture_key_boost(0.8f);
  NsmBundleSpec no_gesture_features;
  // Dimension() follows this flag, so the network and its statistics shrink to 13 inputs with it.
  no_gesture_features.options.mutable_feature_extractor_options()->set_use_gesture_features(false);
  for (const NsmBundleSpec& spec : {NsmBundleSpec(), tuned, no_gesture_features}) {
    NsmModel m = MakeNsmModel(spec);
    ASSERT_NE(m.model, nullptr);
    const TouchData touches = NsmTouches(NsmMixedTouches());
    m.model->UpdateTouchData(TouchPointRange(&touches), false);
    const std::vector<std::vector<double>> expected = NsmReferenceRows(spec, touches);
    ASSERT_EQ(m.model->rows().size(), expected.size());
    ASSERT_EQ(m.model->NumFrames(), static_cast<int32_t>(expected.size()));
    for (size_t r = 0; r < expected.size(); ++r) {
      for (int o = 0; o < kNsmOutputs; ++o) {
        const float got = m.model->rows()[r][o];
        // Forbidden entries are compared by magnitude only: 1e20 as a float differs from the
        // double by far more than the tolerance used for ordinary entries.
        if (expected[r][o] <= -1e19) {
          EXPECT_LE(got, -1e19f) << "row " << r << " output " << o;
        } else {
          EXPECT_NEAR(got, expected[r][o], 1e-4) << "row " << r << " output " << o;
        }
      }
    }
  }
}

// Frames of separators and touches, for touch data from the table.
TEST(NeuralSpatialModelTest, SeparatorRows) {
  std::vector<TouchPoint> gesture_then_letter = {NsmTap('a', 5, 5, 0)};
  NsmGesture(&gesture_then_letter, 100);
  gesture_then_letter.push_back(NsmTap('c', 25, 5, 400));
  std::vector<TouchPoint> gesture_then_space = {NsmTap('a', 5, 5, 0)};
  NsmGesture(&gesture_then_space, 100);
  gesture_then_space.push_back(NsmTap(32, 15, 15, 400));
  gesture_then_space.push_back(NsmTap('c', 25, 5, 500));
  const struct {
    const char* name;
    std::vector<TouchPoint> points;
    std::vector<int> separators;  // row indices
  } cases[] = {
      {"taps", {NsmTap('a', 5, 5, 0), NsmTap('b', 15, 5, 100)}, {}},
      {"gesture, then a letter", gesture_then_letter, {2, 8}},
      {"gesture, then a space", gesture_then_space, {2}},
  };
  // A letter tap fills two rows and the gesture five. In the second case a has rows 0 and 1, the
  // separator is 2, the gesture 3 to 7, and the next separator 8. Two taps in a row have no
  // separator between them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NsmModel m = MakeNsmModel();
    const TouchData touches = NsmTouches(c.points);
    m.model->UpdateTouchData(TouchPointRange(&touches), false);
    std::vector<int> separators;
    for (size_t r = 0; r < m.model->row_sources().size(); ++r) {
      if (m.model->row_sources()[r].first < 0) separators.push_back(static_cast<int>(r));
    }
    EXPECT_EQ(separators, c.separators);
  }
}

TEST(NeuralSpatialModelTest, SeparatorBlankEntry) {
  NsmBundleSpec configured;
  configured.options.set_skip_silence_cost(-5.0f);
  const struct {
    NsmBundleSpec spec;
    SkipSilenceOverride skip;
    // Expected blank entry of the separator: the override wins when its flag is true, otherwise
    // the skip_silence_cost option applies, and with neither the blank stays forbidden.
    float blank;
  } cases[] = {
      {NsmBundleSpec(), {}, -kNsmForbidden},
      {NsmBundleSpec(), {true, -2.0f}, -2.0f},
      {configured, {}, -5.0f},
      {configured, {true, -2.0f}, -2.0f},
  };
  std::vector<TouchPoint> points = {NsmTap('a', 5, 5, 0)};
  NsmGesture(&points, 100);
  const TouchData touches = NsmTouches(points);
  for (const auto& c : cases) {
    NsmModel m = MakeNsmModel(c.spec, c.skip);
    m.model->UpdateTouchData(TouchPointRange(&touches), false);
    // Rows 0 and 1 belong to the tap, so the separator before the gesture is row 2.
    ASSERT_EQ(m.model->row_sources()[2].first, -1);
    const std::vector<float>& separator = m.model->rows()[2];
    EXPECT_EQ(separator[kBlankOut], c.blank);
    EXPECT_EQ(separator[kSpaceOut], 0.0f);
    EXPECT_EQ(separator[kAOut], -kNsmForbidden);
    EXPECT_FLOAT_EQ(m.model->GetBlankCost(2), -c.blank);
  }
}

// Rows of a network whose rows are log_softmax(biases) whatever the touch.
std::vector<float> NsmConstantRow(const std::vector<float>& biases, NsmBundleSpec spec = {}) {
  // With zero weights the features drop out, but the tap adjustments still apply to the row that
  // is returned.
  spec.weight = [](int, int) { return 0.0f; };
  spec.biases = biases;
  NsmModel m = MakeNsmModel(spec);
  const TouchData touches = NsmTouches({NsmTap('a', 5, 5, 0)});
  m.model->UpdateTouchData(TouchPointRange(&touches), false);
  return m.model->rows()[0];
}

// log_softmax of the biases, for biases b0 (blank) and b1..b6.
std::vector<double> NsmLogSoftmax(const std::vector<float>& biases) {
  double sum = 0;
  for (float b : biases) sum += std::exp(double{b});
  std::vector<double> out;
  for (float b : biases) out.push_back(b - std::log(sum));
  return out;
}

TEST(NeuralSpatialModelTest, TapBlankFloorAndSecondBest) {
  // Six outputs at 0 and a blank bias b: blank entry b - log(6 + e^b).
  const float about_16 = static_cast<float>(-16 + std::log(6.0));
  // With b near -12.2, e^b is negligible beside 6, so the blank entry comes to about -14 and
  // survives. The value above gives about -16 and is forbidden, which places the default limit
  // between the two.
  const float about_14 = static_cast<float>(-14 + std::log(6.0));
  EXPECT_EQ(NsmConstantRow({about_16, 0, 0, 0, 0, 0, 0})[kBlankOut], -kNsmForbidden);
  EXPECT_NEAR(NsmConstantRow({about_14, 0, 0, 0, 0, 0, 0})[kBlankOut], -14.0, 1e-3);

  const struct {
    std::vector<float> biases;
    // When this is b, the best output is a; the expected value below relies on that.
    int second;
    bool changed;
  } cases[] = {
      {{3, 1, 2, 0, 0, 0, 0}, kAOut, false},  // the blank is best
      {{1, 0, 3, 2, 0, 0, 0}, kBOut, true},
      {{0, 0, 2, 2, 0, 0, 0}, kBOut, true},  // a tie: output a counts as higher
  };
  for (const auto& c : cases) {
    const std::vector<double> plain = NsmLogSoftmax(c.biases);
    const std::vector<float> row = NsmConstantRow(c.biases);
    const double best = c.second == kBOut ? plain[kAOut] : plain[kBlankOut];
    // For the biases 1, 0, 3, 2, 0, 0, 0 the plain entries are about -0.532 for a and -1.532 for
    // b, so b becomes -2.064. This holds for the default second_best_weight and the default
    // scales.
    EXPECT_NEAR(row[c.second], c.changed ? best + plain[c.second] : plain[c.second], 1e-4);
  }
}

TEST(NeuralSpatialModelTest, ForcedRows) {
  // Spans all the cases, because the warning is counted once over the whole table.
  platform::LogCapture log;
  const struct {
    const char* name;
    TouchPoint tap;
    int output;  // of the last replica; -1: every entry forbidden, -2: not forced
  } cases[] = {
      {"left of the keyboard", NsmTap('a', -1, 5, 0), kAOut},
      {"below the keyboard", NsmTap('b', 15, 31, 0), kBOut},
      {"a capital", NsmTap('B', 15, 31, 0), kBOut},
      {"an accented letter on a's key", NsmTap(0xE9, 5, 5, 0), kEAcuteOut},
      {"a key without an output", NsmTap('d', 5, 5, 0), -1},
      {"a code without a key symbol", NsmTap('z', 5, 5, 0), -2},
      {"on the keyboard", NsmTap('a', 5, 5, 0), -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NsmModel m = MakeNsmModel();
    const TouchData touches = NsmTouches({c.tap});
    m.model->UpdateTouchData(TouchPointRange(&touches), false);
    ASSERT_EQ(m.model->rows().size(), 2u);
    const std::vector<float>& first = m.model->rows()[0];
    const std::vector<float>& last = m.model->rows()[1];
    if (c.output == -2) {
      // An ordinary network entry is nowhere near -100, so this tells a scored row from a forced
      // one, where a would be forbidden in the first replica.
      EXPECT_GT(first[kAOut], -100.0f);
      continue;
    }
    for (int o = 0; o < kNsmOutputs; ++o) {
      // A forced tap takes the blank in its first row and the reported key's output in its last,
      // each at no cost. Key d has no output to take, so its last row is forbidden throughout.
      EXPECT_EQ(first[o], o == kBlankOut ? 0.0f : -kNsmForbidden);
      EXPECT_EQ(last[o], o == c.output ? 0.0f : -kNsmForbidden);
    }
  }
  int warnings = 0;
  for (const auto& entry : log.entries()) {
    warnings += entry.text.find("Tapped code was not found in keys.") != std::string::npos;
  }
  // Only z, which is missing from the key table, warns; d is in the table and stays silent
  // although it has no output.
  EXPECT_EQ(warnings, 1);
}

TEST(NeuralSpatialModelTest, LabelCosts) {
  NsmModel m = MakeNsmModel();
  // a at the start, b inside the word, a space, then é (forced) after it.
  const TouchData touches = NsmTouches({NsmTap('a', 6, 4, 0), NsmTap('b', 14, 6, 100),
                                        NsmTap(32, 15, 15, 200), NsmTap(0xE9, 5, 5, 300)});
  m.model->UpdateTouchData(TouchPointRange(&touches), false);
  const auto& rows = m.model->rows();
  ASSERT_EQ(rows.size(), 7u);  // 2 + 2 + 1 + 2
  const float inf = kNsmForbidden;
  const struct {
    int frame;
    int label;
    // Expected GetCost and GetExitCost. Contexts 0 and 4 read the network's row and give the same
    // value for both. Contexts 2 and 3 stand for the reported key, inside a word and at its start:
    // free to be on in the tap's first row and to leave in its second.
    float on_key, exit;
  } cases[] = {
      {0, NsmLabel(kKeyA, 0), -rows[0][kAOut], -rows[0][kAOut]},
      {1, NsmLabel(kKeyB, 4), -rows[1][kBOut], -rows[1][kBOut]},
      {0, NsmLabel(1, 0), -rows[0][kSpaceOut], -rows[0][kSpaceOut]},  // sil
      {0, NsmLabel(kKeyA, 3), 0, inf},  // word start, the point's first row
      {1, NsmLabel(kKeyA, 3), inf, 0},  // its second row
      {0, NsmLabel(kKeyA, 2), inf, inf},
      {0, NsmLabel(kKeyB, 3), inf, inf},  // another key than reported
      {2, NsmLabel(kKeyB, 2), 0, inf},
      {2, NsmLabel(kKeyB, 3), inf, inf},
      {5, NsmLabel(kKeyEAcute, 3), 0, inf},  // after a space; forced: output 0
      {6, NsmLabel(kKeyEAcute, 3), inf, 0},
      {0, NsmLabel(kKeyD, 0), inf, inf},  // no output
      {0, NsmLabel(kKeyD, 3), inf, inf},
      {0, 5, inf, inf},                   // a reserved label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << " label " << c.label);
    EXPECT_FLOAT_EQ(m.model->GetCost(c.frame, c.label), c.on_key);
    EXPECT_FLOAT_EQ(m.model->GetExitCost(c.frame, c.label), c.exit);
  }
  // The frames run from 0 to 6, so 7 is the first one past the end. GetCost aborts there, unlike
  // the calls checked in InterfaceAnswers, which log and fall back.
  EXPECT_DEATH(m.model->GetCost(7, NsmLabel(kKeyA, 0)), "offset_frame");
}

TEST(NeuralSpatialModelTest, InterfaceAnswers) {
  NsmBundleSpec named;
  named.options.set_model_name("abc");
  NsmModel m = MakeNsmModel(named);
  EXPECT_EQ(m.model->GetVersion(), "NSM_abc");
  EXPECT_EQ(MakeNsmModel().model->GetVersion(), "NSM_");
  // 7 * 7 key and context pairs plus 18 further labels make 67; the pairs take 9 to 57.
  EXPECT_EQ(m.model->NumLabels(), kNsmKeys * kNsmKeys + 18);
  const uint8_t* properties = m.model->GetIlabelProperties();
  EXPECT_EQ(properties[NsmLabel(kKeyA, 0)], 7);
  EXPECT_EQ(properties[NsmLabel(kKeyA, 2)], 15);
  // The property depends on the context, not on whether the key has an output: d gets the same
  // value as a.
  EXPECT_EQ(properties[NsmLabel(kKeyD, 3)], 15);
  EXPECT_TRUE(m.model->AllowsSameFrameExit());
  EXPECT_TRUE(m.model->HasBlank());
  EXPECT_EQ(m.model->TouchPointCountAtFrame(0), -1);
  EXPECT_EQ(m.model->GetCostParam(), 12.0f);
  // The new value has to show up as the third tap parameter below, so it is set before the
  // parameters are read.
  m.model->SetCostParam(7.5f);
  EXPECT_EQ(m.model->GetCostParam(), 7.5f);

  std::vector<TouchPoint> points = {NsmTap('a', 5, 5, 0)};
  NsmGesture(&points, 100);
  const TouchData touches = NsmTouches(points);
  m.model->UpdateTouchData(TouchPointRange(&touches), false);
  const float* tap = m.model->GetFrameParams(0);
  // Frames 0 and 1 are the tap, 2 the separator and 3 the gesture's first point.
  const float* gesture = m.model->GetFrameParams(3);
  EXPECT_EQ(std::vector<float>(tap, tap + 9),
            (std::vector<float>{10, 12, 7.5f, 1e20f, 1e20f, 1e20f, 1e20f, 1e20f, 1e20f}));
  EXPECT_EQ(std::vector<float>(gesture, gesture + 3), (std::vector<float>{0, 1e20f, 1e20f}));
  EXPECT_TRUE(m.model->IsTapFrame(2));  // the separator
  EXPECT_FALSE(m.model->IsTapFrame(3));

  // Opened only now, so that it counts nothing but the three out-of-range calls below.
  platform::LogCapture log;
  const int outside = m.model->NumFrames();
  // Compares pointers, not contents: an unknown frame is answered with the very array used for
  // taps.
  EXPECT_EQ(m.model->GetFrameParams(outside), tap);
  EXPECT_EQ(m.model->GetBlankCost(outside), kNsmForbidden);
  EXPECT_TRUE(m.model->IsTapFrame(-1));
  EXPECT_EQ(log.entries().size(), 3u);
}

TEST(NeuralSpatialModelTest, NormalizedLayout) {
  decoder::KeyboardLayout layout = SpatialModelTestLayout();
  // Capitals and accented letters join the group of their base letter, so a has three candidates
  // here, and b and c have two each.
  const struct { int code; float x, y; bool excluded; } extra[] = {
      {'A', 5, -5, false}, {0xE0, 5, 20, false}, {'B', 15, 5, true}, {'c', 20, 5, false}};
  for (const auto& k : extra) {
    decoder::Key* key = layout.add_key();
    key->set_code(k.code);
    key->set_x(k.x);
    key->set_y(k.y);
    key->set_width(10);
    key->set_height(10);
    key->set_excluded(k.excluded);
  }
  // Each group keeps the key with the smallest y, then the smallest x: a's group keeps y = -5 over
  // 5 and 20. Kept keys stay in layout order, which is why a, now represented by the added A,
  // comes after the space.
  const decoder::KeyboardLayout normalized = NeuralSpatialModel::NormalizeLayout(layout);
  std::vector<std::pair<int, float>> kept;
  for (const decoder::Key& key : normalized.key()) kept.emplace_back(key.code(), key.y());
  // b's group keeps its first key (the excluded B ties on y and x but comes
  // later); c's the one further left.
  EXPECT_EQ(kept, (std::vector<std::pair<int, float>>{{'b', 5}, {32, 15}, {'a', -5}, {'c', 5}}));
  EXPECT_EQ(normalized.key(3).x(), 20);
  EXPECT_EQ(normalized.keyboard_width(), 30);
}

// Typing point by point with incremental updates numbers the frames on and
// gives the rows of one update over all the points. A gesture's down point
// arrives with its first move (alone it would be a tap), and gesture
// features are off where gestures grow: a point's direction changes with the
// points after it, while its frame is computed once.
TEST(NeuralSpatialModelTest, IncrementalUpdatesEqualAWholeUpdate) {
  NsmBundleSpec no_gesture_features;
  no_gesture_features.options.mutable_feature_extractor_options()->set_use_gesture_features(false);
  const std::vector<TouchPoint> taps = {NsmTap('a', 6, 4, 0), NsmTap('b', 14, 7, 180),
                                        NsmTap(32, 15, 15, 300), NsmTap(0xE9, 5, 5, 400),
                                        NsmTap('c', 24, 6, 900)};
  const struct {
    NsmBundleSpec spec;
    std::vector<TouchPoint> points;
  } cases[] = {{NsmBundleSpec(), taps}, {no_gesture_features, NsmMixedTouches()}};
  for (const auto& c : cases) {
    const TouchData all = NsmTouches(c.points);
    NsmModel whole = MakeNsmModel(c.spec);
    // There is nothing to continue on a fresh model, so the first update returns false even when
    // asked to continue.
    EXPECT_FALSE(whole.model->UpdateTouchData(TouchPointRange(&all), true));
    const auto expected = whole.model->rows();

    NsmModel growing = MakeNsmModel(c.spec);
    std::vector<std::vector<float>> rows;
    for (int end = 1; end <= all.touch_points_size(); ++end) {
      // Skips the prefix that would end on a gesture's down point; the next round passes that
      // point together with its first move.
      if (end < all.touch_points_size() && c.points[end - 1].action() == decoder::DOWN &&
          c.points[end].action() == decoder::MOVE) {
        continue;
      }
      const bool continued = growing.model->UpdateTouchData(TouchPointRange(&all, 0, end), true);
      EXPECT_EQ(continued, end > 1);
      // After a continued update rows() holds just the new rows, while NumFrames() counts all of
      // them since numbering began, so the pieces are joined here.
      rows.insert(rows.end(), growing.model->rows().begin(), growing.model->rows().end());
      EXPECT_EQ(growing.model->NumFrames(), static_cast<int32_t>(rows.size()));
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int o = 0; o < kNsmOutputs; ++o) EXPECT_NEAR(rows[r][o], expected[r][o], 1e-5);
    }
    // Without continuing, numbering starts over.
    EXPECT_FALSE(growing.model->UpdateTouchData(TouchPointRange(&all, 0, 2), false));
    // Both point lists open with the letter taps a and b, at two rows each.
    EXPECT_EQ(growing.model->NumFrames(), 4);
  }
}

TEST(NeuralSpatialModelTest, CreateRefusesBundlesItCannotRun) {
  const struct {
    const char* name;
    std::function<void(NsmBundleSpec*)> spoil;
    const char* error;
  } cases[] = {
      {"network refused", [](NsmBundleSpec* s) { s->layer_input_shift = 1; }, ""},
      {"outputs", [](NsmBundleSpec* s) { s->outputs.push_back("x"); },
       "Number of neural network outputs (7) should be equal to number of entries in "
       "model_output_syms (8)."},
      {"blank", [](NsmBundleSpec* s) { s->options.set_blank_symbol("<blank>"); },
       "Output symbol table doesn't contain blank symbol: <blank>"},
      {"space output",
       [](NsmBundleSpec* s) {
         // Renamed rather than removed, so the output count stays at 7 and the space lookup is the
         // check that fails.
         s->outputs[1] = "<sp>";
       },
       "Output symbol table doesn't contain space symbol: <space>"},
      {"space input", [](NsmBundleSpec* s) { s->inputs[0] = "<sp>"; },
       "Space symbol: <space> not found in input symbol table."},
      {"replication",
       [](NsmBundleSpec* s) {
         s->options.mutable_feature_extractor_options()->set_tap_feature_replication(0);
       },
       "Tap feature replication must be greater than or equal to 1."},
      {"network inputs", [](NsmBundleSpec* s) { s->extra_network_inputs = 1; },
       "Feature dimension 17 differs from the network's 18 inputs."},
      {"statistics", [](NsmBundleSpec* s) { s->extra_statistics = -1; },
       "Input statistics of 16 features do not match the feature dimension 17."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NsmBundleSpec spec;
    c.spoil(&spec);
    const auto bundle = spec.Build();
    // A fresh capture for each case keeps earlier errors out of the count.
    platform::LogCapture log;
    EXPECT_EQ(NeuralSpatialModel::Create(bundle.get(), {}), nullptr);
    std::vector<std::string> errors;
    for (const auto& entry : log.entries()) {
      // Entries of lower priority are allowed; a refusal has to log exactly one error, so a bundle
      // with one fault must not set off a second check.
      if (entry.priority >= ANDROID_LOG_ERROR) errors.push_back(entry.text);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  platform::LogCapture log;
  EXPECT_EQ(NeuralSpatialModel::Create(nullptr, {}), nullptr);
  EXPECT_EQ(log.entries().size(), 1u);
}

}  // namespace
}  // namespace spatial_model
}  // namespace keyboard
