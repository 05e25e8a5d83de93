/*
 * Wraps a decoder and tunes its search beam to the time decoding takes. Decode() installs the beam
 * of the calling role, primary or secondary, times the wrapped call and passes the latency to
 * Adapt(), which may widen or narrow that role's beam for later calls. Both roles share one
 * decoder and one copy of the search parameters, so that copy holds the beam set last, and every
 * change must be sent on with SetSearchParams(). The remaining methods mostly forward.
 */
#include "inputmethod/keyboard/decoder/fst/latency-adapting-decoder.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace decoder {

// Also restarts a running timer, dropping the time measured so far.
void VirtualCycleTimer::Start() {
  accumulated_ = 0;
  start_ = NowNanos();
}

// A `start_` of 0 marks a stopped timer, so a second Stop() adds nothing.
void VirtualCycleTimer::Stop() {
  if (start_ != 0) {
    accumulated_ += std::max<int64_t>(0, NowNanos() - start_);
    start_ = 0;
  }
}

// Works while running or stopped. Part milliseconds are cut off: 2,999,999 ns gives 2.
int64_t VirtualCycleTimer::ElapsedMillis() {
  int64_t nanos = accumulated_;
  if (start_ != 0) nanos += std::max<int64_t>(0, NowNanos() - start_);
  return std::max<int64_t>(0, nanos) / 1000000;
}

// Reads elapsed time, waiting included, from a clock that setting the wall clock does not move.
// Seconds are widened before the multiplication, which would overflow a 32-bit type.
int64_t VirtualCycleTimer::NowNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Never 0, which marks a stopped timer.
  return std::max<int64_t>(1, static_cast<int64_t>(now.tv_sec) * 1000000000 +
                                  now.tv_nsec);
}

LatencyAdaptingDecoder::LatencyAdaptingDecoder(
    std::unique_ptr<FstKeyboardDecoderInterface> decoder,
    const speech_decoder::FstSearchParams& search_params,
    const fst::LatencyAdaptationParams& params)
    : LatencyAdaptingDecoder(std::move(decoder), search_params, params,
                             std::make_unique<VirtualCycleTimer>()) {}

LatencyAdaptingDecoder::LatencyAdaptingDecoder(
    std::unique_ptr<FstKeyboardDecoderInterface> decoder,
    const speech_decoder::FstSearchParams& search_params,
    const fst::LatencyAdaptationParams& params,
    std::unique_ptr<VirtualCycleTimer> timer)
    : decoder_(std::move(decoder)),
      timer_(std::move(timer)),
      params_(params),
      search_params_(search_params) {
  CHECK(decoder_ != nullptr);
  CHECK(timer_ != nullptr);
  // Both roles start from the configured beam, even with adaptation off, because Decode() compares
  // against it in either case.
  primary_.beam = search_params_.local_beam();
  secondary_.beam = search_params_.local_beam();
  if (!params_.enabled()) return;
  // Bad values come from a model file: adaptation is turned off rather
  // than the keyboard aborted at every start.
  if (!(params_.min_beam_size() <= params_.max_beam_size())) {
    // The conditions in this chain are negated comparisons so that NaN, for which every comparison
    // is false, also ends in an error branch.
    LOG(ERROR) << "params_.min_beam_size() <= params_.max_beam_size()";
    params_.set_enabled(false);
  } else if (!(params_.smoothing_factor() >= 0 &&
               params_.smoothing_factor() <= 1)) {
    LOG(ERROR) << "Smoothing factor must be in [0, 1]";
    params_.set_enabled(false);
  } else if (!(params_.min_beam_size() > 0) ||
             !std::isfinite(params_.max_beam_size()) ||
             !(params_.beam_size_step() >= 0) ||
             !std::isfinite(params_.beam_size_step())) {
    // The search refuses such a beam, and the adapted one would no longer
    // be the one searched with.
    LOG(ERROR) << "Beam sizes must be positive and finite, the step finite";
    params_.set_enabled(false);
  }
}

LatencyAdaptingDecoder::~LatencyAdaptingDecoder() = default;

// Changes only the local copy, writing one value to three fields; the caller has to pass the copy
// to the decoder.
void LatencyAdaptingDecoder::SetBeam(double beam) {
  const float value = static_cast<float>(beam);
  search_params_.set_local_beam(value);
  search_params_.set_lattice_beam(value);
  search_params_.set_histogram_scale(value);
}

