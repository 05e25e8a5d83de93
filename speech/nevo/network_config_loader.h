// Reads a network configuration tree from a stream or file and, unless told
// otherwise, brings it to the current format version.

#ifndef SPEECH_NEVO_NETWORK_CONFIG_LOADER_H_
#define SPEECH_NEVO_NETWORK_CONFIG_LOADER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "speech/micro/data/input_stream.h"
#include "speech/nevo/network_config.h"

namespace nevo {

// Results of NetworkConfigLoader::Load and LoadFromFile.
enum NetworkConfigLoadResult : int32_t {
  // The tree was read, but bringing it to the current version failed.
  kNetworkConfigNotUpgraded = 0,
  // The stream was not readable as a tree ("Unable to read model from
  // stream." was logged); the tree is partly filled and must be discarded.
  kNetworkConfigUnreadable = 1,
  // The tree was read and, with upgrading on, is at the current version.
  kNetworkConfigLoaded = 2,
};

// Used once per load; never owns the tree.
class NetworkConfigLoader {
 public:
  explicit NetworkConfigLoader(NeuralNetworkConfig* config);
  virtual ~NetworkConfigLoader() = default;

  NetworkConfigLoader(const NetworkConfigLoader&) = delete;
  NetworkConfigLoader& operator=(const NetworkConfigLoader&) = delete;

  // Upgrading is on unless switched off here.
  virtual void SetUpgrade(bool upgrade);

  // Load on the file at path, read through a 1024-byte buffer.
  virtual int32_t LoadFromFile(const std::string& path);

  // Reads the tree from model_stream (not null) into the bound tree.
  virtual int32_t Load(speech_data::InputStream* model_stream);

 private:
  bool upgrade_ = true;
  NeuralNetworkConfig* const config_;
};

// A loader bound to model (not null), with upgrading on.
std::unique_ptr<NetworkConfigLoader> CreateNetworkConfigLoader(NeuralNetworkConfig* model);

}  // namespace nevo

#endif  // SPEECH_NEVO_NETWORK_CONFIG_LOADER_H_
