// The neural spatial model over the builder's Gaussian bundle, as the score
// cache of the keyboard decoder over en-small, beside the bigram-key model
// on the same simulated taps.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "tools/models/model_paths.h"
#include "tools/typing/eval/keyboard_decoder_adapter.h"
#include "tools/typing/eval/lexicon.h"
#include "tools/typing/simulator.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace nl_models {
namespace {

using keyboard::decoder::TouchData;
using keyboard::lm::neural::NeuralSpatialModelData;

constexpr char kNsmPreset[] = "en-small";
constexpr char kNsmLayout[] = "qwerty-en";

// The stream of a file that cannot be opened ends at once, so the result is then empty, just as
// for an empty file.
std::string NsmReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One decoder per spatial model, over one loaded model directory; the typing
// evaluation's neural row beside them.
class NeuralSpatialDecodeTest : public testing::Test {
 protected:
  // Loading is done once for the whole suite, as every test can share the same model and bundle.
  // Each release() passes ownership to the static pointer, which TearDownTestSuite deletes. A load
  // that fails leaves a null pointer here, and SetUp turns it into a failure of each test.
  static void SetUpTestSuite() {
    model_ = keyboard::decoder::fst::FstModel::LoadFromDirectory(DecoderModelDir(kNsmPreset))
                 .release();
    const std::string path = DecoderModelDir(kNsmPreset) + "/" + kNeuralSpatialBundleFile;
    std::ifstream in(path, std::ios::binary);
    bundle_ = NeuralSpatialModelData::Read(in, path).release();
  }
  // Runs after the last test's fixture is destroyed, so no decoder or spatial model still points
  // into what is deleted. Deleting a null pointer after a failed load does nothing.
  static void TearDownTestSuite() {
    delete model_;
    delete bundle_;
  }

  void SetUp() override {
    // Must come first: the lines below dereference the model and hand the bundle on. A fatal
    // failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(model_ != nullptr && bundle_ != nullptr);
    ASSERT_TRUE(layout_.ParseFromString(NsmReadBytes(LayoutPath(kNsmLayout))));
    bikey_ = std::make_unique<keyboard::decoder::BikeyModel>(
        layout_, model_->params().bikey_model_params(), *model_->key_symbols());
    neural_ = keyboard::spatial_model::NeuralSpatialModel::Create(bundle_, {});
    ASSERT_TRUE(neural_);
    // BikeyModel got the layout in its constructor; the neural model is given the same one here,
    // before any decoder is built on it.
    neural_->SetKeyboardLayout(layout_);
    bikey_decoder_ = MakeDecoder(bikey_.get());
    neural_decoder_ = MakeDecoder(neural_.get());
    ASSERT_TRUE(bikey_decoder_ && neural_decoder_);
    // One context serves both decoders, and no test sets another text on it. Every word is thus
    // decoded after the same "<S>", and a difference in rank does not come from the words before.
    context_ = std::make_unique<keyboard::decoder::LmWordContext>(model_->word_symbols(),
                                                                  *model_->lm_fst(), nullptr);
    context_->SetText("<S>");
  }

  // Everything but `spatial` is the same for each decoder made here: search parameters, language
  // model, word symbols and completion predictor. That is what makes the two sets of ranks
  // comparable. The decoder gets a plain pointer, so the spatial model has to outlive it.
  std::unique_ptr<keyboard::decoder::FstKeyboardDecoder> MakeDecoder(
      keyboard::decoder::SpatialModel* spatial) {
    return keyboard::decoder::FstKeyboardDecoder::Create(
        model_->params().search_params(), *model_, model_->word_symbols(), nullptr, spatial,
        nullptr, &speech_decoder::keyboard::CreateDefaultWordCompletionPredictor);
  }

  std::vector<std::string> Vocabulary() const {
    std::vector<std::string> vocabulary;
    for (const auto& item : *model_->word_symbols()) {
      const std::string symbol = item.Symbol();
      const unsigned char lead = symbol.empty() ? 0 : static_cast<unsigned char>(symbol[0]);
      // Leaves out label 0, empty symbols, those starting with '<' (such as "<S>") and those whose
      // first byte is 0x80 to 0xBF. Such a byte only continues a UTF-8 character, so the symbol is
      // no whole word. A word starting with "ü" (lead byte 0xC3) stays.
      if (item.Label() == 0 || lead == 0 || lead == '<' || (lead >= 0x80 && lead < 0xC0)) continue;
      vocabulary.push_back(symbol);
    }
    return vocabulary;
  }

