/*
 * Runs a LatencyAdaptingDecoder over a fake decoder and a scripted clock, so that every decode
 * lasts an exact number of milliseconds and the resulting beams can be compared exactly. DecodeFor
 * queues a duration and decodes; the timer consumes that duration, and whatever parameters the
 * wrapper passes down collect in the fixture until TakeBeams checks and clears them. A duration
 * therefore has to be queued before its decode, and TakeBeams has to be called between decodes
 * that are judged separately. The last test checks the real timer's arithmetic with scripted clock
 * readings.
 */
#include "inputmethod/keyboard/decoder/fst/latency-adapting-decoder.h"

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::FstSearchParams;

// Records the search parameters it is given; decodes nothing.
class BeamRecordingDecoder : public FstKeyboardDecoderInterface {
 public:
  // Both pointers are borrowed from the fixture and written on each SetSearchParams, so they must
  // outlive the decoder.
  BeamRecordingDecoder(std::vector<FstSearchParams>* received, bool* reset)
      : received_(received), reset_(reset) {}
  std::unique_ptr<FstDecoderResultInterface> Decode(const TouchPointRange&,
                                                    WordContextInterface*, bool,
                                                    bool, bool) override {
    // DecodeFor expects this null to come back through the wrapper unchanged.
    return nullptr;
  }
  IntermediateResults GetIntermediateResults(MultiWordPredictorInterface*,
                                             WordContextInterface*,
                                             bool) override {
    return {};
  }
  std::vector<KeyString> GetKeyStrings(const IntermediateResults&) override {
    return {};
  }
  bool SetSearchParams(const FstSearchParams& params, bool reset) override {
    *reset_ = reset;
    // Appends a copy, so several beam changes within one decode would all show up in order; of the
    // reset flags only the last is kept.
    received_->push_back(params);
    return true;
  }
  int NumFrames() override { return 0; }
  SpatialModel* spatial_model() override { return nullptr; }
  void FixPrefix(const std::vector<int32_t>&) override {}
  int NumFixedPrefixLabels() override { return 0; }
  void SetResultWeight(float) override {}
  bool GetUnigramWeight(int32_t, float*) override { return false; }
  DecoderDebugStatePerLocale GetDebugState() override {
    DecoderDebugStatePerLocale state;
    // A recognisable locale lets a test tell that the wrapper hands on this state and does not
    // build its own.
    state.set_locale("en");
    return state;
  }

 private:
  std::vector<FstSearchParams>* received_;
  bool* reset_;
};

// Each Start..Stop lasts the next scripted number of milliseconds.
class ScriptedTimer : public VirtualCycleTimer {
 public:
  explicit ScriptedTimer(std::deque<int64_t>* millis) : millis_(millis) {}

 protected:
  // Calls alternate: the first of a pair returns the current time, the second first advances it by
  // the next duration, so 60 becomes 60000000 ns between Start and Stop. Each pair needs one
  // queued entry, because front() on an empty deque is undefined.
  int64_t NowNanos() override {
    if (running_) {
      now_ += millis_->front() * 1000000;
      millis_->pop_front();
    }
    running_ = !running_;
    return now_;
  }

 private:
  std::deque<int64_t>* millis_;
  int64_t now_ = 1;
  bool running_ = false;
};

struct LatencyStep {
  bool primary;
  int64_t millis;
  // The beams the wrapped decoder receives during this decode.
  std::vector<float> beams;
};

struct LatencyCase {
  const char* name;
  // The beam both roles start from.
  float local_beam;
  bool enabled;
  std::vector<LatencyStep> steps;
};

class LatencyAdaptingDecoderTest : public ::testing::Test {
 protected:
  // The wrapper owns the fake and the timer, but these point back into the fixture's members,
  // which is how the tests see inside after handing them over.
  std::unique_ptr<LatencyAdaptingDecoder> MakeDecoder(
      float local_beam, const fst::LatencyAdaptationParams& params) {
    FstSearchParams search;
    search.set_local_beam(local_beam);
    return std::make_unique<LatencyAdaptingDecoder>(
        std::make_unique<BeamRecordingDecoder>(&received_, &last_reset_), search, params,
        std::make_unique<ScriptedTimer>(&millis_));
  }
  void DecodeFor(LatencyAdaptingDecoder* decoder, bool primary, int64_t millis) {
    millis_.push_back(millis);
    TouchData data;
    EXPECT_EQ(decoder->Decode(TouchPointRange(&data), nullptr, true, primary, true),
              nullptr);
  }
  // Returns the beams received since the last call. The three beam fields must carry the same
  // value, and the has_ checks make sure they were set explicitly and do not merely agree through
  // equal defaults.
  std::vector<float> TakeBeams() {
    std::vector<float> beams;
    for (const FstSearchParams& params : received_) {
      EXPECT_EQ(params.lattice_beam(), params.local_beam());
      EXPECT_EQ(params.histogram_scale(), params.local_beam());
      EXPECT_TRUE(params.has_local_beam() && params.has_lattice_beam() &&
                  params.has_histogram_scale());
      beams.push_back(params.local_beam());
    }
    // Without this the next decode would be blamed for beams already checked.
    received_.clear();
    return beams;
  }

