// The validator of a model directory: reads every file and checks that the
// parts agree. It stops at the first failure and names it.

#ifndef TOOLS_MODELS_MODEL_CHECKER_H_
#define TOOLS_MODELS_MODEL_CHECKER_H_

#include <string>

namespace nl_models {

struct CheckOptions {
  std::string model_dir;
  std::string layout_path;    // the layout keys.sym must be typeable on
  std::string manifest_path;  // empty: no hashes checked
  int order = 3;              // the LM's n-gram order
  // A decoder-ready directory: the lexicon in the bigram-key labels as an
  // output lookahead FST, lm.fst and lm.sym renumbered to agree with it,
  // literals.fst; the manifest's "[decoder outputs]" hold its hashes.
  bool decoder = false;
  // The same model as one packed file and its xz copy: both load, and the
  // parts equal the directory's ("[packed outputs]" hold their hashes).
  // The packed file also carries both neural bundles, equal to the
  // directory's standalone ones.
  std::string packed_path;
  std::string dict_path;
  // A preset's user data (user_data.h): read back as the system reads it
  // ("[user outputs]" hold its hashes).
  std::string user_dir;
};

// True when the model passes; otherwise false with `failure` naming the
// first check that failed.
bool CheckModel(const CheckOptions& options, std::string* failure);

// The folder of the language identifier and the English character bundle
// (make_neural_models' output): "langid.bin" loads through the identifier's
// own loader at the builder's offset and names the language of most of each
// language's held-out sentences of 40 bytes or more (under both locales in
// turn); "char-en.bundle" loads through the character model's reader and
// runs, with a threshold for each of ". , ? !". True when both pass;
// otherwise false with `failure` naming the first check that failed.
bool CheckNeuralModels(const std::string& dir, std::string* failure);

}  // namespace nl_models

#endif  // TOOLS_MODELS_MODEL_CHECKER_H_
