/*
 * Computes LSTM layers with float or eight-bit weights, one frame at a time in two stages. Stage 0
 * gathers biases, input products and recurrent products in per-gate blocks, then updates the cell
 * state and leaves the gated cell output in the output gate's block. Stage 1 projects or copies
 * that block into the output state and the frame's output. The base class holds the state, the
 * buffers and the cell arithmetic; the derived classes supply the products and peepholes. SetState
 * must come before any computation, and inactive batch entries keep their state throughout.
 */
#include "speech/nevo/engines/net/impl/lstm_layer.h"

#include <utility>

#include "base/logging.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"
#include "speech/nevo/float_kernels.h"

namespace nevo {
namespace {

// Size in bytes of a float array, rounded up to a multiple of 16: 5 floats take 20 bytes and give
// 32, 4 floats give exactly 16, none give 0.
int32_t Rounded16(int32_t floats) { return (4 * floats + 15) / 16 * 16; }

// The configuration's matrices of one gate.
const std::vector<ConfigMatrix>& InputMatrices(const LstmLayerConfig& config, int gate) {
  // Gate numbers used here and below: 0 output gate, 1 cell input, 2 forget gate, 3 input gate.
  switch (gate) {
    case 0:
      return config.input_to_output_weight_matrices;
    case 1:
      return config.input_to_cell_weight_matrices;
    case 2:
      return config.input_to_forget_weight_matrices;
    default:
      return config.input_to_input_weight_matrices;
  }
}

// The matrix stays owned by the configuration; callers keep the bare pointer.
const ConfigMatrix* RecurrentMatrix(const LstmLayerConfig& config, int gate) {
  switch (gate) {
    case 0:
      return config.recurrent_to_output_weights_matrix.get();
    case 1:
      return config.recurrent_to_cell_weights_matrix.get();
    case 2:
      return config.recurrent_to_forget_weights_matrix.get();
    default:
      return config.recurrent_to_input_weights_matrix.get();
  }
}

// Null for the cell input, which has no peephole.
const ConfigMatrix* PeepholeMatrix(const LstmLayerConfig& config, int gate) {
  switch (gate) {
    case 0:
      return config.output_gate_weights_matrix.get();
    case 2:
      return config.forget_gate_weights_matrix.get();
    case 3:
      return config.input_gate_weights_matrix.get();
    default:
      return nullptr;
  }
}

// Recorder slots must not overlap: input weights use the gate number (0 to 3), recurrent weights 4
// plus it (4 to 7), peepholes 8 to 10 and the projection 11. The cell input would also map to 10,
// but CellStep applies no peephole to it.
int32_t PeepholeRecordIndex(int gate) { return gate == 3 ? 8 : gate == 2 ? 9 : 10; }

}  // namespace

// Coupled gates need three blocks instead of four, since the forget gate is then derived from the
// input gate and has no weights of its own. The working arrays are sized for the largest batch, so
// smaller batches reuse them without allocating.
LstmLayer::LstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                     std::vector<ConnectionRecord> connections, int32_t layer_mode,
                     int32_t num_frames, int32_t id)
    : NeuralNetworkLayer(config.n_inputs, config.n_outputs, num_frames, layer_mode,
                         max_batch_size, id),
      config_(config),
      n_cells_(config.n_cells),
      gate_blocks_(config.couple_input_forget_gates ? 3 : 4),
      cell_state_length_(max_batch_size * config.n_cells),
      output_state_length_(max_batch_size * config.n_outputs),
      coupled_(config.couple_input_forget_gates) {
  CHECK(0 < max_batch_size);
  AllocateZeroed(&saved_cell_, cell_state_length_);
  AllocateZeroed(&saved_output_, output_state_length_);
  // Widened to 64 bits before multiplying by the number of blocks. For 2 entries, 8 cells and 4
  // blocks this is 64 floats.
  AllocateZeroed(&gates_, int64_t{cell_state_length_} * gate_blocks_);
  AllocateZeroed(&cell_candidate_, cell_state_length_);
  AllocateZeroed(&forget_values_, cell_state_length_);
  AllocateZeroed(&input_values_, cell_state_length_);
  AllocateZeroed(&output_values_, cell_state_length_);
  SetWiring(config.input_connection_ids.data(), config.n_input_connections,
            std::move(connections));
  CHECK(config_.version > 1);
}

