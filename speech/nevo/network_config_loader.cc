/*
 * Fills a caller-owned tree and reports the outcome as a result code. LoadFromFile wraps the file
 * in a stream and hands it to Load, which reads first and runs the updater on the same tree
 * afterwards.
 */
#include "speech/nevo/network_config_loader.h"

#include "base/logging.h"
#include "speech/micro/data/local_input_stream.h"
#include "speech/nevo/network_config_updater.h"

namespace nevo {

NetworkConfigLoader::NetworkConfigLoader(NeuralNetworkConfig* config) : config_(config) {}

void NetworkConfigLoader::SetUpgrade(bool upgrade) { upgrade_ = upgrade; }

int32_t NetworkConfigLoader::LoadFromFile(const std::string& path) {
  // A missing file is not told apart from a malformed one: both end as kNetworkConfigUnreadable.
  speech_data::LocalInputStream stream(path, 1024);
  return Load(&stream);
}

int32_t NetworkConfigLoader::Load(speech_data::InputStream* model_stream) {
  CHECK(model_stream != nullptr);
  if (!config_->Read(model_stream)) {
    LOG(ERROR) << "Unable to read model from stream.";
    return kNetworkConfigUnreadable;
  }
  // The version goes unchecked on this path, so a caller that switches upgrading off must look at
  // config_->version itself.
  if (!upgrade_) return kNetworkConfigLoaded;
  NetworkConfigUpdater updater;
  return updater.Update(config_) ? kNetworkConfigLoaded : kNetworkConfigNotUpgraded;
}

std::unique_ptr<NetworkConfigLoader> CreateNetworkConfigLoader(NeuralNetworkConfig* model) {
  CHECK(model != nullptr);
  return std::make_unique<NetworkConfigLoader>(model);
}

}  // namespace nevo
