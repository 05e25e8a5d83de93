#include "research/handwriting/features/nonlinear_normalization.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/logging.h"
#include "research/handwriting/features/ink_box.h"
#include "research/handwriting/features/preprocessing.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Solves a + b z + c z^2 = v at the three abscissae by Gauss-Jordan
// elimination with partial pivoting. False when a pivot falls below the
// epsilon (abscissae too close to tell apart).
bool SolveQuadratic(const double z[3], const double v[3], double* a, double* b, double* c) {
  double m[3][4];
  for (int row = 0; row < 3; ++row) {
    m[row][0] = 1;
    m[row][1] = z[row];
    m[row][2] = z[row] * z[row];
    m[row][3] = v[row];
  }
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row) {
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    }
    if (!(std::fabs(m[pivot][col]) >= kInkEpsilon)) return false;
    if (pivot != col) std::swap(m[pivot], m[col]);
    const double p = m[col][col];
    for (int k = col; k < 4; ++k) m[col][k] /= p;
    for (int row = 0; row < 3; ++row) {
      if (row == col) continue;
      const double f = m[row][col];
      for (int k = col; k < 4; ++k) m[row][k] -= f * m[col][k];
    }
  }
  *a = m[0][3];
  *b = m[1][3];
  *c = m[2][3];
  return true;
}

// The quadratic through (left, lo), (middle, (lo + hi) / 2), (right, hi).
// When the abscissae cannot be told apart it is the straight line through
// the two ends (the constant middle value when those coincide too), which
// keeps the mapping monotone where the elimination has nothing to offer.
void FitThrough(double left, double middle, double right, double lo, double hi, double* a,
                double* b, double* c) {
  const double z[3] = {left, middle, right};
  const double v[3] = {lo, (lo + hi) / 2, hi};
  if (SolveQuadratic(z, v, a, b, c)) return;
  *c = 0;
  *b = right > left ? (hi - lo) / (right - left) : 0;
  *a = right > left ? lo - *b * left : (lo + hi) / 2;
}

// A quadratic mapping [left, right] onto [lo, hi] with `middle` going to
// the middle of the range, its middle moved towards one end when the curve
// would otherwise fall at the other.
void FitMonotoneQuadratic(double left, double middle, double right, double lo, double hi,
                          double* a, double* b, double* c) {
  FitThrough(left, middle, right, lo, hi, a, b, c);
  if ((*b) + 2.0 * (*c) * left < 0) {
    FitThrough(left, 0.7071067811865476 * right + 0.2928932188134524 * left, right, lo, hi, a,
               b, c);
  }
  if ((*b) + 2.0 * (*c) * right < 0) {
    FitThrough(left, 0.2928932188134524 * right + 0.7071067811865476 * left, right, lo, hi, a,
               b, c);
  }
  CHECK((*b) + 2.0 * (*c) * left >= -0.0001);
  CHECK((*b) + 2.0 * (*c) * right >= -0.0001);
}

double SecondMoment(double sum, int count) {
  return std::max(sum / (count == 0 ? 1 : count), 1.0);
}

}  // namespace

void FitInkToCanvas(float width, const EightDirectionFeatureSettings& settings, Ink* ink) {
  CHECK(ink != nullptr);
  const float render_size = static_cast<float>(settings.render_size());
  const internal::InkBox box = internal::GetInkBox(*ink);
  float h = render_size;
  if (settings.keep_aspect_ratio()) {
    h = std::min(width / std::max(box.x1 - box.x0, 1.0f),
                 render_size / std::max(box.y1 - box.y0, 1.0f));
  }
  const float offset_x = width / 2 - (box.x0 + box.x1) / 2 * h;
  const float offset_y = render_size / 2 - (box.y0 + box.y1) / 2 * h;
  for (Stroke& stroke : *ink->mutable_strokes()) {
    for (float& x : *stroke.mutable_x()) x = offset_x + x * h;
    for (float& y : *stroke.mutable_y()) y = offset_y + y * h;
  }
}

void FitInkToCanvas(const EightDirectionFeatureSettings& settings, Ink* ink) {
  FitInkToCanvas(static_cast<float>(settings.render_size()), settings, ink);
}

