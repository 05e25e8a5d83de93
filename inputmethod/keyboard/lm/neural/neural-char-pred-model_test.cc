/*
 * Tests the prediction model on small networks built in memory. CharBundleSpec makes a bundle
 * whose parts can be spoiled, and CountedModel runs it behind a CountingEngine, so that the
 * numbers of steps and resets tell whether a cached state was used. The tests cover resuming at
 * word boundaries, equal costs from resumed and fresh runs, missing outputs, label encoding,
 * eviction and rewinding in the ring, and the bundles Create turns down.
 */
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"

#include <android/log.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/nevo/engines/net/engine_test_util.h"
#include "speech/nevo/test_networks.h"

namespace keyboard {
namespace lm {
namespace {

using neural::NeuralCharPredictionModelData;
using neural::NeuralModelData;

// A symbol's position is its key unless the spec makes the table sparse, so a new order would
// change the labels expected in the TextToLabels test.
const std::vector<std::string> kCharInputs = {" ", "h", "e", "l", "o", "w", "r", "d",
                                              "a", "b", "c", "."};
// "!" is thresholded but no output; U+00A9 is thresholded and an output.
const std::vector<std::string> kCharOutputs = {" ", "-", ".", "?", "\xc2\xa9"};

// Counts the steps and resets of the engine it forwards to.
class CountingEngine : public nevo::NeuralNetworkInferenceInterface {
 public:
  CountingEngine(std::unique_ptr<nevo::NeuralNetworkInferenceInterface> engine, int* computes,
                 int* resets)
      : engine_(std::move(engine)), computes_(computes), resets_(resets) {}
  int32_t MaxBatchSize() const override { return engine_->MaxBatchSize(); }
  bool HasState() const override { return engine_->HasState(); }
  void* GetState(int32_t* size) override { return engine_->GetState(size); }
  // Counted because ComputePosteriors makes this call for a text that is not resumed; ResetState
  // is passed on uncounted.
  void ResetAllStates() override {
    ++*resets_;
    engine_->ResetAllStates();
  }
  void ResetState(int32_t index) override { engine_->ResetState(index); }
  void ClearBatch() override { engine_->ClearBatch(); }
  float* MutableInput(int32_t index) override { return engine_->MutableInput(index); }
  void* LookupLayer(const char* name, int32_t argument) override {
    return engine_->LookupLayer(name, argument);
  }
  const float* Output(int32_t index) override { return engine_->Output(index); }
  bool SetNumFrames(int32_t frames, bool reset) override {
    return engine_->SetNumFrames(frames, reset);
  }
  bool Compute() override {
    ++*computes_;
    return engine_->Compute();
  }
  void StartRecordingRanges() override { engine_->StartRecordingRanges(); }
  void StopRecordingRanges() override { engine_->StopRecordingRanges(); }

 private:
  std::unique_ptr<nevo::NeuralNetworkInferenceInterface> engine_;
  int* const computes_;
  int* const resets_;
};

// What a fixture bundle is made of; each field can be spoiled on its own.
struct CharBundleSpec {
  std::vector<std::string> inputs = kCharInputs;
  std::vector<std::string> outputs = kCharOutputs;
  // May be negative: -2 gives a network of 10 inputs for 12 symbols.
  int extra_network_inputs = 0;
  int extra_network_outputs = 0;
  // Changes the first layer's width but not the input count given for the whole network, so the
  // two disagree.
  int layer_input_shift = 0;
  bool sparse_input_key = false;
  bool sparse_output_key = false;
  NeuralCharPredictionModelData::Thresholds thresholds = {
      {'.', 2.0f}, {'?', 3.0f}, {'!', 1.0f}, {0xA9, 4.0f}};

