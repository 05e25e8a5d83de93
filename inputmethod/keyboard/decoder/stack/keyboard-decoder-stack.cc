/*
 * Checks the inputs, then builds the pieces of a keyboard decoder in order of dependence: search
 * parameters, spatial model, rescoring models, next-word predictor, completion factory, phrase
 * predictor and at last the decoder. Later pieces take raw pointers to earlier ones, so the build
 * order matters and the destructor runs it backwards. The decoder's rescoring model is moved into
 * the decoder, and the stack keeps at most a plain pointer to it. Any step that fails returns an
 * error status, and what was built so far is freed with the local owners.
 */
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"

#include <utility>

#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder.h"
#include "inputmethod/keyboard/decoder/fst/latency-adapting-decoder.h"
#include "inputmethod/keyboard/decoder/fst/multi-word-predictor-factory.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"
#include "inputmethod/keyboard/decoder/fst/prefix-filter.h"
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/common/error_code_table.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::keyboard::RescoringModel;

// Passing false asks only for the property bits already known and computes nothing, so the check
// is cheap on a large model.
bool Expanded(const ::fst::Fst<::fst::StdArc>* fst) {
  return fst->Properties(::fst::kExpanded, false) != 0;
}

// Why the search cannot be made over `model`, empty when it can: these
// parts are preconditions of the keyboard decoder, fatal there.
std::string MissingPart(const fst::FstModel& model) {
  if (model.lexicon_fst() == nullptr) return "the model has no lexicon";
  if (model.lm_fst() == nullptr) return "the model has no LM";
  // Must follow the null check above, because Expanded dereferences its argument.
  if (!Expanded(model.lm_fst())) return "the model's LM is not expanded";
  // Literals are optional: a model without them passes, but those present must be expanded like
  // the LM.
  if (model.literals_fst() != nullptr && !Expanded(model.literals_fst())) {
    return "the model's literals are not expanded";
  }
  if (model.word_symbols() == nullptr) return "the model has no word symbols";
  if (model.key_symbols() == nullptr) return "the model has no key symbols";
  return "";
}

// Picks the neural model only when the experiment asks for it and the model carries its data;
// otherwise the bigram-key model is made. Expects the caller to have checked model, layout and key
// symbols, which are dereferenced here.
std::unique_ptr<SpatialModel> CreateSpatialModel(const KeyboardDecoderStackInputs& inputs) {
  const fst::FstModel& model = *inputs.model;
  const DecoderExperimentParams& experiment = inputs.experiment;
  if (experiment.use_neural_spatial_model() && model.neural_spatial_model_data() != nullptr) {
    ::keyboard::spatial_model::SkipSilenceOverride skip;
    // flag_3 serves both branches: here it switches on the override with value_5, below it
    // replaces the missing-space cost with value_4.
    skip.set = experiment.flag_3();
    skip.value = experiment.value_5();
    std::unique_ptr<::keyboard::spatial_model::NeuralSpatialModel> neural =
        ::keyboard::spatial_model::NeuralSpatialModel::Create(model.neural_spatial_model_data(),
                                                              skip);
    // A network that cannot be made does not fall back to the bigram-key model: null goes to the
    // caller, which refuses the whole build.
    if (neural == nullptr) return nullptr;
    neural->SetKeyboardLayout(*inputs.layout);
    return neural;
  }
  // A copy, so the experiment's cost stays out of the parameters of the shared model.
  fst::BikeyModelParams bikey = model.params().bikey_model_params();
  if (experiment.flag_3()) bikey.set_missing_space_cost(experiment.value_4());
  return std::make_unique<BikeyModel>(*inputs.layout, bikey, *model.key_symbols());
}

// Why the stack cannot be built.
speech::Status Refused(const std::string& reason) {
  // Every refusal carries the same code and differs only in its message. The builder recognizes a
  // failed rescoring step by a code below zero.
  return speech::Status(speech_decoder::INITIALIZATION_ERROR, reason);
}

