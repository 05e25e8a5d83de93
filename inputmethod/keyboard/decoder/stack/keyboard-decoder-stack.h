// The keyboard-decoder stack of one language, built in one place: the
// spatial model over the layout, the rescoring model (the word filter's, or
// the user LMs'), the next-word predictor of the model's LM kind with the
// completion predictors bound to it, the multi-word predictor when the
// experiment asks for phrases, and the FST keyboard decoder inside the
// latency-adapting decorator. The per-language decoder of the runtime, the
// decode tool, the typing evaluation and the benchmarks all build it here,
// so what they measure is what ships.
//
//   KeyboardDecoderStackInputs inputs;
//   inputs.model = model.get();
//   inputs.layout = &layout;
//   speech::StatusOr<std::unique_ptr<KeyboardDecoderStack>> built =
//       BuildKeyboardDecoderStack(inputs);
//   if (!built.ok()) LOG(ERROR) << built.status().message();
//
// A stack borrows everything its inputs point at (model, layout only while
// building, symbols, user LMs, adaptation parameters): they must outlive it.
// Building never aborts on a model from outside: a model the search cannot
// run over gives an error, not a crash.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_STACK_KEYBOARD_DECODER_STACK_H_
#define INPUTMETHOD_KEYBOARD_DECODER_STACK_KEYBOARD_DECODER_STACK_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/dynamic-lm-rescoring-model.h"
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder-interface.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"
#include "inputmethod/keyboard/decoder/fst/spatial-model.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "proto/decoder-adaptation.pb.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"
#include "speech/common/status_or.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"

namespace keyboard {
namespace decoder {

// Makes the keyboard decoder over a loaded model: (search params, model,
// word symbols, out-of-vocabulary FST, spatial model, rescoring model,
// completion factory). The borrowed arguments outlive the decoder. Tests
// and benchmarks put their own in place of the production one to fake or
// time the search.
using KeyboardDecoderFactory = std::function<std::unique_ptr<FstKeyboardDecoderInterface>(
    const speech_decoder::FstSearchParams& params, const fst::FstModel& model,
    const ::fst::SymbolTable* word_symbols, const ::fst::StdVectorFst* oov_fst,
    SpatialModel* spatial_model,
    std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring_model,
    const speech_decoder::keyboard::CompletionPredictorFactory& completion_factory)>;

// The production factory: the keyboard decoder inside beam adaptation with
// the model's latency parameters. Null when the search cannot be made over
// the model.
std::unique_ptr<FstKeyboardDecoderInterface> CreateFstKeyboardDecoder(
    const speech_decoder::FstSearchParams& params, const fst::FstModel& model,
    const ::fst::SymbolTable* word_symbols, const ::fst::StdVectorFst* oov_fst,
    SpatialModel* spatial_model,
    std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring_model,
    const speech_decoder::keyboard::CompletionPredictorFactory& completion_factory);

// The search parameters a model is decoded with: its second set when
// `second` is asked for and the model has one, else its first; without an
// omission cost of their own, the bigram-key model's (float_param_6), since
// unset a letter left untyped could never be absorbed.
speech_decoder::FstSearchParams KeyboardSearchParams(const fst::FstModelParams& params,
                                                     bool second);

struct KeyboardDecoderStackInputs {
  // Required: a loaded model with its lexicon, LM, word and key symbols.
  const fst::FstModel* model = nullptr;
  // Required: a layout that places keys (has distance_scale).
  const KeyboardLayout* layout = nullptr;
  // Which of the model's search parameter sets (KeyboardSearchParams).
  bool use_second_search_params = false;
  // Read: use_neural_spatial_model (only when the model carries a network),
  // flag_3 with value_4 (the bigram-key missing-space cost) and value_5
  // (the neural model's skip-silence override), use_multi_word_predictor
  // and value_6..value_8, value_10 (the phrases).
  DecoderExperimentParams experiment;
  // The word symbols with the user's added words; null: the model's own,
  // which admits no user LMs.
  AugmentedSymbolTable* word_symbols = nullptr;
  // The FST of the user's out-of-vocabulary words the search also reads;
  // may be null.
  const ::fst::StdVectorFst* oov_fst = nullptr;
  // The user LMs to rescore with (they need `word_symbols` and
  // `adaptation`, which their rescoring model reads on every decode); a
  // model with a word filter admits none.
  std::vector<lm::DynamicLm*> user_lms;
  const DecoderAdaptationParams* adaptation = nullptr;
  // Called, while building and before the keyboard decoder is made, with
  // the user LMs' words the model's vocabulary lacks, once per rescoring
  // model over them (a character-unit model makes two); may be empty.
  std::function<void(const std::unordered_set<std::string>&)> on_user_oov_words;
  // Null: CreateFstKeyboardDecoder.
  KeyboardDecoderFactory keyboard_decoder_factory;
  // Unset: the beam adapts to the latency as the model's parameters say.
  // False holds the beam at the model's (the same candidates on every run
  // and machine); true adapts even when the model does not ask for it. Not
  // read with a factory of one's own.
  std::optional<bool> adapt_latency;
  // Names the model in errors.
  std::string model_name;
};

struct KeyboardDecoderStack {
  KeyboardDecoderStack() = default;
  KeyboardDecoderStack(const KeyboardDecoderStack&) = delete;
  KeyboardDecoderStack& operator=(const KeyboardDecoderStack&) = delete;
  // The decoder goes first: it borrows the spatial model and its
  // completion predictors the next-word predictor.
  ~KeyboardDecoderStack();

  speech_decoder::FstSearchParams search_params;
  // A fresh one, without frames.
  std::unique_ptr<SpatialModel> spatial_model;
  // A character-unit model's predictor rescores with a model of its own
  // (its queries empty the histories of their rescoring LM, which the
  // decoder's must keep); null otherwise.
  std::unique_ptr<speech_decoder::keyboard::RescoringModel> prediction_rescoring_model;
  std::unique_ptr<NextWordPredictorInterface> next_word_predictor;
  // Null unless asked for, and when the model cannot make phrases.
  std::unique_ptr<MultiWordPredictorInterface> multi_word_predictor;
  std::unique_ptr<FstKeyboardDecoderInterface> decoder;
  // The decoder's rescoring model over the user LMs (owned by the decoder);
  // null without user LMs.
  DynamicLmRescoringModel* dynamic_lm_rescoring_model = nullptr;
};

// The stack for `inputs`, never null; or an initialization error whose
// message (one line) is the reason: a required input is missing, the model
// lacks a part the search needs, or a piece cannot be made over the model.
speech::StatusOr<std::unique_ptr<KeyboardDecoderStack>> BuildKeyboardDecoderStack(
    const KeyboardDecoderStackInputs& inputs);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_STACK_KEYBOARD_DECODER_STACK_H_
