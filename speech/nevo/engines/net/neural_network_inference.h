// The inference engine: runs a version-2 network configuration tree.
//
//   std::unique_ptr<NeuralNetworkInferenceInterface> engine =
//       CreateNeuralNetworkInference(&config, /*max_batch_size=*/1,
//                                    /*num_threads=*/1, /*num_frames=*/1);
//   if (engine == nullptr) ...;              // the tree was refused (logged)
//   engine->SetNumFrames(frames, /*reset=*/true);
//   engine->ClearBatch();
//   float* in = engine->MutableInput(0);     // frames x n_inputs floats
//   ...
//   engine->Compute();
//   const float* out = engine->Output(0);    // frames x n_outputs floats
//
// Layers keep recurrent state per batch entry from call to call, so a caller
// can feed a sequence block by block; ResetAllStates starts a new one. The
// tree must outlive the engine. An engine is used by one thread at a time.
//
// Each stage of a layer's frame is split into num_threads shards: the pool's
// workers run all but the last, the calling thread the last. No kernel's
// order of summation depends on the split, so every thread count gives the
// same results.

#ifndef SPEECH_NEVO_ENGINES_NET_NEURAL_NETWORK_INFERENCE_H_
#define SPEECH_NEVO_ENGINES_NET_NEURAL_NETWORK_INFERENCE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/common/status.h"
#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/engines/net/impl/layer.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"
#include "speech/nevo/network_config.h"
#include "speech/parlo3/core/thread_pool.h"

namespace nevo {

class NeuralNetworkInferenceInterface {
 public:
  virtual ~NeuralNetworkInferenceInterface() = default;

  virtual int32_t MaxBatchSize() const = 0;
  // Whether some layer keeps recurrent state.
  virtual bool HasState() const = 0;
  // The state block of all stateful layers and its size in bytes.
  virtual void* GetState(int32_t* size) = 0;
  virtual void ResetAllStates() = 0;
  // Resets one batch entry's state; index in [0, MaxBatchSize()) or fatal.
  virtual void ResetState(int32_t index) = 0;
  // Marks every entry inactive for the next Compute; inputs stay.
  virtual void ClearBatch() = 0;
  // Entry index's input block (num_frames x n_inputs floats), marking the
  // entry active. index in [0, MaxBatchSize()) or fatal.
  virtual float* MutableInput(int32_t index) = 0;
  // The LayerData::Lookup of the layer of that name, or null.
  virtual void* LookupLayer(const char* name, int32_t argument) = 0;
  // Entry index's output block (num_frames x n_outputs floats), valid until
  // the next Compute or SetNumFrames. index in [0, MaxBatchSize()) or fatal.
  virtual const float* Output(int32_t index) = 0;
  // Sets the number of frames per computation; reset: also ResetAllStates.
  // False, leaving the engine unchanged, for a negative count or one whose
  // buffers would not fit in memory.
  virtual bool SetNumFrames(int32_t frames, bool reset) = 0;
  // Runs the network over the active entries. True; nothing is computed
  // when no entry is active.
  virtual bool Compute() = 0;
  virtual void StartRecordingRanges() = 0;
  virtual void StopRecordingRanges() = 0;
};

// Observers of the value ranges of the float products, per computation.
// Nothing in the system installs one; they exist for model tooling.
class RangeRecord {
 public:
  virtual ~RangeRecord() = default;
  // The number of computations recorded before this one.
  virtual void SetComputeCounter(int32_t counter) = 0;
  // The recorder for one frame of one layer, owned by the record.
  virtual RangeRecorder* NewRecorder(int32_t frame, int32_t layer_id) = 0;
};

class RangeCollector {
 public:
  virtual ~RangeCollector() = default;
  // A record for the computation about to run, owned by the collector.
  virtual RangeRecord* NewRecord() = 0;
};

// A shard of one stage of one layer, as a pool task.
class ShardedLayerCompute : public parlo::Runnable {
 public:
  explicit ShardedLayerCompute(std::function<void()> fn_perform_compute)
      : fn_perform_compute_(std::move(fn_perform_compute)) {}
  speech::Status Run() override;

 private:
  std::function<void()> fn_perform_compute_;
};

// The thread count and, with more than one thread, a started pool of
// thread count - 1 workers.
class ComputePool {
 public:
  explicit ComputePool(int32_t num_threads);
  virtual ~ComputePool() = default;

  int32_t num_threads() const { return num_threads_; }
  parlo::ThreadPool* pool() { return pool_.get(); }

 private:
  const int32_t num_threads_;
  std::unique_ptr<parlo::ThreadPool> pool_;
};

class NeuralNetworkData {
 public:
  virtual ~NeuralNetworkData() = default;

