// The checks a network configuration tree passes before the engine builds
// anything from it. A tree read from a file may break any invariant; these
// find the first broken one, so that no layer ever indexes past a matrix or
// waits for an input that never comes.
//
// Refused trees: a root version other than 2; no layers; a layer without its
// kind configuration; duplicate layer ids; a connection to a missing layer or
// under an input id its target does not have; an input id listed twice, fed
// twice or never fed (a start layer's first input id is fed by the network
// input, every other one by exactly one connection); a start layer without
// input ids, with more than one, or whose width is not the network's input
// width; a cycle of connections; no output layer or more than one, or one
// that the network input never reaches; widths that differ along a
// connection or at the output; a layer no factory accepts; a kind
// configuration that breaks its own rules (impl/layer_checks.h); buffers
// that do not fit in a 32-bit process.

#ifndef SPEECH_NEVO_ENGINES_NET_NETWORK_VALIDATION_H_
#define SPEECH_NEVO_ENGINES_NET_NETWORK_VALIDATION_H_

#include <cstdint>

#include "speech/nevo/network_config.h"

namespace nevo {

// The most bytes an engine's buffers (inputs, outputs, scratch and state of
// every layer) may take.
constexpr int64_t kMaxNetworkBufferBytes = INT32_MAX;

// True when the engine can run config; otherwise logs one error line (naming
// the layer id and the rule) and returns false.
bool ValidateNetworkConfig(const NeuralNetworkConfig& config);

// Bytes of every buffer an engine allocates for config at that batch size
// and frame count; saturates at INT64_MAX. config must have passed
// ValidateNetworkConfig.
int64_t NetworkBufferBytes(const NeuralNetworkConfig& config, int32_t max_batch_size,
                           int32_t num_frames);

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_NETWORK_VALIDATION_H_
