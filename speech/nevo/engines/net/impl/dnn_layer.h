// Fully connected layers: out = activation(biases + sum over inputs of
// input x W_input), per batch entry and frame. SOFTMAX gives
// log-probabilities. FloatDnnLayer multiplies float weights, QuantizedDnnLayer
// eight-bit ones (each input quantized over its own range per frame); each
// exists in the plain and the NEON set (layer_sets.h).
//
// Stage 0 is the affine step (float: sharded over output units; eight-bit:
// all in the last shard), stage 1, present for SOFTMAX, LOGISTIC and TANH,
// the activation (sharded over batch rows). Rows of inactive entries carry
// no meaning after a computation.

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_DNN_LAYER_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_DNN_LAYER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/engines/net/impl/layer.h"
#include "speech/nevo/network_config.h"

namespace nevo {

class DnnLayer : public NeuralNetworkLayer {
 public:
  bool HasState() const override { return false; }
  int32_t StateSize() const override { return 0; }
  void SetState(void*) override {}
  void ResetState() override {}
  void ResetStateAt(int32_t) override {}
  int32_t NumStages() const override;
  void ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 protected:
  // Fatal unless config.version > 1.
  DnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
           std::vector<ConnectionRecord> connections, int32_t layer_mode, int32_t num_frames,
           int32_t id);

  virtual void ComputeAffine(int32_t batch_size, const int32_t* active, int32_t shard,
                             int32_t num_shards, int32_t frame, RangeRecorder* recorder) = 0;

  // Row b of the output block = biases, for the active entries, over the
  // columns [first, first + count).
  void CopyBiases(const MatrixView& block, const int32_t* active, int32_t first,
                  int32_t count) const;

  const DnnLayerConfig& config_;
  speech_data::AlignedArray<float> softmax_scratch_;

 private:
  void ComputeSoftmax(int32_t batch_size, const int32_t* active, int32_t shard,
                      int32_t num_shards, int32_t frame);
  void ComputeLogistic(int32_t batch_size, const int32_t* active, int32_t shard,
                       int32_t num_shards, int32_t frame);
  void ComputeTanh(int32_t batch_size, const int32_t* active, int32_t shard,
                   int32_t num_shards, int32_t frame);
};

template <typename Set>
class FloatDnnLayer : public DnnLayer {
 public:
  FloatDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                std::vector<ConnectionRecord> connections, int32_t layer_mode,
                int32_t num_frames, int32_t id);

 protected:
  void ComputeAffine(int32_t batch_size, const int32_t* active, int32_t shard,
                     int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 private:
  std::map<int32_t, const ConfigMatrix*> weights_;
};

template <typename Set>
class QuantizedDnnLayer : public DnnLayer {
 public:
  QuantizedDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                    std::vector<ConnectionRecord> connections, int32_t layer_mode,
                    int32_t num_frames, int32_t id);

 protected:
  void ComputeAffine(int32_t batch_size, const int32_t* active, int32_t shard,
                     int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 private:
  speech_data::AlignedArray<uint8_t> quantized_input_;
  speech_data::AlignedArray<float> product_;
  std::map<int32_t, const uint8_t*> weights_;
  std::map<int32_t, float> range_min_;
  std::map<int32_t, float> range_max_;
  std::map<int32_t, bool> transposed_;
};

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_DNN_LAYER_H_