  // The rank (1 = best) of `word` among the first candidates, lower-cased;
  // 0 when absent.
  int Rank(keyboard::decoder::FstKeyboardDecoder* decoder, const TouchData& taps,
           const std::string& word) {
    auto result = decoder->Decode(keyboard::decoder::TouchPointRange(&taps), context_.get(),
                                  false, true, true);
    // No result counts as the word being absent, so it lowers the rates instead of stopping the
    // test.
    if (result == nullptr) return 0;
    keyboard::decoder::CandidateList list;
    result->AddCandidates(10, 10, 0, &list);
    list.Finalize();
    const std::string target = UTF8ToLowerString(word);
    for (size_t i = 0; i < list.candidates().size(); ++i) {
      // Both sides are lower-cased, so "Hello" counts as a hit for "hello". The first match is
      // returned: if the list holds two spellings that differ only in case, the better placed one
      // gives the rank.
      if (UTF8ToLowerString(list.candidates()[i].text) == target) return static_cast<int>(i) + 1;
    }
    return 0;
  }

  // The counts are nested: a word at rank 1 adds to both top1 and top3, so top1 <= top3 <= words.
  struct Rates {
    int words = 0, top1 = 0, top3 = 0;
  };

  // Both models' ranks over `count` seeded words typed with `noise`.
  void CompareOn(double noise, int count, uint32_t seed, Rates* bikey, Rates* neural) {
    const std::vector<std::string> vocabulary = Vocabulary();
    typing::NoiseSettings settings;
    settings.noise = noise;
    settings.human_errors = false;
    typing::TypingSimulator simulator(layout_, settings, seed);
    // The choice of words has its own generator, apart from the simulator's. How much randomness
    // the simulator uses for one word therefore cannot change which word comes next.
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) {
      const std::string& word = vocabulary[random() % vocabulary.size()];
      typing::SimulatedWord typed;
      // A word the simulator cannot type is left out for both models and not replaced, so `words`
      // may end below `count`.
      if (!simulator.Simulate(word, typing::InputKind::kTaps, i, &typed)) continue;
      // Both decoders read the very same simulated touches, so the comparison is paired word by
      // word.
      for (auto [decoder, rates] : {std::make_pair(bikey_decoder_.get(), bikey),
                                    std::make_pair(neural_decoder_.get(), neural)}) {
        const int rank = Rank(decoder, typed.touch_data, word);
        ++rates->words;
        rates->top1 += rank == 1;
        // The lower bound matters: rank 0 means absent and would otherwise pass as one of the
        // first three.
        rates->top3 += rank >= 1 && rank <= 3;
      }
    }
  }

  static keyboard::decoder::fst::FstModel* model_;
  static NeuralSpatialModelData* bundle_;
  keyboard::decoder::KeyboardLayout layout_;
  // Members are destroyed in reverse order of declaration. The spatial models stand above the
  // decoders so that they are still alive while the decoders, which hold plain pointers to them,
  // are torn down.
  std::unique_ptr<keyboard::decoder::BikeyModel> bikey_;
  std::unique_ptr<keyboard::spatial_model::NeuralSpatialModel> neural_;
  std::unique_ptr<keyboard::decoder::FstKeyboardDecoder> bikey_decoder_, neural_decoder_;
  std::unique_ptr<keyboard::decoder::LmWordContext> context_;
};

keyboard::decoder::fst::FstModel* NeuralSpatialDecodeTest::model_ = nullptr;
NeuralSpatialModelData* NeuralSpatialDecodeTest::bundle_ = nullptr;