  // Checks the tree and builds its layers. False, after one error line, for
  // a tree the engine cannot run (see network_validation.h).
  virtual bool Initialize(const NeuralNetworkConfig* config);

 protected:
  using Connections = std::vector<ConnectionRecord>;
  virtual LayerData* CreateLstmLayer(const LstmLayerConfig* config, int32_t id,
                                     int32_t layer_mode, Connections connections) = 0;
  virtual LayerData* CreateConvolutionLayer(const ConvolutionLayerConfig* config, int32_t id,
                                            int32_t layer_mode, Connections connections) = 0;
  virtual LayerData* CreateDnnLayer(const DnnLayerConfig* config, int32_t id,
                                    int32_t layer_mode, Connections connections) = 0;
  virtual LayerData* CreateRecurrentLayer(const RecurrentLayerConfig* config, int32_t id,
                                          int32_t layer_mode, Connections connections) = 0;
  virtual void AllocateState() = 0;

  // Whether the tree's buffers fit for this batch size and frame count
  // (checked before anything is built).
  virtual bool BuffersFit(const NeuralNetworkConfig& config) = 0;

  int32_t n_inputs_ = 0;
  int32_t n_outputs_ = 0;
  std::map<std::string, LayerData*> layers_by_name_;
};

class NeuralNetworkInference : public NeuralNetworkData, public NeuralNetworkInferenceInterface {
 public:
  // Fatal unless max_batch_size >= 1, num_threads >= 1 and num_frames >= 0.
  NeuralNetworkInference(int32_t max_batch_size, int32_t num_threads, int32_t num_frames);
  ~NeuralNetworkInference() override;

  int32_t MaxBatchSize() const override { return max_batch_size_; }
  bool HasState() const override;
  void* GetState(int32_t* size) override;
  void ResetAllStates() override;
  void ResetState(int32_t index) override;
  void ClearBatch() override;
  float* MutableInput(int32_t index) override;
  void* LookupLayer(const char* name, int32_t argument) override;
  const float* Output(int32_t index) override;
  bool SetNumFrames(int32_t frames, bool reset) override;
  bool Compute() override;
  void StartRecordingRanges() override { recording_ = true; }
  void StopRecordingRanges() override { recording_ = false; }

  // Not owned; null removes it.
  void SetRangeCollector(RangeCollector* collector) { collector_ = collector; }

  int32_t batch_count() const { return batch_count_; }
  int32_t num_frames() const { return num_frames_; }

 protected:
  LayerData* CreateLstmLayer(const LstmLayerConfig* config, int32_t id, int32_t layer_mode,
                             Connections connections) override;
  LayerData* CreateConvolutionLayer(const ConvolutionLayerConfig* config, int32_t id,
                                    int32_t layer_mode, Connections connections) override;
  LayerData* CreateDnnLayer(const DnnLayerConfig* config, int32_t id, int32_t layer_mode,
                            Connections connections) override;
  LayerData* CreateRecurrentLayer(const RecurrentLayerConfig* config, int32_t id,
                                  int32_t layer_mode, Connections connections) override;
  void AllocateState() override;
  bool BuffersFit(const NeuralNetworkConfig& config) override;

 private:
  void AllocateInputs(int32_t frames);
  void ComputeLayer(LayerInference* layer, RangeRecord* record);

  const int32_t max_batch_size_;
  const int32_t num_threads_;
  const int32_t frame_capacity_;
  int32_t num_frames_;
  ComputePool pool_;
  speech_data::AlignedArray<int32_t> active_;
  speech_data::AlignedArray<float> input_;
  speech_data::AlignedArray<float> gathered_input_;
  speech_data::AlignedArray<float> gathered_output_;
  int32_t state_size_ = 0;
  speech_data::AlignedArray<uint8_t> state_;
  int32_t batch_count_ = 0;
  RangeCollector* collector_ = nullptr;
  bool recording_ = false;
  int32_t compute_counter_ = 0;
  std::vector<LayerInference*> start_layers_;
  LayerInference* output_layer_ = nullptr;
  LayerTable layers_;
  // The tree, to check the buffers of larger frame counts.
  const NeuralNetworkConfig* config_ = nullptr;
};

// Builds an engine for config (which must outlive it). Null, after one error
// line, when the tree is refused.
std::unique_ptr<NeuralNetworkInferenceInterface> CreateNeuralNetworkInference(
    const NeuralNetworkConfig* config, int32_t max_batch_size, int32_t num_threads,
    int32_t num_frames);

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_NEURAL_NETWORK_INFERENCE_H_