  // A recurrent layer of three units over the inputs, then a linear layer
  // to the outputs: the costs depend on every character read.
  std::unique_ptr<NeuralCharPredictionModelData> Build() const {
    const int n_in = static_cast<int>(inputs.size()) + extra_network_inputs;
    const int n_out = static_cast<int>(outputs.size()) + extra_network_outputs;
    const int layer_in = n_in + layer_input_shift;
    nevo::testdata::TestRecurrent recurrent;
    recurrent.n_inputs = layer_in;
    recurrent.n_outputs = 3;
    recurrent.activation = nevo::RECTIFIED_LINEAR;
    recurrent.input_ids = {0};
    std::vector<float> w(static_cast<size_t>(layer_in) * 3);
    // (i * 5) % 9 goes through 0, 5, 1, 6, 2, 7, 3, 8, 4, so the weights lie between -0.2 and
    // 0.36, have both signs and differ from their neighbours.
    for (size_t i = 0; i < w.size(); ++i) w[i] = 0.07f * static_cast<float>((i * 5) % 9) - 0.2f;
    recurrent.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(w)}};
    recurrent.biases = {0.3f, 0.1f, 0.2f};
    recurrent.recurrent = nevo::testdata::TestMatrix{
        0, nevo::testdata::FloatBytes({0.4f, -0.3f, 0.2f, 0.1f, 0.5f, -0.2f, 0.3f, 0.2f, 0.1f})};
    nevo::testdata::TestDnn dnn;
    dnn.n_inputs = 3;
    dnn.n_outputs = n_out;
    dnn.input_ids = {1};
    std::vector<float> v(static_cast<size_t>(3 * n_out));
    // The weights cycle through -0.1, -0.4, -0.7 and -1.0. The rectified units are never below 0,
    // so with biases of -1 a linear output is at most -1 and its cost at least 1, as the check for
    // positive costs needs.
    for (size_t i = 0; i < v.size(); ++i) v[i] = -0.3f * static_cast<float>(i % 4) - 0.1f;
    dnn.weights = {nevo::testdata::TestMatrix{0, nevo::testdata::FloatBytes(v)}};
    dnn.biases.assign(static_cast<size_t>(n_out), -1.0f);
    const std::string bytes = nevo::testdata::NetworkFile(
        2, static_cast<uint16_t>(n_in), static_cast<uint16_t>(n_out),
        {nevo::testdata::RecurrentTestLayer(0, nevo::LAYER_MODE_INPUT, {{1, 1}}, recurrent),
         nevo::testdata::DnnTestLayer(1, nevo::LAYER_MODE_OUTPUT, {}, dnn)});
    std::unique_ptr<nevo::NeuralNetworkConfig> network = nevo::testing_util::LoadNetwork(bytes);
    if (network == nullptr) return nullptr;
    const auto table = [](const std::vector<std::string>& symbols, bool sparse) {
      auto t = std::make_unique<::fst::SymbolTable>("symbols");
      for (size_t i = 0; i < symbols.size(); ++i) {
        t->AddSymbol(symbols[i], sparse && i + 1 == symbols.size() ? 900 : int64_t(i));
      }
      return t;
    };
    return std::make_unique<NeuralCharPredictionModelData>(
        std::make_unique<NeuralModelData>(std::move(network), table(inputs, sparse_input_key),
                                          table(outputs, sparse_output_key)),
        thresholds);
  }
};

// `data` is declared ahead of `model` so that it is destroyed after it. The engine holds pointers
// to the two counters, so an object of this type must stay where it was built.
struct CountedModel {
  std::unique_ptr<NeuralCharPredictionModelData> data;
  std::unique_ptr<NeuralCharPredictionModel> model;
  int computes = 0;
  int resets = 0;

