// LSTM layers with peepholes, optionally coupled input and forget gates, an
// optionally clipped cell state and an optional projection. Per batch entry
// and frame, with a_x the pre-activation of gate x (bias + inputs x their
// matrices + h_prev x the recurrent matrix) and p_x its peephole vector:
//   i = σ(a_i + p_i ⊙ c_prev)
//   f = 1 - i when coupled, else σ(a_f + p_f ⊙ c_prev)
//   c = f ⊙ c_prev + i ⊙ tanh(a_g), clipped to ±cell_limit when that is > 0
//   o = σ(a_o + p_o ⊙ c)          (the output gate sees the new c)
//   m = o ⊙ tanh(c)
//   h = m x P + output_biases with a projection, else m; the output is h.
// The pre-activations of an entry form one gate row of K x C floats in
// blocks o, g, f (absent when coupled), i. FloatLstmLayer multiplies float
// weights, QuantizedLstmLayer eight-bit ones; each exists in the plain and
// the NEON set (layer_sets.h). Weight matrices are I x C (input), O x C
// (recurrent) and C x O (projection), one row per input unit when stored in
// layout 0.
//
// Stage 0 computes the gates and c and leaves m in gate block 0 (float:
// sharded over cells), stage 1 computes h and the output (float: sharded over
// output units); the eight-bit stages run in the last shard. Inactive entries
// keep c and h exactly; c and h live in the engine's state block.

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_LSTM_LAYER_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_LSTM_LAYER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/engines/net/impl/layer.h"
#include "speech/nevo/network_config.h"

namespace nevo {

class LstmLayer : public NeuralNetworkLayer {
 public:
  bool HasState() const override { return true; }
  // The cell state, then h, each rounded up to a multiple of 16 bytes.
  int32_t StateSize() const override;
  void SetState(void* state) override;
  void ResetState() override;
  // Fatal unless 0 <= index < max_batch_size_.
  void ResetStateAt(int32_t index) override;
  int32_t NumStages() const override { return 2; }
  void ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;

 protected:
  // The gates in the order of their blocks in the gate row (kInputGate is
  // block K - 1, kForgetGate block 2 when it exists); also the recorder's
  // index of an input product.
  enum Gate { kOutputGate = 0, kCellInput = 1, kForgetGate = 2, kInputGate = 3 };
  Gate GateOf(int32_t block) const;

  // Fatal unless max_batch_size > 0 and config.version > 1.
  LstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
            std::vector<ConnectionRecord> connections, int32_t layer_mode, int32_t num_frames,
            int32_t id);

  virtual void ComputeGates(int32_t batch_size, const int32_t* active, int32_t shard,
                            int32_t num_shards, int32_t frame, RangeRecorder* recorder) = 0;
  virtual void ComputeOutput(int32_t batch_size, const int32_t* active, int32_t shard,
                             int32_t num_shards, int32_t frame, RangeRecorder* recorder) = 0;

  int32_t InputBlock() const { return gate_blocks_ - 1; }
  // Columns [first, first + count) of gate block `gate` over batch_size rows.
  MatrixView GateBlock(int32_t gate, int32_t first, int32_t count, int32_t batch_size) const;
  // Columns [first, first + count) of a max_batch_size_ x width array.
  MatrixView Part(const speech_data::AlignedArray<float>& array, int32_t width, int32_t first,
                  int32_t count, int32_t batch_size) const;
  MatrixView CellState(int32_t first, int32_t count, int32_t batch_size) const;
  MatrixView Hidden(int32_t first, int32_t count, int32_t batch_size) const;
  // For each row b < batch_size with active[b] == want_active: copy the row of
  // `from` to `to`.
  static void CopyRows(const MatrixView& from, const MatrixView& to, const int32_t* active,
                       bool want_active);