// Translates a storage block into a gate number. They differ when gates are coupled: blocks 0 and
// 1 are unchanged, but block 2 then holds the input gate, number 3. Storage is indexed by block,
// whereas configuration matrices and recorder slots go by gate.
LstmLayer::Gate LstmLayer::GateOf(int32_t block) const {
  if (block == 0) return kOutputGate;
  if (block == 1) return kCellInput;
  return block == InputBlock() ? kInputGate : kForgetGate;
}

// Bytes the caller must provide to SetState, laid out as cell state, then output state. With 2
// entries, 3 cells and 2 outputs the parts take 32 and 16 bytes, 48 in all, and the output state
// starts at byte 32.
int32_t LstmLayer::StateSize() const {
  return Rounded16(cell_state_length_) + Rounded16(output_state_length_);
}

// Keeps pointers into the given buffer, which must outlive their use. The offset has to agree with
// StateSize. Earlier contents of the buffer are lost, because the state is reset at once.
void LstmLayer::SetState(void* state) {
  cell_state_ = static_cast<float*>(state);
  out_state_ = reinterpret_cast<float*>(static_cast<char*>(state) +
                                        Rounded16(cell_state_length_));
  ResetState();
}

void LstmLayer::ResetState() {
  // The state pointers come from SetState, so a reset before it is fatal.
  CHECK(out_state_ != nullptr);
  SetZero(CellState(0, n_cells_, max_batch_size_));
  SetZero(Part(saved_cell_, n_cells_, 0, n_cells_, max_batch_size_));
  SetZero(Hidden(0, n_outputs_, max_batch_size_));
  SetZero(Part(saved_output_, n_outputs_, 0, n_outputs_, max_batch_size_));
  SetZero(DenseView(output_.data(), num_frames_ * max_batch_size_, n_outputs_));
}

// Clears one batch entry, for instance to start a new sequence there while its neighbours
// continue. Its output row is cleared in each frame.
void LstmLayer::ResetStateAt(int32_t index) {
  CHECK(index >= 0);
  CHECK(index < max_batch_size_);
  SetZero(Row(CellState(0, n_cells_, max_batch_size_), index));
  SetZero(Row(Hidden(0, n_outputs_, max_batch_size_), index));
  SetZero(Row(Part(saved_cell_, n_cells_, 0, n_cells_, max_batch_size_), index));
  SetZero(Row(Part(saved_output_, n_outputs_, 0, n_outputs_, max_batch_size_), index));
  for (int32_t f = 0; f < num_frames_; ++f) SetZero(Row(OutputBlock(f, max_batch_size_), index));
}

// All shards of stage 0 must finish before stage 1 starts, since stage 1 may read every cell,
// whatever its shard. Likewise stage 0 of the next frame reads the whole output state that stage 1
// writes. An index other than 0 or 1 is fatal.
void LstmLayer::ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active,
                             int32_t shard, int32_t num_shards, int32_t frame,
                             RangeRecorder* recorder) {
  switch (stage) {
    case 0:
      ComputeGates(batch_size, active, shard, num_shards, frame, recorder);
      return;
    case 1:
      ComputeOutput(batch_size, active, shard, num_shards, frame, recorder);
      return;
    default:
      LOG(FATAL) << "Unexpected stage index: " << stage;
  }
}

MatrixView LstmLayer::GateBlock(int32_t block, int32_t first, int32_t count,
                                int32_t batch_size) const {
  // A row holds one batch entry with its gate blocks side by side, so consecutive rows are
  // gate_blocks_ * n_cells_ floats apart. With 8 cells, block 2 from cell 4 starts at column 20.
  // The const_cast is needed because callers write through the view.
  const int32_t width = gate_blocks_ * n_cells_;
  return MatrixView{const_cast<float*>(gates_.data()), width, 0, block * n_cells_ + first, 0,
                    count, batch_size};
}

MatrixView LstmLayer::Part(const speech_data::AlignedArray<float>& array, int32_t width,
                           int32_t first, int32_t count, int32_t batch_size) const {
  return MatrixView{const_cast<float*>(array.data()), width, 0, first, 0, count, batch_size};
}

MatrixView LstmLayer::CellState(int32_t first, int32_t count, int32_t batch_size) const {
  return MatrixView{cell_state_, n_cells_, 0, first, 0, count, batch_size};
}

MatrixView LstmLayer::Hidden(int32_t first, int32_t count, int32_t batch_size) const {
  return MatrixView{out_state_, n_outputs_, 0, first, 0, count, batch_size};
}