// The bundle's network through the engine against the Gaussians computed
// here in double precision: on a touch-down, each key's log-posterior among
// the keys and the space bar, the blank dear but kept on every key; on the
// lift, the blank.
TEST_F(NeuralSpatialDecodeTest, BundleIsTheGaussianKeyModel) {
  const auto& network = bundle_->model_data();
  EXPECT_EQ(bundle_->options().model_name(), std::string("gauss-") + kNsmLayout);
  EXPECT_EQ(bundle_->options().tap_scale(), 2.0f);
  auto inference = nevo::CreateNeuralNetworkInference(&network.nn_config(), 1, 1, 1);
  ASSERT_TRUE(inference);
  // Centres in key units of every output but the blank (output 0).
  std::vector<std::pair<double, double>> centres(network.output_syms().NumSymbols());
  std::vector<bool> has_centre(centres.size(), false);
  double key_width = 0, key_height = 0;
  for (const auto& key : layout_.key()) {
    // The 'q' key gives the unit of length for all centres. The space bar, though it has its own
    // size, is thereby measured in letter keys too.
    if (key.code() != 'q') continue;
    key_width = key.width();
    key_height = key.height();
  }
  // A layout without a 'q' leaves the width at 0 and stops here, before it is used as a divisor.
  ASSERT_GT(key_width, 0);
  for (const auto& key : layout_.key()) {
    char buffer[4];
    // The key's name in the network's symbol table: "<space>" for code 32, the UTF-8 character for
    // other positive codes, nothing for the rest. Four bytes hold any UTF-8 code point.
    const std::string text = key.code() == 32 ? "<space>"
                             : key.code() > 0 ? std::string(buffer, EncodeUTF8Codepoint(
                                                                        key.code(), buffer))
                                              : "";
    const int64_t o = text.empty() ? -1 : network.output_syms().Find(text);
    // Passes over keys without an output of their own, and output 0, the blank, which has no place
    // on the keyboard.
    if (o <= 0) continue;
    centres[o] = {key.x() / key_width, key.y() / key_height};
    has_centre[o] = true;
  }
  // An output without a key would keep the centre (0, 0), and the comparison below would measure
  // against a made-up place.
  for (size_t o = 1; o < centres.size(); ++o) EXPECT_TRUE(has_centre[o]) << o;

  const int inputs = network.nn_config().n_inputs;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> across(0, layout_.keyboard_width());
  std::uniform_real_distribution<double> down(0, layout_.keyboard_height());
  // The engine's outputs for a touch at (x, y), a touch-down or the lift.
  const auto run = [&](double x, double y, bool lift) -> const float* {
    std::vector<float> frame(inputs, 0.0f);
    // Slot 0 marks a touch-down and slot 1 a lift; exactly one of them is set.
    frame[lift ? 1 : 0] = 1.0f;
    for (const auto& item : network.input_syms()) {
      const std::string text = item.Symbol();
      for (const auto& key : layout_.key()) {
        char buffer[4];
        const bool same =
            text == "<space>" ? key.code() == 32
                              : key.code() > 0 &&
                                    text == std::string(buffer, EncodeUTF8Codepoint(key.code(),
                                                                                    buffer));
        if (!same) continue;
        // Each input symbol owns two slots from index 5 on: label 3 fills 11 and 12. The offset is
        // divided by this key's own size, whereas the centres above are in units of the 'q' key;
        // the two differ for a key of another width.
        frame[5 + 2 * item.Label()] = static_cast<float>((x - key.x()) / key.width());
        frame[5 + 2 * item.Label() + 1] = static_cast<float>((y - key.y()) / key.height());
      }
    }
    // One inference object serves all calls, so the batch is cleared before each new frame. The
    // caller gets a pointer it does not own and should read it before the next run; null means the
    // computation failed.
    inference->ClearBatch();
    std::copy(frame.begin(), frame.end(), inference->MutableInput(0));
    return inference->Compute() ? inference->Output(0) : nullptr;
  };
  double worst = 0;
  for (int i = 0; i < 1000; ++i) {
    const double x = across(random), y = down(random);
    // Even rounds are touch-downs and odd ones lifts, 500 of each, at places the fixed seed
    // repeats in every run.
    const bool lift = i % 2 == 1;
    const float* out = run(x, y, lift);
    ASSERT_TRUE(out);
    if (lift) {
      // These are log-probabilities: above -1e-5 the blank has more than 0.99999 of the mass.
      EXPECT_GT(out[0], -1e-5f);
      continue;
    }
    EXPECT_LT(out[0], -15.0f);  // dearer than any key near the touch
    std::vector<double> logits(centres.size());
    double top = -1e300, sum = 0;
    for (size_t o = 1; o < centres.size(); ++o) {
      const double dx = x / key_width - centres[o].first, dy = y / key_height - centres[o].second;
      // A Gaussian with a variance of 0.25, a standard deviation of half a key. A touch half a key
      // from the centre scores -0.5, one a whole key away -2.
      logits[o] = -(dx * dx + dy * dy) / (2 * 0.25);
      top = std::max(top, logits[o]);
    }
    // Taking out the largest logit first makes the largest term exactly 1, so the sum cannot
    // vanish and its logarithm exists. With logits -0.5 and -2.5 the sum is 1 + e^-2 = 1.135, its
    // log 0.127, and the posteriors are -0.127 and -2.127.
    for (size_t o = 1; o < centres.size(); ++o) sum += std::exp(logits[o] - top);
    for (size_t o = 1; o < centres.size(); ++o) {
      // The reference is normalised over the keys alone, without the blank. At under -15 the blank
      // holds less than 4e-7 of the probability, far too little to show against the tolerance of
      // 1e-4.
      worst = std::max(worst, std::fabs(out[o] - (logits[o] - top - std::log(sum))));
    }
  }
  EXPECT_LT(worst, 1e-4);
  // A touch on a key's centre is that key's, the space bar's the space's;
  // reading it as no key stays possible (an extra tap) at a cost the tap
  // row keeps.
  const auto& options = bundle_->options();
  for (size_t o = 1; o < centres.size(); ++o) {
    const float* out = run(centres[o].first * key_width, centres[o].second * key_height, false);
    ASSERT_TRUE(out);
    // The search starts past output 0, so the blank cannot win, and subtracting `out` rather than
    // `out + 1` gives the output's own index.
    EXPECT_EQ(std::max_element(out + 1, out + centres.size()) - out, static_cast<long>(o))
        << network.output_syms().Find(static_cast<int64_t>(o));
    const float blank_cost = -out[0] * options.tap_blank_scale();
    EXPECT_GT(blank_cost, 4.0f) << network.output_syms().Find(static_cast<int64_t>(o));
    EXPECT_LT(blank_cost, options.max_tap_blank_cost())
        << network.output_syms().Find(static_cast<int64_t>(o));
  }
}

