/*
 * Serialises a model to bytes and quantises float weights to fit it. Integers and float bit
 * patterns both go out through PutInt, most significant byte first, so the blob does not depend on
 * the host's byte order: 258 becomes 0, 0, 1, 2. The output layer is written before the hidden
 * ones, although it runs last.
 */
#include "learning/lib/kelm/models/loglin/small_loglin_blob_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelm {
namespace {

void PutInt(int32_t value, std::string* out) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(u >> shift));
}

void PutFloat(float value, std::string* out) {
  uint32_t u;
  std::memcpy(&u, &value, 4);
  PutInt(static_cast<int32_t>(u), out);
}

void PutBytes(const std::vector<uint8_t>& bytes, std::string* out) {
  out->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string WriteSmallLogLinBlob(const SmallLogLinModel& model) {
  std::string blob;
  PutInt(model.output.outputs, &blob);
  PutInt(model.output.inputs, &blob);
  PutInt(0, &blob);
  uint8_t flags = 0;
  if (model.output_bias) flags |= 1;
  // Bit 32 announces the layer count written below; setting one without the other would shift
  // everything the reader takes after it.
  if (!model.hidden.empty()) flags |= 2 | 32;
  if (model.first_layer_bias) flags |= 4;
  if (model.tanh) flags |= 16;
  blob.push_back(static_cast<char>(flags));
  PutFloat(model.output.offset, &blob);
  PutFloat(model.output.scale, &blob);
  PutBytes(model.output.weights, &blob);
  if (!model.hidden.empty()) {
    PutInt(static_cast<int32_t>(model.hidden.size()), &blob);
    for (const QuantizedLayer& layer : model.hidden) {
      PutInt(layer.inputs, &blob);
      PutInt(layer.outputs, &blob);
      PutFloat(layer.offset, &blob);
      PutFloat(layer.scale, &blob);
      PutBytes(layer.weights, &blob);
    }
  }
  return blob;
}

QuantizedLayer QuantizeLayer(int32_t inputs, int32_t outputs, const std::vector<float>& weights) {
  QuantizedLayer layer;
  layer.inputs = inputs;
  layer.outputs = outputs;
  if (weights.empty()) return layer;
  const auto [lo, hi] = std::minmax_element(weights.begin(), weights.end());
  layer.offset = *lo;
  // Scale 1 keeps the division below from being by zero; the offset alone then carries the
  // constant.
  layer.scale = *hi > *lo ? (*hi - *lo) / 255.0f : 1.0f;
  layer.weights.reserve(weights.size());
  for (float w : weights) {
    // Weights from 0 to 510 give scale 2, so 100 becomes byte 50.
    const float q = std::round((w - layer.offset) / layer.scale);
    layer.weights.push_back(static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, q))));
  }
  return layer;
}

}  // namespace kelm
