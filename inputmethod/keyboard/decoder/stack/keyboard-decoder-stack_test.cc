/*
 * Builds decoder stacks over models and a layout loaded from disk, then checks which pieces each
 * stack holds, what errors bad inputs give and what the decoder answers to simulated taps. The
 * fixture holds the layout and makes the smallest valid set of inputs; each test changes only the
 * fields it is about. Stacks borrow the model, the symbols and the user LMs, so the tests declare
 * those before the stack. Most cases sit in tables whose rows differ in one or two settings.
 */
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "inputmethod/keyboard/decoder/fst/latency-adapting-decoder.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/common/error_code_table.h"
#include "tools/models/model_paths.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::keyboard::KeyboardFstDecoderParams;

// An unreadable file yields an empty string and so a layout without keys, which
// BuildKeyboardDecoderStack refuses, so the tests that need a stack fail at their first assertion.
KeyboardLayout QwertyEn() {
  std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
  KeyboardLayout layout;
  layout.ParseFromString(std::string(std::istreambuf_iterator<char>(in), {}));
  return layout;
}

// A user LM in memory only: nothing is written.
LanguageModelDescriptor UserLmDescriptor() {
  LanguageModelDescriptor descriptor;
  descriptor.set_file_path("/nonexistent/user.lm");
  descriptor.set_file_format_version(
      static_cast<DynamicLmFormatVersion>(::keyboard::lm::triemap::kTrieMapFormat));
  return descriptor;
}

// Uses EXPECT because ASSERT only works in functions returning void. The caller can therefore get
// null and has to assert again before using the model.
std::unique_ptr<fst::FstModel> Load(const std::string& preset) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir(preset));
  EXPECT_NE(model, nullptr) << preset;
  return model;
}

// A press at the centre of each letter's key.
TouchData CentreTaps(const KeyboardLayout& layout, const std::string& word) {
  // Walks the word letter by letter: "the" becomes three DOWN points at times 100, 200 and 300. A
  // character without a key adds no point and does not advance the clock.
  TouchData touch;
  int32_t time = 0;
  for (const char c : word) {
    for (const Key& key : layout.key()) {
      if (key.code() != c) continue;
      TouchPoint* point = touch.add_touch_points();
      point->set_x(key.x());
      point->set_y(key.y());
      point->set_action(DOWN);
      point->set_time(time += 100);
      // Stops at the first matching key, so a code that occurs twice in the layout still gives one
      // tap.
      break;
    }
  }
  return touch;
}

// The candidates of the stack's decoder for clean taps of `word` at a
// sentence's start.
std::vector<std::string> Decode(const fst::FstModel& model, KeyboardDecoderStack* stack,
                                const KeyboardLayout& layout, const std::string& word) {
  // A new context for each call, so no earlier decode can influence the candidates and two stacks
  // can be compared on the same word.
  LmWordContext context(model.word_symbols(), *model.lm_fst(), nullptr);
  context.SetText("<S>");
  // A local that lives to the end of the function, because the range passed to the decoder points
  // at it.
  const TouchData touch = CentreTaps(layout, word);
  auto result = stack->decoder->Decode(TouchPointRange(&touch), &context, true, true, true);
  std::vector<std::string> texts;
  // No result and a result without candidates both come back as an empty list, so a caller that
  // needs a candidate has to check for that.
  if (result == nullptr) return texts;
  CandidateList list;
  result->AddCandidates(10, 10, 0, &list);
  list.Finalize();
  for (const FstDecoderHypothesis& candidate : list.candidates()) texts.push_back(candidate.text);
  return texts;
}

class KeyboardDecoderStackTest : public ::testing::Test {
 protected:
  KeyboardDecoderStackTest() : layout_(QwertyEn()) {}

  // Sets the two required pointers and a name. Everything else keeps its default: no experiment,
  // no user LMs, the model's own symbols and the production decoder factory. The inputs point at
  // layout_, so they are valid only as long as the fixture.
  KeyboardDecoderStackInputs Inputs(const fst::FstModel* model) const {
    KeyboardDecoderStackInputs inputs;
    inputs.model = model;
    inputs.layout = &layout_;
    // Appears in the message for a decoder that cannot be made, which BadInputsAreErrors compares
    // in full.
    inputs.model_name = "the model";
    return inputs;
  }

  const KeyboardLayout layout_;
};