// A tap the word has no letter for is read as no key: the word comes back
// in the first three where it was typed with an extra or a doubled tap.
TEST_F(NeuralSpatialDecodeTest, ExtraTapsAreSkipped) {
  struct Case {
    const char* typed;
    const char* word;
  } const cases[] = {
      {"thhe", "the"}, {"andf", "and"}, {"hellgo", "hello"}, {"worlkd", "world"}, {"abouut", "about"},
  };
  typing::NoiseSettings settings;
  // With no noise and no simulated slips, the one error in the taps is the one spelled out in the
  // case.
  settings.noise = 0;
  settings.human_errors = false;
  typing::TypingSimulator simulator(layout_, settings, 1);
  for (const Case& c : cases) {
    typing::SimulatedWord typed;
    // The misspelt string is what gets typed, and Rank then looks for the intended word: "thhe"
    // has one letter more than "the", which the decoder must read as the blank.
    ASSERT_TRUE(simulator.Simulate(c.typed, typing::InputKind::kTaps, 0, &typed)) << c.typed;
    const int rank = Rank(neural_decoder_.get(), typed.touch_data, c.word);
    EXPECT_TRUE(rank >= 1 && rank <= 3) << c.typed << " gave " << c.word << " at rank " << rank;
  }
}

TEST_F(NeuralSpatialDecodeTest, CleanCentreTapsGiveTheWord) {
  Rates bikey, neural;
  CompareOn(0.0, 200, 37, &bikey, &neural);
  std::printf("clean centre taps, %d words: top-1 neural %d, bigram-key %d\n", neural.words,
              neural.top1, bikey.top1);
  // Leaves room for ten words the simulator cannot type; with more missing, the share below would
  // rest on too few.
  EXPECT_GE(neural.words, 190);
  // At least 98% in whole numbers, without rounding: of 200 words, 196 pass (19600 >= 19600) and
  // 195 do not. The bigram-key rate is only printed.
  EXPECT_GE(neural.top1 * 100, neural.words * 98);
}

