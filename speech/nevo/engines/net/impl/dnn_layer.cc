/*
 * Fills an output block in place: stage 0 copies the biases into it and adds one product per
 * connected input, and stage 1 rewrites the same rows through the activation. Stage 1 reads whole
 * rows that several stage 0 shards may have written column by column, so all of stage 0 must be
 * finished first. The constructors file each weight matrix under its input id, and the affine
 * loops look it up under the id found in inputs_. Rectification needs no second stage because it
 * works on single values and runs at the end of the affine step.
 */
#include "speech/nevo/engines/net/impl/dnn_layer.h"

#include <cmath>
#include <utility>

#include "base/logging.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"
#include "speech/nevo/float_kernels.h"

namespace nevo {

DnnLayer::DnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                   std::vector<ConnectionRecord> connections, int32_t layer_mode,
                   int32_t num_frames, int32_t id)
    : NeuralNetworkLayer(config.n_inputs, config.n_outputs, num_frames, layer_mode,
                         max_batch_size, id),
      config_(config) {
  // One scratch row per batch entry, so that softmax shards working on different entries never
  // write to the same memory.
  AllocateZeroed(&softmax_scratch_, int64_t{max_batch_size_} * n_outputs_);
  SetWiring(config.input_connection_ids.data(), config.n_input_connections,
            std::move(connections));
  CHECK(config_.version > 1);
}

// An activation listed here needs its own case under stage 1 of ComputeStage; without one the
// extra stage runs but leaves the affine values as they are.
int32_t DnnLayer::NumStages() const {
  switch (config_.activation) {
    case SOFTMAX:
    case LOGISTIC:
    case TANH:
      return 2;
    default:
      return 1;
  }
}

void DnnLayer::ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active,
                            int32_t shard, int32_t num_shards, int32_t frame,
                            RangeRecorder* recorder) {
  switch (stage) {
    case 0:
      ComputeAffine(batch_size, active, shard, num_shards, frame, recorder);
      return;
    case 1:
      switch (config_.activation) {
        case SOFTMAX:
          ComputeSoftmax(batch_size, active, shard, num_shards, frame);
          return;
        case LOGISTIC:
          ComputeLogistic(batch_size, active, shard, num_shards, frame);
          return;
        case TANH:
          ComputeTanh(batch_size, active, shard, num_shards, frame);
          return;
        default:
          return;
      }
    default:
      LOG(FATAL) << "Unexpected stage index: " << stage;
  }
}

// Overwrites what the block held from an earlier computation, so the products that follow
// accumulate from the biases alone. The column range lets a float shard touch only its own units.
void DnnLayer::CopyBiases(const MatrixView& block, const int32_t* active, int32_t first,
                          int32_t count) const {
  const MatrixView biases =
      RowView(const_cast<float*>(config_.biases.data()) + first, count);
  for (int32_t b = 0; b < block.rows; ++b) {
    if (active[b]) CopyMatrix(biases, Columns(Row(block, b), first, count));
  }
}

// Computes row - (max + log(sum(exp(row - max)))). For {1000, 1000} the scratch row becomes {0,
// 0}, the sum is 2, log_sum is about 1000.693 and both results are about -0.693, whereas exp(1000)
// would overflow a float.
void DnnLayer::ComputeSoftmax(int32_t batch_size, const int32_t* active, int32_t shard,
                              int32_t num_shards, int32_t frame) {
  CHECK(ActivationFunctionType::SOFTMAX == config_.activation);
  const ShardPiece rows = ShardOf(batch_size, shard, num_shards);
  const MatrixView block = OutputBlock(frame, batch_size);
  for (int32_t b = rows.start; b < rows.start + rows.length; ++b) {
    if (!active[b]) continue;
    const MatrixView row = Row(block, b);
    const MatrixView scratch = RowView(softmax_scratch_.data() + b * n_outputs_, n_outputs_);
    const float max = MaxValue(row);
    // The difference goes to scratch because the row itself is needed again below. The largest
    // entry becomes 0 and its exponential 1, so the sum cannot vanish before the logarithm.
    SubtractScalar(row, max, scratch);
    ExpValues(scratch, scratch);
    const float sum = SumValues(scratch);
    const float log_sum =
        static_cast<float>(static_cast<double>(max) + std::log(static_cast<double>(sum)));
    SubtractScalar(row, log_sum, row);
  }
}

void DnnLayer::ComputeLogistic(int32_t batch_size, const int32_t* active, int32_t shard,
                               int32_t num_shards, int32_t frame) {
  CHECK(ActivationFunctionType::LOGISTIC == config_.activation);
  const ShardPiece rows = ShardOf(batch_size, shard, num_shards);
  const MatrixView block = OutputBlock(frame, batch_size);
  for (int32_t b = rows.start; b < rows.start + rows.length; ++b) {
    if (active[b]) Logistic(Row(block, b), Row(block, b));
  }
}

