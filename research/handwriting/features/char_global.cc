/*
 * Turns one ink into a flat list of statistics in a fixed order. ComputeCharGlobalFeatures works
 * on a copy of the ink, optionally scales and resamples it, reads it into plain point lists and
 * sends every number through one StatisticsSink, which appends to the record. The order of those
 * Add calls is therefore the layout of the result, and a name may occur many times in it.
 * CharGlobalFeaturesDimensionality computes the same length from the settings alone, so adding or
 * removing a statistic means changing both. ExtractCharGlobalFeatures later compares the two
 * lengths before it copies the values out.
 */
#include "research/handwriting/features/char_global.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "research/handwriting/features/ink_box.h"
#include "research/handwriting/features/preprocessing.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

// A box height below this counts as no height, so that the width is not divided by nearly nothing.
constexpr double kCharGlobalEpsilon = 2.220446049250313e-16;
constexpr double kCharGlobalPi = 3.14159265358979323846;

// After StrokesOf has exchanged the axes, x holds the ink's y and y holds its x.
struct GlobalPoint {
  double x, y;
};
using GlobalStroke = std::vector<GlobalPoint>;

// Strokes without points are kept as empty lists, so the result has as many entries as the ink has
// strokes and neighbouring entries are neighbouring strokes. Later loops must therefore allow for
// empty strokes before they call front() or back(). The exchanged form lets AddCuts, which only
// knows lines of constant y, scan vertical slices too.
std::vector<GlobalStroke> StrokesOf(const Ink& ink, bool swap_axes) {
  std::vector<GlobalStroke> strokes;
  strokes.reserve(ink.strokes_size());
  for (const Stroke& stroke : ink.strokes()) {
    GlobalStroke points;
    const int n = PointCount(stroke);
    points.reserve(n);
    for (int j = 0; j < n; ++j) {
      if (swap_axes) {
        points.push_back({stroke.y(j), stroke.x(j)});
      } else {
        points.push_back({stroke.x(j), stroke.y(j)});
      }
    }
    strokes.push_back(std::move(points));
  }
  return strokes;
}