  std::vector<FstSearchParams> received_;
  bool last_reset_ = false;
  std::deque<int64_t> millis_;
};

TEST_F(LatencyAdaptingDecoderTest, BeamFollowsTheLatencyOfEachRole) {
  const std::vector<LatencyStep> four_slow_primary(4, {true, 60, {}});
  // Beams are listed in the order sent, and an empty list means that nothing was sent. In the
  // secondary case 30 ms lowers that role from 15 to 14, the primary decode then sends its own 15
  // again, and the last decode restores 14 without a further change. In the final case 22 ms
  // leaves the secondary beam alone but widens the primary one to 16.
  std::vector<LatencyCase> cases = {
      {"disabled", 15, false, {{true, 100, {}}, {true, 100, {}}, {false, 100, {}}}},
      {"first slow decode lowers one step", 15, true, {{true, 60, {14}}}},
      {"a fast decode widens", 15, true, {{true, 10, {16}}}},
      {"within the budget", 15, true, {{true, 45, {}}}},
      {"widening stops at the maximum", 17, true, {{true, 10, {}}}},
      {"a slow secondary lowers its own beam and the primary restores its own",
       15,
       true,
       {{false, 30, {14}}, {true, 45, {15}}, {false, 30, {14}}}},
      {"the secondary budget is tighter", 15, true, {{false, 22, {}}, {true, 22, {16}}}},
  };
  // Decode 1 lowers 15 to 14, decodes 2 to 5 are just as slow but send nothing, and decode 6
  // lowers 14 to 13.
  LatencyCase spaced{"five decodes between two changes", 15, true, {{true, 60, {14}}}};
  spaced.steps.insert(spaced.steps.end(), four_slow_primary.begin(), four_slow_primary.end());
  spaced.steps.push_back({true, 60, {13}});
  cases.push_back(spaced);
  // One step takes 13 to the floor of 12. The twelve slow decodes after it span more than two
  // further intervals of five, so a missing floor check would show.
  LatencyCase floor{"the floor holds while the count grows", 13, true, {{true, 60, {12}}}};
  for (int i = 0; i < 12; ++i) floor.steps.push_back({true, 60, {}});
  cases.push_back(floor);

  for (const LatencyCase& c : cases) {
    fst::LatencyAdaptationParams params;
    // No other field is set, so the expected beams rest on the message's default limits, step and
    // budgets.
    params.set_enabled(c.enabled);
    std::unique_ptr<LatencyAdaptingDecoder> decoder = MakeDecoder(c.local_beam, params);
    // One decoder serves all steps of a case, so its beams and counts carry over from step to
    // step.
    for (size_t i = 0; i < c.steps.size(); ++i) {
      DecodeFor(decoder.get(), c.steps[i].primary, c.steps[i].millis);
      EXPECT_EQ(TakeBeams(), c.steps[i].beams) << c.name << ", decode " << i;
      // A beam change made by the adaptation must not ask the wrapped decoder to reset.
      EXPECT_FALSE(last_reset_) << c.name;
    }
  }
}

// After 15 has been lowered to 14, parameters with beam 25 arrive from outside: their word_pen and
// reset flag must get through, while the beam stays 14.
TEST_F(LatencyAdaptingDecoderTest, OutsideParamsKeepTheAdaptedBeam) {
  fst::LatencyAdaptationParams params;
  params.set_enabled(true);
  std::unique_ptr<LatencyAdaptingDecoder> decoder = MakeDecoder(15, params);
  DecodeFor(decoder.get(), true, 60);
  EXPECT_EQ(TakeBeams(), std::vector<float>{14});
  EXPECT_EQ(decoder->GetDebugState().current_beam(), 14);
  EXPECT_EQ(decoder->GetDebugState().locale(), "en");

  FstSearchParams fresh;
  fresh.set_local_beam(25);
  fresh.set_word_pen(2);
  EXPECT_TRUE(decoder->SetSearchParams(fresh, true));
  EXPECT_TRUE(last_reset_);
  // Has to run before TakeBeams, which empties the vector; the assertion also guards the index
  // below.
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].word_pen(), 2);
  EXPECT_EQ(TakeBeams(), std::vector<float>{14});
  // The role's beam is the one in use: nothing to restore.
  DecodeFor(decoder.get(), true, 45);
  EXPECT_EQ(TakeBeams(), std::vector<float>{});
}

