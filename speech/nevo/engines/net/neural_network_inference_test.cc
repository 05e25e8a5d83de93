/*
 * Exercises the inference engine through small networks whose layers note down how they are
 * called. Probe describes a layer of weight type 77, ProbeFactory turns that into a ProbeLayer,
 * and the layer logs its calls in one process-wide journal and adds up its inputs, so a test can
 * check both the schedule and the numbers. A typical test calls ClearBatch, then MutableInput to
 * put an entry into the batch, then Compute, and afterwards reads Output or the journal. The
 * journal outlives the engines, so it is cleared before each test and again between the phases of
 * a test.
 */
#include "speech/nevo/engines/net/neural_network_inference.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/nevo/engines/net/engine_test_util.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"
#include "speech/nevo/test_networks.h"

namespace nevo {
namespace {

using testdata::NetworkFile;
using testdata::TestDnn;
using testdata::TestLayer;
using testdata::TestMatrix;
using testing_util::ErrorLines;
using testing_util::LoadNetwork;

// What a probe layer was asked to do.
struct ProbeCall {
  int32_t layer;
  int32_t stage;
  int32_t batch_size;
  // One flag per batch row, copied out of the engine's array so that the entry stays valid after
  // ComputeStage returns.
  std::vector<int32_t> active;
  int32_t shard;
  int32_t num_shards;
  int32_t frame;
  // True when a recorder was passed; the pointer itself is not kept.
  bool recorder;
  std::thread::id thread;
};

// Collects the calls of all probe layers. Shards may run on several threads at once, so each
// method takes the lock, and the readers return copies that stay stable while layers go on
// logging.
class ProbeJournal {
 public:
  void Add(ProbeCall call) {
    base::MutexLock lock(&mu_);
    calls_.push_back(std::move(call));
  }
  // Stores the call as a row of three integers, with reset as 0 or 1, so tests can compare against
  // plain nested vectors.
  void AddFrames(int32_t layer, int32_t frames, bool reset) {
    base::MutexLock lock(&mu_);
    frame_counts_.push_back({layer, frames, reset});
  }
  std::vector<ProbeCall> calls() {
    base::MutexLock lock(&mu_);
    return calls_;
  }
  std::vector<std::vector<int32_t>> frame_counts() {
    base::MutexLock lock(&mu_);
    return frame_counts_;
  }
  void Clear() {
    base::MutexLock lock(&mu_);
    calls_.clear();
    frame_counts_.clear();
  }

 private:
  base::Mutex mu_;
  std::vector<ProbeCall> calls_;
  std::vector<std::vector<int32_t>> frame_counts_;
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe,
// so a worker may be the first to get here.
ProbeJournal& Journal() {
  static ProbeJournal journal;
  return journal;
}

// A layer that records every call. Its fully connected configuration (of
// weight type 77, which only the probe factory accepts) carries the number of
// stages in OBSOLETE_weights_range_min and the state size in
// OBSOLETE_weights_range_max. The last shard of the last stage writes the sum
// of the inputs of every active row (n_inputs == n_outputs).
class ProbeLayer : public NeuralNetworkLayer {
 public:
  ProbeLayer(const DnnLayerConfig& config, int32_t max_batch_size,
             std::vector<ConnectionRecord> connections, int32_t layer_mode, int32_t num_frames,
             int32_t id)
      : NeuralNetworkLayer(config.n_inputs, config.n_outputs, num_frames, layer_mode,
                           max_batch_size, id),
        stages_(static_cast<int32_t>(config.OBSOLETE_weights_range_min)),
        state_size_(static_cast<int32_t>(config.OBSOLETE_weights_range_max)) {
    SetWiring(config.input_connection_ids.data(), config.n_input_connections,
              std::move(connections));
  }
  bool HasState() const override { return state_size_ > 0; }
  int32_t StateSize() const override { return state_size_; }
  void SetState(void* state) override { state_ = state; }
  void ResetState() override {}
  void ResetStateAt(int32_t) override {}
  int32_t NumStages() const override { return stages_; }
  // Logs the request and then lets the base class carry it out; without that second step the
  // layer's own frame count and buffers would not follow the engine's.
  bool SetNumFrames(int32_t frames, bool reset) override {
    Journal().AddFrames(id_, frames, reset);
    return NeuralNetworkLayer::SetNumFrames(frames, reset);
  }
  void ComputeStage(int32_t stage, int32_t batch_size, const int32_t* active, int32_t shard,
                    int32_t num_shards, int32_t frame, RangeRecorder* recorder) override {
    // Logged before the early return below, so the journal holds one entry for each shard of each
    // stage, including those that write no output.
    Journal().Add({id_, stage, batch_size, std::vector<int32_t>(active, active + batch_size),
                   shard, num_shards, frame, recorder != nullptr, std::this_thread::get_id()});
    // A single writer for the output: the last shard of the last stage. Other shards may be
    // running at the same moment, and none of them touches output_.
    if (stage != stages_ - 1 || shard != num_shards - 1) return;
    for (int32_t b = 0; b < batch_size; ++b) {
      // Rows that are not active keep whatever the output buffer held before.
      if (!active[b]) continue;
      // Rows are ordered by frame first and by batch entry within a frame. With max_batch_size_ 3
      // and 3 outputs, frame 1 of entry 1 starts at (1 * 3 + 1) * 3 = 12.
      float* out = output_.data() + (frame * max_batch_size_ + b) * n_outputs_;
      // Zeroed first because the loop below adds one source after another; otherwise the values of
      // an earlier computation would leak into the sum.
      for (int32_t u = 0; u < n_outputs_; ++u) out[u] = 0.0f;
      for (const auto& [input_id, source] : inputs_) {
        const float* in = source + (frame * max_batch_size_ + b) * n_inputs_;
        for (int32_t u = 0; u < n_outputs_; ++u) out[u] += in[u];
      }
    }
  }

