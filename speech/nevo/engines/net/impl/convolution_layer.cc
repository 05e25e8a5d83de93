/*
 * Runs a one-dimensional convolution with max pooling in four stages: sum the inputs, cut the sum
 * into overlapping windows, multiply the windows by the filters and add biases, then keep the
 * largest value of each pool. The stages share member buffers, each reading what the one before it
 * wrote, so they must run in order and all shards of a stage must finish before the next begins.
 * The float variant splits the filter stage among shards, while the quantized one does it in a
 * single shard.
 */
#include "speech/nevo/engines/net/impl/convolution_layer.h"

#include <utility>

#include "base/logging.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"
#include "speech/nevo/float_kernels.h"

namespace nevo {

ConvolutionLayer::ConvolutionLayer(const ConvolutionLayerConfig& config, int32_t max_batch_size,
                                   std::vector<ConnectionRecord> connections,
                                   int32_t layer_mode, int32_t num_frames, int32_t id)
    : NeuralNetworkLayer(config.n_inputs, config.n_outputs, num_frames, layer_mode,
                         max_batch_size, id),
      config_(config),
      dimension_(config.filter_dimension),
      filters_(config.n_filters),
      positions_(config.n_convolutions),
      pooling_(config.pooling_dimension) {
  // Widening the first factor makes the whole product 64-bit, so large batches cannot overflow 32
  // bits.
  AllocateZeroed(&summed_input_, int64_t{max_batch_size_} * n_inputs_);
  AllocateZeroed(&windows_, int64_t{max_batch_size_} * positions_ * dimension_);
  // Room for the outputs before pooling. With 8 positions, 4 filters and pooling 2, n_outputs_ is
  // 16, and 16 * 2 equals the 8 * 4 values of one batch row.
  AllocateZeroed(&filter_outputs_, int64_t{max_batch_size_} * n_outputs_ * pooling_);
  SetWiring(config.input_connection_ids.data(), config.n_input_connections,
            std::move(connections));
}

void ConvolutionLayer::ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active,
                                    int32_t shard, int32_t num_shards, int32_t frame,
                                    RangeRecorder* recorder) {
  switch (stage) {
    case 0:
      SumInputs(batch_size, shard, num_shards, frame);
      return;
    case 1:
      CutWindows(batch_size, active, shard, num_shards);
      return;
    case 2:
      ApplyFilters(batch_size, active, shard, num_shards, recorder);
      return;
    case 3:
      Pool(batch_size, active, shard, num_shards, frame);
      return;
    default:
      LOG(FATAL) << "Unexpected stage index: " << stage;
  }
}

void ConvolutionLayer::SumInputs(int32_t batch_size, int32_t shard, int32_t num_shards,
                                 int32_t frame) {
  const ShardPiece columns = ShardOf(n_inputs_, shard, num_shards);
  // With more shards than columns, some shards get nothing to do.
  if (columns.length == 0) return;
  const MatrixView sum = Columns(DenseView(summed_input_.data(), batch_size, n_inputs_),
                                 columns.start, columns.length);
  // The buffer still holds the sums of the previous call, and the loop below only adds.
  SetZero(sum);
  for (const auto& [input_id, source] : inputs_) {
    const MatrixView x =
        Columns(FrameBlock(source, n_inputs_, frame, batch_size), columns.start, columns.length);
    AddMatrices(sum, x, sum);
  }
}

void ConvolutionLayer::CutWindows(int32_t batch_size, const int32_t* active, int32_t shard,
                                  int32_t num_shards) {
  const ShardPiece positions = ShardOf(positions_, shard, num_shards);
  for (int32_t b = 0; b < batch_size; ++b) {
    // Windows of inactive rows keep their old contents; Pool later ignores what is computed from
    // them.
    if (!active[b]) continue;
    float* sum = summed_input_.data() + b * n_inputs_;
    for (int32_t j = positions.start; j < positions.start + positions.length; ++j) {
      // Windows advance by one value: with dimension 3, position 0 copies values 0 to 2 and
      // position 1 copies 1 to 3. A window can therefore reach into columns summed by another
      // shard. The inputs must number at least positions_ + dimension_ - 1.
      CopyMatrix(RowView(sum + j, dimension_), WindowRows(b * positions_ + j, 1));
    }
  }
}

void ConvolutionLayer::AddBiases(const int32_t* active, int32_t first, int32_t count) {
  // The cast only satisfies the view type; the biases are read, never written.
  const MatrixView biases = RowView(const_cast<float*>(config_.biases.data()), filters_);
  for (int32_t r = first; r < first + count; ++r) {
    // Rows are numbered across the batch, so with 8 positions row 19 is position 3 of batch row 2.
    if (!active[r / positions_]) continue;
    const MatrixView row = FilterOutputRows(r, 1);
    AddMatrices(row, biases, row);
  }
}