std::unique_ptr<FstDecoderResultInterface> LatencyAdaptingDecoder::Decode(
    const TouchPointRange& touch_data, WordContextInterface* context,
    bool incremental, bool primary, bool make_result) {
  const RoleState& state = primary ? primary_ : secondary_;
  // Compared as stored: a beam that a float cannot hold exactly would
  // otherwise be set again before every decode.
  if (static_cast<float>(state.beam) != search_params_.local_beam()) {
    // Happens when the roles alternate with different beams: after a primary decode at 8, a
    // secondary one at 6 has to install 6 first.
    SetBeam(state.beam);
    decoder_->SetSearchParams(search_params_, /*reset=*/false);
  }
  // Started after the parameter update, so only the wrapped decode counts towards the latency.
  timer_->Start();
  std::unique_ptr<FstDecoderResultInterface> result = decoder_->Decode(
      touch_data, context, incremental, primary, make_result);
  timer_->Stop();
  if (params_.enabled()) {
    Adapt(primary, static_cast<double>(timer_->ElapsedMillis()));
  }
  return result;
}

void LatencyAdaptingDecoder::Adapt(bool primary, double latency_ms) {
  RoleState& state = primary ? primary_ : secondary_;
  // A negative value means no measurement yet. Seeding with the first latency keeps that marker
  // out of the average.
  if (state.smoothed_latency < 0) state.smoothed_latency = latency_ms;
  ++state.measurements;
  const double factor = params_.smoothing_factor();
  // Exponential average: with factor 0.25, an average of 40 and a new latency of 80 give 30 + 20 =
  // 50.
  state.smoothed_latency =
      (1 - factor) * state.smoothed_latency + factor * latency_ms;
  // The first four measurements only feed the average; the fifth is the earliest that can move the
  // beam.
  if (state.measurements <= 4) return;
  // The schema's names are older than the roles: fields 2 and 3 hold the
  // primary budget, 4 and 5 the secondary one.
  const double low =
      primary ? params_.gesture_min_latency() : params_.tap_min_latency();
  const double high =
      primary ? params_.gesture_max_latency() : params_.tap_max_latency();
  double beam = state.beam;
  // Too slow narrows the beam by one step, too fast widens it, and between the budgets it stays.
  // Limits cut a step short: 10 with step 2 and minimum 9 becomes 9.
  if (state.smoothed_latency > high) {
    beam = std::max(state.beam - params_.beam_size_step(), params_.min_beam_size());
  } else if (state.smoothed_latency < low) {
    beam = std::min(state.beam + params_.beam_size_step(), params_.max_beam_size());
  }
  if (beam != static_cast<double>(search_params_.local_beam())) {
    SetBeam(beam);
    // Waits for fresh measurements under the new beam before moving it again. The average itself
    // carries over.
    state.measurements = 0;
    decoder_->SetSearchParams(search_params_, /*reset=*/false);
  }
  state.beam = beam;
}

IntermediateResults LatencyAdaptingDecoder::GetIntermediateResults(
    MultiWordPredictorInterface* predictor, WordContextInterface* context,
    bool extension) {
  return decoder_->GetIntermediateResults(predictor, context, extension);
}

std::vector<KeyString> LatencyAdaptingDecoder::GetKeyStrings(
    const IntermediateResults& results) {
  return decoder_->GetKeyStrings(results);
}

bool LatencyAdaptingDecoder::SetSearchParams(
    const speech_decoder::FstSearchParams& params, bool reset) {
  // Saved before the copy is overwritten, because the current beam outlives the update: with a
  // beam of 8, incoming parameters asking for 12 are sent on with 8.
  const double beam = search_params_.local_beam();
  search_params_ = params;
  SetBeam(beam);
  return decoder_->SetSearchParams(search_params_, reset);
}

int LatencyAdaptingDecoder::NumFrames() { return decoder_->NumFrames(); }

SpatialModel* LatencyAdaptingDecoder::spatial_model() {
  return decoder_->spatial_model();
}

void LatencyAdaptingDecoder::FixPrefix(const std::vector<int32_t>& labels) {
  decoder_->FixPrefix(labels);
}

int LatencyAdaptingDecoder::NumFixedPrefixLabels() {
  return decoder_->NumFixedPrefixLabels();
}

void LatencyAdaptingDecoder::SetResultWeight(float weight) {
  decoder_->SetResultWeight(weight);
}

bool LatencyAdaptingDecoder::GetUnigramWeight(int32_t label, float* weight) {
  return decoder_->GetUnigramWeight(label, weight);
}

DecoderDebugStatePerLocale LatencyAdaptingDecoder::GetDebugState() {
  DecoderDebugStatePerLocale state = decoder_->GetDebugState();
  // Reports the beam set last, whichever role it belongs to, cut to an integer: 7.9 shows as 7.
  state.set_current_beam(static_cast<int32_t>(search_params_.local_beam()));
  return state;
}

}  // namespace decoder
}  // namespace keyboard
