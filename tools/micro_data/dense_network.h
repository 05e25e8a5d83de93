// Network trees of one fully connected layer, built in memory for tools that
// compute a network instead of training it, and for tests.

#ifndef TOOLS_MICRO_DATA_DENSE_NETWORK_H_
#define TOOLS_MICRO_DATA_DENSE_NETWORK_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "speech/nevo/network_config.h"

namespace nevo_tools {

// A version-2 tree of one float layer that is both start and output layer:
// out = activation(biases + input x weights). `weights` holds n_inputs x
// n_outputs elements, row-major (the weight of input i on output o at
// i * n_outputs + o); `biases` n_outputs. Null when the sizes disagree.
std::unique_ptr<nevo::NeuralNetworkConfig> DenseNetwork(int32_t n_inputs, int32_t n_outputs,
                                                        const std::vector<float>& weights,
                                                        const std::vector<float>& biases,
                                                        nevo::ActivationFunctionType activation);

}  // namespace nevo_tools

#endif  // TOOLS_MICRO_DATA_DENSE_NETWORK_H_
