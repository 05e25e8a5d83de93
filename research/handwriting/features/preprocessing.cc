/*
 * Prepares inks for feature extraction by moving and scaling them to a common size, resampling
 * strokes at even distances, joining strokes with pen-up segments and smoothing. The normalizing
 * functions differ only in the origin and scale they choose; TranslateAndScaleInk then applies
 * these to strokes, computed baselines and writing guide together. Origin and scale are worked out
 * before the ink is changed. Functions with an output accept the input itself as output, and those
 * that rebuild the ink from scratch work from a copy in that case.
 */
#include "research/handwriting/features/preprocessing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "research/handwriting/features/ink_box.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

using internal::GetInkBox;
using internal::InkBox;

// Both sizes must reach kInkEpsilon, so callers can divide by the guide's height once this holds.
bool HasGuide(const Ink& ink) {
  return ink.writing_guide().width() >= kInkEpsilon && ink.writing_guide().height() >= kInkEpsilon;
}

// The ink's height, or a hundredth of its width when that is larger; 1 when
// the ink has no extent.
float Extent(const InkBox& box) {
  // The share of the width keeps an almost flat stroke from being blown up: an ink 500 wide and 2
  // high has extent 5, not 2.
  float d = std::max(box.y1 - box.y0, (box.x1 - box.x0) / 100);
  if (d < kInkEpsilon) d = 1;
  return d;
}

float OriginX(const Ink& ink, const InkBox& box, bool use_first_x) {
  // Without a first point the left edge of the box serves as origin. With one, points to its left
  // get negative x after the shift.
  if (use_first_x && ink.strokes_size() > 0 && ink.strokes(0).x_size() > 0) {
    return ink.strokes(0).x(0);
  }
  return box.x0;
}

// Appends to `out` the resampled form of the n > 0 points of `stroke`.
void ResampleStroke(const Stroke& stroke, int n, float distance, int max_factor, Stroke* out) {
  thread_local std::vector<double> kept_arc;
  KeptScratch<double> scratch(&kept_arc);
  std::vector<double>& arc = *scratch;
  // arc[k] becomes the path length from point 0 to point k, so it never decreases and its last
  // entry is the stroke's length.
  arc.resize(n);
  arc[0] = 0;
  for (int k = 0; k + 1 < n; ++k) {
    const double dx = static_cast<double>(stroke.x(k + 1)) - stroke.x(k);
    const double dy = static_cast<double>(stroke.y(k + 1)) - stroke.y(k);
    arc[k + 1] = arc[k] + std::sqrt(dx * dx + dy * dy);
  }
  const double length = arc[n - 1];
  // Rounding up keeps the spacing at or below `distance`: length 10 at distance 3 gives 4 steps of
  // 2.5.
  double steps = std::ceil(length / distance);
  // Limits the output to max_factor * n points including the first: with factor 2 and 5 points, 10
  // or more steps become 9. A factor below 1 switches the limit off.
  if (max_factor >= 1 && steps >= static_cast<double>(max_factor) * n) {
    steps = static_cast<double>(max_factor) * n - 1;
  }
  // A negative or zero distance, or coordinates that are not numbers, give
  // no step to take.
  if (!(steps >= 0)) steps = 0;
  // The cap has to come before the conversion to int, which could not hold an arbitrarily large
  // step count.
  if (steps > kMaxResampledPointsPerStroke) {
    LOG(ERROR) << "Resampled stroke limited to " << kMaxResampledPointsPerStroke << " points.";
    steps = kMaxResampledPointsPerStroke;
  }
  const int count = static_cast<int>(steps);

  // Times and pressures are carried over only when there is one per x value; otherwise the
  // resampled stroke has none.
  const bool times = stroke.t_size() == stroke.x_size();
  const bool pressures = stroke.p_size() == stroke.x_size();
  if (stroke.has_pen_down()) out->set_pen_down(stroke.pen_down());
  out->mutable_x()->Reserve(count + 1);
  out->mutable_y()->Reserve(count + 1);
  out->add_x(stroke.x(0));
  out->add_y(stroke.y(0));
  if (times) out->add_t(stroke.t(0));
  if (pressures) out->add_p(stroke.p(0));
  if (count == 0) return;

  // count > 0 means length > 0, so n >= 2 and every step moves k to 1 or
  // beyond.
  const double step = length / count;
  // s is the path length reached so far and k the first point at or beyond it. Both only grow, so
  // the stroke is walked once for all samples.
  double s = 0;
  int k = 0;
  for (int i = 0; i < count; ++i) {
    s += step;
    while (k < n - 1 && arc[k] < s) ++k;
    // a and b are the distances to the following and the preceding point, and each weights the
    // opposite point. With arc lengths 0, 4, 10 and s = 5, a is 5 and b is 1, so the sample lies a
    // sixth of the way from point 1 to point 2. k stops at n - 1 even if rounding carries s past
    // the end, and arc[k - 1] < s keeps the sum positive.
    const double a = std::fabs(arc[k] - s);
    const double b = std::fabs(s - arc[k - 1]);
    const double sum = a + b;
    auto mix = [&](float before, float after) {
      return static_cast<float>((a * before + b * after) / sum);
    };
    out->add_x(mix(stroke.x(k - 1), stroke.x(k)));
    out->add_y(mix(stroke.y(k - 1), stroke.y(k)));
    if (times) out->add_t(mix(stroke.t(k - 1), stroke.t(k)));
    if (pressures) out->add_p(mix(stroke.p(k - 1), stroke.p(k)));
  }
}

}  // namespace