// Serves both ways: with want_active false it saves or restores the entries that sit out, with
// true it publishes the results of those taking part.
void LstmLayer::CopyRows(const MatrixView& from, const MatrixView& to, const int32_t* active,
                         bool want_active) {
  for (int32_t b = 0; b < from.rows; ++b) {
    if ((active[b] != 0) == want_active) CopyMatrix(Row(from, b), Row(to, b));
  }
}

// Overwrites the gate blocks instead of adding to them, so it must run before the products are
// accumulated. The biases are stored in block order, n_cells_ per block. Rows of inactive entries
// keep stale values, which is harmless because their state is restored later.
void LstmLayer::CopyGateBiases(const int32_t* active, int32_t first, int32_t count,
                               int32_t batch_size) {
  for (int32_t block = 0; block < gate_blocks_; ++block) {
    const MatrixView biases = RowView(
        const_cast<float*>(config_.input_biases.data()) + block * n_cells_ + first, count);
    const MatrixView gates = GateBlock(block, first, count, batch_size);
    for (int32_t b = 0; b < batch_size; ++b) {
      if (active[b]) CopyMatrix(biases, Row(gates, b));
    }
  }
}

// Expects complete gate sums for the cells first to first + count and touches no others, so shards
// can run it side by side. Example with coupled gates: old cell 2, input gate 0.5 and candidate
// 0.8 give forget gate 0.5 and new cell 0.5 * 2 + 0.5 * 0.8 = 1.4.
void LstmLayer::CellStep(const int32_t* active, int32_t first, int32_t count,
                         int32_t batch_size, RangeRecorder* recorder) {
  const MatrixView cell = CellState(first, count, batch_size);
  const MatrixView saved = Part(saved_cell_, n_cells_, first, count, batch_size);
  // The arithmetic below runs over all rows, so the cells of inactive entries are set aside first
  // and put back at the end.
  CopyRows(cell, saved, active, false);
  const MatrixView input_values = Part(input_values_, n_cells_, first, count, batch_size);
  ApplyPeephole(InputBlock(), first, count, cell,
                GateBlock(InputBlock(), first, count, batch_size), input_values, recorder);
  Logistic(input_values, input_values);
  const MatrixView forget_values = Part(forget_values_, n_cells_, first, count, batch_size);
  if (coupled_) {
    OneMinus(input_values, forget_values);
  } else {
    // Like the input gate, the forget gate must look at the old cell state, so this has to precede
    // the in-place update of cell.
    ApplyPeephole(kForgetGate, first, count, cell,
                  GateBlock(kForgetGate, first, count, batch_size), forget_values, recorder);
    Logistic(forget_values, forget_values);
  }
  const MatrixView candidate = Part(cell_candidate_, n_cells_, first, count, batch_size);
  Tanh(GateBlock(kCellInput, first, count, batch_size), candidate);
  MultiplyElementwise(input_values, candidate, candidate);
  MultiplyElementwise(forget_values, cell, cell);
  AddMatrices(cell, candidate, cell);
  // A limit of zero or less means no clamping. With limit 1 the cell value 1.4 becomes 1 and -1.4
  // becomes -1.
  if (config_.cell_limit > 0.0f) {
    MinWithScalar(cell, config_.cell_limit, cell);
    MaxWithScalar(cell, -config_.cell_limit, cell);
  }
  const MatrixView output_values = Part(output_values_, n_cells_, first, count, batch_size);
  const MatrixView m = GateBlock(kOutputGate, first, count, batch_size);
  // The output gate looks at the new, already limited cell state. Its sums lie in m, so they must
  // be consumed here before Tanh overwrites m with the cell output for stage 1.
  ApplyPeephole(kOutputGate, first, count, cell, m, output_values, recorder);
  Logistic(output_values, output_values);
  Tanh(cell, m);
  MultiplyElementwise(output_values, m, m);
  CopyRows(saved, cell, active, false);
}

// Files the weights by block, with the configuration consulted by gate number. Matrix i belongs to
// input id i of the connection list; keying by id lets ComputeGates find it whatever order the
// inputs are in. The pointers refer to the configuration's own memory.
template <typename Set>
FloatLstmLayer<Set>::FloatLstmLayer(const LstmLayerConfig& config, int32_t max_batch_size,
                                    std::vector<ConnectionRecord> connections,
                                    int32_t layer_mode, int32_t num_frames, int32_t id)
    : LstmLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames, id) {
  for (int32_t block = 0; block < gate_blocks_; ++block) {
    const Gate gate = GateOf(block);
    const std::vector<ConfigMatrix>& matrices = InputMatrices(config, gate);
    for (int32_t i = 0; i < config.n_input_connections; ++i) {
      input_weights_[block][config.input_connection_ids[i]] = &matrices[i];
    }
    recurrent_weights_[block] = RecurrentMatrix(config, gate);
    const ConfigMatrix* peephole = PeepholeMatrix(config, gate);
    if (peephole != nullptr) peepholes_[block] = static_cast<const float*>(peephole->values());
  }
  if (config.has_projection_matrix) projection_ = config.output_weights_matrix.get();
}

