/*
 * Holds the part of a layer that does not depend on its kind: wiring, input sources and a zeroed
 * output buffer sized by units, frames and largest batch. SetWiring records the expected input
 * ids, SetInput fills in their sources, and HasAllInputs compares the two. ShardOf and FrameBlock
 * turn shard and frame numbers into pieces of such buffers.
 */
#include "speech/nevo/engines/net/impl/layer.h"

#include <cstring>
#include <utility>

#include "base/logging.h"

namespace nevo {

// For n = 10 and 4 shards, q = 2 and r = 2 give [0, 3), [3, 6), [6, 8) and [8, 10). num_shards
// must not be zero.
ShardPiece ShardOf(int32_t n, int32_t shard, int32_t num_shards) {
  const int32_t q = n / num_shards;
  const int32_t r = n % num_shards;
  if (shard < r) return {shard * (q + 1), q + 1};
  return {r + shard * q, q};
}

void* LayerData::Lookup(int32_t) { return nullptr; }
void LayerData::Notify(int32_t) {}

template <typename T>
void AllocateZeroed(speech_data::AlignedArray<T>* array, int64_t count) {
  CHECK_GE(count, 0);
  // Dividing SIZE_MAX avoids a wrapped byte count, and the short circuit then skips Allocate.
  CHECK(static_cast<uint64_t>(count) <= SIZE_MAX / sizeof(T) &&
        array->Allocate(static_cast<size_t>(count)))
      << "Out of memory: " << count << " elements of " << sizeof(T) << " bytes";
  if (count > 0) memset(array->data(), 0, static_cast<size_t>(count) * sizeof(T));
}

template void AllocateZeroed(speech_data::AlignedArray<float>*, int64_t);
template void AllocateZeroed(speech_data::AlignedArray<uint8_t>*, int64_t);
template void AllocateZeroed(speech_data::AlignedArray<int32_t>*, int64_t);

NeuralNetworkLayer::NeuralNetworkLayer(int32_t n_inputs, int32_t n_outputs,
                                       int32_t num_frames, int32_t layer_mode,
                                       int32_t max_batch_size, int32_t id)
    : LayerData(n_inputs, n_outputs),
      frame_capacity_(num_frames),
      num_frames_(num_frames),
      layer_mode_(layer_mode),
      max_batch_size_(max_batch_size),
      id_(id) {
  AllocateOutput(num_frames);
}

void NeuralNetworkLayer::AllocateOutput(int32_t frames) {
  // Zeroed rather than left uninitialised: rows of inactive entries are read
  // (and ignored) by whole-batch products.
  AllocateZeroed(&output_, int64_t{n_outputs_} * frames * max_batch_size_);
}

void NeuralNetworkLayer::SetWiring(const int16_t* input_ids, int32_t count,
                                   std::vector<ConnectionRecord> connections) {
  input_ids_.assign(input_ids, input_ids + count);
  connections_ = std::move(connections);
}

bool NeuralNetworkLayer::SetNumFrames(int32_t frames, bool reset) {
  if (frames != num_frames_) {
    // With capacity 10, going from 10 to 25 frames allocates 25, 25 to 8 returns to 10, and 8 to
    // 10 keeps the buffer.
    if (frames > frame_capacity_) {
      AllocateOutput(frames);
    } else if (num_frames_ > frame_capacity_) {
      AllocateOutput(frame_capacity_);
    }
    num_frames_ = frames;
  }
  if (reset) ResetState();
  return true;
}

void NeuralNetworkLayer::SetInput(const float* source, int32_t input_id) {
  inputs_[input_id] = source;
}

bool NeuralNetworkLayer::HasAllInputs() const {
  // Compares counts only, so the ids must be distinct and SetInput must be given no others.
  return inputs_.size() == input_ids_.size();
}

void NeuralNetworkLayer::ClearInputs() { inputs_.clear(); }

MatrixView NeuralNetworkLayer::FrameBlock(const float* buffer, int32_t width,
                                          int32_t frame, int32_t batch_size) const {
  return MatrixView{const_cast<float*>(buffer), width, 0, 0, frame * max_batch_size_,
                    width, batch_size};
}

}  // namespace nevo