  explicit CountedModel(const CharBundleSpec& spec = CharBundleSpec()) : data(spec.Build()) {
    auto engine = nevo::CreateNeuralNetworkInference(&data->model_data().nn_config(), 1, 1, 1);
    model = NeuralCharPredictionModel::Create(
        data.get(), std::make_unique<CountingEngine>(std::move(engine), &computes, &resets));
  }
  // Steps and resets of one prediction.
  std::pair<int, int> Predict(const std::string& text,
                              NeuralCharPredictionModel::Costs* costs = nullptr) {
    // Zeroed on each call, so the pair describes this prediction alone.
    computes = resets = 0;
    NeuralCharPredictionModel::Costs c = model->PredictNextCharCosts(text);
    if (costs != nullptr) *costs = c;
    return {computes, resets};
  }
};

// Each step starts from the cache the one before it left, so their order matters. The step counts
// include the space added to a text: "hello w" resumes after "hello " and runs "w ", which takes
// 2.
TEST(NeuralCharPredictionModelTest, CachesStatesAtWordBoundaries) {
  CountedModel m;
  ASSERT_NE(m.model, nullptr);
  using Steps = std::pair<int, int>;  // (network steps, resets)
  struct Step {
    const char* text;
    Steps steps;
    int cached;
  };
  const Step steps[] = {
      {"hello ", {6, 1}, 1},     // nothing cached: the whole text from a reset
      {"hello w", {2, 0}, 2},    // restores "hello ", runs "w "
      {"hello wo", {3, 0}, 2},   // same key; "hello w " is dropped, "wo " runs
      {"hello wo", {0, 0}, 2},   // the text itself is cached
      {"abc", {4, 1}, 1},        // shorter than the newest key: not found, reset
      {"abcdef", {7, 1}, 1},     // longer, but no space before it: emptied, reset
      {"abcdef gh", {3, 0}, 2},  // "abcdef " restored
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(m.Predict(s.text), s.steps);
    // The number of entries shows whether newer ones were dropped, which the step counts alone
    // would not.
    EXPECT_EQ(m.model->state_cache().count(), s.cached);
  }
}

TEST(NeuralCharPredictionModelTest, RestoredStatesGiveTheCostsOfAFreshRun) {
  CountedModel cached;
  ASSERT_NE(cached.model, nullptr);
  // The texts take both paths: "hello wor" resumes from "hello ", while "hello world. ab" misses
  // because "hello world " was saved and "hello world. " was not. The final "hello w" is shorter
  // than the newest key and misses too.
  const std::vector<std::string> texts = {"hello ", "hello w",  "hello wo", "hello wor",
                                          "hello world", "hello world. ab", "hello w"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    NeuralCharPredictionModel::Costs from_cache, fresh;
    cached.Predict(text, &from_cache);
    // A new model has an empty cache and reads the whole text plus the added space: "hello w"
    // takes 8 steps. Using size() as the step count holds because these texts are ASCII.
    CountedModel once;
    EXPECT_EQ(once.Predict(text, &fresh).first, static_cast<int>(text.size()) +
                                                    (text.back() == ' ' ? 0 : 1));
    // Exact float equality is meant: a restored state is a byte copy, so the remaining steps
    // repeat the same arithmetic.
    EXPECT_EQ(from_cache, fresh);
  }
}

TEST(NeuralCharPredictionModelTest, CostsOfThresholdedSymbolsAndSpace) {
  CountedModel m;
  ASSERT_NE(m.model, nullptr);
  platform::LogCapture log;
  NeuralCharPredictionModel::Costs costs;
  m.Predict("hello", &costs);
  // "!" has no output: logged and absent; space is always there.
  std::vector<int32_t> keys;
  for (const auto& [code_point, cost] : costs) {
    keys.push_back(code_point);
    EXPECT_GT(cost, 0.0f) << code_point;
  }
  // Costs is an ordered map, so the keys come in ascending order: 32, 46, 63, 169.
  EXPECT_EQ(keys, (std::vector<int32_t>{' ', '.', '?', 0xA9}));
  const std::vector<std::string> errors = nevo::testing_util::ErrorLines(log);
  EXPECT_EQ(errors, (std::vector<std::string>{"Posterior is missing for '!'."}));
  EXPECT_TRUE(m.model->IsThresholdedSymbol('.'));
  EXPECT_FALSE(m.model->IsThresholdedSymbol(' '));
  EXPECT_EQ(m.model->thresholds().at('?'), 3.0f);

  // Without " " among the outputs only the thresholded symbols remain.
  CharBundleSpec spec;
  // "x" takes the place of " " so that there are still 5 outputs and the other keys do not move.
  spec.outputs = {"x", "-", ".", "?", "\xc2\xa9"};
  CountedModel no_space(spec);
  ASSERT_NE(no_space.model, nullptr);
  log.Clear();
  no_space.Predict("hello", &costs);
  EXPECT_EQ(costs.count(' '), 0u);
  EXPECT_EQ(costs.size(), 3u);
  // The space is looked up after the loop over the thresholds, so its line comes last, behind the
  // one for "!".
  EXPECT_EQ(nevo::testing_util::ErrorLines(log).back(), "Posterior is missing for ' '.");
}

TEST(NeuralCharPredictionModelTest, TextToLabels) {
  CountedModel m;
  ASSERT_NE(m.model, nullptr);
  // Input keys: " " 0, h 1, e 2, l 3, o 4, w 5, ..., "." 11. Outputs: " " 0,
  // "-" 1, "." 2, "?" 3, U+00A9 4.
  struct Case {
    const char* text;
    std::vector<int32_t> inputs, outputs;
  };
  const Case cases[] = {
      {"He lo", {1, 2, 0, 3, 4}, {1, 1, 0, 1, 1}},
      // A thresholded end: the space goes in, the symbol is the output.
      {"hello.", {1, 2, 3, 3, 4, 0}, {1, 1, 1, 1, 1, 2}},
      {"he?", {1, 2, 0}, {1, 1, 3}},
      // U+00E9 ends in byte 0xA9, the thresholded U+00A9: not the same.
      {"h\xc3\xa9", {1, -1}, {1, 1}},
      {"h\xc2\xa9", {1, 0}, {1, 4}},
      // Upper case folds; characters without an input symbol are -1.
      {"HEZ", {1, 2, -1}, {1, 1, 1}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int32_t> inputs, outputs;
    m.model->TextToLabels(c.text, &inputs, &outputs);
    EXPECT_EQ(inputs, c.inputs);
    EXPECT_EQ(outputs, c.outputs);
  }
  // Labels -1 and 7 lie outside the 3 rows and leave columns 1 and 3 all zero.
  const CharMatrix one_hot = OneHotColumns({2, -1, 0, 7}, 3);
  EXPECT_EQ(one_hot.rows(), 3);
  ASSERT_EQ(one_hot.cols(), 4);
  // Written one column per inner list, hence expected[c][r] against at(r, c).
  const float expected[4][3] = {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r) EXPECT_EQ(one_hot.at(r, c), expected[c][r]) << r << "," << c;
  }
}

TEST(NeuralCharPredictionModelTest, StateCacheKeepsTheTenNewest) {
  StateCache cache;
  const uint8_t state[2] = {1, 2};
  const float output[1] = {0.5f};
  // Eleven adds go into ten slots: k10 wraps round to slot 0 and replaces k0.
  for (int i = 0; i <= 10; ++i) cache.Add("k" + std::to_string(i), state, 2, output, 1);
  EXPECT_EQ(cache.count(), 10);
  EXPECT_EQ(cache.newest_key(), "k10");
  EXPECT_EQ(cache.Find("k0"), nullptr);  // the eleventh entry took its slot
  EXPECT_EQ(cache.count(), 10);
  const StateCache::Entry* entry = cache.Find("k5");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->state, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(entry->output, std::vector<float>{0.5f});
  EXPECT_EQ(cache.count(), 5);  // k6 to k10 dropped
  EXPECT_EQ(cache.newest_key(), "k5");
  // k7 still lies in its slot, but the search stops after count_ entries and does not reach it.
  EXPECT_EQ(cache.Find("k7"), nullptr);
  // Lands in slot 6, just after k5. The entries k1 to k5 are untouched, so k1 can still be found
  // below.
  cache.Add("k11", state, 2, output, 1);
  EXPECT_EQ(cache.newest_key(), "k11");
  EXPECT_NE(cache.Find("k1"), nullptr);

  // Typing a long sentence word by word fills the ring.
  CountedModel m;
  ASSERT_NE(m.model, nullptr);
  std::string text;
  // From the second round on, the text up to the word before is the newest key and is resumed.
  // Twelve entries are added in all, of which the ring holds ten.
  for (int i = 0; i < 12; ++i) {
    text += "ab ";
    m.Predict(text);
  }
  EXPECT_EQ(m.model->state_cache().count(), 10);
}

// Each case spoils one thing in a bundle that otherwise runs. The bundle still has to build, so
// that the refusal comes from Create and not from loading the network.
TEST(NeuralCharPredictionModelTest, CreateRefusesBundlesItCannotRun) {
  struct Case {
    const char* name;
    std::function<void(CharBundleSpec*)> spoil;
    const char* error;
  };
  const Case cases[] = {
      {"engine refuses the network", [](CharBundleSpec* s) { s->layer_input_shift = 2; }, ""},
      {"more input symbols than inputs",
       [](CharBundleSpec* s) { s->extra_network_inputs = -2; },
       "Number of input symbols (12) exceeds the neural network's inputs (10)."},
      {"outputs differ from the output symbols",
       [](CharBundleSpec* s) { s->extra_network_outputs = 1; },
       "Number of neural network outputs (6) should be equal to number of output symbols (5)."},
      {"sparse input key", [](CharBundleSpec* s) { s->sparse_input_key = true; },
       "Input symbol key 900 is not below the 12 input symbols."},
      {"sparse output key", [](CharBundleSpec* s) { s->sparse_output_key = true; },
       "Output symbol key 900 is not a network output."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CharBundleSpec spec;
    c.spoil(&spec);
    std::unique_ptr<NeuralCharPredictionModelData> data = spec.Build();
    ASSERT_NE(data, nullptr);
    // Opened after Build, so that the lines read below come from Create.
    platform::LogCapture log;
    EXPECT_EQ(NeuralCharPredictionModel::Create(data.get()), nullptr);
    const std::vector<std::string> errors = nevo::testing_util::ErrorLines(log);
    ASSERT_FALSE(errors.empty());
    // The empty string marks the case where the engine words the error itself; there, having some
    // error line is enough.
    if (*c.error != '\0') {
      EXPECT_EQ(errors.back(), c.error);
    }
  }
  platform::LogCapture log;
  EXPECT_EQ(NeuralCharPredictionModel::Create(nullptr), nullptr);
  // A network wider than the input symbols is fine: the extra inputs stay 0.
  CharBundleSpec wider;
  // This gives 15 inputs for 12 symbols. "hello" still takes 6 steps, the added space included.
  wider.extra_network_inputs = 3;
  CountedModel m(wider);
  ASSERT_NE(m.model, nullptr);
  EXPECT_EQ(m.Predict("hello").first, 6);
  // The library writes no networks.
  std::ostringstream out;
  EXPECT_FALSE(m.model->Write(out));
}

}  // namespace
}  // namespace lm
}  // namespace keyboard
