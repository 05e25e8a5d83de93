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
};

// True when the model passes; otherwise false with `failure` naming the
// first check that failed.
bool CheckModel(const CheckOptions& options, std::string* failure);

}  // namespace nl_models

#endif  // TOOLS_MODELS_MODEL_CHECKER_H_
