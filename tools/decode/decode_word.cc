// Decodes one word's simulated taps or gesture trace with a decoder-ready
// model directory and prints the ranked candidates.
//
//   decode_word --model=DIR --layout=LAYOUT.pb --word=hello
//               [--gesture] [--noise=0.35] [--seed=1] [--context="<S> i said"]
//
// Taps are decoded one at a time, as the keyboard sends them; a trace whole.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"
#include "tools/typing/simulator.h"

namespace {

// Leaves bytes untouched when the file cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  *bytes = buffer.str();
  return static_cast<bool>(stream) || stream.eof();
}

// The prefix includes the equals sign, so "--word=hello" yields "hello" while "--words=x" does not
// match "word". A non-matching argument leaves value alone, and a repeated flag overwrites the
// earlier one.
bool Flag(const std::string& arg, const std::string& name, std::string* value) {
  const std::string prefix = "--" + name + "=";
  if (arg.compare(0, prefix.size(), prefix) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

// Returns the exit status so that main can print and leave in one statement; 2 marks a usage
// error, while later failures return 1.
int Usage() {
  std::cerr << "usage: decode_word --model=DIR --layout=LAYOUT.pb --word=WORD "
               "[--gesture] [--noise=S] [--seed=N] [--context=TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The model, layout and word start empty, which marks them as missing below; the context, noise
  // and seed have defaults.
  std::string model_dir, layout_path, word, context_text = keyboard::decoder::kSentenceStart;
  std::string noise = "0.35", seed = "1";
  bool gesture = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The chain of Flag calls stops at the first name that accepts the argument, and usage is
    // printed only when none does.
    if (arg == "--gesture") {
      gesture = true;
    } else if (!Flag(arg, "model", &model_dir) && !Flag(arg, "layout", &layout_path) &&
               !Flag(arg, "word", &word) && !Flag(arg, "noise", &noise) &&
               !Flag(arg, "seed", &seed) && !Flag(arg, "context", &context_text)) {
      return Usage();
    }
  }
  // An explicitly empty value such as "--word=" also counts as missing.
  if (model_dir.empty() || layout_path.empty() || word.empty()) return Usage();

  using keyboard::decoder::fst::FstModel;
  std::unique_ptr<FstModel> model = FstModel::LoadFromDirectory(model_dir);
  if (model == nullptr) {
    std::cerr << "cannot load the model directory " << model_dir << "\n";
    return 1;
  }
  std::string bytes;
  keyboard::decoder::KeyboardLayout layout;
  if (!ReadWholeFile(layout_path, &bytes) || !layout.ParseFromString(bytes)) {
    std::cerr << "cannot read the layout " << layout_path << "\n";
    return 1;
  }

  // The stack the runtime builds for this model and layout.
  keyboard::decoder::KeyboardDecoderStackInputs inputs;
  // These are plain pointers to locals of main. Both the model and the layout are declared before
  // the stack, so they are destroyed after it; keep that order.
  inputs.model = model.get();
  inputs.layout = &layout;
  inputs.model_name = model_dir;
  speech::StatusOr<std::unique_ptr<keyboard::decoder::KeyboardDecoderStack>> built =
      keyboard::decoder::BuildKeyboardDecoderStack(inputs);
  // The status must be checked before the value is moved out, because a failed build has no stack
  // to take.
  if (!built.ok()) {
    std::cerr << "the search cannot run over " << model_dir << ": " << built.status().message()
              << "\n";
    return 1;
  }
  std::unique_ptr<keyboard::decoder::KeyboardDecoderStack> stack = std::move(built).value();
  // The reference points into the stack, so the stack must stay alive for as long as the decoder
  // is used.
  keyboard::decoder::FstKeyboardDecoderInterface& decoder = *stack->decoder;
  std::unique_ptr<keyboard::decoder::WordContextInterface> context =
      keyboard::decoder::CreateWordContext(model->params(), model->word_symbols(),
                                           *model->lm_fst());
  if (context == nullptr) {
    std::cerr << model_dir << " has no word terminator symbol or an unknown kind of LM\n";
    return 1;
  }
  // The preceding text is set once, before decoding, and the same context object goes to each
  // Decode call.
  context->SetText(context_text);

  typing::NoiseSettings settings;
  // atof and strtoull return 0 for text that is not a number, so "--noise=abc" runs with noise 0
  // instead of printing the usage.
  settings.noise = std::atof(noise.c_str());
  typing::TypingSimulator simulator(layout, settings, std::strtoull(seed.c_str(), nullptr, 10));
  typing::SimulatedWord sample;
  if (!simulator.Simulate(word, gesture ? typing::InputKind::kGesture : typing::InputKind::kTaps,
                          0, &sample)) {
    std::cerr << "the layout cannot type " << word << "\n";
    return 1;
  }

  const keyboard::decoder::TouchData& touch = sample.touch_data;
  std::unique_ptr<keyboard::decoder::FstDecoderResultInterface> result;
  if (gesture) {
    // The gesture branch passes the complete touch data in a single call, so there are no
    // intermediate results.
    result = decoder.Decode(keyboard::decoder::TouchPointRange(&touch), context.get(), false,
                            true, true);
  } else {
    // A tap is a DOWN and an UP: decode after each UP, as the keyboard does.
    for (int end = 2; end <= touch.touch_points_size(); end += 2) {
      result = decoder.Decode(keyboard::decoder::TouchPointRange(&touch, 0, end), context.get(),
                              true, true, end == touch.touch_points_size());
    }
  }
  // Also covers touch data with fewer than two points, for which the tap loop never runs and
  // result stays null.
  if (result == nullptr) return 1;
  keyboard::decoder::CandidateList list;
  result->AddCandidates(10, 10, 0, &list);
  // Finalize comes after the candidates are added and before the list is read for printing.
  list.Finalize();
  std::cout << "typed: " << sample.literal << "\n";
  int rank = 0;
  for (const auto& candidate : list.candidates()) {
    // Tab-separated columns: the rank from 1, the text, the score and the language model score.
    std::cout << ++rank << "\t" << candidate.text << "\t" << candidate.score << "\t"
              << candidate.lm_score << "\n";
  }
  return 0;
}
