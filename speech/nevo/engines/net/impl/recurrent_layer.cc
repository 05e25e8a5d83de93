/*
 * Computes a plain recurrent layer: per active entry and frame, y = biases + the sum of each input
 * x its weights + h x the recurrent weights, with negatives clamped to 0 when rectified. The base
 * class handles state and staging, and the float and eight-bit variants supply the sums. Stage 0
 * reads h and writes the frame's output block, and stage 1 copies that block into h, so every
 * stage 0 shard must finish before stage 1 starts. SetState must come before a reset or a frame,
 * because h lives in memory passed in by the caller.
 */
#include "speech/nevo/engines/net/impl/recurrent_layer.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"
#include "speech/nevo/float_kernels.h"

namespace nevo {

RecurrentLayer::RecurrentLayer(const RecurrentLayerConfig& config, int32_t max_batch_size,
                               std::vector<ConnectionRecord> connections, int32_t layer_mode,
                               int32_t num_frames, int32_t id)
    : NeuralNetworkLayer(config.n_inputs, config.n_outputs, num_frames, layer_mode,
                         max_batch_size, id),
      config_(config),
      state_length_(max_batch_size * config.n_outputs) {
  SetWiring(config.input_connection_ids.data(), config.n_input_connections,
            std::move(connections));
  CHECK(config_.version > 1);
}

// Bytes, while state_length_ counts floats; rounded up to a multiple of 16. With 3 entries of 5
// outputs, 15 floats take 60 bytes and the result is 64.
int32_t RecurrentLayer::StateSize() const { return (4 * state_length_ + 15) / 16 * 16; }

// Binding also zeroes h and the outputs, so values already in the block are lost.
void RecurrentLayer::SetState(void* state) {
  h_ = static_cast<float*>(state);
  ResetState();
}

void RecurrentLayer::ResetState() {
  SetZero(MatrixView{h_, n_outputs_, 0, 0, 0, n_outputs_, max_batch_size_});
  SetZero(DenseView(output_.data(), num_frames_ * max_batch_size_, n_outputs_));
}

// Clears one entry's h and its output row in each frame; the other entries keep their history. An
// index outside [0, max_batch_size_) is fatal.
void RecurrentLayer::ResetStateAt(int32_t index) {
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  SetZero(Row(Hidden(max_batch_size_), index));
  for (int32_t f = 0; f < num_frames_; ++f) SetZero(Row(OutputBlock(f, max_batch_size_), index));
}

void RecurrentLayer::CheckActivation() const {
  CHECK(config_.activation == ActivationFunctionType::LINEAR || config_.activation == ActivationFunctionType::RECTIFIED_LINEAR);  // NOLINT
}

void RecurrentLayer::ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active,
                                  int32_t shard, int32_t num_shards, int32_t frame,
                                  RangeRecorder* recorder) {
  switch (stage) {
    case 0:
      ComputeOutput(batch_size, active, shard, num_shards, frame, recorder);
      return;
    case 1: {
      // Shards split batch rows here, not output units as in the float stage 0; a row is copied
      // whole by one shard.
      const ShardPiece rows = ShardOf(batch_size, shard, num_shards);
      const MatrixView block = OutputBlock(frame, batch_size);
      const MatrixView h = Hidden(batch_size);
      for (int32_t b = rows.start; b < rows.start + rows.length; ++b) {
        // An inactive entry skips the copy, so its h survives until it is active again.
        if (active[b]) CopyMatrix(Row(block, b), Row(h, b));
      }
      return;
    }
    default:
      LOG(FATAL) << "Unexpected stage index: " << stage;
  }
}

template <typename Set>
FloatRecurrentLayer<Set>::FloatRecurrentLayer(const RecurrentLayerConfig& config,
                                              int32_t max_batch_size,
                                              std::vector<ConnectionRecord> connections,
                                              int32_t layer_mode, int32_t num_frames,
                                              int32_t id)
    : RecurrentLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames,
                     id) {
  // Keyed by connection id to match the keys of inputs_. The map points into config, which must
  // therefore outlive the layer.
  for (int32_t i = 0; i < config.n_input_connections; ++i) {
    weights_[config.input_connection_ids[i]] = &config.weight_matrices[i];
  }
}

template <typename Set>
void FloatRecurrentLayer<Set>::ComputeOutput(int32_t batch_size, const int32_t* active,
                                             int32_t shard, int32_t num_shards, int32_t frame,
                                             RangeRecorder* recorder) {
  CheckActivation();
  // Each shard owns a range of output units and writes just those columns. A piece with start 4
  // and length 4 uses biases 4 to 7 and columns 4 to 7 of y and of the weights.
  const ShardPiece units = ShardOf(n_outputs_, shard, num_shards);
  if (units.length == 0) return;
  const MatrixView block = OutputBlock(frame, batch_size);
  const MatrixView y = Columns(block, units.start, units.length);
  const MatrixView biases =
      RowView(const_cast<float*>(config_.biases.data()) + units.start, units.length);
  // The copy overwrites the previous contents of the row, giving the accumulating products below a
  // fresh start.
  for (int32_t b = 0; b < batch_size; ++b) {
    if (active[b]) CopyMatrix(biases, Row(y, b));
  }
  ValueRange range;
  // Without a recorder the kernels get null and no range is requested.
  ValueRange* wanted = recorder != nullptr ? &range : nullptr;
  for (const auto& [input_id, source] : inputs_) {
    const ConfigMatrix& matrix = *weights_.at(input_id);
    const MatrixView w =
        Columns(WeightView(matrix.values(), n_inputs_, n_outputs_), units.start, units.length);
    MatrixMultiplyAccumulateWithRange(matrix.layout == 1, w,
                                      FrameBlock(source, n_inputs_, frame, batch_size), y,
                                      wanted);
    if (recorder != nullptr) recorder->Record(14, &range, input_id);
  }
  const ConfigMatrix& recurrent = *config_.recurrent_weight_matrix;
  const MatrixView r = Columns(WeightView(recurrent.values(), n_outputs_, n_outputs_),
                               units.start, units.length);
  // Stage 1 has not run yet for this frame, so h still holds the previous output. The shard reads
  // all of h, not just its own units.
  MatrixMultiplyAccumulateWithRange(recurrent.layout == 1, r, Hidden(batch_size), y, wanted);
  if (recorder != nullptr) recorder->Record(15, &range, -1);
  // Clamping has to follow the last product: bias 0.5 with products -2 and 3 gives 1.5, but
  // clamping after the -2 would give 3.
  if (config_.activation == RECTIFIED_LINEAR) MaxWithScalar(y, 0.0f, y);
}