TEST_F(KeyboardDecoderStackTest, WordModelGetsTheShippedPiecesAndNoOptionalOnes) {
  auto model = Load("en-small");
  ASSERT_NE(model, nullptr);
  auto built = BuildKeyboardDecoderStack(Inputs(model.get()));
  ASSERT_TRUE(built.ok()) << built.status();
  // A reference into the StatusOr, which keeps ownership; built must stay in scope while the stack
  // is used.
  const std::unique_ptr<KeyboardDecoderStack>& stack = built.value();
  // The stack exposes interfaces only, so the casts are how the test learns which concrete classes
  // were chosen.
  EXPECT_NE(dynamic_cast<BikeyModel*>(stack->spatial_model.get()), nullptr);
  EXPECT_NE(dynamic_cast<LatencyAdaptingDecoder*>(stack->decoder.get()), nullptr);
  // Compares addresses: the decoder must search with the very model the stack owns, and the
  // latency decorator must pass the question through.
  EXPECT_EQ(stack->decoder->spatial_model(), stack->spatial_model.get());
  EXPECT_NE(stack->next_word_predictor, nullptr);
  EXPECT_EQ(stack->multi_word_predictor, nullptr);
  // Null because a word model's predictor shares the decoder's rescoring model, and without a
  // filter or user LMs there is not even that.
  EXPECT_EQ(stack->prediction_rescoring_model, nullptr);
  EXPECT_EQ(stack->dynamic_lm_rescoring_model, nullptr);
  // Holds whether the model sets a cost or not, since KeyboardSearchParams fills in a missing one.
  EXPECT_TRUE(stack->search_params.GetExtension(KeyboardFstDecoderParams::id).has_omission_cost());
  const std::vector<std::string> texts = Decode(*model, stack.get(), layout_, "the");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "the");
}