// Computes cell * peephole + pre_activation for each row. The weight vector covers all cells,
// hence the step to first. A range is gathered only when a recorder asks for it.
template <typename Set>
void FloatLstmLayer<Set>::ApplyPeephole(int32_t block, int32_t first, int32_t count,
                                        const MatrixView& cell,
                                        const MatrixView& pre_activation,
                                        const MatrixView& out, RangeRecorder* recorder) {
  ValueRange range;
  MultiplyRowsAndAdd(peepholes_[block] + first, count, cell, pre_activation, out,
                     recorder != nullptr ? &range : nullptr);
  if (recorder != nullptr) recorder->Record(PeepholeRecordIndex(GateOf(block)), &range, -1);
}

template <typename Set>
void FloatLstmLayer<Set>::ComputeGates(int32_t batch_size, const int32_t* active,
                                       int32_t shard, int32_t num_shards, int32_t frame,
                                       RangeRecorder* recorder) {
  // Each shard owns a run of cells, so its writes to the gate blocks and cell state never meet
  // another shard's. For example, 10 cells in 3 shards split into 4, 3 and 3; a shard beyond the
  // number of cells has nothing to do.
  const ShardPiece cells = ShardOf(n_cells_, shard, num_shards);
  if (cells.length == 0) return;
  CopyGateBiases(active, cells.start, cells.length, batch_size);
  ValueRange range;
  ValueRange* wanted = recorder != nullptr ? &range : nullptr;
  for (const auto& [input_id, source] : inputs_) {
    const MatrixView x = FrameBlock(source, n_inputs_, frame, batch_size);
    for (int32_t block = 0; block < gate_blocks_; ++block) {
      const ConfigMatrix& matrix = *input_weights_[block].at(input_id);
      // Selecting the weight columns of this shard's cells limits the product to them, while x is
      // read in full. Layout 1 marks a matrix stored column by column. The product is added to the
      // biases already in the block.
      MatrixMultiplyAccumulateWithRange(
          matrix.layout == 1,
          Columns(WeightView(matrix.values(), n_inputs_, n_cells_), cells.start, cells.length),
          x, GateBlock(block, cells.start, cells.length, batch_size), wanted);
      if (recorder != nullptr) recorder->Record(GateOf(block), &range, input_id);
    }
  }
  // The output state still holds the previous step's result, because stage 0 never writes it.
  const MatrixView h = Hidden(0, n_outputs_, batch_size);
  for (int32_t block = 0; block < gate_blocks_; ++block) {
    const ConfigMatrix& matrix = *recurrent_weights_[block];
    MatrixMultiplyAccumulateWithRange(
        matrix.layout == 1,
        Columns(WeightView(matrix.values(), n_outputs_, n_cells_), cells.start, cells.length),
        h, GateBlock(block, cells.start, cells.length, batch_size), wanted);
    // Recurrent weights have no input id, hence -1.
    if (recorder != nullptr) recorder->Record(4 + GateOf(block), &range, -1);
  }
  CellStep(active, cells.start, cells.length, batch_size, recorder);
}