double GlobalDistance(const GlobalPoint& a, const GlobalPoint& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// Appends to a CharGlobalFeatures it does not own, which must outlive it. Since nothing but the
// order of the calls tells one value from another, a statistic that has no meaning for an ink
// still has to be added with some filler value.
class StatisticsSink {
 public:
  StatisticsSink(CharGlobalFeatures* out, bool names) : out_(out), names_(names) {}
  // Values beyond the float range (sums over huge coordinates) become
  // infinite rather than an undefined conversion.
  void Add(const char* name, double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    const float stored = value > kMax    ? std::numeric_limits<float>::infinity()
                         : value < -kMax ? -std::numeric_limits<float>::infinity()
                                         : static_cast<float>(value);
    out_->add_values(stored);
    // One name is added per value, so names(i) labels values(i) as long as both lists start out
    // empty.
    if (names_) out_->add_names(name);
  }

 private:
  CharGlobalFeatures* out_;
  bool names_;
};

// Crossings of the lines y = s, s = from, from + (to - from) / samples, ...
// while s < to, with every segment whose y range holds s. The line count
// is bounded so that a step lost to rounding cannot stall the scan.
void AddCuts(const std::vector<GlobalStroke>& strokes, double from, double to, int samples,
             const char* names[6], StatisticsSink* sink) {
  int min_count = 0, max_count = 0;
  double count_sum = 0;
  double min_width = -1, width_sum = 0, max_width = 0;
  bool any_line = false;
  // The sample count must be at least 1, which the settings check ensures. A slice from 0 to 8
  // with 4 samples has step 2 and lines at 0, 2, 4 and 6.
  const double step = (to - from) / samples;
  double s = from;
  // The upper edge is left to the next slice, and a slice without height gets no line at all.
  // Because s is a running sum, rounding may leave it just below the end after the last regular
  // line; the bound then admits one line more than samples, while the averages below still divide
  // by samples.
  for (int line = 0; line <= samples && s < to; ++line, s += step) {
    int count = 0;
    // Infinities are neutral for min and max, so the first crossing sets both ends.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const GlobalStroke& stroke : strokes) {
      for (size_t j = 0; j + 1 < stroke.size(); ++j) {
        const GlobalPoint& a = stroke[j];
        const GlobalPoint& b = stroke[j + 1];
        // Both ends of a segment belong to it, so a line exactly through an inner point of a
        // stroke counts the two segments that meet there.
        if (s < std::min(a.y, b.y) || s > std::max(a.y, b.y)) continue;
        ++count;
        // A segment lying on the line has no single crossing and would divide by zero below. It
        // counts once and gives its whole extent to the width.
        if (a.y == b.y) {
          low = std::min(low, std::min(a.x, b.x));
          high = std::max(high, std::max(a.x, b.x));
        } else {
          const double x = a.x + (s - a.y) / (b.y - a.y) * (b.x - a.x);
          low = std::min(low, x);
          high = std::max(high, x);
        }
      }
    }
    // The first line has to set the minimum; the initial 0 would otherwise win over every count.
    min_count = any_line ? std::min(min_count, count) : count;
    max_count = std::max(max_count, count);
    any_line = true;
    count_sum += count;
    // Lines with no crossing, or with all crossings at one x, have no width. They leave the
    // minimum alone, so it stays -1 if no line has a width, but they still weigh in the average
    // because that divides by samples.
    if (count > 0 && high - low > 0) {
      const double width = high - low;
      min_width = min_width < 0 ? width : std::min(min_width, width);
      width_sum += width;
      max_width = std::max(max_width, width);
    }
  }
  sink->Add(names[0], min_count);
  sink->Add(names[1], count_sum / samples);
  sink->Add(names[2], max_count);
  sink->Add(names[3], min_width);
  sink->Add(names[4], width_sum / samples);
  sink->Add(names[5], max_width);
}

// Moments of the points with x0 <= x < x1 and y0 <= y < y1 about the
// centre, over one more than their count.
void AddRegionMoments(const std::vector<GlobalStroke>& strokes, double x0, double y0, double x1,
                      double y1, double cx, double cy, StatisticsSink* sink) {
  std::vector<std::array<double, 5>> terms;
  for (const GlobalStroke& stroke : strokes) {
    for (const GlobalPoint& p : stroke) {
      // The upper bounds are excluded, so a point on the border of two slices belongs to the later
      // one only, and a point on the bound x1 or y1 belongs to no region.
      if (p.x < x0 || p.x >= x1 || p.y < y0 || p.y >= y1) continue;
      const double u = p.x - cx, v = p.y - cy;
      terms.push_back({u, v, u * v, u * u * v, u * v * v});
    }
  }
  // The extra one keeps the divisor above zero: an empty region yields ten zeros instead of NaN.
  // It also pulls the averages towards zero, as two points with u = -3 and 0 average to -3 / 3 =
  // -1.
  const double n = static_cast<double>(terms.size()) + 1;
  double avg[5] = {0, 0, 0, 0, 0};
  for (const auto& t : terms) {
    for (int k = 0; k < 5; ++k) avg[k] += t[k];
  }
  for (double& a : avg) a /= n;
  // Deviations need the finished averages, hence the stored terms and a second pass. The sum runs
  // over the real points but is divided by n, and the root is taken when it is added. For u = -3
  // and 0 with average -1 this gives sqrt((4 + 1) / 3), about 1.29.
  double spread[5] = {0, 0, 0, 0, 0};
  for (const auto& t : terms) {
    for (int k = 0; k < 5; ++k) spread[k] += (t[k] - avg[k]) * (t[k] - avg[k]);
  }
  static const char* const kAverages[5] = {"avg_x", "avg_y", "avg_xy", "avg_xxy", "avg_xyy"};
  static const char* const kSpreads[5] = {"var_x", "var_y", "var_xy", "var_xxy", "var_xyy"};
  for (int k = 0; k < 5; ++k) sink->Add(kAverages[k], avg[k]);
  for (int k = 0; k < 5; ++k) sink->Add(kSpreads[k], std::sqrt(spread[k] / n));
}

