/*
 * Turns the points of an ink into rows of floats and estimates the writing lines that some of
 * those floats are measured against. The work takes two passes over the strokes: the first fills
 * values that need just coordinates, times and baselines, the second those that read a neighbour's
 * first-pass values. Extensions run before the second pass, and the quadratic expansion comes last
 * because it multiplies finished values. Both passes address values by fixed index, so positions
 * must not shift in between. y grows downwards, so the top of the ink has the smallest y.
 */
#include "research/handwriting/features/pointwise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "research/handwriting/features/eight_direction.h"
#include "research/handwriting/features/ink_box.h"
#include "research/handwriting/features/preprocessing.h"
#include "research/handwriting/features/relative_height.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

// An ink box lower than this counts as flat, and its height is then replaced by 1 as a divisor.
constexpr double kPointwiseEpsilon = 2.220446049250313e-16;

// The n values plus one product for each unordered pair, a value paired with itself included: n =
// 3 gives 3 + 6 = 9. Beyond 2^30 a fixed 2^60 is returned, because n * (n + 1) would soon leave
// the 64-bit range.
int64_t PointwiseQuadraticSize(int64_t n) {
  if (n > (int64_t{1} << 30)) return int64_t{1} << 60;
  return n + n * (n + 1) / 2;
}

// Appends v[i] * v[j] for i <= j after the values.
void ExpandQuadratically(google::protobuf::RepeatedField<float>* values) {
  // The size is taken once, before the list grows, so products are formed from the original values
  // and not from other products. Two values a, b become a, b, aa, ab, bb.
  const int n = values->size();
  values->Reserve(static_cast<int>(PointwiseQuadraticSize(n)));
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) values->Add(values->Get(i) * values->Get(j));
  }
}

// Deltas over a window of `delta` points behind, ahead of or around point i.
void AppendAugmentedDeltas(const Stroke& stroke, int i, const AugmentedDeltaFeatureSettings& deltas,
                           google::protobuf::RepeatedField<float>* values) {
  const int n = stroke.x_size();
  for (int d = 0; d < deltas.deltas_size(); ++d) {
    const int g = deltas.deltas(d);
    CHECK(g > 0) << "Specified delta length must be greater than 0.";
    const int direction = deltas.directions(d);
    // A window starts as the point alone and is widened on one or both sides, clipped to the
    // stroke. `nominal` is the length it would have without clipping, which is how truncation is
    // recognised below.
    int lower = i, upper = i, nominal = g;
    if (direction < 0) {
      lower = std::max(i - g, 0);
    } else if (direction > 0) {
      upper = std::min(i + g, n - 1);
    } else {
      lower = std::max(i - g, 0);
      upper = std::min(i + g, n - 1);
      nominal = 2 * g;
    }
    CHECK(lower <= upper);
    const int m = upper - lower;
    float dx = 0, dy = 0;
    // With zero_truncated_windows set, a clipped window leaves dx and dy at 0, but three values
    // are still added so that later positions stay the same for every point.
    if (m == nominal || !deltas.zero_truncated_windows()) {
      // Earlier point minus later point, the same sign as indices 3 and 4: a stroke running right
      // has a negative dx.
      dx = stroke.x(lower) - stroke.x(upper);
      dy = stroke.y(lower) - stroke.y(upper);
      // A window of length 0 or 1 is not divided, which also keeps a one-point stroke from
      // dividing by zero.
      if (m >= 2) {
        dx /= m;
        dy /= m;
      }
    }
    values->Add(dx);
    values->Add(dy);
    values->Add(std::sqrt(dx * dx + dy * dy));
  }
}

// Indices 3-7 from the step (dx, dy) to a neighbouring stroke.
void SetPenUpStep(float dx, float dy, google::protobuf::RepeatedField<float>* values) {
  const float length = std::sqrt(dx * dx + dy * dy);
  values->Set(3, dx);
  values->Set(4, dy);
  values->Set(5, length);
  // Two strokes that meet in the same place have no direction; 0 is stored instead of the result
  // of 0 / 0.
  values->Set(6, length == 0 ? 0.0f : dx / length);
  values->Set(7, length == 0 ? 0.0f : dy / length);
}

// Averages the half-open range [begin, end), which must not be empty since its length is the
// divisor.
double MeanOf(const std::vector<double>& values, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += values[i];
  return sum / static_cast<double>(end - begin);
}

