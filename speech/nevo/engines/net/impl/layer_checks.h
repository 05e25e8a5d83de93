// What the engine checks of a layer's kind configuration before it builds
// the layer, and the memory the layer will take. The layers themselves trust
// their configuration (they index it by its counts); these checks make sure
// a tree read from a file deserves that trust.

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_CHECKS_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_CHECKS_H_

#include <cstdint>
#include <string>

#include "speech/nevo/network_config.h"

namespace nevo {

// The widths and wiring every kind shares, read from the layer's kind
// configuration.
struct LayerShape {
  int32_t n_inputs;
  int32_t n_outputs;
  const int16_t* input_ids;
  int32_t n_input_ids;
  uint32_t weight_type;
};

// The shape of `layer`, whose config holds the kind config_type names (the
// caller checked it).
LayerShape ShapeOf(const LayerConfig& layer);

// Whether a factory of the layer's kind accepts it.
bool HasCompatibleFactory(const LayerConfig& layer);

// The first rule the kind configuration breaks, or an empty string. Called
// only for layers that a factory accepts.
std::string CheckKindConfig(const LayerConfig& layer);

// Bytes of the output, scratch and state buffers of the layer for that batch
// size and frame count; saturates at INT64_MAX.
int64_t LayerBufferBytes(const LayerConfig& layer, int32_t max_batch_size, int32_t num_frames);

// a * b with the result saturated at INT64_MAX; a and b not negative.
int64_t SaturatingProduct(int64_t a, int64_t b);

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_CHECKS_H_