TEST_F(LatencyAdaptingDecoderTest, InvalidParamsTurnAdaptationOff) {
  struct Case {
    const char* name;
    double min_beam;
    double max_beam;
    double smoothing;
    const char* message;
    // Only the cases about the step give a sixth value; the others use this valid step.
    double step = 1;
  };
  // Ordered comparisons with NaN are false, so a check that only looks for values outside the
  // range would let it pass.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* const kBeams = "Beam sizes must be positive and finite, the step finite";
  const std::vector<Case> cases = {
      {"minimum above maximum", 18, 17, 0.1, "params_.min_beam_size() <= params_.max_beam_size()"},
      {"smoothing above 1", 12, 17, 1.5, "Smoothing factor must be in [0, 1]"},
      {"negative smoothing", 12, 17, -0.1, "Smoothing factor must be in [0, 1]"},
      {"smoothing not a number", 12, 17, nan, "Smoothing factor must be in [0, 1]"},
      {"minimum 0", 0, 17, 0.1, kBeams},
      {"negative minimum", -4, 17, 0.1, kBeams},
      {"infinite maximum", 12, inf, 0.1, kBeams},
      {"step not a number", 12, 17, 0.1, kBeams, nan},
      {"negative step", 12, 17, 0.1, kBeams, -1},
      {"infinite step", 12, 17, 0.1, kBeams, inf},
  };
  for (const Case& c : cases) {
    fst::LatencyAdaptationParams params;
    params.set_enabled(true);
    params.set_min_beam_size(c.min_beam);
    params.set_max_beam_size(c.max_beam);
    params.set_smoothing_factor(c.smoothing);
    params.set_beam_size_step(c.step);
    // Must exist before MakeDecoder, since the constructor is what logs the error.
    platform::LogCapture log;
    std::unique_ptr<LatencyAdaptingDecoder> decoder = MakeDecoder(15, params);
    ASSERT_EQ(log.entries().size(), 1u) << c.name;
    EXPECT_NE(log.entries()[0].text.find(c.message), std::string::npos) << c.name;
    // 100 ms is slower than the 60 ms that lowers the beam elsewhere, so silence here shows that
    // adaptation is off.
    DecodeFor(decoder.get(), true, 100);
    EXPECT_EQ(TakeBeams(), std::vector<float>{}) << c.name;
  }
  // Disabled, nothing is checked.
  fst::LatencyAdaptationParams off;
  // The same minimum is rejected above when adaptation is enabled with a maximum of 17.
  off.set_min_beam_size(18);
  platform::LogCapture log;
  MakeDecoder(15, off);
  EXPECT_TRUE(log.entries().empty());
}

// A clock that steps backwards between Start and Stop.
class SteppingTimer : public VirtualCycleTimer {
 public:
  explicit SteppingTimer(std::vector<int64_t> times) : times_(std::move(times)) {}

 protected:
  // There is no bounds check: with two scripted times, Start and Stop may read the clock once each
  // and ElapsedMillis not at all after Stop.
  int64_t NowNanos() override { return times_[next_++]; }

 private:
  std::vector<int64_t> times_;
  size_t next_ = 0;
};

// 7999999 ns must be cut to 7 ms, not rounded to 8, and a clock that runs backwards must give 0.
// The real clock allows only a lower bound.
TEST(VirtualCycleTimerTest, MeasuresWholeMillisecondsNeverNegative) {
  SteppingTimer forward({1000, 1000 + 7999999});
  forward.Start();
  forward.Stop();
  EXPECT_EQ(forward.ElapsedMillis(), 7);
  SteppingTimer backward({5000000000, 1000});
  backward.Start();
  backward.Stop();
  EXPECT_EQ(backward.ElapsedMillis(), 0);
  VirtualCycleTimer real;
  real.Start();
  real.Stop();
  EXPECT_GE(real.ElapsedMillis(), 0);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