template <typename Set>
QuantizedRecurrentLayer<Set>::QuantizedRecurrentLayer(const RecurrentLayerConfig& config,
                                                      int32_t max_batch_size,
                                                      std::vector<ConnectionRecord> connections,
                                                      int32_t layer_mode, int32_t num_frames,
                                                      int32_t id)
    : RecurrentLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames,
                     id),
      recurrent_transposed_(config.recurrent_weight_matrix != nullptr &&
                            config.recurrent_weight_matrix->layout == 1) {
  // Scratch space for a full batch; the 64-bit factor keeps the size products from overflowing 32
  // bits.
  AllocateZeroed(&product_, int64_t{max_batch_size_} * n_outputs_);
  AllocateZeroed(&quantized_input_, int64_t{max_batch_size_} * n_inputs_);
  AllocateZeroed(&quantized_state_, int64_t{max_batch_size_} * n_outputs_);
  for (int32_t i = 0; i < config.n_input_connections; ++i) {
    const int32_t input_id = config.input_connection_ids[i];
    const ConfigMatrix& matrix = config.weight_matrices[i];
    weights_[input_id] = static_cast<const uint8_t*>(matrix.values());
    range_min_[input_id] = matrix.range_min;
    range_max_[input_id] = matrix.range_max;
    transposed_[input_id] = matrix.layout == 1;
  }
}

template <typename Set>
void QuantizedRecurrentLayer<Set>::ComputeOutput(int32_t batch_size, const int32_t* active,
                                                 int32_t shard, int32_t num_shards,
                                                 int32_t frame, RangeRecorder*) {
  // The last shard computes the whole block, since the scratch arrays are shared by all shards.
  // With a single shard, shard 0 is the last.
  if (shard != num_shards - 1) return;
  CheckActivation();
  const MatrixView block = OutputBlock(frame, batch_size);
  const MatrixView product = DenseView(product_.data(), batch_size, n_outputs_);
  const MatrixView biases = RowView(const_cast<float*>(config_.biases.data()), n_outputs_);
  for (int32_t b = 0; b < batch_size; ++b) {
    if (active[b]) CopyMatrix(biases, Row(block, b));
  }
  for (const auto& [input_id, source] : inputs_) {
    const MatrixView x = FrameBlock(source, n_inputs_, frame, batch_size);
    // An all-zero input would add nothing, so quantizing and multiplying are skipped.
    if (IsAllZero(x)) continue;
    float x_min;
    float x_max;
    // Sets x_min and x_max, one pair for the whole batch, which the multiply needs to interpret
    // the eight-bit values.
    Set::QuantizeBatches(ViewStart(x), batch_size * n_inputs_, 100.0f, batch_size, active,
                         quantized_input_.data(), &x_min, &x_max);
    // product_ is not cleared between inputs, so the multiply must overwrite it; leftovers would
    // be added to the block twice.
    Set::QuantizedMatMul(transposed_.at(input_id), false, false, n_outputs_, batch_size,
                         n_inputs_, weights_.at(input_id), range_min_.at(input_id),
                         range_max_.at(input_id), quantized_input_.data(), x_min, x_max,
                         product_.data());
    AddMatrices(block, product, block);
  }
  const MatrixView h = Hidden(batch_size);
  // True of the first frame after ResetState, when the output is just biases plus input products.
  if (!IsAllZero(h)) {
    const ConfigMatrix& recurrent = *config_.recurrent_weight_matrix;
    float h_min;
    float h_max;
    Set::QuantizeBatches(h_, batch_size * n_outputs_, 100.0f, batch_size, active,
                         quantized_state_.data(), &h_min, &h_max);
    Set::QuantizedMatMul(recurrent_transposed_, false, false, n_outputs_, batch_size,
                         n_outputs_, static_cast<const uint8_t*>(recurrent.values()),
                         recurrent.range_min, recurrent.range_max, quantized_state_.data(),
                         h_min, h_max, product_.data());
    AddMatrices(block, product, block);
  }
  if (config_.activation == RECTIFIED_LINEAR) MaxWithScalar(block, 0.0f, block);
}

// The templates are defined in this .cc, so other sources can link only against the sets
// instantiated here; a new set needs its own lines.
template class FloatRecurrentLayer<PlainLayerSet>;
template class FloatRecurrentLayer<NeonLayerSet>;
template class QuantizedRecurrentLayer<PlainLayerSet>;
template class QuantizedRecurrentLayer<NeonLayerSet>;

}  // namespace nevo
