// Writes network configuration trees in the MicroData encoding, the form
// NetworkConfigLoader reads. Tools install it for the neural model bundles:
//   keyboard::lm::neural::SetNetworkConfigWriter(&nevo_tools::WriteNetworkConfig);

#ifndef TOOLS_MICRO_DATA_NETWORK_CONFIG_WRITER_H_
#define TOOLS_MICRO_DATA_NETWORK_CONFIG_WRITER_H_

#include <string>

#include "speech/micro/data/output_stream.h"
#include "speech/nevo/network_config.h"

namespace nevo_tools {

// The tree's bytes for a stream whose array alignment counts from `origin`
// bytes before them. Every field is written, each struct's counts before
// the arrays they size; empty arrays as their field id alone, the flat
// weights of version 1 only in trees of that version. False for a
// layer without a kind configuration.
bool NetworkConfigBytes(const nevo::NeuralNetworkConfig& config, size_t origin,
                        std::string* bytes);

// Writes the tree at the stream's position; true when every byte was
// accepted.
bool WriteNetworkConfig(const nevo::NeuralNetworkConfig& config,
                        speech_data::OutputStream* stream);

}  // namespace nevo_tools

#endif  // TOOLS_MICRO_DATA_NETWORK_CONFIG_WRITER_H_
