// LatencyAdaptingDecoder: wraps a keyboard decoder, times each Decode and
// narrows or widens the search beam so that decoding stays within a latency
// budget. The primary and the secondary role (a further language decoded
// for the same request) keep their own smoothed latency and beam, and have
// their own budgets; a decode in one role first restores that role's beam.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_LATENCY_ADAPTING_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_LATENCY_ADAPTING_DECODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder-interface.h"
#include "proto/fst-model-params.pb.h"

namespace keyboard {
namespace decoder {

// Measures the time between Start and Stop on the monotonic clock, so that
// a step of the wall clock cannot pass for a slow or a negative decode.
class VirtualCycleTimer {
 public:
  virtual ~VirtualCycleTimer() = default;
  // Clears the accumulated time and starts measuring.
  virtual void Start();
  // Adds the time since Start to the accumulated time.
  virtual void Stop();
  // Accumulated plus running time, in whole milliseconds, never negative.
  virtual int64_t ElapsedMillis();

 protected:
  // Nanoseconds on the monotonic clock.
  virtual int64_t NowNanos();

 private:
  int64_t start_ = 0;
  int64_t accumulated_ = 0;
};

class LatencyAdaptingDecoder : public FstKeyboardDecoderInterface {
 public:
  // Adaptation parameters with a minimum beam above the maximum or a
  // smoothing factor outside [0, 1] log an error and turn adaptation off.
  LatencyAdaptingDecoder(std::unique_ptr<FstKeyboardDecoderInterface> decoder,
                         const speech_decoder::FstSearchParams& search_params,
                         const fst::LatencyAdaptationParams& params);
  // The same with its own timer (for tests).
  LatencyAdaptingDecoder(std::unique_ptr<FstKeyboardDecoderInterface> decoder,
                         const speech_decoder::FstSearchParams& search_params,
                         const fst::LatencyAdaptationParams& params,
                         std::unique_ptr<VirtualCycleTimer> timer);
  ~LatencyAdaptingDecoder() override;

  std::unique_ptr<FstDecoderResultInterface> Decode(
      const TouchPointRange& touch_data, WordContextInterface* context,
      bool incremental, bool primary, bool make_result) override;
  IntermediateResults GetIntermediateResults(
      MultiWordPredictorInterface* predictor, WordContextInterface* context,
      bool extension) override;
  std::vector<KeyString> GetKeyStrings(
      const IntermediateResults& results) override;
  // Takes the new parameters but keeps the adapted beam.
  bool SetSearchParams(const speech_decoder::FstSearchParams& params,
                       bool reset) override;
  int NumFrames() override;
  SpatialModel* spatial_model() override;
  void FixPrefix(const std::vector<int32_t>& labels) override;
  int NumFixedPrefixLabels() override;
  void SetResultWeight(float weight) override;
  bool GetUnigramWeight(int32_t label, float* weight) override;
  // The wrapped decoder's state with the beam in use.
  DecoderDebugStatePerLocale GetDebugState() override;

 private:
  struct RoleState {
    double smoothed_latency = -1;
    double beam = 0;
    // Starts at 5 so that the first measurement may already adapt.
    int32_t measurements = 5;
  };

  void SetBeam(double beam);
  void Adapt(bool primary, double latency_ms);

  std::unique_ptr<FstKeyboardDecoderInterface> decoder_;
  std::unique_ptr<VirtualCycleTimer> timer_;
  fst::LatencyAdaptationParams params_;
  speech_decoder::FstSearchParams search_params_;
  RoleState primary_;
  RoleState secondary_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_LATENCY_ADAPTING_DECODER_H_