// Means of the lower and the upper part of the sorted values, split where
// the summed within-part squared deviations are smallest (first such split).
// Sorts the values in place.
void SplitInTwo(std::vector<double>* sorted, double* lower, double* upper) {
  std::vector<double>& values = *sorted;
  std::sort(values.begin(), values.end());
  double best = 0;
  bool found = false;
  const size_t n = values.size();
  // k is the size of the lower part and runs from 1 to n - 1, so neither part is empty. With fewer
  // than two values the loop never runs and the outputs keep what the caller put there. For 2,
  // 2.1, 5.8, 6 the split k = 2 wins, with means 2.05 and 5.9.
  for (size_t k = 1; k < n; ++k) {
    const double mean_a = MeanOf(values, 0, k), mean_b = MeanOf(values, k, n);
    double cost = 0;
    for (size_t i = 0; i < k; ++i) cost += (values[i] - mean_a) * (values[i] - mean_a);
    for (size_t i = k; i < n; ++i) cost += (values[i] - mean_b) * (values[i] - mean_b);
    // `found` admits the first split whatever its cost; after that the strict comparison keeps the
    // earlier of two equal splits.
    if (!found || cost < best) {
      best = cost;
      found = true;
      *lower = mean_a;
      *upper = mean_b;
    }
  }
}

}  // namespace

int PointwiseBaseValueCount(int version) {
  // Version 1 adds speed and acceleration (16, 17), version 2 the distances from midline and
  // baseline (18, 19), version 3 the relative height (20) and version 4 the smoothed steps (21,
  // 22). The passes below test the version before writing these, because the list is only as long
  // as this count.
  static const int kCounts[] = {16, 18, 20, 21, 23, 23};
  CHECK(InkFeatureSettings_PointwiseFeatureVersion_IsValid(version))
      << "InkFeatureSettings_PointwiseFeatureVersion_IsValid( settings.pointwise_features_version())";
  return kCounts[version];
}

int64_t PointwiseValueCount(const InkFeatureSettings& settings) {
  int64_t n = PointwiseBaseValueCount(settings.pointwise_features_version());
  // Three values per delta, matching the dx, dy and length that AppendAugmentedDeltas adds.
  if (settings.augmented_delta_features()) n += 3 * int64_t{settings.augmented_delta_settings().deltas_size()};
  if (settings.relative_height_features()) n += settings.relative_height_levels();
  if (settings.pointwise_eight_direction_features()) {
    for (const EightDirectionFeatureSettings& entry : settings.eight_direction_settings()) {
      n += entry.plane_count();
    }
  }
  return settings.pointwise_quadratic() ? PointwiseQuadraticSize(n) : n;
}

