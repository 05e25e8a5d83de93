// Simple recurrent layers: per batch entry a hidden vector h carried from
// frame to frame, out = activation(biases + sum over inputs of input x W_input
// + h x R), then h = out. Only LINEAR and RECTIFIED_LINEAR are allowed.
// FloatRecurrentLayer multiplies float weights, QuantizedRecurrentLayer
// eight-bit ones; each exists in the plain and the NEON set (layer_sets.h).
//
// Stage 0 computes the frame's output (float: sharded over output units;
// eight-bit: all in the last shard), stage 1 copies it into h for the active
// entries (sharded over batch rows); an inactive entry keeps its h. h lives in
// the engine's state block.

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_RECURRENT_LAYER_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_RECURRENT_LAYER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/engines/net/impl/layer.h"
#include "speech/nevo/network_config.h"

namespace nevo {

class RecurrentLayer : public NeuralNetworkLayer {
 public:
  bool HasState() const override { return true; }
  // 4 bytes per value of h, rounded up to a multiple of 16.
  int32_t StateSize() const override;
  void SetState(void* state) override;
  void ResetState() override;
  // Fatal unless 0 <= index < max_batch_size_.
  void ResetStateAt(int32_t index) override;
  int32_t NumStages() const override { return 2; }
  void ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 protected:
  // Fatal unless config.version > 1.
  RecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                 std::vector<ConnectionRecord> connections, int32_t layer_mode,
                 int32_t num_frames, int32_t id);

  virtual void ComputeOutput(int32_t batch_size, const int32_t* active, int32_t shard,
                             int32_t num_shards, int32_t frame, RangeRecorder* recorder) = 0;
  // Fatal unless the activation is LINEAR or RECTIFIED_LINEAR.
  void CheckActivation() const;
  // batch_size rows of h.
  MatrixView Hidden(int32_t batch_size) const {
    return MatrixView{h_, n_outputs_, 0, 0, 0, n_outputs_, batch_size};
  }

  const RecurrentLayerConfig& config_;
  const int32_t state_length_;
  float* h_ = nullptr;
};

template <typename Set>
class FloatRecurrentLayer : public RecurrentLayer {
 public:
  FloatRecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                      std::vector<ConnectionRecord> connections, int32_t layer_mode,
                      int32_t num_frames, int32_t id);

 protected:
  void ComputeOutput(int32_t batch_size, const int32_t* active, int32_t shard,
                     int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 private:
  std::map<int32_t, const ConfigMatrix*> weights_;
};

template <typename Set>
class QuantizedRecurrentLayer : public RecurrentLayer {
 public:
  QuantizedRecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                          std::vector<ConnectionRecord> connections, int32_t layer_mode,
                          int32_t num_frames, int32_t id);

 protected:
  void ComputeOutput(int32_t batch_size, const int32_t* active, int32_t shard,
                     int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 private:
  speech_data::AlignedArray<float> product_;
  speech_data::AlignedArray<uint8_t> quantized_input_;
  speech_data::AlignedArray<uint8_t> quantized_state_;
  std::map<int32_t, const uint8_t*> weights_;
  std::map<int32_t, float> range_min_;
  std::map<int32_t, float> range_max_;
  std::map<int32_t, bool> transposed_;
  bool recurrent_transposed_;
};

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_RECURRENT_LAYER_H_
