/*
 * Turns each point's y into its position between the lowest and highest y of nearby extrema, one
 * value per window size. FindInkExtrema flattens all strokes into one list; RelativeHeightFeatures
 * walks the points in the same order with a single cursor k into it, and the two window helpers
 * turn k into an index range. This works only because each stroke with points has entries for its
 * first and last point.
 */
#include "research/handwriting/features/relative_height.h"

#include <algorithm>
#include <vector>

#include "base/logging.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

constexpr double kDoubleEpsilon = 2.220446049250313e-16;

// The entry at or after `from` reached by `steps` steps along the list;
// a step over a stroke boundary skips the next stroke's first entry.
size_t WindowUpperEnd(const std::vector<InkExtremum>& list, size_t from, int steps) {
  size_t end = from;
  for (int i = 0; i < steps && end + 1 < list.size(); ++i) {
    end += list[end].stroke_id != list[end + 1].stroke_id ? 2 : 1;
  }
  // A two-entry step can land one past the end, hence the clamp. The list must not be empty, or
  // size() - 1 wraps.
  return std::min(end, list.size() - 1);
}

// Mirrors WindowUpperEnd: a step back over a boundary skips the previous stroke's last entry. The
// index is signed because such a step from entry 1 gives -1.
size_t WindowLowerEnd(const std::vector<InkExtremum>& list, size_t from, int steps) {
  int64_t start = static_cast<int64_t>(from);
  for (int i = 0; i < steps && start > 0; ++i) {
    start -= list[start].stroke_id != list[start - 1].stroke_id ? 2 : 1;
  }
  return static_cast<size_t>(std::max<int64_t>(start, 0));
}

}  // namespace

std::vector<InkExtremum> FindInkExtrema(const Ink& ink) {
  std::vector<InkExtremum> list;
  int32_t id = 0;
  for (const Stroke& stroke : ink.strokes()) {
    const int n = PointCount(stroke);
    if (n == 0) continue;
    if (n == 1) {
      list.push_back({id++, 0, true, stroke.y(0)});
      continue;
    }
    list.push_back({id, 0, stroke.y(0) > stroke.y(1), stroke.y(0)});
    for (int j = 1; j + 1 < n; ++j) {
      const float y = stroke.y(j);
      // Strict towards the previous point, loose towards the next: y = 0, 4, 4, 2 gives one
      // maximum, at the first 4.
      if (y > stroke.y(j - 1) && y >= stroke.y(j + 1)) {
        list.push_back({id, j, true, y});
      } else if (y < stroke.y(j - 1) && y <= stroke.y(j + 1)) {
        list.push_back({id, j, false, y});
      }
    }
    list.push_back({id, n - 1, stroke.y(n - 1) >= stroke.y(n - 2), stroke.y(n - 1)});
    ++id;
  }
  return list;
}

void RelativeHeightFeatures(const Ink& ink, const InkFeatureSettings& settings,
                            InkFeatures* record) {
  CHECK(record->strokes_size() == ink.strokes_size()) << "inkfeatures do not match ink";
  const std::vector<InkExtremum> extrema_list = FindInkExtrema(ink);
  if (extrema_list.empty()) return;
  CHECK(extrema_list.size() > 0);
  if (extrema_list[0].stroke_id != 0) LOG(ERROR) << "Wrong Stroke index.";
  CHECK(extrema_list[0].stroke_id == 0);

  const int levels = settings.relative_height_levels();
  size_t k = 0;
  for (int s = 0; s < ink.strokes_size(); ++s) {
    const Stroke& stroke = ink.strokes(s);
    const int n = PointCount(stroke);
    if (n == 0) continue;
    StrokeFeatures* features = record->mutable_strokes(s);
    while (features->points_size() < n) features->add_points();
    // Here k is at this stroke's first entry. Without j > 0, a one-point stroke would jump to the
    // next stroke's first entry, whose point_index is also 0.
    for (int j = 0; j < n; ++j) {
      // The window is centred on the latest extremum at or before this
      // point, which may be the point itself.
      if (j > 0 && k + 1 < extrema_list.size() && extrema_list[k + 1].point_index == j) ++k;
      CHECK(k < extrema_list.size()) << "current_extrema_index < extrema_list.size()";
      auto* values = features->mutable_points(j)->mutable_values();
      const double y = stroke.y(j);
      for (int level = 0; level < levels; ++level) {
        // Past 2^30 steps every window already spans the whole list.
        const int steps = level < 30 ? 1 << level : 1 << 30;
        // For y = 0 4 2 6 | 1 3, the third point with one step has k = 2, lo = 1 and hi = 5. Entry
        // 4, stepped over, still counts: (2 - 1) / (6 - 1) = 0.2.
        const size_t lo = WindowLowerEnd(extrema_list, k, steps);
        const size_t hi = WindowUpperEnd(extrema_list, std::min(k + 1, extrema_list.size() - 1),
                                         k + 1 < extrema_list.size() ? steps : 0);
        double max = extrema_list[lo].value;
        double min = max;
        for (size_t e = lo + 1; e <= hi; ++e) {
          max = std::max(max, extrema_list[e].value);
          min = std::min(min, extrema_list[e].value);
        }
        double value = 0;
        if (max > min) {
          double range = max - min;
          // For such tiny ranges the value is plain y - min: extrema 0 and 1e-30 give at most
          // 1e-30, not 1.
          if (range < kDoubleEpsilon) range = 1;
          value = (y - min) / range;
        }
        values->Add(static_cast<float>(value));
      }
    }
    // The last point left k on the stroke's last entry, so this reaches the next stroke's first.
    ++k;
  }
}

}  // namespace research_handwriting
