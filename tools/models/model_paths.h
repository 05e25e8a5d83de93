// Where the build put the keyboard layouts and the models of the presets, for
// tests and benchmarks. Layouts are encoded by every build; models are made
// by the host build only, and a cross build reads the host's (see
// tools/models/CMakeLists.txt). A test target that reads one depends on it
// with nl_uses_models().

#ifndef TOOLS_MODELS_MODEL_PATHS_H_
#define TOOLS_MODELS_MODEL_PATHS_H_

#include <string>

namespace nl_models {

// The KeyboardLayout bytes of a layout: "qwerty-en" or "qwertz-de".
std::string LayoutPath(const std::string& layout);

// The model directory of a preset ("en-tiny", "en-small", ...): lm.fst,
// lm.sym, keys.sym, lexicon.fst and the other model files.
std::string ModelDir(const std::string& preset);

// The same model made ready for the keyboard decoder, the directory a model
// bundle loads: lexicon.fst in the bigram-key labels as an output lookahead
// FST, lm.fst, lm.sym and lm.csym relabelled to agree with it, literals.fst,
// and the other model files made for those labels, with the neural spatial
// model's bundle computed from the preset's layout (kNeuralSpatialBundleFile)
// and the character model's bundle counted from the training text
// (kNeuralCharBundleFile).
std::string DecoderModelDir(const std::string& preset);
inline constexpr char kNeuralSpatialBundleFile[] = "neural_spatial_model.bundle";
inline constexpr char kNeuralCharBundleFile[] = "neural_char_model.bundle";

// The decoder-ready model as one packed model file, which the model bundle
// wrote with both neural bundles, and its xz-compressed copy (".dict"). Loading the copy decompresses
// it in place: tests load a copy of their own.
std::string PackedModelPath(const std::string& preset);
std::string PackedDictPath(const std::string& preset);

// The folder of a preset's user data (user_data.h).
std::string UserDataDir(const std::string& preset);

// The folder of a preset's build by-products: training and held-out text,
// vocabulary, ARPA, logs.
std::string DataDir(const std::string& preset);

// The folder of a handwriting preset ("digits", "latin", "wide") made by
// tools/handwriting: bundle.pb, ink_reader.pb, classifier.blob, report.txt,
// and for the trained presets heldout_inks.txt and the inks as
// S-expressions.
std::string HandwritingModelDir(const std::string& preset);

// The folder that holds every preset's output.
std::string ModelsRoot();

}  // namespace nl_models

#endif  // TOOLS_MODELS_MODEL_PATHS_H_
