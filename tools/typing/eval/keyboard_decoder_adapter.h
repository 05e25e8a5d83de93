// The keyboard decoder in process as a word decoder of the harness: a model
// bundle (a model directory or a packed model file) and the runtime's stack
// over it (stack/keyboard-decoder-stack.h: the bigram-key model over the
// samples' layout, or the neural spatial model over the network the model
// carries, the rescoring and predictors the model asks for, the keyboard
// decoder), with the
// preceding words as its LM context (spelled in units for the subword
// models, as the runtime's word contexts spell them). Taps are decoded once per tap,
// incrementally, as the keyboard sends them; a gesture whole. As in the
// runtime, a tap's candidates include the completions of the word typed so
// far when the model's literals are on, from the completion predictor the
// runtime gives a model of this LM kind. Next words come from the predictor
// the runtime gives such a model, over the same context.
//
// The beam is held at the model's rather than following the machine's speed
// (which the shipped presets do not ask for either): the same samples give
// the same candidates on every run and target.

#ifndef TOOLS_TYPING_EVAL_KEYBOARD_DECODER_ADAPTER_H_
#define TOOLS_TYPING_EVAL_KEYBOARD_DECODER_ADAPTER_H_

#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder-interface.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"
#include "proto/keyboard.pb.h"
#include "tools/typing/eval/word_decoder.h"

namespace typing {

struct DecodedCandidate {
  std::string text;
  float cost = 0;  // lower is better: minus the candidate's total score
};

// The spatial model under the search. The neural one runs the network of the
// model's neural spatial part, as the runtime does when its experiment asks
// for it (without a skip-silence override); the row is then
// "decoder+neural".
enum class SpatialModelKind { kBigramKey, kNeural };

class InProcessKeyboardDecoder : public WordDecoderInterface {
 public:
  // A directory is loaded as a model directory, anything else as a packed
  // model file. The directory loader reads no network: for the neural model
  // a directory's standalone bundle "neural_spatial_model.bundle" (the one
  // the builder packs) is set into the model. Null with `error` set when the
  // model does not load, carries no network the neural model can run, or the
  // search cannot run over it.
  static std::unique_ptr<InProcessKeyboardDecoder> Create(
      const std::string& model_path, const keyboard::decoder::KeyboardLayout& layout,
      std::string* error, SpatialModelKind spatial = SpatialModelKind::kBigramKey);

  std::string name() const override { return name_; }
  // The neural spatial model only when its network reads gesture features
  // (the builder's Gaussian network does not: it scores taps only).
  bool decodes_gestures() const override { return decodes_gestures_; }
  bool uses_context() const override { return true; }
  bool incremental() const override { return true; }
  bool predicts() const override { return stack_->next_word_predictor != nullptr; }

  void Start(const WordContext& context) override;
  // Taps: the new tap's frames are searched on from the previous update's
  // when `so_far` extends it. A gesture: the trace is decoded whole.
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
  // At most ten next words after `context`, best first.
  std::vector<std::string> Predict(const WordContext& context) override;

  // The candidates of the last update, best first, at most ten.
  const std::vector<DecodedCandidate>& candidates() const { return candidates_; }

  const keyboard::decoder::fst::FstModel& model() const { return *model_; }

 private:
  InProcessKeyboardDecoder() = default;

  // The network of `model_` for the neural spatial model, read from the
  // standalone bundle of a model directory when the model has none.
  bool SetUpNeuralSpatialModel(const std::string& model_path, bool directory, std::string* error);

  std::unique_ptr<keyboard::decoder::fst::FstModel> model_;
  std::string name_ = "decoder";
  bool decodes_gestures_ = true;
  std::unique_ptr<keyboard::decoder::KeyboardDecoderStack> stack_;
  std::unique_ptr<keyboard::decoder::WordContextInterface> context_;
  std::vector<DecodedCandidate> candidates_;
};

// The context text of `context` as the word context reads it: "<S>" before
// the words of a sentence start, the words joined by single spaces; "<S>"
// alone without words (an empty field, as the natives see it).
std::string ContextText(const WordContext& context);

// The candidates of `result`, the last decode of `decoder` over `model`, as
// the in-process rows offer them: for taps with the model's literals on, the
// completions of the word typed so far join at the literal cost, and the
// candidates after the first are ordered as the runtime orders them
// (strip-order.h) after `typed`, the keys the taps hit; a completion's mark
// is dropped and a text offered once, best first.
std::vector<DecodedCandidate> OfferedCandidates(
    const keyboard::decoder::fst::FstModel& model,
    keyboard::decoder::FstKeyboardDecoderInterface* decoder,
    keyboard::decoder::FstDecoderResultInterface* result, bool gesture, const std::string& typed);

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_KEYBOARD_DECODER_ADAPTER_H_