// Takes the first time of the first stroke as zero for the whole ink, which preserves the pauses
// between strokes. If that stroke has no times, nothing is shifted, even when later strokes have
// some.
void ShiftTimeToZero(Ink* ink) {
  CHECK(ink != nullptr);
  if (ink->strokes_size() == 0 || ink->strokes(0).t_size() == 0) return;
  // A copy is needed because the loop sets this very entry to 0 before it reaches the others.
  const float start = ink->strokes(0).t(0);
  for (Stroke& stroke : *ink->mutable_strokes()) {
    for (float& t : *stroke.mutable_t()) t -= start;
  }
}

// Maps a coordinate v to (v - offset) * factor, so the point (dx, dy) becomes the origin.
void TranslateAndScaleInk(float dx, float dy, float factor, Ink* ink) {
  CHECK(ink != nullptr);
  for (Stroke& stroke : *ink->mutable_strokes()) {
    for (float& x : *stroke.mutable_x()) x = (x - dx) * factor;
    for (float& y : *stroke.mutable_y()) y = (y - dy) * factor;
  }
  // Baselines follow the strokes' y mapping, so an estimate made before the move remains usable
  // after it. Lines not marked computed are left alone.
  if (ink->has_features() && ink->features().has_baselines() &&
      ink->features().baselines().is_computed()) {
    BaselinesFeatures* lines = ink->mutable_features()->mutable_baselines();
    lines->set_baseline((lines->baseline() - dy) * factor);
    lines->set_midline((lines->midline() - dy) * factor);
    lines->set_descender_line((lines->descender_line() - dy) * factor);
    lines->set_ascender_line((lines->ascender_line() - dy) * factor);
  }
  WritingGuide* guide = ink->mutable_writing_guide();
  guide->set_left(guide->left() - dx);
  guide->set_top(guide->top() - dy);
  guide->set_width(guide->width() * factor);
  guide->set_height(guide->height() * factor);
  if (guide->horizontal_line() > kInkEpsilon) {
    guide->set_horizontal_line((guide->horizontal_line() - dy) * factor);
  }
}

