// The neural bundles of the decoder-ready model: the character model's
// bundle counted from the preset's training text, and both bundles set into
// a model bundle, so that its packed file and the file's xz copy carry them.

#ifndef TOOLS_MODELS_MODEL_BUNDLES_H_
#define TOOLS_MODELS_MODEL_BUNDLES_H_

#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/fst-model.h"

namespace nl_models {

// The character model's bundle (tools/langid/neural_model_builder.h) counted
// over `texts`, punctuated text as the corpora give it, written to `path`
// through ".tmp" and a rename. Its inputs are the ASCII letters, the
// apostrophe and space, so a word that ends in another letter (German
// umlauts) counts toward the word-end prior only.
bool WriteCharBundleFile(const std::vector<std::string>& texts, const std::string& path,
                         std::string* error);

// Reads the spatial and character bundles standing in `decoder_dir`
// (kNeuralSpatialBundleFile, kNeuralCharBundleFile) into `model`; false
// with `error` set when either is missing or does not read.
bool AddNeuralBundles(const std::string& decoder_dir, keyboard::decoder::fst::FstModel* model,
                      std::string* error);

}  // namespace nl_models

#endif  // TOOLS_MODELS_MODEL_BUNDLES_H_