// The sign tells on which side of the line through o and a the point b lies; zero means that it is
// on the line.
double GlobalCross(const GlobalPoint& o, const GlobalPoint& a, const GlobalPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Each segment's end points strictly on opposite sides of the other's line.
bool SegmentsCross(const GlobalPoint& a, const GlobalPoint& b, const GlobalPoint& c,
                   const GlobalPoint& d) {
  // The range checks only reject early, as segments with disjoint ranges cannot cross. Where one
  // segment is vertical the x check is skipped, and the y check and the cross products decide.
  const bool vertical = a.x == b.x || c.x == d.x;
  if (!vertical && (std::max(a.x, b.x) < std::min(c.x, d.x) ||
                    std::max(c.x, d.x) < std::min(a.x, b.x))) {
    return false;
  }
  if (std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y)) {
    return false;
  }
  // An end point on the other line makes a product zero, so segments that merely touch, share a
  // point or overlap on one line do not count.
  return GlobalCross(a, b, c) * GlobalCross(a, b, d) < 0 && GlobalCross(c, d, a) * GlobalCross(c, d, b) < 0;
}

// Visits each pair of segments once: within a stroke only later segments, starting at i + 2
// because direct neighbours share a point, and otherwise only later strokes. The work grows with
// the square of the number of segments. Writing i + 1 < size() instead of i < size() - 1 matters
// for empty strokes, where the unsigned subtraction would wrap.
int CountIntersections(const std::vector<GlobalStroke>& strokes) {
  int count = 0;
  for (size_t s = 0; s < strokes.size(); ++s) {
    const GlobalStroke& first = strokes[s];
    for (size_t i = 0; i + 1 < first.size(); ++i) {
      for (size_t j = i + 2; j + 1 < first.size(); ++j) {
        if (SegmentsCross(first[i], first[i + 1], first[j], first[j + 1])) ++count;
      }
      for (size_t t = s + 1; t < strokes.size(); ++t) {
        const GlobalStroke& second = strokes[t];
        for (size_t j = 0; j + 1 < second.size(); ++j) {
          if (SegmentsCross(first[i], first[i + 1], second[j], second[j + 1])) ++count;
        }
      }
    }
  }
  return count;
}

// The angle points from `to` back to `from`, which puts the jump between -pi and pi at rightward
// motion. Exchanging the arguments would move the jump to leftward motion and change the direction
// change counts, which compare these angles without wrapping them.
double GlobalDirection(const GlobalPoint& from, const GlobalPoint& to) {
  return std::atan2(from.y - to.y, from.x - to.x);
}

}  // namespace

// Level i has i slices, so h levels have h (h + 1) / 2 of them, each with 6 cut values and 10
// moments. The 56 is the sum of the fixed groups: 3 for the box, 1 stroke count, 15 lengths and
// curvatures, 4 positions, 8 end directions, 4 extrema, 12 pen-up values, 4 direction changes, 1
// point curvature and 4 for dots and intersections.
int CharGlobalFeaturesDimensionality(const CharGlobalFeaturesSettings& settings) {
  const int h = settings.horizontal_slice_levels();
  const int v = settings.vertical_slice_levels();
  return 56 + settings.direction_bins() + 16 * h * (h + 1) / 2 + 16 * v * (v + 1) / 2 -
         (settings.dots_and_intersections() ? 0 : 4);
}

