// Touch data from request bytes: segmentation, incremental record keeping
// and folding of the points' texts. Checks that records kept up to date
// point by point equal a split of the whole data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::TouchData touch;
  if (!touch.ParseFromArray(data, static_cast<int>(size))) return 0;
  using keyboard::decoder::TouchPointRange;
  const TouchPointRange whole(&touch);
  const auto segments = keyboard::decoder::ComputeSegmentEnds(whole);
  int previous = 0;
  for (const auto& segment : segments) {
    CHECK_GT(segment.end, previous);
    previous = segment.end;
  }
  CHECK_EQ(previous, whole.size());

  std::vector<keyboard::decoder::TouchData> expected;
  keyboard::decoder::SplitTouchDataIntoSegments(whole, 0, &expected);
  // Each prefix logs its downs inside gestures again: short data only.
  std::vector<keyboard::decoder::TouchData> records;
  const int n = std::min(whole.size(), 64);
  for (int end = 1; end <= n; ++end) {
    const TouchPointRange prefix(&touch, 0, end);
    if (!keyboard::decoder::TouchDataMatchesSegments(&records, prefix)) {
      records.clear();
      keyboard::decoder::SplitTouchDataIntoSegments(prefix, 0, &records);
    }
  }
  if (n == whole.size()) {
    CHECK_EQ(records.size(), expected.size());
    for (size_t k = 0; k < records.size(); ++k) {
      CHECK(records[k].SerializeAsString() == expected[k].SerializeAsString());
    }
  }
  for (const auto& point : touch.touch_points()) {
    keyboard::decoder::ToFoldedLowercaseCodepoints(point.text());
  }
  return 0;
}