TEST_F(NeuralSpatialDecodeTest, NoisyTapsOfHelloKeepItInTheTopThree) {
  typing::NoiseSettings settings;
  settings.noise = 0.35;
  settings.human_errors = false;
  typing::TypingSimulator simulator(layout_, settings, 41);
  // The word and the settings stay the same and only the id changes. Each of the ten samples has
  // to pass; there is no average to hide a miss.
  for (uint64_t id = 0; id < 10; ++id) {
    typing::SimulatedWord typed;
    ASSERT_TRUE(simulator.Simulate("hello", typing::InputKind::kTaps, id, &typed));
    const int rank = Rank(neural_decoder_.get(), typed.touch_data, "hello");
    EXPECT_TRUE(rank >= 1 && rank <= 3) << "sample " << id << " typed " << typed.literal
                                        << " rank " << rank;
  }
}

// Not a bound: the rates of both models under noise, reported side by side.
TEST_F(NeuralSpatialDecodeTest, NoisyTapRatesBesideTheBigramKeyModel) {
  Rates bikey, neural;
  CompareOn(0.35, 200, 43, &bikey, &neural);
  std::printf("noisy taps (0.35 key), %d words: top-1 neural %.1f%% bigram-key %.1f%%; "
              "top-3 neural %.1f%% bigram-key %.1f%%\n",
              neural.words, 100.0 * neural.top1 / neural.words, 100.0 * bikey.top1 / bikey.words,
              100.0 * neural.top3 / neural.words, 100.0 * bikey.top3 / bikey.words);
  // Holds because CompareOn counts a word for both decoders or for neither.
  EXPECT_EQ(neural.words, bikey.words);
  EXPECT_GT(neural.top3, 0);
}