void ConvolutionLayer::Pool(int32_t batch_size, const int32_t* active, int32_t shard,
                            int32_t num_shards, int32_t frame) {
  // Each pool merges pooling_ neighbouring positions. positions_ must be a multiple of pooling_,
  // or a pool would mix two batch rows.
  const int32_t pooled_rows = batch_size * positions_ / pooling_;
  const ShardPiece rows = ShardOf(pooled_rows, shard, num_shards);
  if (rows.length == 0) return;
  // The frame's output block as pooled rows of F values.
  const MatrixView out{output_.data(), filters_, 0, 0,
                       frame * max_batch_size_ * n_outputs_ / filters_ + rows.start, filters_,
                       rows.length};
  // Zero is also the starting value of the maximum, so a pool of only negative values yields 0,
  // and inactive rows come out as zeros.
  SetZero(out);
  for (int32_t g = rows.start; g < rows.start + rows.length; ++g) {
    // Maps a pooled row back to its batch row: with pooling 2 and 8 positions, row 5 covers filter
    // rows 10 and 11, and 10 / 8 is batch row 1.
    if (!active[pooling_ * g / positions_]) continue;
    const MatrixView row = Row(out, g - rows.start);
    for (int32_t k = 0; k < pooling_; ++k) {
      MaxElementwise(row, FilterOutputRows(g * pooling_ + k, 1), row);
    }
  }
}

template <typename Set>
FloatConvolutionLayer<Set>::FloatConvolutionLayer(const ConvolutionLayerConfig& config,
                                                  int32_t max_batch_size,
                                                  std::vector<ConnectionRecord> connections,
                                                  int32_t layer_mode, int32_t num_frames,
                                                  int32_t id)
    : ConvolutionLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames,
                       id) {}

template <typename Set>
void FloatConvolutionLayer<Set>::ApplyFilters(int32_t batch_size, const int32_t* active,
                                              int32_t shard, int32_t num_shards,
                                              RangeRecorder* recorder) {
  // Splits by window, so a shard may begin or end in the middle of a batch row.
  const ShardPiece rows = ShardOf(batch_size * positions_, shard, num_shards);
  if (rows.length == 0) return;
  const ConfigMatrix& filter = *config_.filter_matrix;
  ValueRange range;
  MatrixMultiplyWithRange(filter.layout == 1, WeightView(filter.values(), dimension_, filters_),
                          WindowRows(rows.start, rows.length),
                          FilterOutputRows(rows.start, rows.length),
                          recorder != nullptr ? &range : nullptr);
  // Recorded before the biases are added, so the range covers the bare products.
  if (recorder != nullptr) recorder->Record(13, &range, -1);
  AddBiases(active, rows.start, rows.length);
}

template <typename Set>
QuantizedConvolutionLayer<Set>::QuantizedConvolutionLayer(
    const ConvolutionLayerConfig& config, int32_t max_batch_size,
    std::vector<ConnectionRecord> connections, int32_t layer_mode, int32_t num_frames,
    int32_t id)
    : ConvolutionLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames,
                       id),
      filter_transposed_(config.filter_matrix != nullptr && config.filter_matrix->layout == 1) {
  AllocateZeroed(&quantized_windows_, int64_t{max_batch_size_} * dimension_ * positions_);
}

template <typename Set>
void QuantizedConvolutionLayer<Set>::ApplyFilters(int32_t batch_size, const int32_t* active,
                                                  int32_t shard, int32_t num_shards,
                                                  RangeRecorder*) {
  // One shard handles the whole batch, since the windows are quantized together and share a single
  // w_min and w_max. The other shards return at once.
  if (shard != num_shards - 1) return;
  const int32_t rows = batch_size * positions_;
  // Zero windows give zero products, so the multiplication can be skipped. The outputs must still
  // be cleared, as they hold the previous results.
  if (IsAllZero(WindowRows(0, rows))) {
    SetZero(FilterOutputRows(0, rows));
  } else {
    const ConfigMatrix& filter = *config_.filter_matrix;
    float w_min;
    float w_max;
    Set::QuantizeBatches(windows_.data(), rows * dimension_, 100.0f, batch_size, active,
                         quantized_windows_.data(), &w_min, &w_max);
    Set::QuantizedMatMul(filter_transposed_, false, false, filters_, rows, dimension_,
                         static_cast<const uint8_t*>(filter.values()), filter.range_min,
                         filter.range_max, quantized_windows_.data(), w_min, w_max,
                         filter_outputs_.data());
  }
  // Needed on both paths: with all-zero windows, the biases alone form the output.
  AddBiases(active, 0, rows);
}

// The member templates are defined in this source file, so other files can link only against the
// sets listed here. A new set needs its own lines.
template class FloatConvolutionLayer<PlainLayerSet>;
template class FloatConvolutionLayer<NeonLayerSet>;
template class QuantizedConvolutionLayer<PlainLayerSet>;
template class QuantizedConvolutionLayer<NeonLayerSet>;

}  // namespace nevo
