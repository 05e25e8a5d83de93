/*
 * Writes the character bundle counted from training text, and loads the finished spatial and
 * character bundles into a model. Both functions report failure by returning false with a message
 * that names the final path. The writer works on a temporary neighbour file, so a failed run
 * leaves an earlier bundle at the path as it was.
 */
#include "tools/models/model_bundles.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "inputmethod/keyboard/lm/neural/neural-char-prediction-model-data.h"
#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"
#include "tools/langid/neural_model_builder.h"
#include "tools/models/model_paths.h"

namespace nl_models {

bool WriteCharBundleFile(const std::vector<std::string>& texts, const std::string& path,
                         std::string* error) {
  const std::string tmp = path + ".tmp";
  {
    // The inner block closes the stream before the rename, and the explicit flush brings a late
    // write error, such as a full disk, into the condition.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !langid_tools::WriteCharBundle(texts, out) || !out.flush()) {
      std::remove(tmp.c_str());
      *error = "cannot write " + path;
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool AddNeuralBundles(const std::string& decoder_dir, keyboard::decoder::fst::FstModel* model,
                      std::string* error) {
  namespace neural = keyboard::lm::neural;
  const std::string spatial_path = decoder_dir + "/" + kNeuralSpatialBundleFile;
  const std::string char_path = decoder_dir + "/" + kNeuralCharBundleFile;
  std::ifstream spatial_in(spatial_path, std::ios::binary);
  // A file that does not open and one that does not parse both end as null, so one test covers
  // them.
  std::unique_ptr<neural::NeuralSpatialModelData> spatial =
      spatial_in ? neural::NeuralSpatialModelData::Read(spatial_in, spatial_path) : nullptr;
  if (spatial == nullptr) {
    *error = "cannot read " + spatial_path;
    return false;
  }
  std::ifstream char_in(char_path, std::ios::binary);
  std::unique_ptr<neural::NeuralCharPredictionModelData> characters =
      char_in ? neural::NeuralCharPredictionModelData::Read(char_in, char_path) : nullptr;
  if (characters == nullptr) {
    *error = "cannot read " + char_path;
    return false;
  }
  // The model is touched only after both reads succeeded, so a failure leaves it without a
  // half-set pair.
  model->set_neural_spatial_model_data(std::move(spatial));
  model->set_neural_char_model_data(std::move(characters));
  return true;
}

}  // namespace nl_models