bool ComputePointwiseFeatures(const Ink& ink, const InkFeatureSettings& settings,
                              InkFeatures* record) {
  // The lists of all strokes are compared before anything is written, so an ink refused here
  // leaves the record untouched. The loops below index y by x's size and rely on this.
  for (const Stroke& stroke : ink.strokes()) {
    if (stroke.x_size() != stroke.y_size()) {
      LOG(ERROR) << "Stroke has to have the same number of x and y points";
      return false;
    }
  }
  const int version = settings.pointwise_features_version();
  const int base = PointwiseBaseValueCount(version);
  const int window = settings.pointwise_window();
  const bool augmented = settings.augmented_delta_features();
  const AugmentedDeltaFeatureSettings& deltas = settings.augmented_delta_settings();
  // AppendAugmentedDeltas reads directions at each delta's index, so the two lists must be equally
  // long.
  if (augmented) CHECK_EQ(deltas.deltas_size(), deltas.directions_size());

  // Kept by the thread: cleared, it keeps its baselines message.
  thread_local InkFeatures scratch;
  scratch.Clear();
  if (!record->baselines().is_computed()) EstimateBaselines(ink, &scratch);
  const BaselinesFeatures& lines =
      record->baselines().is_computed() ? record->baselines() : scratch.baselines();
  CHECK(lines.is_computed());
  const internal::InkBox box = internal::GetInkBox(ink);
  float box_height = box.y1 - box.y0;
  // For a flat ink y - box.y0 is 0 at each point, so with divisor 1 the relative height comes out
  // as 0.
  if (box_height < kPointwiseEpsilon) box_height = 1;

  while (record->strokes_size() < ink.strokes_size()) record->add_strokes();
  // Only a capacity hint. It is capped at 65536 because the settings can ask for far more than is
  // sensible to reserve for each point, and it must fit an int.
  const int reserve = static_cast<int>(std::min<int64_t>(PointwiseValueCount(settings), 1 << 16));
  for (int s = 0; s < ink.strokes_size(); ++s) {
    const Stroke& stroke = ink.strokes(s);
    const int n = stroke.x_size();
    // Speeds need one time per point; with any other number of times the whole stroke counts as
    // untimed.
    const bool timed = stroke.t_size() == n;
    StrokeFeatures* features = record->mutable_strokes(s);
    while (features->points_size() < n) features->add_points();
    for (int i = 0; i < n; ++i) {
      auto* v = features->mutable_points(i)->mutable_values();
      v->Clear();
      v->Reserve(reserve);
      // Zero filling matters: the end points of a stroke never get indices 3, 4, 8 and 9 from
      // their own stroke and keep these zeros.
      v->Resize(base, 0.0f);
      const float x = stroke.x(i), y = stroke.y(i);
      const auto* prev = i > 0 ? &features->points(i - 1).values() : nullptr;
      v->Set(0, x);
      v->Set(1, y);
      // Points without a time use their position in the stroke, so an untimed stroke seems to
      // advance by 1 per point.
      v->Set(2, i < stroke.t_size() ? stroke.t(i) : static_cast<float>(i));
      if (version > 3) {
        // A running average of the steps, each older step counting half as much as the one after
        // it. It reads the previous point's value, so points must be filled in ascending order.
        // Steps of 1 give 0, 0.5, 0.75, 0.875.
        v->Set(21, i == 0 ? 0.0f : (x - stroke.x(i - 1) + prev->Get(21)) / 2);
        v->Set(22, i == 0 ? 0.0f : (y - stroke.y(i - 1) + prev->Get(22)) / 2);
      }
      if (version > 2) v->Set(20, (y - box.y0) / box_height);
      if (version > 1) {
        // Negative above the line, positive below it.
        v->Set(18, y - lines.midline());
        v->Set(19, y - lines.baseline());
      }
      if (version > 0) {
        // -1 stands for an unknown speed: no times, or a time step below kInkEpsilon. The last
        // point of a timed stroke has no step ahead and gets 0.
        float speed = -1;
        if (!timed) {
          speed = -1;
        } else if (i == n - 1) {
          speed = 0;
        } else {
          const float dt = stroke.t(i + 1) - stroke.t(i);
          if (dt >= kInkEpsilon) {
            const float dx = stroke.x(i + 1) - x, dy = stroke.y(i + 1) - y;
            speed = std::sqrt(dx * dx + dy * dy) / dt;
          }
        }
        v->Set(16, speed);
      }
      // The direction at a point spans both neighbours, so it needs an interior point.
      if (i > 0 && i < n - 1) {
        v->Set(3, stroke.x(i - 1) - stroke.x(i + 1));
        v->Set(4, stroke.y(i - 1) - stroke.y(i + 1));
      }
      const float length = std::sqrt(v->Get(3) * v->Get(3) + v->Get(4) * v->Get(4));
      v->Set(5, length);
      v->Set(6, length == 0 ? 0.0f : v->Get(3) / length);
      v->Set(7, length == 0 ? 0.0f : v->Get(4) / length);
      const int first = std::max(i - window, 0), last = std::min(i + window, n - 1);
      float min_x = x, max_x = x, min_y = y, max_y = y;
      for (int k = first; k <= last; ++k) {
        min_x = std::min(min_x, stroke.x(k));
        max_x = std::max(max_x, stroke.x(k));
        min_y = std::min(min_y, stroke.y(k));
        max_y = std::max(max_y, stroke.y(k));
      }
      const float width = max_x - min_x, height = max_y - min_y;
      v->Set(10, width);
      v->Set(11, height);
      const float extent = width + height;
      // Runs from -1 for a purely horizontal window to 1 for a purely vertical one, and is 0 for a
      // square or a single spot.
      v->Set(12, (height - width) / (extent == 0 ? 1.0f : extent));
      const float diagonal = std::sqrt(width * width + height * height);
      v->Set(15, width == 0 && height == 0 ? 0.0f : width / diagonal);
      // Mean squared distance of the window's points from its chord.
      const float chord_x = stroke.x(last) - stroke.x(first);
      const float chord_y = stroke.y(last) - stroke.y(first);
      float chord = chord_x * chord_x + chord_y * chord_y;
      // When the window's ends coincide the chord has no direction. With divisor 1 the projection
      // below is 0, and distances are measured from the first point instead.
      if (chord == 0) chord = 1;
      float squares = 0;
      for (int k = first; k <= last; ++k) {
        const float px = stroke.x(k) - stroke.x(first), py = stroke.y(k) - stroke.y(first);
        // `along` is the position of the point's projection as a fraction of the chord. For a
        // chord (4, 0) and a point at (2, 1) it is 8 / 16 = 0.5, leaving the offset (0, 1) and a
        // squared distance of 1.
        const float along = (py * chord_y + px * chord_x) / chord;
        const float ox = px - along * chord_x, oy = py - along * chord_y;
        squares += ox * ox + oy * oy;
      }
      v->Set(14, squares / static_cast<float>(last - first + 1));
      if (augmented) AppendAugmentedDeltas(stroke, i, deltas, v);
    }
    // This overwrites the zeros of the end points, so it must follow the loop above. The second
    // pass then sees these steps in its turn and curve values.
    if (settings.pen_up_point_features() && n > 0) {
      // An empty neighbour leaves the values as computed.
      if (s > 0 && ink.strokes(s - 1).x_size() > 0) {
        const Stroke& previous = ink.strokes(s - 1);
        const int p = previous.x_size() - 1;
        SetPenUpStep(previous.x(p) - stroke.x(0), previous.y(p) - stroke.y(0),
                     features->mutable_points(0)->mutable_values());
      }
      // In a one-point stroke both blocks write to point 0, and the step to the next stroke,
      // written second, remains.
      if (s + 1 < ink.strokes_size() && ink.strokes(s + 1).x_size() > 0) {
        const Stroke& next = ink.strokes(s + 1);
        SetPenUpStep(stroke.x(n - 1) - next.x(0), stroke.y(n - 1) - next.y(0),
                     features->mutable_points(n - 1)->mutable_values());
      }
    }
  }
  // The extensions run ahead of the expansion, so the values they contribute take part in the
  // products.
  if (settings.relative_height_features()) RelativeHeightFeatures(ink, settings, record);
  if (settings.pointwise_eight_direction_features() &&
      !EightDirectionPointFeatures(ink, settings, record)) {
    return false;
  }

  // The second pass starts once indices 2, 5, 6, 7 and 16 are final for all points, since it reads
  // them from points ahead as well as behind.
  for (int s = 0; s < ink.strokes_size(); ++s) {
    const int n = ink.strokes(s).x_size();
    StrokeFeatures* features = record->mutable_strokes(s);
    for (int i = 0; i < n; ++i) {
      auto* v = features->mutable_points(i)->mutable_values();
      const bool interior = i > 0 && i < n - 1;
      if (version > 0) {
        float acceleration = 0;
        // An untimed stroke has speed -1 throughout and time steps of 1, so its acceleration is 0.
        // A time step that is too small gives -1, and the last point keeps 0.
        if (i < n - 1) {
          const auto& next = features->points(i + 1).values();
          const float dt = next.Get(2) - v->Get(2);
          acceleration = dt < kInkEpsilon ? -1.0f : (next.Get(16) - v->Get(16)) / dt;
        }
        v->Set(17, acceleration);
      }
      if (interior) {
        const auto& prev = features->points(i - 1).values();
        const auto& next = features->points(i + 1).values();
        // Cosine and sine of the angle between the directions at the two neighbours. Moving right,
        // (-1, 0), and then down, (0, -1), gives 0 and 1. A neighbour without a direction makes
        // both 0.
        v->Set(8, prev.Get(7) * next.Get(7) + prev.Get(6) * next.Get(6));
        v->Set(9, prev.Get(6) * next.Get(7) - prev.Get(7) * next.Get(6));
      }
      const int first = std::max(i - window, 0), last = std::min(i + window, n - 1);
      const float width = v->Get(10), height = v->Get(11);
      float curve = 0;
      for (int k = first; k <= last; ++k) curve += features->points(k).values(5);
      // The lengths at index 5 each span two steps, so a straight run far from the stroke's ends
      // sums to more than twice the window's extent, and the sum falls as zero-length end points
      // enter the window. A window without extent gets -2, as if its curve length were 0.
      v->Set(13, width + height == 0 ? -2.0f : curve / std::max(width, height) - 2);
    }
    // Expansion waits for the loop above because the products need the finished indices 8, 9, 13
    // and 17.
    if (settings.pointwise_quadratic()) {
      for (int i = 0; i < n; ++i) ExpandQuadratically(features->mutable_points(i)->mutable_values());
    }
  }
  return true;
}

