// What a layer of the inference engine is to the engine.
//
// A layer offers two interfaces: LayerInference, through which the engine
// drives it, and LayerData, its identity and wiring (widths, input ids, the
// sources of its inputs, its outgoing connections). NeuralNetworkLayer is the
// common base of every layer kind and implements everything that does not
// depend on the kind.
//
// Buffers are frame-major across the batch: unit u of batch entry b in frame
// f of a buffer of width n sits at (f * max_batch_size + b) * n + u, so the
// rows of one frame form a batch x n matrix.
//
// A frame is computed in NumStages() stages; the engine runs each stage as
// num_shards calls of ComputeStage, possibly on several threads at once, and
// starts the next stage only when all shards have returned. Shards of a stage
// write disjoint parts of the layer's buffers (the kinds say which dimension
// they split; ShardOf gives the pieces).

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/matrix_view.h"

namespace nevo {

// Receives the value range of each matrix product a float layer computes:
// index names the product within the kind, input_id is the input's id for
// products with an input and -1 otherwise.
class RangeRecorder {
 public:
  virtual ~RangeRecorder() = default;
  virtual void Record(int32_t index, const ValueRange* range, int32_t input_id) = 0;
};

// An outgoing connection: the layer `to` receives this layer's output under
// its input id `id`.
struct ConnectionRecord {
  int32_t id;
  int32_t to;
};

// The piece [start, start + length) of a dimension of size n that shard
// `shard` of `num_shards` covers: contiguous pieces, the first n % num_shards
// of them one longer.
struct ShardPiece {
  int32_t start;
  int32_t length;
};
ShardPiece ShardOf(int32_t n, int32_t shard, int32_t num_shards);

class LayerInference {
 public:
  virtual ~LayerInference() = default;

  // Recurrent state between frames: its size in bytes of the engine's state
  // block, and where it lives (the layer then resets it).
  virtual bool HasState() const = 0;
  virtual int32_t StateSize() const = 0;
  virtual void SetState(void* state) = 0;
  // Zero the state and the whole output buffer, of every batch entry or of
  // one (index checked fatally).
  virtual void ResetState() = 0;
  virtual void ResetStateAt(int32_t index) = 0;

  // Computes one shard of one stage of `frame` for batch rows
  // 0 .. batch_size - 1; active[b] non-zero marks the entries that take
  // part. recorder, unless null, receives the ranges of float products.
  virtual void ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active,
                            int32_t shard, int32_t num_shards, int32_t frame,
                            RangeRecorder* recorder) = 0;

  virtual float* Output() = 0;
  virtual const std::vector<int32_t>& InputIds() const = 0;
  virtual const std::vector<ConnectionRecord>& Connections() const = 0;
  virtual bool SetNumFrames(int32_t frames, bool reset) = 0;
  virtual void SetInput(const float* source, int32_t input_id) = 0;
  virtual bool HasAllInputs() const = 0;
  virtual int32_t LayerMode() const = 0;
  virtual void ClearInputs() = 0;
  virtual int32_t NumStages() const = 0;
  virtual int32_t Id() const = 0;
};

class LayerData {
 public:
  LayerData(int32_t n_inputs, int32_t n_outputs) : n_inputs_(n_inputs), n_outputs_(n_outputs) {}
  virtual ~LayerData() = default;

  // Null and no effect in every layer kind of this system.
  virtual void* Lookup(int32_t argument);
  virtual void Notify(int32_t argument);

  int32_t n_inputs() const { return n_inputs_; }
  int32_t n_outputs() const { return n_outputs_; }

 protected:
  const int32_t n_inputs_;   // floats per batch entry of every input source
  const int32_t n_outputs_;  // floats per batch entry of the output
  std::vector<int32_t> input_ids_;
  std::map<int32_t, const float*> inputs_;  // input id -> its source
  std::vector<ConnectionRecord> connections_;
};

// The common base of the layer kinds.
class NeuralNetworkLayer : public LayerInference, public LayerData {
 public:
  NeuralNetworkLayer(int32_t n_inputs, int32_t n_outputs, int32_t num_frames,
                     int32_t layer_mode, int32_t max_batch_size, int32_t id);

  float* Output() override { return output_.data(); }
  const std::vector<int32_t>& InputIds() const override { return input_ids_; }
  const std::vector<ConnectionRecord>& Connections() const override {
    return connections_;
  }
  // Reallocates the output when frames passes the capacity given at
  // construction, or when the current count does (back to the capacity);
  // contents are not kept. reset: ResetState() afterwards.
  bool SetNumFrames(int32_t frames, bool reset) override;
  void SetInput(const float* source, int32_t input_id) override;
  bool HasAllInputs() const override;
  int32_t LayerMode() const override { return layer_mode_; }
  void ClearInputs() override;
  int32_t Id() const override { return id_; }

  int32_t num_frames() const { return num_frames_; }
  int32_t max_batch_size() const { return max_batch_size_; }

 protected:
  // The input ids and connection records of the layer's configuration.
  void SetWiring(const int16_t* input_ids, int32_t count,
                 std::vector<ConnectionRecord> connections);

  // batch_size rows of `width` floats of frame `frame` in a frame-major
  // buffer of this layer's batch size.
  MatrixView FrameBlock(const float* buffer, int32_t width, int32_t frame,
                        int32_t batch_size) const;
  MatrixView OutputBlock(int32_t frame, int32_t batch_size) {
    return FrameBlock(output_.data(), n_outputs_, frame, batch_size);
  }

  const int32_t frame_capacity_;
  int32_t num_frames_;
  const int32_t layer_mode_;
  const int32_t max_batch_size_;
  const int32_t id_;
  speech_data::AlignedArray<float> output_;

 private:
  void AllocateOutput(int32_t frames);
};

// Replaces *array with `count` zeroed elements. A count whose bytes do not fit
// is treated as exhausted memory: fatal.
template <typename T>
void AllocateZeroed(speech_data::AlignedArray<T>* array, int64_t count);

// Columns [first, first + count) of a view.
inline MatrixView Columns(MatrixView view, int32_t first, int32_t count) {
  view.first_column += first;
  view.columns = count;
  return view;
}

// Row r of a view as a 1-row view.
inline MatrixView Row(MatrixView view, int32_t r) {
  view.first_row += r;
  view.rows = 1;
  return view;
}

// A logical rows x columns weight matrix stored row-major or, when
// transposed, column-major.
inline MatrixView WeightView(const void* values, int32_t rows, int32_t columns) {
  return MatrixView{static_cast<float*>(const_cast<void*>(values)), columns, rows,
                    0, 0, columns, rows};
}

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_H_