void NormalizeBoundingBox(float margin, bool use_first_x, Ink* ink) {
  CHECK(ink != nullptr);
  const InkBox box = GetInkBox(*ink);
  const float d = Extent(box);
  // The margin applies above and below but not at the left. With height 10 and margin 0.1 the
  // offset is y0 - 1 and the divisor 12, so the ink spans 1/12 to 11/12.
  TranslateAndScaleInk(OriginX(*ink, box, use_first_x), box.y0 - margin * d,
                       1 / (d + 2 * margin * d), ink);
}

void NormalizeBoundingBox(const Ink& input, float margin, bool use_first_x, Ink* output) {
  CHECK(output != nullptr);
  if (&input != output) *output = input;
  NormalizeBoundingBox(margin, use_first_x, output);
}

// The guide's top maps to 0 and its bottom to 1, while x still starts at the ink and not at the
// guide. The margin matters only when there is no usable guide.
void NormalizeToGuideBox(const Ink& input, float margin, bool use_first_x, Ink* output) {
  CHECK(output != nullptr);
  if (!HasGuide(input)) {
    NormalizeBoundingBox(input, margin, use_first_x, output);
    return;
  }
  const float x = OriginX(input, GetInkBox(input), use_first_x);
  const float top = input.writing_guide().top();
  const float height = input.writing_guide().height();
  if (&input != output) *output = input;
  TranslateAndScaleInk(x, top, 1 / height, output);
}

// Picks one of three frames. With limit 3 and extent 10, a guide of height 20 is used as it is;
// one of height 5 is smaller than the ink, so the ink's own box is used; one of height 50 exceeds
// 30 and is replaced by a box of 30.
void ScaleToWritingGuide(float limit, bool use_first_x, Ink* ink) {
  CHECK(ink != nullptr);
  if (limit < 1) limit = 1;
  const InkBox box = GetInkBox(*ink);
  const float d = Extent(box);
  const float x0 = OriginX(*ink, box, use_first_x);
  const float guide_height = ink->writing_guide().height();
  float origin_x = x0;
  float origin_y;
  float scale;
  if (HasGuide(*ink) && guide_height <= limit * d) {
    if (guide_height >= d) {
      scale = guide_height;
      origin_y = ink->writing_guide().top();
    } else {
      scale = d;
      origin_y = box.y0;
    }
  } else {
    // The guide is missing or far larger than the ink: a box `limit` times
    // the ink's extent, centred on it, stands in for it.
    scale = limit * d;
    // For limit 3 and extent 10 the padding is 10 on each side, which puts an ink of that height
    // between 1/3 and 2/3.
    const float pad = (limit - 1) * d / 2;
    origin_x = x0 - pad;
    origin_y = box.y0 - pad;
  }
  TranslateAndScaleInk(origin_x, origin_y, 1 / scale, ink);
}

void ResampleInk(const Ink& input, float distance, int max_factor, Ink* output) {
  CHECK(output != nullptr);
  // The output is left as it was here, not cleared.
  if (input.strokes_size() == 0) {
    LOG(WARNING) << "Asked to resample empty ink. Skipping.";
    return;
  }
  // The output is cleared before the strokes are read, so resampling in place needs a copy of the
  // input.
  if (&input == output) {
    ScratchInk copy(input);
    *copy = input;
    ResampleInk(*copy, distance, max_factor, output);
    return;
  }
  if (input.has_features()) {
    LOG(WARNING) << "Resampling has found extracted point features in the ink. "
                 << "This usually means that the point features have been extracted "
                 << "at word level and this resampling is happening at char level. "
                 << "Please expect that resampling will wipe out the point features and "
                 << "the point features will be extracted again at char level.";
  }
  output->Clear();
  CopyInkProperties(input, output);
  for (const Stroke& stroke : input.strokes()) {
    const int n = PointCount(stroke);
    // ResampleStroke needs at least one point. Dropping a stroke here moves the later ones to
    // lower indices in the output.
    if (n == 0) {
      LOG(WARNING) << "Empty stroke in ink. It will be ignored.";
      continue;
    }
    ResampleStroke(stroke, n, distance, max_factor, output->add_strokes());
  }
}