  void* state() const { return state_; }

 private:
  const int32_t stages_;
  const int32_t state_size_;
  void* state_ = nullptr;
};

// Accepts weight type 77 and nothing else, so it leaves the layers of other types to the other
// registered factories.
class ProbeFactory : public LayerFactory<DnnLayerConfig> {
 public:
  void Create(const DnnLayerConfig* config, int32_t max_batch_size,
              std::vector<ConnectionRecord> connections, int32_t layer_mode, int32_t num_frames,
              int32_t id, LayerData** data, LayerInference** inference) const override {
    // One object fills both roles, so both out parameters point to the same ProbeLayer.
    auto* layer = new ProbeLayer(*config, max_batch_size, std::move(connections), layer_mode,
                                 num_frames, id);
    *data = layer;
    *inference = layer;
  }
  bool IsCompatible(const DnnLayerConfig* config) const override {
    return config->weight_type == 77;
  }
  int32_t Priority() const override { return 5; }
};

// A probe layer of `width` units with these input ids.
TestLayer Probe(int16_t id, int32_t layer_mode, std::vector<std::pair<int16_t, int16_t>> to,
                std::vector<int16_t> input_ids, int32_t width, int32_t stages = 1,
                int32_t state_bytes = 0) {
  TestDnn dnn;
  dnn.n_inputs = width;
  dnn.n_outputs = width;
  dnn.weight_type = 77;
  dnn.input_ids = input_ids;
  dnn.biases.assign(width, 0.0f);
  // One zero matrix of width * width four-byte values per input, 16 bytes for width 2. The probe's
  // sums do not use the weights; they only give the configuration its full shape.
  for (size_t i = 0; i < input_ids.size(); ++i) {
    dnn.weights.push_back(
        TestMatrix{0, std::vector<uint8_t>(static_cast<size_t>(width * width) * 4, 0)});
  }
  TestLayer layer = testdata::DnnTestLayer(id, layer_mode, std::move(to), dnn);
  // The lambda captures dnn by value because it is called after this function has returned. It
  // writes the ordinary configuration first and then adds the two values that ProbeLayer reads
  // back as stage count and state size.
  layer.write_config = [dnn, stages, state_bytes](speech_data::MicroDataWriter* w) {
    testdata::WriteDnnConfig(w, dnn);
    w->Scalar<float>(8, static_cast<float>(stages));
    w->Scalar<float>(9, static_cast<float>(state_bytes));
  };
  return layer;
}

class NeuralNetworkInferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static guard registers the factory once per process, even if the suite is set up again,
    // as with repeated test runs.
    static const bool registered = [] {
      RegisterLayerFactory3(std::make_unique<ProbeFactory>());
      return true;
    }();
    (void)registered;
  }
  void SetUp() override { Journal().Clear(); }
};

// The frames each layer computed, in order (one entry per stage-0 shard 0).
std::vector<std::pair<int32_t, int32_t>> LayerFrames(const std::vector<ProbeCall>& calls) {
  std::vector<std::pair<int32_t, int32_t>> frames;
  for (const ProbeCall& call : calls) {
    // Picking one shard of one stage reduces a layer's work on a frame to a single entry: 2 stages
    // with 3 shards make 6 calls but one pair here.
    if (call.stage == 0 && call.shard == 0) frames.push_back({call.layer, call.frame});
  }
  return frames;
}

// The mode has the 8 bit on top of the 3 that other single-layer tests use, and the three frames
// are then expected as 2, 1, 0.
TEST_F(NeuralNetworkInferenceTest, ReverseLayerComputesItsFramesBackwards) {
  const auto config = LoadNetwork(NetworkFile(2, 2, 2, {Probe(0, 8 | 2 | 1, {}, {0}, 2)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 3);
  ASSERT_NE(engine, nullptr);
  engine->ClearBatch();
  // Called for its effect, not its result: it puts entry 0 into the batch. After ClearBatch alone,
  // Compute would run no layer.
  engine->MutableInput(0);
  EXPECT_TRUE(engine->Compute());
  EXPECT_EQ(LayerFrames(Journal().calls()),
            (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {0, 1}, {0, 0}}));
}

// Layers 0 and 1 feed layer 2 over connections 5 and 6. Layer 2 must wait for both, so it appears
// once and last, and its output is the input doubled: 1 + 1 = 2 and 2 + 2 = 4.
TEST_F(NeuralNetworkInferenceTest, LayerWithTwoInputsRunsOnceAfterTheLast) {
  const auto config = LoadNetwork(NetworkFile(2, 2, 2,
                                              {Probe(0, 1, {{5, 2}}, {0}, 2),
                                               Probe(1, 1, {{6, 2}}, {1}, 2),
                                               Probe(2, 2, {}, {5, 6}, 2)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 1);
  ASSERT_NE(engine, nullptr);
  engine->ClearBatch();
  float* input = engine->MutableInput(0);
  input[0] = 1.0f;
  input[1] = 2.0f;
  EXPECT_TRUE(engine->Compute());
  EXPECT_EQ(LayerFrames(Journal().calls()),
            (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}, {2, 0}}));
  const float* output = engine->Output(0);
  EXPECT_EQ(output[0], 2.0f);  // both starts pass the input on
  EXPECT_EQ(output[1], 4.0f);
  // Inputs are cleared after each run: a second computation runs C once more.
  Journal().Clear();
  // The batch entry survives Compute, so no further MutableInput is needed. Three entries mean
  // that layer 2 ran neither early on a leftover arrival nor twice.
  EXPECT_TRUE(engine->Compute());
  EXPECT_EQ(LayerFrames(Journal().calls()).size(), 3u);
}

TEST_F(NeuralNetworkInferenceTest, BatchEntriesGatheredAndReturnedInFrameOrder) {
  const auto config = LoadNetwork(NetworkFile(2, 3, 3, {Probe(0, 3, {}, {0}, 3)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 3, 1, 2);
  ASSERT_NE(engine, nullptr);
  engine->ClearBatch();
  // Asking for entry 1 while entry 0 was not requested makes the batch span entries 0 and 1 with
  // only the second active. Entry 2 fits the capacity but is not part of the batch.
  float* input = engine->MutableInput(1);
  for (int i = 0; i < 6; ++i) input[i] = 10.0f + i;  // frame 0: 10 11 12, frame 1: 13 14 15
  EXPECT_TRUE(engine->Compute());
  auto* inference = static_cast<NeuralNetworkInference*>(engine.get());
  EXPECT_EQ(inference->batch_count(), 2);
  for (const ProbeCall& call : Journal().calls()) {
    EXPECT_EQ(call.batch_size, 2);
    EXPECT_EQ(call.active, (std::vector<int32_t>{0, 1}));
  }
  // The caller sees the frames of one entry side by side, while the layer indexes its buffers by
  // frame first. Getting 10 to 15 back in order shows that gathering and returning undo each
  // other.
  const float* output = engine->Output(1);
  EXPECT_EQ(std::vector<float>(output, output + 6),
            (std::vector<float>{10, 11, 12, 13, 14, 15}));

  // After ClearBatch nothing is computed.
  Journal().Clear();
  engine->ClearBatch();
  EXPECT_TRUE(engine->Compute());
  EXPECT_TRUE(Journal().calls().empty());
}

TEST_F(NeuralNetworkInferenceTest, StateBlockIsZeroedAndSharedOut) {
  const auto config = LoadNetwork(NetworkFile(
      2, 2, 2, {Probe(0, 1, {{1, 1}}, {0}, 2), Probe(1, 2, {}, {1}, 2, 1, 64)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 1);
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->HasState());
  // Starts at a value that cannot be a size, so the check below proves that GetState wrote it.
  int32_t size = -1;
  const uint8_t* state = static_cast<const uint8_t*>(engine->GetState(&size));
  ASSERT_EQ(size, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(state) % 16, 0u);
  EXPECT_EQ(std::vector<uint8_t>(state, state + 64), std::vector<uint8_t>(64, 0));

  const auto stateless = LoadNetwork(NetworkFile(2, 2, 2, {Probe(0, 3, {}, {0}, 2)}));
  auto plain = CreateNeuralNetworkInference(stateless.get(), 1, 1, 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->HasState());
  // size still holds 64 from the first engine, so the 0 must come from this call.
  plain->GetState(&size);
  EXPECT_EQ(size, 0);
}

TEST_F(NeuralNetworkInferenceTest, VersionOneTreeIsRefused) {
  auto config = LoadNetwork(NetworkFile(2, 2, 2, {Probe(0, 3, {}, {0}, 2)}));
  // Changed after loading, so the refusal comes from creating the engine and not from reading the
  // network.
  config->version = 1;
  platform::LogCapture log;
  EXPECT_EQ(CreateNeuralNetworkInference(config.get(), 1, 1, 1), nullptr);
  EXPECT_EQ(ErrorLines(log),
            std::vector<std::string>{"Invalid version. The model's version is: 1, whereas the "
                                     "binary expects version: 2"});
}

// Records which recorder each frame and layer got.
class TestCollector : public RangeCollector, public RangeRecord, public RangeRecorder {
 public:
  // The collector plays all three roles and returns itself. It lives on the test's stack, so
  // whoever receives these pointers must not delete them.
  RangeRecord* NewRecord() override { return this; }
  void SetComputeCounter(int32_t counter) override { counters.push_back(counter); }
  RangeRecorder* NewRecorder(int32_t frame, int32_t layer_id) override {
    recorders.push_back({frame, layer_id});
    return this;
  }
  void Record(int32_t, const ValueRange*, int32_t) override {}

  std::vector<int32_t> counters;
  std::vector<std::pair<int32_t, int32_t>> recorders;
};

TEST_F(NeuralNetworkInferenceTest, ShardsRunOnTheWorkersAndTheLastOnTheCaller) {
  const auto config = LoadNetwork(NetworkFile(2, 2, 2, {Probe(0, 3, {}, {0}, 2, 2)}));
  // Room for 1 entry, 3 shards and 2 frames; the probe adds 2 stages, so one Compute makes 2 * 2 *
  // 3 = 12 calls.
  NeuralNetworkInference engine(1, 3, 2);
  ASSERT_TRUE(engine.Initialize(config.get()));
  TestCollector collector;
  engine.SetRangeCollector(&collector);
  engine.ClearBatch();
  engine.MutableInput(0);
  ASSERT_TRUE(engine.Compute());  // not recording yet
  EXPECT_TRUE(collector.counters.empty());
  // Drops the 12 calls of the unrecorded run; they would upset the total of 24 and carry no
  // recorder on shard 2.
  Journal().Clear();
  engine.StartRecordingRanges();
  ASSERT_TRUE(engine.Compute());
  ASSERT_TRUE(engine.Compute());
  engine.StopRecordingRanges();
  // The counter starts at 0 with the first recorded computation; the earlier run is not counted.
  // Recorders are requested once per frame and layer, not once per stage or shard.
  EXPECT_EQ(collector.counters, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(collector.recorders,
            (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}, {0, 0}, {1, 0}}));

  const std::vector<ProbeCall> calls = Journal().calls();
  ASSERT_EQ(calls.size(), 2u * 2 * 2 * 3);  // computations x frames x stages x shards
  const std::thread::id caller = std::this_thread::get_id();
  // Calls are checked in groups of three. Within a group the workers may log in either order, so
  // seen is indexed by shard and not by position.
  for (size_t step = 0; step < calls.size(); step += 3) {
    // Every shard of a stage has run before the next stage begins.
    std::vector<bool> seen(3, false);
    for (size_t i = step; i < step + 3; ++i) {
      const ProbeCall& call = calls[i];
      EXPECT_EQ(call.num_shards, 3);
      EXPECT_EQ(call.stage, calls[step].stage);
      EXPECT_EQ(call.frame, calls[step].frame);
      seen[call.shard] = true;
      EXPECT_EQ(call.thread == caller, call.shard == 2) << "shard " << call.shard;
      EXPECT_EQ(call.recorder, call.shard == 2) << "shard " << call.shard;
    }
    EXPECT_EQ(seen, std::vector<bool>(3, true));
  }
}

// Each step lists a frame count, the reset flag and whether the buffers are expected to be
// replaced. A smaller count can replace them too: at capacity 2, 4 with reset and then 1 without
// it both clear the mark, while the following 2 and 1 keep it.
TEST_F(NeuralNetworkInferenceTest, FrameCountsReallocateOnlyPastTheCapacity) {
  struct Step {
    int32_t frames;
    bool reset;
    bool reallocated;
  };
  const struct {
    int32_t capacity;
    std::vector<Step> steps;
  } cases[] = {
      {1, {{4, true, true}, {2, false, true}, {2, true, false}}},
      {2, {{4, true, true}, {1, false, true}, {2, false, false}, {1, true, false}}},
  };
  const auto config = LoadNetwork(NetworkFile(
      2, 2, 2, {Probe(0, 1, {{1, 1}}, {0}, 2), Probe(1, 2, {}, {1}, 2)}));
  for (const auto& c : cases) {
    auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, c.capacity);
    ASSERT_NE(engine, nullptr);
    for (const Step& step : c.steps) {
      engine->ClearBatch();
      engine->MutableInput(0)[0] = 7.0f;  // a mark that a reallocation clears
      // Cleared right before the call under test, so the journal then shows exactly one request
      // per layer, whether or not the buffers were replaced.
      Journal().Clear();
      ASSERT_TRUE(engine->SetNumFrames(step.frames, step.reset));
      EXPECT_EQ(engine->MutableInput(0)[0], step.reallocated ? 0.0f : 7.0f)
          << "capacity " << c.capacity << ", " << step.frames << " frames";
      EXPECT_EQ(Journal().frame_counts(),
                (std::vector<std::vector<int32_t>>{{0, step.frames, step.reset},
                                                   {1, step.frames, step.reset}}));
    }
  }
}

TEST_F(NeuralNetworkInferenceTest, FrameCountsThatDoNotFitAreRefused) {
  const auto config = LoadNetwork(NetworkFile(2, 300, 300, {Probe(0, 3, {}, {0}, 300)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 2);
  ASSERT_NE(engine, nullptr);
  engine->ClearBatch();
  engine->MutableInput(0)[0] = 7.0f;
  platform::LogCapture log;
  // With 300 units, 1 << 20 frames come to 314,572,800 floats for one buffer, INT32_MAX frames
  // exceed 32-bit arithmetic, and -1 is no count at all.
  for (const int32_t frames : {1 << 20, INT32_MAX, -1}) {
    EXPECT_FALSE(engine->SetNumFrames(frames, true)) << frames;
  }
  EXPECT_EQ(ErrorLines(log).size(), 3u);
  // A refusal must change nothing: the old frame count and the input mark remain, and a reasonable
  // request still succeeds afterwards.
  EXPECT_EQ(static_cast<NeuralNetworkInference*>(engine.get())->num_frames(), 2);
  EXPECT_EQ(engine->MutableInput(0)[0], 7.0f);
  EXPECT_TRUE(engine->SetNumFrames(1000, false));
}

TEST_F(NeuralNetworkInferenceTest, NamedLayersAreFoundByName) {
  TestLayer layer = Probe(0, 3, {}, {0}, 2);
  layer.name = "dense";
  const auto config = LoadNetwork(NetworkFile(2, 2, 2, {layer}));
  auto engine = CreateNeuralNetworkInference(config.get(), 1, 1, 1);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->LookupLayer("dense", 0), nullptr);  // found; every kind answers null
  EXPECT_EQ(engine->LookupLayer("other", 0), nullptr);
}

TEST_F(NeuralNetworkInferenceTest, CallerErrorsAreFatal) {
  const auto config = LoadNetwork(NetworkFile(2, 2, 2, {Probe(0, 3, {}, {0}, 2)}));
  auto engine = CreateNeuralNetworkInference(config.get(), 2, 1, 1);
  ASSERT_NE(engine, nullptr);
  // EXPECT_DEATH runs its statement in a child process, so the same engine can serve all the
  // checks. With room for 2 entries, the valid indexes are 0 and 1.
  EXPECT_DEATH(engine->MutableInput(2), "Check failed: max_batch_size_ > index");
  EXPECT_DEATH(engine->MutableInput(-1), "Check failed: 0 <= index");
  EXPECT_DEATH(engine->Output(2), "Check failed: max_batch_size_ > index");
  EXPECT_DEATH(engine->ResetState(-1), "Check failed: 0 <= index");
  EXPECT_DEATH(CreateNeuralNetworkInference(config.get(), 0, 1, 1),
               "Check failed: max_batch_size >= 1");
}

}  // namespace
}  // namespace nevo
