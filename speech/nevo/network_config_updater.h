// Brings a network configuration tree to the current format version.
//
// Version 1 stored flat weight arrays for a chain of layers; version 2
// stores one weight matrix per input connection and the wiring explicitly
// through layer ids, connections and input connection ids. Version 0 differs
// from version 1 only in its number.

#ifndef SPEECH_NEVO_NETWORK_CONFIG_UPDATER_H_
#define SPEECH_NEVO_NETWORK_CONFIG_UPDATER_H_

#include <cstdint>

#include "speech/nevo/network_config.h"

namespace nevo {

// The version that the engine accepts.
constexpr uint16_t kCurrentNetworkConfigVersion = 2;

// Stateless; built on the stack where it is needed.
class NetworkConfigUpdater {
 public:
  virtual ~NetworkConfigUpdater() = default;

  // UpdateToVersion(config, kCurrentNetworkConfigVersion).
  virtual bool Update(NeuralNetworkConfig* config);

  // Steps the tree up one version at a time until it has version. False for
  // a tree newer than version, of an unknown version, or one whose upgrade
  // failed; a tree that fails is left as it was before the failing step.
  virtual bool UpdateToVersion(NeuralNetworkConfig* config, uint16_t version);
};

// Converts a version-1 chain in place: layer i gets id i and input id i,
// feeds layer i + 1 under input id i + 1, the first layer takes the network
// input and the last one gives the network output; every kind configuration
// moves its version-1 weight arrays into one matrix per input connection
// (storage type = weight type, ranges copied) and gets version 2. The
// OBSOLETE_ fields stay in place. A tree that is not a valid version-1 chain
// (layers with ids or connections already, unknown layer kinds, kind
// configurations of a later version or of an unknown weight type) is logged
// and left unchanged, and the result is false.
bool UpgradeVersion1To2(NeuralNetworkConfig* config);

}  // namespace nevo

#endif  // SPEECH_NEVO_NETWORK_CONFIG_UPDATER_H_
