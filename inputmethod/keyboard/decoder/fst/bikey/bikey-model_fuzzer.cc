// Touch data from request bytes through the bigram-key model: every prefix
// fed as an incremental update (frames released now and then, as the decoder
// does), then the whole data at once. Costs must be numbers.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "tools/typing/test_layout.h"

namespace {

using keyboard::decoder::BikeyModel;

BikeyModel& Model() {
  static BikeyModel* model = [] {
    ::fst::SymbolTable keys("keys.sym");
    keys.AddSymbol("<epsilon>", 0);
    keys.AddSymbol("sil", 10);
    for (char c = 'a'; c <= 'z'; ++c) keys.AddSymbol(std::string(1, c));
    keys.AddSymbol("'");
    keys.AddSymbol("\xC3\xA9");  // é, scored on e's key
    return new BikeyModel(typing::QwertyTestLayout(),
                          keyboard::decoder::fst::BikeyModelParams(), keys);
  }();
  return *model;
}

void CheckFrames(const BikeyModel& model, int32_t first) {
  const int32_t labels = model.NumLabels();
  for (int32_t frame = first; frame < model.NumFrames(); ++frame) {
    for (int32_t label = 0; label < labels; label += 7) {
      CHECK(!std::isnan(model.GetCost(frame, label)));
    }
    CHECK(!std::isnan(model.GetExitCost(frame, labels - 1)));
    model.TouchPointCountAtFrame(frame);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::TouchData touch;
  if (!touch.ParseFromArray(data, static_cast<int>(size))) return 0;
  BikeyModel& model = Model();
  model.Reset();
  const int n = std::min(touch.touch_points_size(), 64);
  int32_t kept = 0;
  for (int end = 1; end <= n; ++end) {
    const keyboard::decoder::TouchPointRange prefix(&touch, 0, end);
    if (!model.UpdateTouchData(prefix, true)) kept = 0;
    CheckFrames(model, kept);
    if (end % 3 == 0 && model.NumFrames() > 0) {
      model.ReleaseFrames(model.NumFrames() - 1);
      kept = model.NumFrames();
    }
  }
  const keyboard::decoder::TouchPointRange whole(&touch);
  model.UpdateTouchData(whole, false);
  CheckFrames(model, 0);
  return 0;
}
