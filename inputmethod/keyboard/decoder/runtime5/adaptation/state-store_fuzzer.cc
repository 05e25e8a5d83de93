// Fuzz target: an adaptation state file as found on disk, any bytes. A
// read must answer false with an empty state or true with a state that the
// modules can start from, that hands the decoder numbers only, and that
// serializes back unchanged.
// Seeds: fuzz/state-store/ (hand-made files).

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/adaptation/autocorrect-adapt.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/per-lm-step-module.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/state-store.h"
#include "tools/fuzzing/scratch_file.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {
namespace {

AdaptationSettings FuzzedStateSettings() {
  AdaptationSettings settings;
  settings.mutable_autocorrection()->set_enabled(true);
  for (StepAdaptationSettings* step : {settings.mutable_lm_scale(), settings.mutable_oov_cost()}) {
    step->set_enabled(true);
    step->set_learning_step(0.1f);
    step->set_min_penalty(-5);
    step->set_max_penalty(5);
  }
  return settings;
}

void CheckFuzzedStateFile(const uint8_t* data, size_t size) {
  ProtoStore store(CRC::GetDefault(32, 0), kAdaptationStateMagic);
  const std::string& path = nl_fuzzing::WriteScratchFile(data, size);
  AdaptationState state;
  if (!store.Read(path, &state)) {
    if (state.ByteSizeLong() != 0) std::abort();
    return;
  }
  DecoderAdaptationParams base;
  base.set_autocorrection_penalty(1);
  base.add_lm_params()->set_lm_id(2);
  const AdaptationSettings settings = FuzzedStateSettings();
  AdaptationState saved = state;
  for (auto factory : {&AutocorrectionAdaptation::Create, &LmScaleAdaptation::Create,
                       &OovCostAdaptation::Create}) {
    std::unique_ptr<AdaptationModule> module = factory(1, base, settings, state);
    if (module == nullptr) std::abort();
    module->ApplyToParams(&base);
    module->SaveState(&saved);
  }
  // Whatever the file held, the decoder is handed numbers.
  if (!std::isfinite(base.autocorrection_penalty()) || !std::isfinite(base.lm_params(0).lm_scale()) ||
      !std::isfinite(base.lm_params(0).oov_cost())) {
    std::abort();
  }
  // What was read serializes and parses back unchanged, unknown fields
  // included (a write stores exactly these bytes).
  AdaptationState again;
  if (!again.ParseFromString(state.SerializeAsString()) ||
      again.SerializeAsString() != state.SerializeAsString()) {
    std::abort();
  }
}

}  // namespace
}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::adaptation::CheckFuzzedStateFile(data, size);
  return 0;
}