  // Gate row biases for the active entries over cells [first, first + count).
  void CopyGateBiases(const int32_t* active, int32_t first, int32_t count,
                      int32_t batch_size);
  // From the pre-activations to m, over cells [first, first + count): the
  // gates (peepholes through ApplyPeephole), the new cell state and m;
  // inactive entries' cell states are kept.
  void CellStep(const int32_t* active, int32_t first, int32_t count, int32_t batch_size,
                RangeRecorder* recorder);
  // p ⊙ cell + pre_activation into out, p the peephole vector of the gate of
  // `block`; a recorder receives its range as 8 (i), 9 (f) or 10 (o).
  virtual void ApplyPeephole(int32_t block, int32_t first, int32_t count,
                             const MatrixView& cell, const MatrixView& pre_activation,
                             const MatrixView& out, RangeRecorder* recorder) = 0;

  const LstmLayerConfig& config_;
  const int32_t n_cells_;
  const int32_t gate_blocks_;  // K: 3 when coupled, else 4
  const int32_t cell_state_length_;
  float* cell_state_ = nullptr;
  const int32_t output_state_length_;
  float* out_state_ = nullptr;
  speech_data::AlignedArray<float> saved_cell_;
  speech_data::AlignedArray<float> saved_output_;
  speech_data::AlignedArray<float> gates_;
  speech_data::AlignedArray<float> cell_candidate_;
  speech_data::AlignedArray<float> forget_values_;
  speech_data::AlignedArray<float> input_values_;
  speech_data::AlignedArray<float> output_values_;
  const bool coupled_;
};

template <typename Set>
class FloatLstmLayer : public LstmLayer {
 public:
  FloatLstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                 std::vector<ConnectionRecord> connections, int32_t layer_mode,
                 int32_t num_frames, int32_t id);

 protected:
  void ComputeGates(int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;
  void ComputeOutput(int32_t batch_size, const int32_t* active, int32_t shard,
                     int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;
  void ApplyPeephole(int32_t block, int32_t first, int32_t count, const MatrixView& cell,
                     const MatrixView& pre_activation, const MatrixView& out,
                     RangeRecorder* recorder) override;

 private:
  // Per gate block (o, g, f, i order), the input matrices by input id and the
  // recurrent matrix; the peephole vectors by gate block (g has none).
  std::map<int32_t, const ConfigMatrix*> input_weights_[4];
  const ConfigMatrix* recurrent_weights_[4] = {};
  const float* peepholes_[4] = {};
  const ConfigMatrix* projection_ = nullptr;
};

template <typename Set>
class QuantizedLstmLayer : public LstmLayer {
 public:
  QuantizedLstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                     std::vector<ConnectionRecord> connections, int32_t layer_mode,
                     int32_t num_frames, int32_t id);

 protected:
  void ComputeGates(int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;
  void ComputeOutput(int32_t batch_size, const int32_t* active, int32_t shard,
                     int32_t num_shards, int32_t frame, RangeRecorder* recorder) override;
  void ApplyPeephole(int32_t block, int32_t first, int32_t count, const MatrixView& cell,
                     const MatrixView& pre_activation, const MatrixView& out,
                     RangeRecorder* recorder) override;

 private:
  struct Weights {
    const uint8_t* values;
    float range_min;
    float range_max;
    bool transposed;
  };
  static Weights Of(const ConfigMatrix& matrix);

  speech_data::AlignedArray<uint8_t> quantized_input_;
  speech_data::AlignedArray<uint8_t> quantized_output_state_;
  speech_data::AlignedArray<uint8_t> quantized_cell_output_;
  speech_data::AlignedArray<float> product_;
  speech_data::AlignedArray<float> peephole_;
  // Per gate block (o, g, f, i order): input matrices by input id, the
  // recurrent matrix and the peephole vector (g has none).
  std::map<int32_t, Weights> input_weights_[4];
  Weights recurrent_weights_[4] = {};
  Weights peepholes_[4] = {};
  Weights projection_ = {};
  speech_data::AlignedArray<float> cell_output_;
};

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_LSTM_LAYER_H_
