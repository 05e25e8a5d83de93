// One-dimensional convolution layers: the inputs are summed, F filters of
// length D run along the sum with stride 1 at P positions, a bias is added
// per filter, and groups of Q neighbouring positions are max-pooled from 0.0
// (negative filter results never reach the output). The output of an entry
// is its P / Q pooled rows of F values. FloatConvolutionLayer applies float
// filters, QuantizedConvolutionLayer eight-bit ones; each exists in the plain
// and the NEON set (layer_sets.h). The filter matrix is D x F, one row per
// window element when stored in layout 0.
//
// Four stages: sum the inputs (sharded over input columns), cut the windows
// (over positions), apply the filters (over window rows; eight-bit: in the
// last shard), pool (over pooled rows). Inactive entries' windows are not
// refreshed and their output rows are 0.0. No state.

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_CONVOLUTION_LAYER_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_CONVOLUTION_LAYER_H_

#include <cstdint>
#include <vector>

#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/engines/net/impl/layer.h"
#include "speech/nevo/network_config.h"

namespace nevo {

class ConvolutionLayer : public NeuralNetworkLayer {
 public:
  bool HasState() const override { return false; }
  int32_t StateSize() const override { return 0; }
  void SetState(void*) override {}
  void ResetState() override {}
  void ResetStateAt(int32_t) override {}
  int32_t NumStages() const override { return 4; }
  void ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 protected:
  ConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                   std::vector<ConnectionRecord> connections, int32_t layer_mode,
                   int32_t num_frames, int32_t id);

  virtual void ApplyFilters(int32_t batch_size, const int32_t* active, int32_t shard,
                            int32_t num_shards, RangeRecorder* recorder) = 0;
  // Adds the biases to the filter output rows [first, first + count) whose
  // entry is active.
  void AddBiases(const int32_t* active, int32_t first, int32_t count);
  MatrixView FilterOutputRows(int32_t first, int32_t count) const {
    return MatrixView{const_cast<float*>(filter_outputs_.data()), filters_, 0, 0, first,
                      filters_, count};
  }
  MatrixView WindowRows(int32_t first, int32_t count) const {
    return MatrixView{const_cast<float*>(windows_.data()), dimension_, 0, 0, first, dimension_,
                      count};
  }

  const ConvolutionLayerConfig& config_;
  const int32_t dimension_;    // D
  const int32_t filters_;      // F
  const int32_t positions_;    // P
  const int32_t pooling_;      // Q
  speech_data::AlignedArray<float> summed_input_;
  speech_data::AlignedArray<float> windows_;
  speech_data::AlignedArray<float> filter_outputs_;

 private:
  void SumInputs(int32_t batch_size, int32_t shard, int32_t num_shards, int32_t frame);
  void CutWindows(int32_t batch_size, const int32_t* active, int32_t shard,
                  int32_t num_shards);
  void Pool(int32_t batch_size, const int32_t* active, int32_t shard, int32_t num_shards,
            int32_t frame);
};

template <typename Set>
class FloatConvolutionLayer : public ConvolutionLayer {
 public:
  FloatConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                        std::vector<ConnectionRecord> connections, int32_t layer_mode,
                        int32_t num_frames, int32_t id);

 protected:
  void ApplyFilters(int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, RangeRecorder* recorder) override;
};

template <typename Set>
class QuantizedConvolutionLayer : public ConvolutionLayer {
 public:
  QuantizedConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                            std::vector<ConnectionRecord> connections, int32_t layer_mode,
                            int32_t num_frames, int32_t id);

 protected:
  void ApplyFilters(int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, RangeRecorder* recorder) override;

 private:
  speech_data::AlignedArray<uint8_t> quantized_windows_;
  const bool filter_transposed_;
};

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_CONVOLUTION_LAYER_H_
