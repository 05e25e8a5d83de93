// Damaged network files: the loader refuses them, the engine refuses the
// tree, or the network runs; never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "speech/micro/data/std_streams.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/network_config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nevo::NeuralNetworkConfig config;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  speech_data::StdInputStream stream(&in);
  if (nevo::CreateNetworkConfigLoader(&config)->Load(&stream) != nevo::kNetworkConfigLoaded) {
    return 0;
  }
  // As the system's models run it, and with a batch whose entries differ.
  for (const int32_t batch : {1, 3}) {
    auto engine = nevo::CreateNeuralNetworkInference(&config, batch, 1, 1);
    if (engine == nullptr) return 0;
    for (const int32_t frames : {1, 3}) {
      if (!engine->SetNumFrames(frames, true)) continue;
      engine->ClearBatch();
      for (int32_t b = 0; b < batch; b += 2) {
        float* input = engine->MutableInput(b);
        for (int32_t i = 0; i < frames * config.n_inputs; ++i) {
          input[i] = static_cast<float>((i * 7 + b) % 11) / 5.0f - 1.0f;
        }
      }
      engine->Compute();
      volatile float sink = 0.0f;
      for (int32_t b = 0; b < batch; b += 2) {
        const float* output = engine->Output(b);
        for (int32_t i = 0; i < frames * config.n_outputs; ++i) sink = sink + output[i];
      }
    }
  }
  return 0;
}
