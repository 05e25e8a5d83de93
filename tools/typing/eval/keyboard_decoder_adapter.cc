/*
 * Runs the keyboard decoder inside this process as one of the harness's decoders. Create() loads
 * the model, adds the neural spatial data if asked, and builds the decoder stack and the word
 * context over that model, which the adapter keeps. For each word, Start() sets the context and
 * resets the spatial model, then Update() decodes all touches so far and lets OfferedCandidates
 * turn the result into the list a user would see. Predict() bypasses the touch decoder and asks
 * the next-word predictor. Start() has to come before a word's first Update(), or the previous
 * word's context still applies.
 */
#include "tools/typing/eval/keyboard_decoder_adapter.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/strip-order.h"
#include "tools/models/model_paths.h"
#include "tools/typing/eval/lexicon.h"
#include "tools/typing/simulator.h"

namespace typing {

namespace kd = keyboard::decoder;

namespace {

// A literal cost from this on turns literals (and completions) off.
constexpr double kNoLiterals = 1e20;


}  // namespace

// Any failure returns null with `error` set, and the partly built adapter frees what it had
// loaded.
std::unique_ptr<InProcessKeyboardDecoder> InProcessKeyboardDecoder::Create(
    const std::string& model_path, const kd::KeyboardLayout& layout, std::string* error,
    SpatialModelKind spatial) {
  std::unique_ptr<InProcessKeyboardDecoder> adapter(new InProcessKeyboardDecoder);
  struct stat info;
  // A path that stat cannot read counts as a file, so the failure is reported by the load below.
  const bool directory = stat(model_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  adapter->model_ = directory ? kd::fst::FstModel::LoadFromDirectory(model_path)
                              : kd::fst::FstModel::LoadFromFile(model_path);
  if (adapter->model_ == nullptr) {
    *error = "the model bundle cannot load " + model_path;
    return nullptr;
  }
  kd::KeyboardDecoderStackInputs inputs;
  inputs.model = adapter->model_.get();
  inputs.layout = &layout;
  inputs.adapt_latency = false;
  inputs.model_name = model_path;
  // Must come before the stack is built, since the stack is made from these inputs and the neural
  // data hangs on the model they point to.
  if (spatial == SpatialModelKind::kNeural) {
    if (!adapter->SetUpNeuralSpatialModel(model_path, directory, error)) return nullptr;
    inputs.experiment.set_use_neural_spatial_model(true);
  }
  speech::StatusOr<std::unique_ptr<kd::KeyboardDecoderStack>> built =
      kd::BuildKeyboardDecoderStack(inputs);
  if (!built.ok()) {
    *error = "the keyboard decoder cannot run over " + model_path + ": " + built.status().message();
    return nullptr;
  }
  adapter->stack_ = std::move(built).value();
  const kd::fst::FstModel& model = *adapter->model_;
  // Made from the model's own parameters, symbols and LM, so it can only follow a successful load.
  adapter->context_ = kd::CreateWordContext(model.params(), model.word_symbols(), *model.lm_fst());
  if (adapter->context_ == nullptr) {
    *error = model_path + " has no word terminator symbol or an unknown kind of LM";
    return nullptr;
  }
  return adapter;
}

// Makes sure the model carries neural data and only then changes the adapter's name and gesture
// support, so a failure leaves both as they were.
bool InProcessKeyboardDecoder::SetUpNeuralSpatialModel(const std::string& model_path,
                                                       bool directory, std::string* error) {
  // Only a model folder may have the bundle as a separate file, and it is read only when loading
  // the folder did not already bring the data. A single-file model must carry it inside.
  if (directory && model_->neural_spatial_model_data() == nullptr) {
    const std::string path = model_path + "/" + nl_models::kNeuralSpatialBundleFile;
    std::ifstream in(path, std::ios::binary);
    // A file that does not open and one that does not parse both give null here and share one
    // error message.
    auto data = in ? kd::fst::FstModel::NeuralSpatialModelData::Read(in, path) : nullptr;
    if (data == nullptr) {
      *error = "no neural spatial model bundle can be read at " + path;
      return false;
    }
    model_->set_neural_spatial_model_data(std::move(data));
  }
  if (model_->neural_spatial_model_data() == nullptr) {
    *error = model_path + " carries no neural spatial model";
    return false;
  }
  name_ = "decoder+neural";
  // Gesture support follows from how the network was set up: without gesture features it is
  // offered taps only.
  decodes_gestures_ = model_->neural_spatial_model_data()
                          ->options()
                          .feature_extractor_options()
                          .use_gesture_features();
  return true;
}

std::string ContextText(const WordContext& context) {
  // Without any preceding word the word is typed into an empty field, which
  // the runtime reads as a sentence's start; so does this decoder, or the
  // two would rank the same taps differently.
  std::string text = context.sentence_start || context.words.empty() ? kd::kSentenceStart : "";
  // With the flag set, {"<s>", "we"} gives "<S> we", as the marker already there is not repeated.
  // Without it, {"done", "</s>", "<s>", "we"} gives "done <S> we": the end marker is dropped and
  // the start marker rewritten in place.
  for (const std::string& word : context.words) {
    // The held-out text marks a sentence's start as "<s>": the word
    // context knows it as "<S>" (an unknown word would cut the context).
    if (word == "</s>" || (word == "<s>" && text == kd::kSentenceStart)) continue;
    // No space goes before the first item, so the text never starts with one.
    if (!text.empty()) text += ' ';
    text += word == "<s>" ? kd::kSentenceStart : word;
  }
  return text;
}

// The context set here serves every Update() of the word.
void InProcessKeyboardDecoder::Start(const WordContext& context) {
  context_->SetText(ContextText(context));
  // A new word never continues the last one's search, even where its first
  // taps repeat the last word's exactly (clean taps hit the key centres).
  stack_->spatial_model->Reset();
  candidates_.clear();
}

// Builds the list in three steps: literals and completions join the decoder's result, the strip's
// ordering is applied, and texts that would look the same are merged. `typed` is used only for the
// ordering of taps.
std::vector<DecodedCandidate> OfferedCandidates(const kd::fst::FstModel& model,
                                                kd::FstKeyboardDecoderInterface* decoder,
                                                kd::FstDecoderResultInterface* result,
                                                bool gesture, const std::string& typed) {
  const double literal_cost = model.params().tap_literal_cost();
  // Gestures get no completions, and a literal cost of 1e20 or more turns them off for taps too.
  const bool completions = !gesture && literal_cost < kNoLiterals;
  if (completions) {
    const kd::IntermediateResults intermediate =
        decoder->GetIntermediateResults(nullptr, nullptr, false);
    // Has to precede AddCandidates, which draws the list from this result; paths added later would
    // be missing from it.
    result->AddIntermediateResults(intermediate.paths, static_cast<float>(literal_cost));
  }
  kd::CandidateList list;
  result->AddCandidates(10, 10, 0, &list);
  list.Finalize();
  std::vector<kd::FstDecoderHypothesis> candidates = list.candidates();
  if (completions) {
    // The callback gives the same literal cost for any result it is asked about.
    kd::OrderStripAlternatives(
        typed, [literal_cost](const kd::DecoderResult&) { return literal_cost; }, 0,
        &candidates);
  }
  std::vector<DecodedCandidate> offered;
  for (const kd::FstDecoderHypothesis& candidate : candidates) {
    // A completion is marked by a zero-width space at its end, which the
    // strip does not show; a word both typed and completed is shown once.
    std::string text = candidate.text;
    if (kd::EndsWithZeroWidthSpace(text)) {
      // Cuts the marker's bytes, not one character, because the text is UTF-8.
      text.resize(text.size() - kd::kZeroWidthSpaceBytes);
    }
    // The first of two equal texts stays, with its own score: "the" followed by "the" plus the
    // marker gives a single "the" in the earlier place.
    const bool shown = std::any_of(offered.begin(), offered.end(),
                                   [&](const DecodedCandidate& c) { return c.text == text; });
    // The sign is flipped, so a total_score of -12.5 is stored as 12.5.
    if (!shown) offered.push_back({text, -candidate.total_score()});
  }
  return offered;
}

// Takes the word's whole touch sequence each time, not just the new points.
std::vector<std::string> InProcessKeyboardDecoder::Update(const kd::TouchData& so_far) {
  // Cleared before decoding, so that a null result leaves no candidates from the previous call
  // behind.
  candidates_.clear();
  const bool gesture = so_far.is_gesture();
  std::unique_ptr<kd::FstDecoderResultInterface> result = stack_->decoder->Decode(
      kd::TouchPointRange(&so_far), context_.get(), !gesture, true, true);
  std::vector<std::string> texts;
  if (result == nullptr) return texts;
  candidates_ =
      OfferedCandidates(*model_, stack_->decoder.get(), result.get(), gesture, TapLiteral(so_far));
  // The caller gets the texts only; the scores stay in candidates_, in the same order.
  for (const DecodedCandidate& candidate : candidates_) texts.push_back(candidate.text);
  return texts;
}

// Sets the context itself, so no Start() is needed first. It does not reset the spatial model or
// touch candidates_, so typing a word afterwards still needs Start(). Without a predictor in the
// stack the answer is empty.
std::vector<std::string> InProcessKeyboardDecoder::Predict(const WordContext& context) {
  std::vector<std::string> texts;
  if (stack_->next_word_predictor == nullptr) return texts;
  context_->SetText(ContextText(context));
  for (const auto& prediction : stack_->next_word_predictor->PredictNextWords(context_.get(), 10)) {
    texts.push_back(prediction.first);
  }
  return texts;
}

}  // namespace typing