void BimomentNormalize(const Ink& statistics, Ink* target,
                       const EightDirectionFeatureSettings& settings) {
  CHECK(target != nullptr);
  if (!settings.bimoment_normalization()) return;

  double sum_x = 0;
  double sum_y = 0;
  int count = 0;
  for (const Stroke& stroke : statistics.strokes()) {
    const int n = PointCount(stroke);
    for (int i = 0; i < n; ++i) {
      sum_x += stroke.x(i);
      sum_y += stroke.y(i);
    }
    count += n;
  }
  if (count == 0) return;
  const double mean_x = sum_x / count;
  const double mean_y = sum_y / count;
  double left = 0, right = 0, up = 0, down = 0;
  int left_count = 0, right_count = 0, up_count = 0, down_count = 0;
  for (const Stroke& stroke : statistics.strokes()) {
    const int n = PointCount(stroke);
    for (int i = 0; i < n; ++i) {
      const double dx = stroke.x(i) - mean_x;
      const double dy = stroke.y(i) - mean_y;
      if (stroke.x(i) < mean_x) {
        left += dx * dx;
        ++left_count;
      } else {
        right += dx * dx;
        ++right_count;
      }
      if (stroke.y(i) < mean_y) {
        up += dy * dy;
        ++up_count;
      } else {
        down += dy * dy;
        ++down_count;
      }
    }
  }
  const double sigma_left = std::sqrt(SecondMoment(left, left_count));
  const double sigma_right = std::sqrt(SecondMoment(right, right_count));
  const double sigma_up = std::sqrt(SecondMoment(up, up_count));
  const double sigma_down = std::sqrt(SecondMoment(down, down_count));
  if (!std::isfinite(mean_x + mean_y + sigma_left + sigma_right + sigma_up + sigma_down)) {
    LOG(ERROR) << "Ink coordinates are not finite; nonlinear normalisation skipped.";
    return;
  }

  const double spread_x = std::max(4 * (sigma_left + sigma_right), 1.0);
  const double spread_y = std::max(4 * (sigma_up + sigma_down), 1.0);
  const double center = settings.render_size() / 2.0;
  const double full = 1.5 * center;
  // The axis with the smaller spread gets a range narrowed by the ratio of
  // the spreads; on a tie y is the narrowed one, which then is full.
  float ratio = spread_x < spread_y
                    ? static_cast<float>(spread_x) / static_cast<float>(spread_y)
                    : static_cast<float>(spread_y) / static_cast<float>(spread_x);
  // Both spreads beyond the float range would divide infinity by infinity,
  // and the NaN would reach the fit's monotonicity check.
  if (std::isnan(ratio)) {
    ratio = static_cast<float>(std::min(spread_x, spread_y) / std::max(spread_x, spread_y));
  }
  const double narrowed = full * std::sqrt(std::sin(ratio * kPi / 2));
  const double half_x = spread_x < spread_y ? narrowed : full;
  const double half_y = spread_x < spread_y ? full : narrowed;

  double ax, bx, cx, ay, by, cy;
  FitMonotoneQuadratic(mean_x - 4 * sigma_left, mean_x, mean_x + 4 * sigma_right,
                       center - half_x, center + half_x, &ax, &bx, &cx);
  FitMonotoneQuadratic(mean_y - 4 * sigma_up, mean_y, mean_y + 4 * sigma_down,
                       center - half_y, center + half_y, &ay, &by, &cy);
  for (Stroke& stroke : *target->mutable_strokes()) {
    for (float& x : *stroke.mutable_x()) x = static_cast<float>(ax + bx * x + cx * x * x);
    for (float& y : *stroke.mutable_y()) y = static_cast<float>(ay + by * y + cy * y * y);
  }
}

void NormalizeInkNonlinearly(const Ink& input, Ink* output) {
  CHECK(output != nullptr);
  const EightDirectionFeatureSettings settings;
  Ink canvas;
  CopyInkStrokes(input, &canvas);
  FitInkToCanvas(settings, &canvas);
  Ink statistics;
  ResampleInk(canvas, 1.0f, 0, &statistics);
  BimomentNormalize(statistics, &canvas, settings);
  ResampleInk(canvas, 1.0f, 0, output);
}

}  // namespace research_handwriting