// Puts a two-point pen-up stroke between consecutive strokes, running from the end of one to the
// start of the next: three pen-down strokes with points become five.
void ConnectStrokes(const Ink& input, Ink* output) {
  CHECK(output != nullptr);
  if (&input == output) {
    ScratchInk copy(input);
    *copy = input;
    ConnectStrokes(*copy, output);
    return;
  }
  output->Clear();
  if (input.strokes_size() == 0) {
    LOG(WARNING) << "Input ink is empty.";
    *output = input;
    return;
  }
  if (input.strokes_size() == 1) {
    *output = input;
    return;
  }
  Stroke* first = output->add_strokes();
  *first = input.strokes(0);
  first->set_pen_down(true);
  if (!input.strokes(1).pen_down()) return;
  // The joiner starts at the last point written so far: that of the last
  // stroke with points (none while every stroke so far was empty).
  const Stroke* previous = &input.strokes(0);
  for (int i = 1; i < input.strokes_size(); ++i) {
    const Stroke& stroke = input.strokes(i);
    if (PointCount(stroke) == 0) {
      LOG(WARNING) << "Empty stroke!";
      continue;
    }
    const int last = PointCount(*previous) - 1;
    if (last >= 0) {
      Stroke* joiner = output->add_strokes();
      joiner->set_pen_down(false);
      joiner->add_x(previous->x(last));
      joiner->add_y(previous->y(last));
      joiner->add_x(stroke.x(0));
      joiner->add_y(stroke.y(0));
      // The joiner gets times only if both of its ends have one, so its time list is either
      // complete or empty.
      if (previous->t_size() > last && stroke.t_size() > 0) {
        joiner->add_t(previous->t(last));
        joiner->add_t(stroke.t(0));
      }
      if (previous->p_size() > 0 && stroke.p_size() > 0) {
        // The pen is off the surface along the joiner, so its pressure is 0 at both ends.
        joiner->add_p(0);
        joiner->add_p(0);
      }
    }
    Stroke* copy = output->add_strokes();
    *copy = stroke;
    copy->set_pen_down(true);
    previous = &stroke;
  }
}

// Replaces each point by the mean of the points up to half_window away on either side, leaving
// times and pressures alone. A window of zero or less changes nothing.
void SmoothInk(Ink* ink, int half_window) {
  CHECK(ink != nullptr);
  if (half_window <= 0) return;
  std::vector<float> xs;
  std::vector<float> ys;
  for (Stroke& stroke : *ink->mutable_strokes()) {
    const int n = PointCount(stroke);
    // The averages read these copies; reading the stroke itself would mix in points already
    // smoothed.
    xs.assign(stroke.x().begin(), stroke.x().begin() + n);
    ys.assign(stroke.y().begin(), stroke.y().begin() + n);
    for (int j = 0; j < n; ++j) {
      // The sums are formed in 64 bits so that a very large half_window cannot overflow before it
      // is clipped to the stroke.
      const int lo = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(j) - half_window));
      const int hi = static_cast<int>(
          std::min<int64_t>(n - 1, static_cast<int64_t>(j) + half_window));
      float sum_x = 0;
      float sum_y = 0;
      for (int i = lo; i <= hi; ++i) {
        sum_x += xs[i];
        sum_y += ys[i];
      }
      // Near the ends fewer points are averaged, so the divisor is the actual count. With
      // half_window 1, x values 0, 3, 9 become 1.5, 4, 6, and the stroke's ends move inwards.
      const float used = static_cast<float>(hi - lo + 1);
      stroke.set_x(j, sum_x / used);
      stroke.set_y(j, sum_y / used);
    }
  }
}

}  // namespace research_handwriting
