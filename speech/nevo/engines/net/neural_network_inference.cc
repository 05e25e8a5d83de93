/*
 * Builds a graph of layers from a configuration tree and evaluates it one block of frames at a
 * time. Initialize checks the tree, creates the layers, sizes the input buffers and hands out
 * state memory, so it has to succeed before input is written or Compute runs. Callers fill input
 * entry by entry; Compute regroups it by frame, pushes it from the start layers along their
 * connections, and Output regroups the result by entry. These steps share num_frames_ as the
 * stride of an entry's block and batch_count_ as the range of entries handed to the layers.
 */
#include "speech/nevo/engines/net/neural_network_inference.h"

#include <cstring>
#include <deque>
#include <utility>

#include "base/logging.h"
#include "speech/common/error_code_table.h"
#include "speech/nevo/engines/net/network_validation.h"

namespace nevo {

using speech::SUCCESS;

// A shard cannot report failure: whatever the closure did, the waiting thread gets a default
// Status.
speech::Status ShardedLayerCompute::Run() {
  fn_perform_compute_();
  return speech::Status();
}

ComputePool::ComputePool(int32_t num_threads) : num_threads_(num_threads) {
  // With one thread pool_ stays null; ComputeLayer then schedules no tasks and never touches it.
  if (num_threads > 1) {
    pool_ = std::make_unique<parlo::ThreadPool>(num_threads - 1, true);
    CHECK(SUCCESS == pool_->Start().code());
  }
}

bool NeuralNetworkData::Initialize(const NeuralNetworkConfig* config) {
  // The order matters: BuffersFit measures a tree that has already passed validation, and both run
  // before a layer is created.
  if (!ValidateNetworkConfig(*config) || !BuffersFit(*config)) return false;
  // Both widths must be set before AllocateState, which multiplies by them to size the buffers.
  n_inputs_ = config->n_inputs;
  n_outputs_ = config->n_outputs;
  for (const std::unique_ptr<LayerConfig>& layer : config->layers) {
    Connections connections;
    for (const Connection& connection : layer->connections) {
      connections.push_back({connection.id, connection.to});
    }
    LayerData* data = nullptr;
    switch (layer->config_type) {
      case CONFIG_LSTM:
        data = CreateLstmLayer(layer->lstm(), layer->id, layer->layer_mode,
                               std::move(connections));
        break;
      case CONFIG_DNN:
        data = CreateDnnLayer(layer->dnn(), layer->id, layer->layer_mode,
                              std::move(connections));
        break;
      case CONFIG_RECURRENT:
        data = CreateRecurrentLayer(layer->recurrent(), layer->id, layer->layer_mode,
                                    std::move(connections));
        break;
      case CONFIG_CONVOLUTION:
        data = CreateConvolutionLayer(layer->convolution(), layer->id, layer->layer_mode,
                                      std::move(connections));
        break;
      default:
        LOG(FATAL) << "Invalid layer configuration type: " << layer->config_type;
    }
    // Layers without a name cannot be reached through LookupLayer. If two layers share a name, the
    // later one replaces the earlier in this map.
    if (layer->name_length > 0) layers_by_name_[layer->Name()] = data;
  }
  AllocateState();
  return true;
}

NeuralNetworkInference::NeuralNetworkInference(int32_t max_batch_size, int32_t num_threads,
                                               int32_t num_frames)
    : max_batch_size_(max_batch_size),
      num_threads_(num_threads),
      frame_capacity_(num_frames),
      num_frames_(num_frames),
      pool_(num_threads) {
  CHECK(max_batch_size >= 1);
  CHECK(num_threads >= 1);
  CHECK(num_frames >= 0);
  AllocateZeroed(&active_, max_batch_size);
}

NeuralNetworkInference::~NeuralNetworkInference() = default;

// The four Create hooks differ only in the registry they pass. The engine reaches its layers
// through layers_, so the returned pointer is a plain reference that Initialize uses for the name
// map.
LayerData* NeuralNetworkInference::CreateLstmLayer(const LstmLayerConfig* config, int32_t id,
                                                   int32_t layer_mode,
                                                   Connections connections) {
  return CreateLayer(LstmLayerRegistry(), config, id, layer_mode, std::move(connections),
                     max_batch_size_, num_frames_, &layers_);
}

LayerData* NeuralNetworkInference::CreateConvolutionLayer(const ConvolutionLayerConfig* config,
                                                          int32_t id, int32_t layer_mode,
                                                          Connections connections) {
  return CreateLayer(ConvolutionLayerRegistry(), config, id, layer_mode,
                     std::move(connections), max_batch_size_, num_frames_, &layers_);
}

LayerData* NeuralNetworkInference::CreateDnnLayer(const DnnLayerConfig* config, int32_t id,
                                                  int32_t layer_mode, Connections connections) {
  return CreateLayer(DnnLayerRegistry(), config, id, layer_mode, std::move(connections),
                     max_batch_size_, num_frames_, &layers_);
}

LayerData* NeuralNetworkInference::CreateRecurrentLayer(const RecurrentLayerConfig* config,
                                                        int32_t id, int32_t layer_mode,
                                                        Connections connections) {
  return CreateLayer(RecurrentLayerRegistry(), config, id, layer_mode, std::move(connections),
                     max_batch_size_, num_frames_, &layers_);
}

bool NeuralNetworkInference::BuffersFit(const NeuralNetworkConfig& config) {
  const int64_t bytes = NetworkBufferBytes(config, max_batch_size_, num_frames_);
  if (bytes > kMaxNetworkBufferBytes) {
    LOG(ERROR) << "Invalid network: its buffers take " << bytes << " bytes for batch size "
               << max_batch_size_ << " and " << num_frames_ << " frames, more than "
               << kMaxNetworkBufferBytes;
    return false;
  }
  // Kept only for a tree that fits; SetNumFrames measures it again when asked for more frames than
  // the constructor was given.
  config_ = &config;
  return true;
}

void NeuralNetworkInference::AllocateInputs(int32_t frames) {
  // Widening the first factor makes the whole product 64-bit: 8 entries of 10000 frames with 40000
  // inputs are 3.2 billion floats, beyond int32_t.
  const int64_t input = int64_t{max_batch_size_} * frames * n_inputs_;
  AllocateZeroed(&input_, input);
  // With a batch size of 1, entry order and frame order are the same, so Compute and Output work
  // without the regrouping buffers.
  if (max_batch_size_ > 1) {
    AllocateZeroed(&gathered_input_, input);
    AllocateZeroed(&gathered_output_, int64_t{max_batch_size_} * frames * n_outputs_);
  }
}

void NeuralNetworkInference::AllocateState() {
  AllocateInputs(num_frames_);
  CHECK(!layers_.empty());
  for (const auto& [id, layer] : layers_) {
    if (layer->LayerMode() & LAYER_MODE_INPUT) start_layers_.push_back(layer.get());
    if (layer->LayerMode() & LAYER_MODE_OUTPUT) {
      // Output reads from a single layer, so a second one flagged as output is fatal.
      CHECK(output_layer_ == nullptr);
      output_layer_ = layer.get();
    }
  }
  // State is laid out in two passes: the first adds up the sizes, the second gives each stateful
  // layer its slice of the one block. Both must skip the same layers, or the slices would run past
  // the end.
  int64_t size = 0;
  for (const auto& [id, layer] : layers_) {
    if (layer->HasState()) size += layer->StateSize();
  }
  CHECK_LE(size, kMaxNetworkBufferBytes);
  state_size_ = static_cast<int32_t>(size);
  if (size > 0) {
    CHECK(state_.Allocate(static_cast<size_t>(size))) << "Unable to allocate inference state.";
    memset(state_.data(), 0, static_cast<size_t>(size));
  }
  uint8_t* next = state_.data();
  for (const auto& [id, layer] : layers_) {
    if (!layer->HasState()) continue;
    layer->SetState(next);
    next += layer->StateSize();
  }
}

bool NeuralNetworkInference::HasState() const {
  for (const auto& [id, layer] : layers_) {
    if (layer->HasState()) return true;
  }
  return false;
}

void* NeuralNetworkInference::GetState(int32_t* size) {
  *size = state_size_;
  // This is the very memory the layers were given through SetState, so writing to it changes their
  // state directly.
  return state_.data();
}

void NeuralNetworkInference::ResetAllStates() {
  for (const auto& [id, layer] : layers_) layer->ResetState();
}

void NeuralNetworkInference::ResetState(int32_t index) {
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  for (const auto& [id, layer] : layers_) layer->ResetStateAt(index);
}

void NeuralNetworkInference::ClearBatch() {
  for (int32_t b = 0; b < max_batch_size_; ++b) active_[b] = 0;
  batch_count_ = 0;
}

float* NeuralNetworkInference::MutableInput(int32_t index) {
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  active_[index] = 1;
  // batch_count_ is the highest marked index plus one, not the number of active entries. After
  // ClearBatch, MutableInput(2) alone makes it 3, with entries 0 and 1 inside the range but
  // flagged inactive in active_.
  if (batch_count_ < index + 1) batch_count_ = index + 1;
  // The offset depends on the current num_frames_, so fetch the pointer again after SetNumFrames.
  return input_.data() + static_cast<size_t>(index) * num_frames_ * n_inputs_;
}

void* NeuralNetworkInference::LookupLayer(const char* name, int32_t argument) {
  const auto found = layers_by_name_.find(name);
  if (found == layers_by_name_.end()) return nullptr;
  return found->second->Lookup(argument);
}

const float* NeuralNetworkInference::Output(int32_t index) {
  CHECK(0 <= index);
  CHECK(max_batch_size_ > index);
  const float* output = output_layer_->Output();
  if (max_batch_size_ == 1) {
    return output + static_cast<size_t>(index) * num_frames_ * n_outputs_;
  }
  // The output layer's rows are ordered by frame, then entry. With a batch of 4, entry 1's row for
  // frame 2 is row 2 * 4 + 1 = 9. Each call copies the rows again, and each entry has its own
  // block, so results for different entries can be held together.
  float* block = gathered_output_.data() + static_cast<size_t>(index) * num_frames_ * n_outputs_;
  for (int32_t f = 0; f < num_frames_; ++f) {
    memcpy(block + static_cast<size_t>(f) * n_outputs_,
           output + (static_cast<size_t>(f) * max_batch_size_ + index) * n_outputs_,
           sizeof(float) * n_outputs_);
  }
  return block;
}

bool NeuralNetworkInference::SetNumFrames(int32_t frames, bool reset) {
  if (frames < 0) {
    LOG(ERROR) << "Invalid frame count " << frames;
    return false;
  }
  // Counts up to frame_capacity_ were covered by BuffersFit. Larger ones are measured before
  // anything changes; without a tree there is nothing to measure.
  if (frames > frame_capacity_ && config_ != nullptr) {
    const int64_t bytes = NetworkBufferBytes(*config_, max_batch_size_, frames);
    if (bytes > kMaxNetworkBufferBytes) {
      LOG(ERROR) << "Frame count " << frames << " needs " << bytes
                 << " bytes of buffers, more than " << kMaxNetworkBufferBytes;
      return false;
    }
  }
  // Buffers are replaced only when entering, leaving or moving within the range above
  // frame_capacity_. With a capacity of 10, going from 10 to 25 allocates 25 frames, from 25 to 8
  // allocates 10, and from 8 to 10 keeps the buffers.
  if (frames != num_frames_ && (frames > frame_capacity_ || num_frames_ > frame_capacity_)) {
    AllocateInputs(frames > frame_capacity_ ? frames : frame_capacity_);
  }
  num_frames_ = frames;
  // Layers are told even when the count is unchanged, so that reset still takes effect.
  for (const auto& [id, layer] : layers_) {
    if (!layer->SetNumFrames(frames, reset)) return false;
  }
  return true;
}

bool NeuralNetworkInference::Compute() {
  if (batch_count_ == 0) return true;
  CHECK(!layers_.empty());
  RangeRecord* record = nullptr;
  if (recording_ && collector_ != nullptr) {
    record = collector_->NewRecord();
    // The counter advances only for recorded computations, so the first record gets 0 however many
    // ran before it.
    record->SetComputeCounter(compute_counter_++);
  }
  const float* network_input = input_.data();
  if (max_batch_size_ > 1) {
    float* gathered = gathered_input_.data();
    // Regroups rows from entry order to frame order. With a batch of 2 and 3 frames, entry 1's
    // frame 0 moves from row 3 to row 1. Inactive entries are copied too.
    for (int32_t f = 0; f < num_frames_; ++f) {
      for (int32_t b = 0; b < max_batch_size_; ++b) {
        memcpy(gathered + (static_cast<size_t>(f) * max_batch_size_ + b) * n_inputs_,
               input_.data() + (static_cast<size_t>(b) * num_frames_ + f) * n_inputs_,
               sizeof(float) * n_inputs_);
      }
    }
    network_input = gathered;
  }
  // Holds layers whose output is ready but not yet passed on.
  std::deque<LayerInference*> queue;
  for (LayerInference* layer : start_layers_) {
    layer->SetInput(network_input, layer->InputIds().front());
    ComputeLayer(layer, record);
    queue.push_back(layer);
  }
  while (!queue.empty()) {
    LayerInference* layer = queue.front();
    queue.pop_front();
    for (const ConnectionRecord& connection : layer->Connections()) {
      const auto target = layers_.find(connection.to);
      CHECK(target != layers_.end());
      LayerInference* next = target->second.get();
      next->SetInput(layer->Output(), connection.id);
      // A layer fed by several others runs only when its last missing input arrives, so it is
      // computed and queued at that point, not once per connection.
      if (next->HasAllInputs()) {
        ComputeLayer(next, record);
        queue.push_back(next);
      }
    }
  }
  return true;
}

void NeuralNetworkInference::ComputeLayer(LayerInference* layer, RangeRecord* record) {
  const int32_t workers = num_threads_ - 1;
  const int32_t* active = active_.data();
  const int32_t batch_count = batch_count_;
  for (int32_t f = 0; f < num_frames_; ++f) {
    RangeRecorder* recorder = record != nullptr ? record->NewRecorder(f, layer->Id()) : nullptr;
    // Reverse layers walk the block backwards: with 4 frames, step 0 computes frame 3 and step 3
    // computes frame 0.
    const int32_t frame = (layer->LayerMode() & LAYER_MODE_REVERSE) ? num_frames_ - 1 - f : f;
    for (int32_t stage = 0; stage < layer->NumStages(); ++stage) {
      std::vector<std::unique_ptr<parlo::Future>> futures;
      for (int32_t i = 0; i < workers; ++i) {
        futures.push_back(std::make_unique<parlo::Future>());
        // The local copy lets the closure capture plain values instead of the engine's this
        // pointer.
        const int32_t num_threads = num_threads_;
        std::function<void()> fn_perform_compute = [=] {
          layer->ComputeStage(stage, batch_count, active, i, num_threads, frame, nullptr);
        };
        CHECK(SUCCESS == pool_.pool()
                             ->ScheduleWithFuture(new ShardedLayerCompute(fn_perform_compute),
                                                  futures[i].get())
                             .code());
      }
      // The calling thread takes the last shard, number workers, and is the only one given the
      // recorder. With one thread this is shard 0 of 1, the whole stage.
      layer->ComputeStage(stage, batch_count, active, workers, num_threads_, frame, recorder);
      // Each stage ends with a barrier, so no shard of the next stage or frame starts before this
      // one is complete. It also keeps the futures alive until their tasks have finished.
      for (int32_t i = 0; i < workers; ++i) CHECK(SUCCESS == futures[i]->Wait().code());
    }
  }
  // Forgets the inputs so that HasAllInputs starts afresh in the next Compute.
  layer->ClearInputs();
}

std::unique_ptr<NeuralNetworkInferenceInterface> CreateNeuralNetworkInference(
    const NeuralNetworkConfig* config, int32_t max_batch_size, int32_t num_threads,
    int32_t num_frames) {
  auto engine =
      std::make_unique<NeuralNetworkInference>(max_batch_size, num_threads, num_frames);
  // On refusal the partly built engine is destroyed here.
  if (!engine->Initialize(config)) return nullptr;
  return engine;
}

}  // namespace nevo