// Splits the outputs, not the cells, among the shards, so a shard's run here can differ from its
// run in stage 0.
template <typename Set>
void FloatLstmLayer<Set>::ComputeOutput(int32_t batch_size, const int32_t* active,
                                        int32_t shard, int32_t num_shards, int32_t frame,
                                        RangeRecorder* recorder) {
  const ShardPiece units = ShardOf(n_outputs_, shard, num_shards);
  if (units.length == 0) return;
  const MatrixView h = Hidden(units.start, units.length, batch_size);
  const MatrixView saved = Part(saved_output_, n_outputs_, units.start, units.length, batch_size);
  // The product or copy below writes every row of h, inactive ones included.
  CopyRows(h, saved, active, false);
  const MatrixView m = GateBlock(kOutputGate, 0, n_cells_, batch_size);
  if (projection_ != nullptr) {
    ValueRange range;
    // This product replaces h instead of accumulating, so the biases have to be added afterwards.
    MatrixMultiplyWithRange(
        projection_->layout == 1,
        Columns(WeightView(projection_->values(), n_cells_, n_outputs_), units.start,
                units.length),
        m, h, recorder != nullptr ? &range : nullptr);
    if (recorder != nullptr) recorder->Record(11, &range, -1);
    const MatrixView biases =
        RowView(const_cast<float*>(config_.output_biases.data()) + units.start, units.length);
    for (int32_t b = 0; b < batch_size; ++b) {
      if (active[b]) AddMatrices(Row(h, b), biases, Row(h, b));
    }
  } else {
    // Without a projection output i is simply cell i, which relies on there being a cell for each
    // output.
    CopyMatrix(Columns(m, units.start, units.length), h);
  }
  // Rows of inactive entries in this frame's output are left as they were.
  CopyRows(h, Columns(OutputBlock(frame, batch_size), units.start, units.length), active, true);
  CopyRows(saved, h, active, false);
}

// Borrows the configuration's bytes without copying them; the range is what gives the bytes their
// float meaning.
template <typename Set>
typename QuantizedLstmLayer<Set>::Weights QuantizedLstmLayer<Set>::Of(
    const ConfigMatrix& matrix) {
  return Weights{static_cast<const uint8_t*>(matrix.values()), matrix.range_min,
                 matrix.range_max, matrix.layout == 1};
}

// The buffers hold one quantized input, one product and one expanded peephole at a time, and are
// reused for each input and gate in turn.
template <typename Set>
QuantizedLstmLayer<Set>::QuantizedLstmLayer(const LstmLayerConfig& config,
                                            int32_t max_batch_size,
                                            std::vector<ConnectionRecord> connections,
                                            int32_t layer_mode, int32_t num_frames, int32_t id)
    : LstmLayer(config, max_batch_size, std::move(connections), layer_mode, num_frames, id) {
  AllocateZeroed(&quantized_input_, int64_t{max_batch_size_} * n_inputs_);
  AllocateZeroed(&quantized_output_state_, output_state_length_);
  AllocateZeroed(&quantized_cell_output_, cell_state_length_);
  AllocateZeroed(&product_, cell_state_length_);
  AllocateZeroed(&peephole_, n_cells_);
  AllocateZeroed(&cell_output_, cell_state_length_);
  for (int32_t block = 0; block < gate_blocks_; ++block) {
    const Gate gate = GateOf(block);
    const std::vector<ConfigMatrix>& matrices = InputMatrices(config, gate);
    for (int32_t i = 0; i < config.n_input_connections; ++i) {
      input_weights_[block][config.input_connection_ids[i]] = Of(matrices[i]);
    }
    recurrent_weights_[block] = Of(*RecurrentMatrix(config, gate));
    const ConfigMatrix* peephole = PeepholeMatrix(config, gate);
    if (peephole != nullptr) peepholes_[block] = Of(*peephole);
  }
  if (config.has_projection_matrix) projection_ = Of(*config.output_weights_matrix);
}

template <typename Set>
void QuantizedLstmLayer<Set>::ApplyPeephole(int32_t block, int32_t first, int32_t count,
                                            const MatrixView& cell,
                                            const MatrixView& pre_activation,
                                            const MatrixView& out, RangeRecorder*) {
  // The full peephole vector is expanded on each call into a buffer that all gates share, so its
  // contents are good for this call only. The same holds for product_.
  const Weights& peephole = peepholes_[block];
  Set::Dequantize(peephole.values, n_cells_, peephole.range_min, peephole.range_max,
                  peephole_.data());
  const MatrixView product = DenseView(product_.data(), cell.rows, count);
  MultiplyRowsByVector(peephole_.data() + first, count, cell, product);
  AddMatrices(product, pre_activation, out);
}