bool ValidCharGlobalSettings(const CharGlobalFeaturesSettings& settings) {
  auto within = [](int value, int low, int high) { return value >= low && value <= high; };
  if (!(within(settings.horizontal_slice_levels(), 0, kMaxCharGlobalSliceLevels) &&
        within(settings.vertical_slice_levels(), 0, kMaxCharGlobalSliceLevels) &&
        within(settings.horizontal_cut_samples(), 1, kMaxCharGlobalCutSamples) &&
        within(settings.vertical_cut_samples(), 1, kMaxCharGlobalCutSamples) &&
        within(settings.direction_bins(), 1, kMaxCharGlobalDirectionBins))) {
    return false;
  }
  // Used only after the range check has passed, so levels + 1 cannot overflow. With 64 levels on
  // one axis and none on the other there are 2080 slices: 3 samples make 6240 lines and are
  // accepted, 4 make 8320 and are not.
  auto lines = [](int levels, int samples) {
    return int64_t{levels} * (levels + 1) / 2 * samples;
  };
  return lines(settings.horizontal_slice_levels(), settings.horizontal_cut_samples()) +
             lines(settings.vertical_slice_levels(), settings.vertical_cut_samples()) <=
         kMaxCharGlobalCutLines;
}

void ComputeCharGlobalFeatures(const Ink& ink, const InkFeatureSettings& settings,
                               InkFeatures* record) {
  const CharGlobalFeaturesSettings& cg = settings.char_global_settings();
  // Stops the program on bad settings, so a caller that cannot vouch for them has to ask
  // ValidCharGlobalSettings first. The sample and bin counts are divisors further down.
  CHECK(ValidCharGlobalSettings(cg));
  Ink working;
  CopyInkStrokes(ink, &working);
  if (cg.preprocess_char_global()) {
    const CharLevelPreprocessingSettings& level = settings.char_level_preprocessing();
    // Scaling comes first because the resampling distance is measured in the scaled coordinates;
    // in the other order the number of points would depend on the size of the writing.
    NormalizeBoundingBox(level.box_margin(), false, &working);
    Ink resampled;
    ResampleInk(working, level.resample_distance(), level.resample_max_factor(), &resampled);
    working.Swap(&resampled);
  }
  // Statistics are never appended to an earlier run's: a record reused for
  // the same ink, or one that came with a request, is refilled.
  CharGlobalFeatures* out = record->mutable_char_global();
  out->Clear();
  StatisticsSink sink(out, cg.store_feature_names());

  const internal::InkBox box = internal::GetInkBox(working);
  const double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const std::vector<GlobalStroke> strokes = StrokesOf(working, false);
  const int stroke_count = working.strokes_size();
  // Divides by the number of strokes even where a sum has fewer terms. Two strokes have one gap
  // between them, so a gap of 6 gives an average of 3.
  auto per_stroke = [stroke_count](double sum) { return stroke_count > 0 ? sum / stroke_count : 0; };

  // 1. Box.
  sink.Add("box_width", x1 - x0);
  sink.Add("box_height", y1 - y0);
  // Width over height. A real ratio is not negative, so -1 is free to mark a flat box.
  sink.Add("box_ratio", y1 - y0 < kCharGlobalEpsilon ? -1 : (x1 - x0) / (y1 - y0));

  // 2. Horizontal slices.
  static const char* kHorizontalCuts[6] = {"min_horizontal_cut", "avg_horizontal_cut",
                                           "max_horizontal_cut", "min_width",
                                           "avg_width",          "max_width"};
  // Level 1 is the whole box, level 2 its halves and so on, so every point is looked at again on
  // each level. Neighbouring slices compute their common edge by the same formula, which leaves
  // neither gap nor overlap between them.
  for (int i = 1; i <= cg.horizontal_slice_levels(); ++i) {
    const double h = (y1 - y0) / i;
    for (int j = 0; j < i; ++j) {
      const double from = y0 + j * h, to = y0 + (j + 1) * h;
      AddCuts(strokes, from, to, cg.horizontal_cut_samples(), kHorizontalCuts, &sink);
      AddRegionMoments(strokes, x0, from, x1, to, cx, cy, &sink);
    }
  }
  // 3. Vertical slices: the same scan with the axes exchanged.
  static const char* kVerticalCuts[6] = {"min_vertical_cut", "avg_vertical_cut",
                                         "max_vertical_cut", "min_height",
                                         "avg_height",       "max_height"};
  const std::vector<GlobalStroke> swapped = StrokesOf(working, true);
  for (int i = 1; i <= cg.vertical_slice_levels(); ++i) {
    const double w = (x1 - x0) / i;
    for (int j = 0; j < i; ++j) {
      const double from = x0 + j * w, to = x0 + (j + 1) * w;
      AddCuts(swapped, from, to, cg.vertical_cut_samples(), kVerticalCuts, &sink);
      // The moments use the strokes with their own axes, so that avg_x still means x in a vertical
      // slice; only the bounds differ.
      AddRegionMoments(strokes, from, y0, to, y1, cx, cy, &sink);
    }
  }

  // 4. Strokes.
  sink.Add("stroke_count", stroke_count);

  // 5. Lengths and directions.
  const int bins = cg.direction_bins();
  std::vector<double> direction_length(bins, 0.0);
  double abs_dx = 0, signed_dx = 0, signed_dy = 0, positive_dx = 0, positive_dy = 0, abs_dy = 0;
  // The distance between the ends of a stroke is at most its length, so 1 is a neutral start for
  // the minimum. Without a stroke of positive length, 1 and 0 are what gets stored.
  double total = 0, curvature_sum = 0, min_curvature = 1, max_curvature = 0;
  double min_length = std::numeric_limits<double>::infinity(), max_length = 0;
  for (const GlobalStroke& stroke : strokes) {
    double length = 0;
    for (size_t j = 0; j + 1 < stroke.size(); ++j) {
      const double dx = stroke[j + 1].x - stroke[j].x;
      const double dy = stroke[j + 1].y - stroke[j].y;
      const double segment = std::sqrt(dx * dx + dy * dy);
      abs_dx += std::fabs(dx);
      signed_dx += dx;
      signed_dy += dy;
      if (dx > 0) positive_dx += dx;
      if (dy > 0) positive_dy += dy;
      abs_dy += std::fabs(dy);
      // Maps the angle range -pi ... pi to 0 ... bins. With 8 bins, rightward motion gives pi /
      // (pi / 4) = 4. Exactly leftward motion gives 8, one past the end, and the clamp below puts
      // it into bin 7.
      const double position = (std::atan2(dy, dx) + kCharGlobalPi) / (2 * kCharGlobalPi / bins);
      const int bin = std::clamp(static_cast<int>(std::max(position, -1.0)), 0, bins - 1);
      direction_length[bin] += segment;
      length += segment;
    }
    // Guards the division and also guarantees that front() and back() exist. The ratio is 1 for a
    // straight stroke and 0 for a closed one. Strokes without length add nothing to the curvature
    // sum but still count in its average and in the shortest length.
    if (length > 0) {
      total += length;
      const double r = GlobalDistance(stroke.front(), stroke.back()) / length;
      curvature_sum += r;
      min_curvature = std::min(min_curvature, r);
      max_curvature = std::max(max_curvature, r);
    }
    min_length = std::min(min_length, length);
    max_length = std::max(max_length, length);
  }
  if (strokes.empty()) min_length = 0;
  sink.Add("sum_stroke_length", total);
  for (double length : direction_length) sink.Add("sum_stroke_length_direction", length);
  sink.Add("min_stroke_length", min_length);
  sink.Add("max_stroke_length", max_length);
  sink.Add("avg_stroke_length", per_stroke(total));
  sink.Add("sum_horizontal_length", abs_dx);
  sink.Add("avg_horizontal_length", per_stroke(abs_dx));
  sink.Add("sum_vertical_length", abs_dy);
  sink.Add("avg_vertical_length", per_stroke(abs_dy));
  sink.Add("sum_signed_horizontal_length", signed_dx);
  sink.Add("sum_signed_vertical_length", signed_dy);
  sink.Add("sum_positive_horizontal_length", positive_dx);
  sink.Add("sum_positive_vertical_length", positive_dy);
  sink.Add("avg_curvature", per_stroke(curvature_sum));
  sink.Add("min_curvature", min_curvature);
  sink.Add("max_curvature", max_curvature);

  // 6. Start and end.
  GlobalPoint start{0, 0}, end{0, 0};
  // Positions are relative to the box centre and stay 0 if the first stroke, or below the last
  // one, is empty; no other stroke is tried instead.
  if (!strokes.empty() && !strokes.front().empty()) {
    start = {strokes.front().front().x - cx, strokes.front().front().y - cy};
  }
  if (!strokes.empty() && !strokes.back().empty()) {
    end = {strokes.back().back().x - cx, strokes.back().back().y - cy};
  }
  sink.Add("start_x", start.x);
  sink.Add("start_y", start.y);
  sink.Add("end_x", end.x);
  sink.Add("end_y", end.y);

  // 7. Directions at the stroke ends.
  int start_y_min = 0, start_y_max = 0, end_y_min = 0, end_y_max = 0;
  int start_x_min = 0, start_x_max = 0, end_x_min = 0, end_x_max = 0;
  for (const GlobalStroke& stroke : strokes) {
    const size_t n = stroke.size();
    // A lone point has no neighbour to compare with. Each remaining stroke adds one to exactly one
    // counter of each pair, and equal coordinates go to the maximum: a stroke that starts level
    // counts in start_y_max.
    if (n < 2) continue;
    (stroke[0].y < stroke[1].y ? start_y_min : start_y_max)++;
    (stroke[n - 1].y < stroke[n - 2].y ? end_y_min : end_y_max)++;
    (stroke[0].x < stroke[1].x ? start_x_min : start_x_max)++;
    (stroke[n - 1].x < stroke[n - 2].x ? end_x_min : end_x_max)++;
  }
  sink.Add("start_y_minima_count", start_y_min);
  sink.Add("start_y_maxima_count", start_y_max);
  sink.Add("end_y_minima_count", end_y_min);
  sink.Add("end_y_maxima_count", end_y_max);
  sink.Add("start_x_minima_count", start_x_min);
  sink.Add("start_x_maxima_count", start_x_max);
  sink.Add("end_x_minima_count", end_x_min);
  sink.Add("end_x_maxima_count", end_x_max);

  // 8. Interior extrema.
  int x_minima = 0, x_maxima = 0, y_minima = 0, y_maxima = 0;
  for (const GlobalStroke& stroke : strokes) {
    // The comparisons are strict on both sides, so a flat top counts nothing: the heights 0, 2, 2,
    // 0 have no maximum.
    for (size_t i = 1; i + 1 < stroke.size(); ++i) {
      const GlobalPoint &p = stroke[i - 1], &q = stroke[i], &r = stroke[i + 1];
      if (q.x < p.x && q.x < r.x) ++x_minima;
      if (q.x > p.x && q.x > r.x) ++x_maxima;
      if (q.y < p.y && q.y < r.y) ++y_minima;
      if (q.y > p.y && q.y > r.y) ++y_maxima;
    }
  }
  sink.Add("x_minima_count", x_minima);
  sink.Add("x_maxima_count", x_maxima);
  sink.Add("y_minima_count", y_minima);
  sink.Add("y_maxima_count", y_maxima);

  // 9. Pen-up distances between consecutive strokes.
  double pen_sum = 0, pen_min = -1, pen_max = 0;
  double start_sum = 0, start_min = -1, start_max = 0;
  double end_sum = 0, end_min = -1, end_max = 0;
  auto track = [](double value, double* sum, double* low, double* high) {
    *sum += value;
    *low = *low < 0 ? value : std::min(*low, value);
    *high = std::max(*high, value);
  };
  for (size_t s = 0; s + 1 < strokes.size(); ++s) {
    const GlobalStroke& a = strokes[s];
    const GlobalStroke& b = strokes[s + 1];
    if (a.empty() || b.empty()) {
      LOG(ERROR) << "Empty stroke encountered in ExtractPenupFeatures.";
      continue;
    }
    track(GlobalDistance(a.back(), b.front()), &pen_sum, &pen_min, &pen_max);
    track(GlobalDistance(a.front(), b.front()), &start_sum, &start_min, &start_max);
    track(GlobalDistance(a.back(), b.back()), &end_sum, &end_min, &end_max);
  }
  sink.Add("sum_pen_up_length", pen_sum);
  sink.Add("min_pen_up_length", pen_min);
  sink.Add("max_pen_up_length", pen_max);
  sink.Add("avg_pen_up_length", per_stroke(pen_sum));
  sink.Add("sum_stroke_start_distance", start_sum);
  sink.Add("min_stroke_start_distance", start_min);
  sink.Add("max_stroke_start_distance", start_max);
  sink.Add("avg_stroke_start_distance", per_stroke(start_sum));
  sink.Add("sum_stroke_end_distance", end_sum);
  sink.Add("min_stroke_end_distance", end_min);
  sink.Add("max_stroke_end_distance", end_max);
  sink.Add("avg_stroke_end_distance", per_stroke(end_sum));

  // 10. Direction changes above 2 pi / k (the raw difference of angles).
  for (int k = 3; k <= 6; ++k) {
    int changes = 0;
    for (const GlobalStroke& stroke : strokes) {
      for (size_t i = 1; i + 1 < stroke.size(); ++i) {
        const double change = std::fabs(GlobalDirection(stroke[i - 1], stroke[i]) -
                                        GlobalDirection(stroke[i], stroke[i + 1]));
        if (change > 2 * kCharGlobalPi / k) ++changes;
      }
    }
    sink.Add("direction_change_count", changes);
  }

  // 11. Curvature at interior points.
  double point_curvature_sum = 0;
  int curved_points = 0;
  for (const GlobalStroke& stroke : strokes) {
    for (size_t i = 1; i + 1 < stroke.size(); ++i) {
      const double path = GlobalDistance(stroke[i - 1], stroke[i]) + GlobalDistance(stroke[i], stroke[i + 1]);
      // Three coinciding points have no path and are left out of both sum and count. Otherwise the
      // ratio is 1 where the stroke runs straight on and 0 where it returns to the previous point.
      if (path > 0) {
        point_curvature_sum += GlobalDistance(stroke[i - 1], stroke[i + 1]) / path;
        ++curved_points;
      }
    }
  }
  sink.Add("avg_point_curvature",
           curved_points > 0 ? static_cast<float>(point_curvature_sum / curved_points) : -1.0);

  // 12. Dots and self-intersections.
  if (cg.dots_and_intersections()) {
    int dots = 0;
    for (const GlobalStroke& stroke : strokes) {
      // An empty stroke would pass the test below, so it is excluded here. A stroke that repeats
      // one point several times is a dot.
      if (stroke.empty()) continue;
      bool all_equal = true;
      for (const GlobalPoint& p : stroke) {
        if (p.x != stroke[0].x || p.y != stroke[0].y) all_equal = false;
      }
      if (all_equal) ++dots;
    }
    const int intersections = CountIntersections(strokes);
    sink.Add("num_dots", dots);
    sink.Add("num_intersections", intersections);
    // Without strokes these two ratios are -1, unlike the averages from per_stroke, which are 0.
    sink.Add("intersections_per_stroke",
             stroke_count > 0 ? static_cast<double>(intersections) / stroke_count : -1);
    sink.Add("dots_per_stroke", stroke_count > 0 ? static_cast<double>(dots) / stroke_count : -1);
  }
}

void ExtractCharGlobalFeatures(const InkFeatures& record, const CharGlobalFeaturesSettings& settings,
                               std::vector<float>* output) {
  const auto& values = record.char_global().values();
  // Catches a record computed under other settings only when the lengths differ. Exchanging the
  // horizontal and vertical slice levels, for example, gives the same length with another meaning.
  CHECK_EQ(values.size(), CharGlobalFeaturesDimensionality(settings));
  output->insert(output->end(), values.begin(), values.end());
}

}  // namespace research_handwriting
