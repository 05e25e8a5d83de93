/*
 * Joins fixed folder and file names onto two root directories set at compile time, by plain
 * concatenation that never checks whether a path exists.
 */
#include "tools/models/model_paths.h"

namespace nl_models {

std::string LayoutPath(const std::string& layout) {
  // The std::string wrapper is needed because two string literals cannot be joined with +.
  return std::string(NL_LAYOUTS_DIR) + "/" + layout + ".pb";
}

std::string ModelsRoot() { return NL_MODELS_DIR; }

// Here the preset comes last, under a shared folder: "digits" gives <root>/handwriting/digits,
// while ModelDir("en-tiny") gives <root>/en-tiny/model.
std::string HandwritingModelDir(const std::string& preset) {
  return ModelsRoot() + "/handwriting/" + preset;
}

std::string ModelDir(const std::string& preset) {
  return ModelsRoot() + "/" + preset + "/model";
}

std::string DecoderModelDir(const std::string& preset) {
  return ModelsRoot() + "/" + preset + "/decoder";
}

std::string PackedModelPath(const std::string& preset) {
  return ModelsRoot() + "/" + preset + "/packed/model.fst";
}

std::string PackedDictPath(const std::string& preset) {
  return ModelsRoot() + "/" + preset + "/packed/model.dict";
}

std::string UserDataDir(const std::string& preset) {
  return ModelsRoot() + "/" + preset + "/user";
}

std::string DataDir(const std::string& preset) {
  return ModelsRoot() + "/" + preset + "/data";
}

}  // namespace nl_models