// The rescoring model of the word filter, else of the user LMs; none (and
// success) for a model without a filter and no user LMs. An error when the
// build must stop.
speech::Status CreateRescoringModel(const KeyboardDecoderStackInputs& inputs,
                                    std::unique_ptr<RescoringModel>* model,
                                    DynamicLmRescoringModel** user_lm_model) {
  // Both outputs are cleared first, so a return with success but without a filter or user LMs
  // leaves both null.
  model->reset();
  *user_lm_model = nullptr;
  const fst::FstModel& fst_model = *inputs.model;
  const WordFilter* filter = fst_model.word_filter();
  if (filter != nullptr) {
    // The two kinds of rescoring exclude each other, so having both is an error and neither is
    // silently dropped.
    if (!inputs.user_lms.empty()) {
      return Refused("Currently do not support dynamic LMs and word filter rescoring LMs");
    }
    // Prefers the caller's extended table, the same choice the builder makes for the predictor and
    // the decoder, so that all of them read word labels from one table.
    const ::fst::SymbolTable& words = inputs.word_symbols != nullptr
                                          ? *inputs.word_symbols
                                          : *fst_model.word_symbols();
    auto prefix_filter = std::make_unique<PrefixFilterRescoringModel>(
        fst_model.params(), words, *filter, fst_model.literal_symbols());
    // Ownership passes to the output only after Init succeeds; on failure the output stays null.
    if (!prefix_filter->Init(speech_decoder::RescoringLmParams())) {
      return Refused("Cannot create word filter rescoring model");
    }
    *model = std::move(prefix_filter);
    return speech::Status();
  }
  if (inputs.user_lms.empty()) return speech::Status();
  // Sentence starts and unknown words of the user LMs get labels of their
  // own among the added words.
  inputs.word_symbols->AddSymbol(kSentenceStart);
  // This writes into the caller's table, which therefore holds both symbols after the build. A
  // SUBWORD model comes through here twice with the same table, once for each of its rescoring
  // models.
  inputs.word_symbols->AddSymbol("<UNK>");
  auto rescoring = std::make_unique<DynamicLmRescoringModel>(
      inputs.user_lms, inputs.word_symbols, inputs.model, inputs.adaptation,
      fst_model.bise_symbols());
  // The plain pointer is handed out only after this succeeds. It stays valid when the unique_ptr
  // is moved below, since a move changes the owner and not the object's address.
  if (!rescoring->Init(speech_decoder::RescoringLmParams())) {
    return Refused("Cannot create dynamic lm rescoring model");
  }
  *user_lm_model = rescoring.get();
  // The callback is optional, and calling an empty std::function would throw. It has to run before
  // the move below, which leaves the local pointer null.
  if (inputs.on_user_oov_words) inputs.on_user_oov_words(rescoring->CollectOovWords());
  *model = std::move(rescoring);
  return speech::Status();
}

}  // namespace

std::unique_ptr<FstKeyboardDecoderInterface> CreateFstKeyboardDecoder(
    const speech_decoder::FstSearchParams& params, const fst::FstModel& model,
    const ::fst::SymbolTable* word_symbols, const ::fst::StdVectorFst* oov_fst,
    SpatialModel* spatial_model, std::unique_ptr<RescoringModel> rescoring_model,
    const speech_decoder::keyboard::CompletionPredictorFactory& completion_factory) {
  std::unique_ptr<FstKeyboardDecoder> decoder =
      FstKeyboardDecoder::Create(params, model, word_symbols, oov_fst, spatial_model,
                                 std::move(rescoring_model), completion_factory);
  // Checked before wrapping, so a failed search shows as null and not as a decorator around
  // nothing.
  if (decoder == nullptr) return nullptr;
  return std::make_unique<LatencyAdaptingDecoder>(std::move(decoder), params,
                                                  model.params().latency_adaptation_params());
}

speech_decoder::FstSearchParams KeyboardSearchParams(const fst::FstModelParams& params,
                                                     bool second) {
  // Works on a copy, so the fallback below never reaches the model's own parameters. Asking for a
  // second set the model lacks gives the first without an error.
  speech_decoder::FstSearchParams search = second && params.has_second_search_params()
                                               ? params.second_search_params()
                                               : params.search_params();
  speech_decoder::keyboard::KeyboardFstDecoderParams* keyboard =
      search.MutableExtension(speech_decoder::keyboard::KeyboardFstDecoderParams::id);
  // Tests presence and not value, so an explicit cost of 0 is kept. The fallback applies to the
  // set chosen above: with float_param_6 at 5.5, a second set without a cost gets 5.5, not the
  // cost of the first set.
  if (!keyboard->has_omission_cost()) {
    keyboard->set_omission_cost(params.bikey_model_params().float_param_6());
  }
  return search;
}

// Frees each borrower before what it borrows: the phrase predictor points at the next-word
// predictor, which may point at the prediction rescoring model. Spelling the order out keeps it
// independent of the order in which the fields are declared.
KeyboardDecoderStack::~KeyboardDecoderStack() {
  decoder.reset();
  multi_word_predictor.reset();
  next_word_predictor.reset();
  prediction_rescoring_model.reset();
  spatial_model.reset();
}