void DnnLayer::ComputeTanh(int32_t batch_size, const int32_t* active, int32_t shard,
                           int32_t num_shards, int32_t frame) {
  CHECK(ActivationFunctionType::TANH == config_.activation);
  const ShardPiece rows = ShardOf(batch_size, shard, num_shards);
  const MatrixView block = OutputBlock(frame, batch_size);
  for (int32_t b = rows.start; b < rows.start + rows.length; ++b) {
    if (active[b]) Tanh(Row(block, b), Row(block, b));
  }
}

template <typename Set>
FloatDnnLayer<Set>::FloatDnnLayer(const DnnLayerConfig& config, int32_t max_batch_size,
                                  std::vector<ConnectionRecord> connections,
                                  int32_t layer_mode, int32_t num_frames, int32_t id)
    : DnnLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames, id) {
  for (int32_t i = 0; i < config.n_input_connections; ++i) {
    // Keeps a pointer into the config, so the config must outlive the layer and its matrices must
    // stay where they are.
    weights_[config.input_connection_ids[i]] = &config.weight_matrices[i];
  }
}

template <typename Set>
void FloatDnnLayer<Set>::ComputeAffine(int32_t batch_size, const int32_t* active,
                                       int32_t shard, int32_t num_shards, int32_t frame,
                                       RangeRecorder* recorder) {
  const ShardPiece units = ShardOf(n_outputs_, shard, num_shards);
  // With more shards than output units some shards get nothing; they also record no range.
  if (units.length == 0) return;
  const MatrixView block = OutputBlock(frame, batch_size);
  const MatrixView y = Columns(block, units.start, units.length);
  CopyBiases(block, active, units.start, units.length);
  for (const auto& [input_id, source] : inputs_) {
    const ConfigMatrix& matrix = *weights_.at(input_id);
    const MatrixView w =
        Columns(WeightView(matrix.values(), n_inputs_, n_outputs_), units.start, units.length);
    const MatrixView x = FrameBlock(source, n_inputs_, frame, batch_size);
    ValueRange range;
    // Adds the product to y. Each shard sees only its own weight columns, so the range it records
    // covers only its units.
    MatrixMultiplyAccumulateWithRange(matrix.layout == 1, w, x, y,
                                      recorder != nullptr ? &range : nullptr);
    if (recorder != nullptr) recorder->Record(12, &range, input_id);
  }
  // Clamping has to wait for the last input: with bias 0 and products -2 and 3 the result is 1,
  // but clamping in between would give 3.
  if (config_.activation == RECTIFIED_LINEAR) MaxWithScalar(y, 0.0f, y);
}

template <typename Set>
QuantizedDnnLayer<Set>::QuantizedDnnLayer(const DnnLayerConfig& config,
                                          int32_t max_batch_size,
                                          std::vector<ConnectionRecord> connections,
                                          int32_t layer_mode, int32_t num_frames, int32_t id)
    : DnnLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames, id) {
  AllocateZeroed(&quantized_input_, int64_t{max_batch_size_} * n_inputs_);
  AllocateZeroed(&product_, int64_t{max_batch_size_} * n_outputs_);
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
void QuantizedDnnLayer<Set>::ComputeAffine(int32_t batch_size, const int32_t* active,
                                           int32_t shard, int32_t num_shards, int32_t frame,
                                           RangeRecorder*) {
  // The quantized input and the product buffer are shared by the whole batch, so a single shard
  // does all the work and the others return at once.
  if (shard != num_shards - 1) return;
  const MatrixView block = OutputBlock(frame, batch_size);
  const MatrixView product = DenseView(product_.data(), batch_size, n_outputs_);
  CopyBiases(block, active, 0, n_outputs_);
  for (const auto& [input_id, source] : inputs_) {
    const MatrixView x = FrameBlock(source, n_inputs_, frame, batch_size);
    if (IsAllZero(x)) continue;
    float x_min;
    float x_max;
    // One range is found for the whole batch and passed on to the multiplication, which needs it
    // to turn its sums back into floats.
    Set::QuantizeBatches(ViewStart(x), batch_size * n_inputs_, 100.0f, batch_size, active,
                         quantized_input_.data(), &x_min, &x_max);
    Set::QuantizedMatMul(transposed_.at(input_id), false, false, n_outputs_, batch_size,
                         n_inputs_, weights_.at(input_id), range_min_.at(input_id),
                         range_max_.at(input_id), quantized_input_.data(), x_min, x_max,
                         product_.data());
    // Added at once, because the next input reuses product_.
    AddMatrices(block, product, block);
  }
  if (config_.activation == RECTIFIED_LINEAR) MaxWithScalar(block, 0.0f, block);
}

// The template members are defined in this source file, so other files can link only against the
// sets instantiated here; a new set needs its own lines.
template class FloatDnnLayer<PlainLayerSet>;
template class FloatDnnLayer<NeonLayerSet>;
template class QuantizedDnnLayer<PlainLayerSet>;
template class QuantizedDnnLayer<NeonLayerSet>;

}  // namespace nevo
