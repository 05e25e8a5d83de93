// Touch data from request bytes through the feature extractor: split into
// segments as the neural spatial model splits them, extracted whole and
// resumed at every point of the last segment. Frames must be numbers of the
// extractor's dimension.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "inputmethod/keyboard/spatial_model/feature_extractor.h"
#include "tools/typing/test_layout.h"

namespace {

using keyboard::spatial_model::ExtractedFeatures;
using keyboard::spatial_model::FeatureExtractor;

// The static pointer is set by the first call and kept for later inputs, so the symbol table and
// layout are built once; nothing deletes it, which leaves no destructor to run at exit.
FeatureExtractor& FuzzedExtractor() {
  static FeatureExtractor* extractor = [] {
    ::fst::SymbolTable symbols("input");
    symbols.AddSymbol("<space>", 0);
    // AddSymbol without a key takes the next free one, so a to z become 1 to 26 and the apostrophe
    // 27.
    for (char c = 'a'; c <= 'z'; ++c) symbols.AddSymbol(std::string(1, c));
    symbols.AddSymbol("'");
    auto* made = new FeatureExtractor(symbols, "<space>", {});
    made->SetKeyboardLayout(typing::QwertyTestLayout());
    return made;
  }();
  return *extractor;
}

void CheckFuzzedFrames(const ExtractedFeatures& features, int dimension) {
  CHECK(features.frames.size() == features.sources.size());
  for (const std::vector<float>& frame : features.frames) {
    CHECK(static_cast<int>(frame.size()) == dimension);
    for (float value : frame) CHECK(std::isfinite(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::TouchData touch;
  if (!touch.ParseFromArray(data, static_cast<int>(size))) return 0;
  // Limits the work, since the loop at the end extracts again from each point of the last segment
  // and so costs about the square of the point count.
  if (touch.touch_points_size() > 64) return 0;
  std::vector<keyboard::decoder::TouchData> segments;
  keyboard::decoder::SplitTouchDataIntoSegments(keyboard::decoder::TouchPointRange(&touch), 0,
                                                &segments);
  if (segments.empty()) return 0;
  FeatureExtractor& extractor = FuzzedExtractor();
  const int dimension = extractor.FeatureDimension();
  CheckFuzzedFrames(extractor.ExtractFeatures(segments, 0, 0), dimension);
  const int last = static_cast<int>(segments.size()) - 1;
  // p runs up to the point count itself, to cover resuming when the last segment has no new point.
  for (int p = 0; p <= segments[last].touch_points_size(); ++p) {
    CheckFuzzedFrames(extractor.ExtractFeatures(segments, last, p), dimension);
  }
  return 0;
}