void RemovePointwiseFeatures(const std::vector<int>& removed, InkFeatures* record) {
  CHECK(record != nullptr) << "ink_features != nullptr";
  if (removed.empty()) return;
  for (StrokeFeatures& stroke : *record->mutable_strokes()) {
    for (PointFeatures& point : *stroke.mutable_points()) {
      auto* values = point.mutable_values();
      // Going backwards through an ascending list, an erasure moves only values behind the indices
      // still to come. An index listed twice also removes the value that slid into its place.
      for (auto index = removed.rbegin(); index != removed.rend(); ++index) {
        CHECK(*index >= 0 && *index < values->size());
        values->erase(values->begin() + *index);
      }
    }
  }
}

void EstimateBaselines(const Ink& ink, InkFeatures* record) {
  const internal::InkBox box = internal::GetInkBox(ink);
  const double height = static_cast<double>(box.y1) - box.y0;
  // Starting values for an ink with too few turning points: the lower two lines at the box bottom,
  // the upper two at its top.
  double baseline = box.y1, descender = box.y1, midline = box.y0, ascender = box.y0;

  // Six vertical bins over the x range, each with its lowest and highest y.
  constexpr int kBins = 6;
  double bin_width = (static_cast<double>(box.x1) - box.x0) / kBins;
  // An ink without width would divide by zero; with width 1 its points all land in bin 0.
  if (!(bin_width > 0)) bin_width = 1;
  auto bin_of = [&](float x) {
    const double position = (x - box.x0) / bin_width;
    // The rightmost point sits at position 6, one past the last bin, and is moved into bin 5.
    return position >= kBins ? kBins - 1 : position < 0 ? 0 : static_cast<int>(position);
  };
  float bin_min[kBins], bin_max[kBins];
  bool seen[kBins] = {false};
  for (const Stroke& stroke : ink.strokes()) {
    for (int j = 0; j < PointCount(stroke); ++j) {
      const int b = bin_of(stroke.x(j));
      const float y = stroke.y(j);
      bin_min[b] = seen[b] ? std::min(bin_min[b], y) : y;
      bin_max[b] = seen[b] ? std::max(bin_max[b], y) : y;
      seen[b] = true;
    }
  }
  thread_local std::vector<double> kept_tops, kept_bottoms;
  KeptScratch<double> top_scratch(&kept_tops), bottom_scratch(&kept_bottoms);
  std::vector<double>& tops = *top_scratch;
  std::vector<double>& bottoms = *bottom_scratch;
  for (const Stroke& stroke : ink.strokes()) {
    const int n = PointCount(stroke);
    if (n == 0) continue;
    double mean = 0;
    for (int j = 0; j < n; ++j) mean += stroke.y(j);
    mean /= n;
    // A point is a candidate when it is the extreme of its bin across the whole ink, a local
    // extreme within its stroke, and on the matching side of the stroke's mean height. Stroke ends
    // and flat runs qualify, as missing or equal neighbours pass the tests. Comparing floats for
    // equality works because the bin extremes are copies of these same y values.
    for (int j = 0; j < n; ++j) {
      const float y = stroke.y(j);
      const int b = bin_of(stroke.x(j));
      const bool below_previous = j == 0 || y <= stroke.y(j - 1);
      const bool below_next = j + 1 == n || y <= stroke.y(j + 1);
      const bool above_previous = j == 0 || y >= stroke.y(j - 1);
      const bool above_next = j + 1 == n || y >= stroke.y(j + 1);
      if (y < mean && y == bin_min[b] && below_previous && below_next) tops.push_back(y);
      if (y >= mean && y == bin_max[b] && above_previous && above_next) bottoms.push_back(y);
    }
  }
  if (tops.size() >= 2 && bottoms.size() >= 2) {
    const double bottom_mean = MeanOf(bottoms, 0, bottoms.size());
    const double top_mean = MeanOf(tops, 0, tops.size());
    // Larger y is lower on the page, so the larger mean is the descender line here, while for the
    // tops the smaller mean is the ascender line.
    SplitInTwo(&bottoms, &baseline, &descender);
    // The two lines are believed only if they lie between a fifth and a half of the ink's height
    // apart: for height 12, between 2.4 and 6.
    if (descender - baseline < height / 5 || descender - baseline > height / 2) {
      baseline = descender = bottom_mean;
    }
    SplitInTwo(&tops, &ascender, &midline);
    if (midline - ascender < height / 5 || midline - ascender > height / 2) {
      ascender = midline = top_mean;
    }
    // The letter body must be at least a seventh of the ink's height. This also catches a midline
    // that ended up below the baseline, and it discards both splits together.
    if (baseline - midline < height / 7) {
      baseline = descender = bottom_mean;
      midline = ascender = top_mean;
    }
  }
  BaselinesFeatures* out = record->mutable_baselines();
  out->set_baseline(static_cast<float>(baseline));
  out->set_midline(static_cast<float>(midline));
  out->set_descender_line(static_cast<float>(descender));
  out->set_ascender_line(static_cast<float>(ascender));
  out->set_is_computed(true);
}

}  // namespace research_handwriting