speech::StatusOr<std::unique_ptr<KeyboardDecoderStack>> BuildKeyboardDecoderStack(
    const KeyboardDecoderStackInputs& inputs) {
  // The checks run from the outside in, each making the next dereference possible: the model and
  // the layout first, then the model's parts, then what user LMs need.
  if (inputs.model == nullptr) return Refused("no model to build the keyboard decoder over");
  if (inputs.layout == nullptr || !inputs.layout->has_distance_scale()) {
    return Refused("the keyboard layout places no keys");
  }
  const fst::FstModel& model = *inputs.model;
  const std::string missing = MissingPart(model);
  if (!missing.empty()) return Refused(missing);
  // CreateRescoringModel dereferences the symbol table whenever there are user LMs, so this must
  // come before it.
  if (!inputs.user_lms.empty() &&
      (inputs.word_symbols == nullptr || inputs.adaptation == nullptr)) {
    return Refused("user LMs need the added word symbols and the adaptation parameters");
  }
  const fst::FstModelParams& params = model.params();
  auto stack = std::make_unique<KeyboardDecoderStack>();
  stack->search_params = KeyboardSearchParams(params, inputs.use_second_search_params);
  stack->spatial_model = CreateSpatialModel(inputs);
  if (stack->spatial_model == nullptr) return Refused("Cannot create spatial model");
  // Overwritten by each call of CreateRescoringModel, so after the second one it points at the
  // decoder's model.
  DynamicLmRescoringModel* user_lm_model = nullptr;
  if (params.lm_type() == fst::SUBWORD) {
    // Made first, so that the user-LM model the caller keeps is the
    // decoder's.
    const speech::Status made =
        CreateRescoringModel(inputs, &stack->prediction_rescoring_model, &user_lm_model);
    if (made.code() < 0) return made;
  }
  // Held in a local and not in the stack, because the decoder takes ownership of it at the end.
  std::unique_ptr<RescoringModel> rescoring;
  const speech::Status made = CreateRescoringModel(inputs, &rescoring, &user_lm_model);
  if (made.code() < 0) return made;
  // A predictor of a word model borrows the decoder's rescoring model,
  // which goes to the keyboard decoder below.
  RescoringModel* prediction_rescoring = params.lm_type() == fst::SUBWORD
                                             ? stack->prediction_rescoring_model.get()
                                             : rescoring.get();
  const ::fst::SymbolTable* words = model.word_symbols();
  if (inputs.word_symbols != nullptr) words = inputs.word_symbols;
  // Null without an extended table, since there are then no added words to tell the predictor
  // about.
  const ::fst::SymbolTable* added =
      inputs.word_symbols != nullptr ? &inputs.word_symbols->GetAddedSymbols() : nullptr;
  stack->next_word_predictor = CreateNextWordPredictor(
      params, model.lm_fst(), words, added, prediction_rescoring, model.weight_discounter(),
      model.precomputed_predictions(), model.bise_symbols());
  if (stack->next_word_predictor == nullptr) {
    return Refused("Unable to create next word predictor for lm_type " +
                   std::to_string(static_cast<int>(params.lm_type())));
  }
  // Bound to the predictor by plain pointer, so the predictor must exist by now and must outlive
  // the decoder that receives this factory.
  const speech_decoder::keyboard::CompletionPredictorFactory completion_factory =
      CompletionFactoryFor(params, stack->next_word_predictor.get(), model.weight_discounter());
  const DecoderExperimentParams& experiment = inputs.experiment;
  // Either setting is enough: the flag alone, or a value_6 of at least 2. A null result is not an
  // error here, unlike one from the next-word predictor.
  if (experiment.value_6() >= 2 || experiment.use_multi_word_predictor()) {
    stack->multi_word_predictor = CreateMultiWordPredictor(
        stack->next_word_predictor.get(), words, params, experiment.value_7(),
        experiment.value_6(), experiment.value_8(), experiment.value_10());
  }
  // Order of choice: the caller's own factory, then one with the latency switch overridden, then
  // the production one. With an own factory, adapt_latency has no effect.
  KeyboardDecoderFactory factory = inputs.keyboard_decoder_factory;
  if (!factory && inputs.adapt_latency.has_value()) {
    // Copies the model's latency parameters and changes only the switch. The lambda captures the
    // copy by value, so it does not depend on this block's locals.
    fst::LatencyAdaptationParams latency = params.latency_adaptation_params();
    latency.set_enabled(*inputs.adapt_latency);
    factory = [latency](const speech_decoder::FstSearchParams& search, const fst::FstModel& m,
                        const ::fst::SymbolTable* symbols, const ::fst::StdVectorFst* oov,
                        SpatialModel* spatial, std::unique_ptr<RescoringModel> rescoring_model,
                        const speech_decoder::keyboard::CompletionPredictorFactory& completions)
        -> std::unique_ptr<FstKeyboardDecoderInterface> {
      std::unique_ptr<FstKeyboardDecoder> decoder = FstKeyboardDecoder::Create(
          search, m, symbols, oov, spatial, std::move(rescoring_model), completions);
      if (decoder == nullptr) return nullptr;
      return std::make_unique<LatencyAdaptingDecoder>(std::move(decoder), search, latency);
    };
  }
  if (!factory) factory = CreateFstKeyboardDecoder;
  // The rescoring model leaves this function here. The predictor of a word model still points at
  // it, which is why the decoder has to stay alive as long as that predictor is used.
  stack->decoder = factory(stack->search_params, model, words, inputs.oov_fst,
                           stack->spatial_model.get(), std::move(rescoring), completion_factory);
  if (stack->decoder == nullptr) {
    return Refused("Cannot create keyboard decoder for " + inputs.model_name);
  }
  // Set last, once the decoder that owns the model exists; it must not be used after the decoder
  // is reset.
  stack->dynamic_lm_rescoring_model = user_lm_model;
  return stack;
}

}  // namespace decoder
}  // namespace keyboard