// The typing evaluation's "decoder+neural" row: the search over the
// network of the directory's standalone bundle or of the packed model's
// part, configured as the row's bigram-key twin, gives exactly the
// candidates of that search over the neural spatial model built here, tap
// by tap as at once. A model with no network makes no row.
TEST_F(NeuralSpatialDecodeTest, EvaluationRowSearchesOverTheModelsNetwork) {
  using typing::InProcessKeyboardDecoder;
  using typing::SpatialModelKind;
  std::string error;
  auto directory = InProcessKeyboardDecoder::Create(DecoderModelDir(kNsmPreset), layout_, &error,
                                                    SpatialModelKind::kNeural);
  ASSERT_TRUE(directory) << error;
  auto packed = InProcessKeyboardDecoder::Create(PackedModelPath(kNsmPreset), layout_, &error,
                                                 SpatialModelKind::kNeural);
  ASSERT_TRUE(packed) << error;
  // Without the last argument the row is the bigram-key one, as its name below confirms.
  auto bigram_key = InProcessKeyboardDecoder::Create(DecoderModelDir(kNsmPreset), layout_, &error);
  ASSERT_TRUE(bigram_key) << error;
  EXPECT_EQ(directory->name(), "decoder+neural");
  EXPECT_EQ(bigram_key->name(), "decoder");
  EXPECT_FALSE(directory->decodes_gestures());  // the Gaussian network reads no gesture features
  EXPECT_TRUE(bigram_key->decodes_gestures());

  // The plain model folder carries no bundle.
  error.clear();
  EXPECT_EQ(InProcessKeyboardDecoder::Create(ModelDir(kNsmPreset), layout_, &error,
                                             SpatialModelKind::kNeural),
            nullptr);
  // The string was cleared before the call, so a file name found in it comes from this failure.
  EXPECT_NE(error.find(kNeuralSpatialBundleFile), std::string::npos) << error;

  // A copy, so that the omission cost set below does not reach the shared model's parameters,
  // which other tests read.
  speech_decoder::FstSearchParams search = model_->params().search_params();
  auto* keyboard = search.MutableExtension(speech_decoder::keyboard::KeyboardFstDecoderParams::id);
  // Only a missing cost is filled in from the bigram-key parameters; one that is set, even to 0,
  // stays. The reference needs the same cost as the row, or the candidate costs compared below
  // would drift apart.
  if (!keyboard->has_omission_cost()) {
    keyboard->set_omission_cost(model_->params().bikey_model_params().float_param_6());
  }
  // Declared before `reference`, whose completion factory is given a plain pointer to it, and so
  // destroyed after it.
  auto predictor = keyboard::decoder::CreateNextWordPredictor(
      model_->params(), model_->lm_fst(), model_->word_symbols(), nullptr, nullptr,
      model_->weight_discounter(), model_->precomputed_predictions(), model_->bise_symbols());
  auto reference = keyboard::decoder::FstKeyboardDecoder::Create(
      search, *model_, model_->word_symbols(), nullptr, neural_.get(), nullptr,
      keyboard::decoder::CompletionFactoryFor(model_->params(), predictor.get(),
                                              model_->weight_discounter()));
  ASSERT_TRUE(reference);

  const std::vector<std::string> vocabulary = Vocabulary();
  typing::NoiseSettings settings;
  settings.noise = 0.35;
  settings.human_errors = false;
  typing::TypingSimulator simulator(layout_, settings, 47);
  std::mt19937 random(47);
  int differs_from_bigram_key = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string& word = vocabulary[random() % vocabulary.size()];
    typing::SimulatedWord typed;
    if (!simulator.Simulate(word, typing::InputKind::kTaps, i, &typed)) continue;
    // The reference uses one spatial model for all words, so it is reset before each, where the
    // rows call Start.
    neural_->Reset();
    auto result = reference->Decode(keyboard::decoder::TouchPointRange(&typed.touch_data),
                                    context_.get(), false, true, true);
    ASSERT_TRUE(result) << word;
    // As the row offers them: the search's candidates and the completions
    // of the word typed.
    const std::vector<typing::DecodedCandidate> expected =
        typing::OfferedCandidates(*model_, reference.get(), result.get(), false,
                                  typing::TapLiteral(typed.touch_data));
    // With nothing expected, rows that offer nothing would match and the test would prove nothing.
    ASSERT_FALSE(expected.empty()) << word;

    // Feeds the word as a user would: an Update at each lift, with all touches so far and not just
    // the new ones. A word of five taps gives five growing prefixes, and only the candidates after
    // the last are compared.
    const auto tap_by_tap = [&](InProcessKeyboardDecoder* row) {
      row->Start({{}, true});
      TouchData so_far;
      for (const auto& point : typed.touch_data.touch_points()) {
        *so_far.add_touch_points() = point;
        if (point.action() == keyboard::decoder::UP) row->Update(so_far);
      }
      return row->candidates();
    };
    directory->Start({{}, true});
    directory->Update(typed.touch_data);
    // Kept as a copy, because tap_by_tap restarts this same row a few lines down.
    const auto at_once = directory->candidates();
    for (const auto& [what, got] : {std::make_pair("directory at once", at_once),
                                    std::make_pair("directory", tap_by_tap(directory.get())),
                                    std::make_pair("packed", tap_by_tap(packed.get()))}) {
      // Fatal on purpose: the loop indexes `expected` by the positions of `got`, which a longer
      // list would overrun.
      ASSERT_EQ(got.size(), expected.size()) << word << " " << what;
      for (size_t r = 0; r < got.size(); ++r) {
        EXPECT_EQ(got[r].text, expected[r].text) << word << " " << what << " rank " << r;
        EXPECT_FLOAT_EQ(got[r].cost, expected[r].cost)
            << word << " " << what << " rank " << r;
      }
    }
    const auto others = tap_by_tap(bigram_key.get());
    // Compares the best candidate's cost, not its text, since two models may well agree on the
    // word. `at_once` is not empty here: its size was just matched against a non-empty list.
    differs_from_bigram_key += others.empty() || others[0].cost != at_once[0].cost;
  }
  // Not the bigram-key model under another name.
  EXPECT_GE(differs_from_bigram_key, 25);
}

}  // namespace
}  // namespace nl_models