template <typename Set>
void QuantizedLstmLayer<Set>::ComputeGates(int32_t batch_size, const int32_t* active,
                                           int32_t shard, int32_t num_shards, int32_t frame,
                                           RangeRecorder*) {
  // The last shard does the whole stage and the others return at once, because the shared buffers
  // have room for one computation. With 4 shards, shard 3 does the work.
  if (shard != num_shards - 1) return;
  const MatrixView h = Hidden(0, n_outputs_, batch_size);
  // True on the first step after a reset, for instance; the recurrent products would then add
  // nothing and are skipped.
  const bool zero_h = IsAllZero(h);
  CopyGateBiases(active, 0, n_cells_, batch_size);
  const MatrixView product = DenseView(product_.data(), batch_size, n_cells_);
  for (const auto& [input_id, source] : inputs_) {
    const MatrixView x = FrameBlock(source, n_inputs_, frame, batch_size);
    // An input of zeros contributes nothing to the sums, so both quantization and products are
    // saved.
    if (IsAllZero(x)) continue;
    float x_min;
    float x_max;
    // Quantized once per input and reused for every gate block; the bytes are meaningful only
    // together with x_min and x_max, which must go into each product.
    Set::QuantizeBatches(ViewStart(x), batch_size * n_inputs_, 100.0f, batch_size, active,
                         quantized_input_.data(), &x_min, &x_max);
    for (int32_t block = 0; block < gate_blocks_; ++block) {
      const Weights& w = input_weights_[block].at(input_id);
      // Writes float results over product_, so they must be added to the gate block before the
      // next product.
      Set::QuantizedMatMul(w.transposed, false, false, n_cells_, batch_size, n_inputs_,
                           w.values, w.range_min, w.range_max, quantized_input_.data(), x_min,
                           x_max, product_.data());
      const MatrixView gates = GateBlock(block, 0, n_cells_, batch_size);
      AddMatrices(gates, product, gates);
    }
  }
  if (!zero_h) {
    float h_min;
    float h_max;
    // Reads the output state as one contiguous run, which works because its rows are n_outputs_
    // apart with no gaps.
    Set::QuantizeBatches(out_state_, batch_size * n_outputs_, 100.0f, batch_size, active,
                         quantized_output_state_.data(), &h_min, &h_max);
    for (int32_t block = 0; block < gate_blocks_; ++block) {
      const Weights& w = recurrent_weights_[block];
      Set::QuantizedMatMul(w.transposed, false, false, n_cells_, batch_size, n_outputs_,
                           w.values, w.range_min, w.range_max, quantized_output_state_.data(),
                           h_min, h_max, product_.data());
      const MatrixView gates = GateBlock(block, 0, n_cells_, batch_size);
      AddMatrices(gates, product, gates);
    }
  }
  CellStep(active, 0, n_cells_, batch_size, nullptr);
}

template <typename Set>
void QuantizedLstmLayer<Set>::ComputeOutput(int32_t batch_size, const int32_t* active,
                                            int32_t shard, int32_t num_shards, int32_t frame,
                                            RangeRecorder*) {
  // As in stage 0, one shard does all the work.
  if (shard != num_shards - 1) return;
  const MatrixView h = Hidden(0, n_outputs_, batch_size);
  const MatrixView saved = Part(saved_output_, n_outputs_, 0, n_outputs_, batch_size);
  CopyRows(h, saved, active, false);
  const MatrixView m = GateBlock(kOutputGate, 0, n_cells_, batch_size);
  if (config_.has_projection_matrix) {
    // Rows of m lie a full set of gate blocks apart, while quantization reads a contiguous run.
    // With 8 cells and 4 blocks, rows 32 floats apart are packed to 8 apart.
    CopyMatrix(m, DenseView(cell_output_.data(), batch_size, n_cells_));
    float m_min;
    float m_max;
    Set::QuantizeBatches(cell_output_.data(), batch_size * n_cells_, 100.0f, batch_size, active,
                         quantized_cell_output_.data(), &m_min, &m_max);
    // The result goes straight into the output state for all rows, which is why the inactive ones
    // were saved above.
    Set::QuantizedMatMul(projection_.transposed, false, false, n_outputs_, batch_size, n_cells_,
                         projection_.values, projection_.range_min, projection_.range_max,
                         quantized_cell_output_.data(), m_min, m_max, out_state_);
    const MatrixView biases = RowView(const_cast<float*>(config_.output_biases.data()),
                                      n_outputs_);
    for (int32_t b = 0; b < batch_size; ++b) {
      if (active[b]) AddMatrices(Row(h, b), biases, Row(h, b));
    }
  } else {
    // Needs as many outputs as cells, since m is copied whole.
    CopyMatrix(m, h);
  }
  CopyRows(h, OutputBlock(frame, batch_size), active, true);
  CopyRows(saved, h, active, false);
}

// The member templates are defined in this source file, so a further layer set needs its own
// instantiations here before other files can link against it.
template class FloatLstmLayer<PlainLayerSet>;
template class FloatLstmLayer<NeonLayerSet>;
template class QuantizedLstmLayer<PlainLayerSet>;
template class QuantizedLstmLayer<NeonLayerSet>;

}  // namespace nevo