// Each optional piece, asked for or present in the model, and what it adds.
TEST_F(KeyboardDecoderStackTest, OptionalPiecesFollowTheExperimentAndTheModel) {
  // Each row names a loader and an experiment change, then the two pieces whose presence depends
  // on them.
  struct Case {
    const char* name;
    const char* preset;
    bool packed;
    std::function<void(DecoderExperimentParams*)> experiment;
    bool neural;
    bool multi_word;
  };
  const Case cases[] = {
      {"neural asked, packed model carries a network", "en-small", true,
       [](DecoderExperimentParams* e) { e->set_use_neural_spatial_model(true); }, true, false},
      // The directory loader reads no network: the bigram-key model stays.
      {"neural asked, directory carries none", "en-small", false,
       [](DecoderExperimentParams* e) { e->set_use_neural_spatial_model(true); }, false, false},
      {"neural not asked, packed model", "en-small", true, [](DecoderExperimentParams*) {},
       false, false},
      {"phrases asked", "en-small", false,
       [](DecoderExperimentParams* e) { e->set_use_multi_word_predictor(true); }, false, true},
      {"phrases asked by length", "en-small", false,
       [](DecoderExperimentParams* e) { e->set_value_6(2); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loader matters for the neural rows: the same preset gives a network from the packed file
    // and none from the directory.
    auto model = c.packed ? fst::FstModel::LoadFromFile(nl_models::PackedModelPath(c.preset))
                          : Load(c.preset);
    ASSERT_NE(model, nullptr);
    KeyboardDecoderStackInputs inputs = Inputs(model.get());
    c.experiment(&inputs.experiment);
    auto built = BuildKeyboardDecoderStack(inputs);
    ASSERT_TRUE(built.ok()) << built.status();
    const std::unique_ptr<KeyboardDecoderStack>& stack = built.value();
    EXPECT_EQ(dynamic_cast<::keyboard::spatial_model::NeuralSpatialModel*>(
                  stack->spatial_model.get()) != nullptr,
              c.neural);
    // Together with the check above this shows that exactly one of the two spatial models was
    // made.
    EXPECT_EQ(dynamic_cast<BikeyModel*>(stack->spatial_model.get()) != nullptr, !c.neural);
    EXPECT_EQ(stack->multi_word_predictor != nullptr, c.multi_word);
  }
}

// User LMs: a rescoring model over them, the words the vocabulary lacks
// handed out before the decoder is made (twice for a character-unit model,
// whose predictor rescores with a model of its own).
TEST_F(KeyboardDecoderStackTest, UserLmsAddTheirRescoringModel) {
  // The call count follows from the number of rescoring models: one for a word model, two for a
  // model whose predictor has its own.
  struct Case {
    const char* preset;
    int oov_calls;
    bool prediction_rescoring;
  };
  for (const Case& c : {Case{"en-small", 1, false}, Case{"en-small-char", 2, true}}) {
    SCOPED_TRACE(c.preset);
    auto model = Load(c.preset);
    ASSERT_NE(model, nullptr);
    // The LM, the table and the parameters are declared before the stack, so they are destroyed
    // after it; the stack only borrows them.
    lm::DynamicLm user(UserLmDescriptor(), 3, -10.0f, 1000);
    // An invented word, so the model's vocabulary lacks it and it must turn up among the words
    // handed to the callback.
    user.IncrementNgram("zorblefrax", "<S>", 3, 0, 1);
    AugmentedSymbolTable words(*model->word_symbols());
    DecoderAdaptationParams adaptation;
    KeyboardDecoderStackInputs inputs = Inputs(model.get());
    inputs.word_symbols = &words;
    inputs.user_lms = {&user};
    inputs.adaptation = &adaptation;
    int calls = 0;
    std::unordered_set<std::string> oov;
    inputs.on_user_oov_words = [&](const std::unordered_set<std::string>& w) {
      ++calls;
      // Replaces the earlier set, so with two calls the check below sees the words of the last
      // one.
      oov = w;
    };
    auto built = BuildKeyboardDecoderStack(inputs);
    ASSERT_TRUE(built.ok()) << built.status();
    const std::unique_ptr<KeyboardDecoderStack>& stack = built.value();
    EXPECT_NE(stack->dynamic_lm_rescoring_model, nullptr);
    EXPECT_EQ(stack->prediction_rescoring_model != nullptr, c.prediction_rescoring);
    EXPECT_EQ(calls, c.oov_calls);
    EXPECT_EQ(oov.count("zorblefrax"), 1u);
    // The build itself adds this symbol to the caller's table, which makes the change visible out
    // here.
    EXPECT_NE(words.Find("<UNK>"), ::fst::kNoSymbol);
  }
}

// The beam tells which set was chosen, 11 for the first and 22 for the second, and the omission
// cost tells where it came from: 2 or 3 from the sets themselves, 5.5 from the bigram-key
// parameters.
TEST(KeyboardSearchParamsTest, FirstOrSecondSetWithTheOmissionFallback) {
  struct Case {
    const char* name;
    bool has_second;
    bool ask_second;
    // Applies to both sets at once: true gives the first a cost of 2 and the second, if there is
    // one, a cost of 3.
    bool own_omission;
    float want_beam;
    float want_omission;
  };
  const Case cases[] = {
      {"first, fallback", false, false, false, 11, 5.5f},
      {"first, own cost", false, false, true, 11, 2},
      {"second asked, model has none", false, true, false, 11, 5.5f},
      {"second asked and present", true, true, true, 22, 3},
      {"second present, not asked", true, false, true, 11, 2},
      {"second asked, its own cost unset", true, true, false, 22, 5.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fst::FstModelParams params;
    params.mutable_bikey_model_params()->set_float_param_6(5.5f);
    params.mutable_search_params()->set_local_beam(11);
    // Left unset otherwise, not set to zero, because the fallback depends on the field being
    // absent.
    if (c.own_omission) {
      params.mutable_search_params()
          ->MutableExtension(KeyboardFstDecoderParams::id)
          ->set_omission_cost(2);
    }
    // Touching the second set through its mutable accessor is what makes it present, so rows
    // without one must not do so.
    if (c.has_second) {
      params.mutable_second_search_params()->set_local_beam(22);
      if (c.own_omission) {
        params.mutable_second_search_params()
            ->MutableExtension(KeyboardFstDecoderParams::id)
            ->set_omission_cost(3);
      }
    }
    const speech_decoder::FstSearchParams search = KeyboardSearchParams(params, c.ask_second);
    EXPECT_EQ(search.local_beam(), c.want_beam);
    EXPECT_EQ(search.GetExtension(KeyboardFstDecoderParams::id).omission_cost(), c.want_omission);
  }
}

// What cannot be built is an error, never a crash: the keyboard decoder
// treats a missing part as fatal.
TEST_F(KeyboardDecoderStackTest, BadInputsAreErrors) {
  struct Case {
    const char* name;
    // Gets both the model and the inputs, since some rows take a part out of the model and others
    // change a field of the inputs.
    std::function<void(fst::FstModel*, KeyboardDecoderStackInputs*)> spoil;
    const char* error;
  };
  // Static, so the lambdas in the table can name it without a capture and it outlives every stack.
  static const KeyboardLayout empty_layout;
  // Made on the heap and kept for the whole process, so no destructor runs at exit.
  static lm::DynamicLm* const user = [] {
    return new lm::DynamicLm(UserLmDescriptor(), 3, -10.0f, 1000);
  }();
  const Case cases[] = {
      {"no model", [](fst::FstModel*, KeyboardDecoderStackInputs* i) { i->model = nullptr; },
       "no model to build the keyboard decoder over"},
      {"no layout", [](fst::FstModel*, KeyboardDecoderStackInputs* i) { i->layout = nullptr; },
       "the keyboard layout places no keys"},
      {"layout without keys",
       [](fst::FstModel*, KeyboardDecoderStackInputs* i) { i->layout = &empty_layout; },
       "the keyboard layout places no keys"},
      {"no lexicon",
       [](fst::FstModel* m, KeyboardDecoderStackInputs*) { m->set_lexicon_fst(nullptr); },
       "the model has no lexicon"},
      {"no LM", [](fst::FstModel* m, KeyboardDecoderStackInputs*) { m->set_lm_fst(nullptr); },
       "the model has no LM"},
      {"no key symbols",
       [](fst::FstModel* m, KeyboardDecoderStackInputs*) { m->set_key_symbols(nullptr); },
       "the model has no key symbols"},
      {"user LMs without added symbols",
       [](fst::FstModel*, KeyboardDecoderStackInputs* i) { i->user_lms = {user}; },
       "user LMs need the added word symbols and the adaptation parameters"},
      {"search refused",
       [](fst::FstModel*, KeyboardDecoderStackInputs* i) {
         // Returns null after every earlier piece has been built, which is how the last refusal in
         // the builder is reached.
         i->keyboard_decoder_factory =
             [](const speech_decoder::FstSearchParams&, const fst::FstModel&,
                const ::fst::SymbolTable*, const ::fst::StdVectorFst*, SpatialModel*,
                std::unique_ptr<speech_decoder::keyboard::RescoringModel>,
                const speech_decoder::keyboard::CompletionPredictorFactory&) {
               return std::unique_ptr<FstKeyboardDecoderInterface>();
             };
       },
       "Cannot create keyboard decoder for the model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded again for each row, because some rows remove parts from the model and would spoil the
    // rows after them.
    auto model = Load("en-small");
    ASSERT_NE(model, nullptr);
    KeyboardDecoderStackInputs inputs = Inputs(model.get());
    // Runs after Inputs has filled in valid values, so exactly one thing is wrong in each row and
    // the message can be tied to it.
    c.spoil(model.get(), &inputs);
    const auto built = BuildKeyboardDecoderStack(inputs);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.status().code(), speech_decoder::INITIALIZATION_ERROR);
    // Compares the whole message, so a change to the wording in the builder has to be made here
    // too.
    EXPECT_EQ(built.status().message(), c.error);
  }
}

// The word filter's rescoring cannot stand beside user LMs.
TEST_F(KeyboardDecoderStackTest, FilterModelRefusesUserLms) {
  auto model = Load("en-small-filter");
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->word_filter(), nullptr);
  // The control case: the same model builds without user LMs, so the refusal below comes from the
  // combination. The filter's own rescoring model does not show up in dynamic_lm_rescoring_model.
  const auto plain = BuildKeyboardDecoderStack(Inputs(model.get()));
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_EQ(plain.value()->dynamic_lm_rescoring_model, nullptr);

  lm::DynamicLm user(UserLmDescriptor(), 3, -10.0f, 1000);
  AugmentedSymbolTable words(*model->word_symbols());
  DecoderAdaptationParams adaptation;
  KeyboardDecoderStackInputs inputs = Inputs(model.get());
  // Symbols and adaptation are supplied as well, because without them the builder would stop
  // earlier with a different message.
  inputs.word_symbols = &words;
  inputs.user_lms = {&user};
  inputs.adaptation = &adaptation;
  const auto refused = BuildKeyboardDecoderStack(inputs);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "Currently do not support dynamic LMs and word filter rescoring LMs");
}

// Holding the beam at the model's changes nothing the search answers.
TEST_F(KeyboardDecoderStackTest, HeldBeamDecodesAsTheModelSays) {
  auto model = Load("en-small");
  ASSERT_NE(model, nullptr);
  KeyboardDecoderStackInputs inputs = Inputs(model.get());
  auto shipped_built = BuildKeyboardDecoderStack(inputs);
  ASSERT_TRUE(shipped_built.ok()) << shipped_built.status();
  const std::unique_ptr<KeyboardDecoderStack>& shipped = shipped_built.value();
  // Only this field differs between the two builds. Unset takes the production factory with the
  // model's latency parameters; false takes the same parameters with adaptation switched off.
  inputs.adapt_latency = false;
  auto held_built = BuildKeyboardDecoderStack(inputs);
  ASSERT_TRUE(held_built.ok()) << held_built.status();
  const std::unique_ptr<KeyboardDecoderStack>& held = held_built.value();
  // Two ordinary words and a letter string that is not one, so the comparison also covers input
  // without an obvious match.
  for (const char* word : {"hello", "typing", "qzx"}) {
    // Compares whole lists, so the candidates must agree in their order as well as in their texts.
    EXPECT_EQ(Decode(*model, shipped.get(), layout_, word),
              Decode(*model, held.get(), layout_, word))
        << word;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
