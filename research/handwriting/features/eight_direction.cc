/*
 * Turns ink into planes of direction strength. Each point adds its local step to the planes of the
 * two directions beside it, the planes are thickened by a 3x3 maximum, reduced to a coarse grid by
 * normalised Gaussian weights and written out as square roots. One entry point first normalises
 * the ink onto a square canvas and returns the whole grid; the other chooses a canvas by aspect
 * ratio and gives each point the values of its own cell. Both check settings and coordinates
 * before they render, because the later steps index by those values unchecked. Downsampling
 * kernels are shared between threads under a mutex, while plane buffers belong to one thread.
 */
#include "research/handwriting/features/eight_direction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/logging.h"
#include "base/mutex.h"
#include "research/handwriting/features/ink_box.h"
#include "research/handwriting/features/nonlinear_normalization.h"
#include "research/handwriting/features/preprocessing.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Plane indices are taken modulo this count, not modulo plane_count, so turning on end points also
// changes how directions fold onto planes when there are more directions than planes.
int PlaneCountWithEnds(const EightDirectionFeatureSettings& settings) {
  return settings.plane_count() + (settings.end_point_planes() ? 2 : 0);
}

// Clamps before converting, so that coordinates far off the canvas (or not
// numbers) land on its border instead of overflowing the conversion.
int ClampedFloor(float v, int size) {
  // Written as a negation because every comparison with NaN is false: NaN takes this branch along
  // with the negatives. For size 64, -0.5 gives 0, while 64.0 fails the next test and gives 63.
  if (!(v >= 0)) return 0;
  if (v >= static_cast<float>(size)) return size - 1;
  return static_cast<int>(std::floor(v));
}

// The weights of the targets within `radius` of each source index's own
// target, `scale` being the row factor for both axes.
std::vector<double> WeightBand(int source_size, int target_size, int factor, int scale,
                               int radius) {
  const int span = 2 * radius + 1;
  std::vector<double> band(static_cast<size_t>(source_size) * span, 0.0);
  const double e = scale;
  for (int k = 0; k < source_size; ++k) {
    // With a size that does not divide evenly, the last sources have an own target beyond the
    // grid: 17 rows onto 4 have factor 4, so row 16 has own target 4. With radius 1 it still
    // reaches target 3; with radius 0 the loop is empty and its entries stay 0.
    const int own = k / factor;
    for (int t = std::max(0, own - radius); t <= std::min(target_size - 1, own + radius); ++t) {
      // The distance between the two cell centres, in source cells. For factor and scale 8, source
      // 0 lies 3.5 from target 0 and 11.5 from target 1, which gives weights of about 0.1705 and
      // 0.0040.
      const double g = k + 0.5 - (t + 0.5) * factor;
      band[static_cast<size_t>(k) * span + t - own + radius] =
          (2 / e) * std::exp(-2 * g * g / (e * e));
    }
  }
  return band;
}

using KernelKey = std::tuple<int, int, int, int, int>;

// Kernels live until the process ends: the square default one is asked for
// by every character, and the per-point maps ask for one per canvas width,
// a handful in practice. Past kMaxCachedKernelValues in all, a kernel is
// built for its call alone (null here).
constexpr size_t kMaxCachedKernelValues = size_t{1} << 20;

size_t KernelValues(const internal::DownsamplingKernel& kernel) {
  return kernel.row_band.size() + kernel.column_band.size() + kernel.normalizer.size();
}

// Entries are never erased and the map holds them by pointer, so a returned kernel stays valid
// after the lock is released. The lock is held while a kernel is built, so threads asking for the
// same key at once build it only once.
const internal::DownsamplingKernel* CachedKernel(int target_width, int target_height,
                                                 int source_width, int source_height, int radius) {
  // The mutex and the map are allocated once and never deleted, so threads still running at
  // process exit do not meet a destroyed cache.
  static base::Mutex* const mu = new base::Mutex;
  static auto* const cache =
      new std::map<KernelKey, std::unique_ptr<const internal::DownsamplingKernel>>;
  static size_t cached_values = 0;
  base::MutexLock lock(mu);
  const KernelKey key{target_width, target_height, source_width, source_height, radius};
  auto it = cache->find(key);
  if (it != cache->end()) return it->second.get();
  auto kernel = std::make_unique<const internal::DownsamplingKernel>(internal::BuildDownsamplingKernel(
      target_width, target_height, source_width, source_height, radius));
  // The square kernel of the default settings is always kept.
  const bool square = target_width == target_height && source_width == source_height;
  // Kernels with a square source and a square target skip the limit, yet their values are added to
  // the total and so leave less room for the others.
  if (!square && cached_values + KernelValues(*kernel) > kMaxCachedKernelValues) return nullptr;
  cached_values += KernelValues(*kernel);
  return cache->emplace(key, std::move(kernel)).first->second.get();
}

// Thread-kept buffers go back to the heap after an unusually large
// character, so that one wild ink does not hold its planes for good.
constexpr size_t kMaxKeptPlaneCells = size_t{1} << 20;

// Capacity is counted rather than size, because a vector keeps its memory when it shrinks. Eight
// planes of 64 x 64 are 32768 cells and stay; eight of 4096 x 64 are 2097152 and go. Swapping with
// an empty temporary frees the memory, which clear() would not do.
void ReleaseIfLarge(internal::DirectionPlanes* planes) {
  size_t cells = 0;
  for (const std::vector<float>& plane : *planes) cells += plane.capacity();
  if (cells > kMaxKeptPlaneCells) internal::DirectionPlanes().swap(*planes);
}

// The order of the output, plane by plane and row by row, is what the per-point lookup counts on.
// No root of a negative number is taken, since downsampling only adds up positive cells.
void SquareRoots(const internal::DirectionPlanes& planes, std::vector<float>* output) {
  for (const std::vector<float>& plane : planes) {
    for (float v : plane) output->push_back(std::sqrt(v));
  }
}

}  // namespace

// These bounds carry later arithmetic: a grid no larger than the render size keeps the row factor
// at 1 or more, at least two directions keep directions - 2 from going negative, and at least one
// plane avoids a modulo by zero.
bool ValidEightDirectionSettings(const EightDirectionFeatureSettings& settings) {
  const int r = settings.render_size();
  return r >= 1 && r <= 1024 && settings.grid_size() >= 1 && settings.grid_size() <= r &&
         settings.direction_count() >= 2 && settings.direction_count() <= 64 &&
         settings.plane_count() >= 1 && settings.plane_count() <= 64 &&
         settings.kernel_radius() >= 0 && settings.kernel_radius() <= 16;
}

namespace internal {

DirectionPlanes RenderDirectionPlanes(const Ink& ink, const EightDirectionFeatureSettings& settings,
                                      int width) {
  DirectionPlanes planes;
  RenderDirectionPlanes(ink, settings, width, &planes);
  return planes;
}

// A point's contribution is its step vector, so its size grows with the distance to its neighbours
// as well as with their direction. The result therefore depends on how the ink was resampled
// beforehand.
void RenderDirectionPlanes(const Ink& ink, const EightDirectionFeatureSettings& settings, int width,
                           DirectionPlanes* output) {
  const int rows = settings.render_size();
  const int count = PlaneCountWithEnds(settings);
  const int directions = settings.direction_count();
  DirectionPlanes& planes = *output;
  planes.resize(count);
  // Assigning zeros wipes whatever the previous character left in a reused buffer while keeping
  // its memory.
  for (std::vector<float>& plane : planes) plane.assign(static_cast<size_t>(width) * rows, 0.0f);
  // With 8 directions and 8 planes plus the two extra ones, these are planes 7 and 6, so end marks
  // share planes with ordinary directions. With 4 planes and no extras, directions 0 and 4 both
  // fold onto plane 0.
  const int last_plane = (directions - 1) % count;
  const int second_last_plane = (directions - 2) % count;
  for (const Stroke& stroke : ink.strokes()) {
    const float weight = stroke.pen_down() ? 1.0f : settings.pen_up_weight();
    const int n = PointCount(stroke);
    for (int j = 0; j < n; ++j) {
      // An inner point takes half the difference between its two neighbours; an end point takes
      // the full difference to its only one. A lone point has a == z, and the minimum of one step
      // avoids dividing by zero.
      const int a = j > 0 ? j - 1 : j;
      const int z = j + 1 < n ? j + 1 : j;
      const float steps = static_cast<float>(std::max(z - a, 1));
      const float dx = (stroke.x(z) - stroke.x(a)) / steps;
      const float dy = (stroke.y(z) - stroke.y(a)) / steps;
      const size_t cell = static_cast<size_t>(ClampedFloor(stroke.y(j), rows)) * width +
                          ClampedFloor(stroke.x(j), width);

      const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
      // Rounds to the nearest direction, from -directions/2 to directions/2. Straight up (dy = -1)
      // has angle -pi/2, so with 8 directions floor(-2 + 0.5) is -2 and m becomes 6.
      double nearest = std::floor(directions * angle / kTwoPi + 0.5);
      // Settles NaN or an out-of-range result before the conversion to int, which would be
      // undefined for them.
      if (!(nearest >= -directions && nearest <= directions)) nearest = 0;
      const int m = (directions + static_cast<int>(nearest)) % directions;
      const int u = (m + 1) % directions;
      const float theta_m = static_cast<float>(m * kTwoPi / directions);
      const float theta_u = static_cast<float>(u * kTwoPi / directions);
      const float cos_m = std::cos(theta_m);
      const float sin_m = std::sin(theta_m);
      const float cos_u = std::cos(theta_u);
      const float sin_u = std::sin(theta_u);
      // The sine of the angle from direction m to direction u, about 0.7071 for eight directions.
      float det = cos_m * sin_u - cos_u * sin_m;
      if (det == 0) det = 1;
      // Solves alpha * direction m + beta * direction u = (dx, dy). With eight directions, a unit
      // step at 20 degrees has m = 0 and u = 1 and gives alpha 0.598 and beta 0.484. A step lying
      // before its nearest direction gets a negative beta, which the clamp below drops instead of
      // handing it to the neighbour on the other side.
      const float alpha = (sin_u * dx - cos_u * dy) / det;
      const float beta = (cos_m * dy - sin_m * dx) / det;
      planes[m % count][cell] += std::max(alpha, 0.0f) * weight;
      planes[u % count][cell] += std::max(beta, 0.0f) * weight;

      if (settings.end_point_planes()) {
        // End marks are added at full strength whatever the pen-up weight. A lone point is both
        // first and last but counts once here, and once more in the second last plane.
        if (j == 0 || j == n - 1) planes[last_plane][cell] += 1;
        if (n == 1) planes[second_last_plane][cell] += 1;
      }
    }
  }
}

// The horizontal pass writes to a separate buffer and the vertical pass reads only from there, so
// the plane can be overwritten in place. Starting each maximum at 0 is what removes negative
// cells.
void ThickenPlanes(DirectionPlanes* planes, const EightDirectionFeatureSettings& settings,
                   int width) {
  const int rows = settings.render_size();
  // The 3x3 maximum as a maximum across, then down: the same values for the
  // finite cells a plane holds, in far fewer steps.
  thread_local std::vector<float> across;
  // No clearing is needed, since the horizontal pass writes every cell before the vertical one
  // reads it.
  across.resize(static_cast<size_t>(width) * rows);
  for (std::vector<float>& plane : *planes) {
    for (int y = 0; y < rows; ++y) {
      const float* in = &plane[static_cast<size_t>(y) * width];
      float* out = &across[static_cast<size_t>(y) * width];
      // The two border cells apart, so that the inner ones run without a
      // test; each cell takes its maxima in the same order.
      out[0] = std::max(0.0f, in[0]);
      if (width > 1) out[0] = std::max(out[0], in[1]);
      for (int x = 1; x + 1 < width; ++x) {
        out[x] = std::max(std::max(std::max(0.0f, in[x]), in[x - 1]), in[x + 1]);
      }
      if (width > 1) out[width - 1] = std::max(std::max(0.0f, in[width - 1]), in[width - 2]);
    }
    for (int y = 0; y < rows; ++y) {
      const float* mid = &across[static_cast<size_t>(y) * width];
      // At the top and bottom the row stands in for its missing neighbour, which leaves the
      // maximum unchanged.
      const float* up = y > 0 ? mid - width : mid;
      const float* down = y + 1 < rows ? mid + width : mid;
      float* out = &plane[static_cast<size_t>(y) * width];
      for (int x = 0; x < width; ++x) out[x] = std::max(mid[x], std::max(up[x], down[x]));
    }
  }
  if (across.capacity() > kMaxKeptPlaneCells) std::vector<float>().swap(across);
}

DownsamplingKernel BuildDownsamplingKernel(int target_width, int target_height, int source_width,
                                           int source_height, int radius) {
  DownsamplingKernel kernel;
  kernel.target_width = target_width;
  kernel.target_height = target_height;
  kernel.source_width = source_width;
  kernel.source_height = source_height;
  kernel.radius = radius;
  // Integer division: 17 rows onto 4 and 13 columns onto 3 both give factor 4, with one row or
  // column left over.
  const int e = source_height / target_height;
  const int f = source_width / target_width;
  CHECK(e >= 1 && f >= 1) << "downsampling kernel that enlarges";
  kernel.row_factor = e;
  kernel.column_factor = f;
  kernel.row_band = WeightBand(source_height, target_height, e, e, radius);
  // The column weights use the row factor for their width too.
  kernel.column_band = source_width == source_height && target_width == target_height
                           ? kernel.row_band
                           : WeightBand(source_width, target_width, f, e, radius);
  // Holds the sum of weights that can reach each target. Targets at the border are reached by
  // fewer source cells and have smaller sums, so dividing by them lets an evenly filled plane stay
  // even up to its edges.
  kernel.normalizer.assign(static_cast<size_t>(target_height) * target_width, 0.0);
  // Each target column's weights over its source columns, looked up once:
  // the sums below take them in the same order.
  std::vector<double> column_weights;
  for (int m = 0; m < target_width; ++m) {
    // Exactly the columns whose own target is within the radius. For factor 8, radius 2 and target
    // 3 these are 8 to 47. A column outside would make ColumnWeight read another column's entries.
    const int c_begin = std::max(0, (m - radius) * f);
    const int c_end = std::min(source_width, (m + radius + 1) * f);
    column_weights.clear();
    for (int c = c_begin; c < c_end; ++c) column_weights.push_back(kernel.ColumnWeight(m, c));
    const int columns = c_end - c_begin;
    for (int l = 0; l < target_height; ++l) {
      const int k_begin = std::max(0, (l - radius) * e);
      const int k_end = std::min(source_height, (l + radius + 1) * e);
      double sum = 0;
      for (int k = k_begin; k < k_end; ++k) {
        const double wy = kernel.RowWeight(l, k);
        for (int c = 0; c < columns; ++c) sum += column_weights[c] * wy;
      }
      kernel.normalizer[static_cast<size_t>(l) * target_width + m] = sum;
    }
  }
  return kernel;
}

// Works from the source side: each inked cell is spread over the few targets in its reach, and the
// sums are then divided by the normaliser.
DirectionPlanes DownsamplePlanes(const DirectionPlanes& planes,
                                 const EightDirectionFeatureSettings& settings, int source_width,
                                 int target_width) {
  const int source_height = settings.render_size();
  const int target_height = settings.grid_size();
  const int radius = settings.kernel_radius();
  // Declared out here so that a kernel the cache declined outlives the loops that use it through
  // the pointer.
  DownsamplingKernel temporary;
  const DownsamplingKernel* kernel =
      CachedKernel(target_width, target_height, source_width, source_height, radius);
  if (kernel == nullptr) {
    temporary =
        BuildDownsamplingKernel(target_width, target_height, source_width, source_height, radius);
    kernel = &temporary;
  }
  const int e = kernel->row_factor;
  const int f = kernel->column_factor;
  const size_t span = static_cast<size_t>(2 * radius + 1);
  DirectionPlanes out;
  std::vector<double> sums(static_cast<size_t>(target_width) * target_height);
  for (const std::vector<float>& plane : planes) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int k = 0; k < source_height; ++k) {
      const int own_row = k / e;
      const int r_begin = std::max(0, own_row - radius);
      const int r_end = std::min(target_height - 1, own_row + radius);
      const float* source_row = &plane[static_cast<size_t>(k) * source_width];
      // RowWeight(r, k) and ColumnWeight(m, l) as pointers offset by the
      // own row and column, indexed by r and m.
      const double* row_weights = &kernel->row_band[static_cast<size_t>(k) * span] - own_row + radius;
      for (int l = 0; l < source_width; ++l) {
        const float v = source_row[l];
        // Most of the cost is saved here when planes are sparse; the negated form skips NaN as
        // well.
        if (!(v > 0)) continue;
        const int own_column = l / f;
        const int m_begin = std::max(0, own_column - radius);
        const int m_end = std::min(target_width - 1, own_column + radius);
        const double* column_weights =
            &kernel->column_band[static_cast<size_t>(l) * span] - own_column + radius;
        for (int r = r_begin; r <= r_end; ++r) {
          const double vy = v * row_weights[r];
          double* row = &sums[static_cast<size_t>(r) * target_width];
          for (int m = m_begin; m <= m_end; ++m) row[m] += vy * column_weights[m];
        }
      }
    }
    std::vector<float>& target = out.emplace_back(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
      // The sums and the normaliser are both laid out row by row with target_width columns, so one
      // index serves both.
      target[i] = static_cast<float>(sums[i] / kernel->normalizer[i]);
    }
  }
  return out;
}

}  // namespace internal

// Everything that can be refused is tested before the first append, which is how the output stays
// untouched on failure.
bool EightDirectionFeatures(const Ink& ink, const EightDirectionFeatureSettings& settings,
                            std::vector<float>* output) {
  if (!ValidEightDirectionSettings(settings) || !internal::HasFiniteCoordinates(ink)) return false;
  const int size = settings.render_size();
  Ink a;
  CopyInkCoordinates(ink, &a);
  FitInkToCanvas(settings, &a);
  Ink b;
  ConnectStrokes(a, &b);
  Ink c;
  // The joined ink in b is read for the last time here, which frees b to take the normalised ink
  // next.
  ResampleInk(settings.connect_strokes() ? b : a, 1.0f, 0, &c);
  BimomentNormalize(c, &b, settings);
  // Normalising moves the points, and the renderer weighs each by the distance to its neighbours,
  // so the ink is resampled again before drawing.
  Ink e;
  ResampleInk(b, 1.0f, 0, &e);
  SmoothInk(&e, 2);
  // Planes are the largest buffers of a character; the thread keeps them
  // rather than have the heap hand them back to the system each time.
  thread_local internal::DirectionPlanes planes;
  internal::RenderDirectionPlanes(e, settings, size, &planes);
  if (settings.thicken()) internal::ThickenPlanes(&planes, settings, size);
  SquareRoots(internal::DownsamplePlanes(planes, settings, size, settings.grid_size()), output);
  ReleaseIfLarge(&planes);
  return true;
}

// Works in two passes. All maps are built first and the record is written only afterwards, so a
// bad later entry cannot leave it half filled.
bool EightDirectionPointFeatures(const Ink& ink, const InkFeatureSettings& settings,
                                 InkFeatures* record) {
  CHECK(record->strokes_size() == ink.strokes_size()) << "inkfeatures do not match ink";
  if (!internal::HasFiniteCoordinates(ink)) return false;
  // What the second pass needs to find an original point's cell again.
  struct PointMap {
    int canvas_width, grid_width;
    float scale;
    std::vector<float> values;
  };
  const internal::InkBox box = internal::GetInkBox(ink);
  // Sides are raised to at least 1 in the ink's own units, so a dot or a straight line does not
  // divide by zero.
  const float box_width = std::max(box.x1 - box.x0, 1.0f);
  const float box_height = std::max(box.y1 - box.y0, 1.0f);
  const float ratio = box_height / box_width;

  std::vector<PointMap> maps;
  for (const EightDirectionFeatureSettings& entry : settings.eight_direction_settings()) {
    if (!ValidEightDirectionSettings(entry)) return false;
    const int render = entry.render_size();
    const int grid = entry.grid_size();
    // Checked as floats: the quotients of a flat ink pass any int.
    float canvas = std::ceil(render / ratio);
    float grid_width = std::ceil(grid / ratio);
    // Makes the column factor equal the row factor. For render size 64, grid 8 and a canvas of 33,
    // there would be 5 columns with factor 33 / 5 = 6 against 8 for rows; snapping keeps 5 columns
    // and widens the canvas to 40.
    if (entry.snap_width_to_grid()) {
      const int block = render / grid;
      grid_width = std::ceil(canvas / block);
      canvas = block * grid_width;
    }
    // Must come before the conversions to int below. NaN fails the test too, because it is
    // negated.
    if (!(canvas >= 1 && canvas <= static_cast<float>(kMaxDirectionCanvasAspect) * render &&
          grid_width >= 1))
      return false;
    PointMap map;
    map.canvas_width = static_cast<int>(canvas);
    // Never more columns than canvas cells, or the column factor would be 0 and the kernel's CHECK
    // would fail.
    map.grid_width = static_cast<int>(std::min(grid_width, canvas));
    map.scale = entry.keep_aspect_ratio()
                    ? std::min(map.canvas_width / box_width, render / box_height)
                    : static_cast<float>(render);

    Ink copy;
    CopyInkStrokes(ink, &copy);
    FitInkToCanvas(static_cast<float>(map.canvas_width), entry, &copy);
    Ink joined;
    ConnectStrokes(copy, &joined);
    Ink resampled;
    ResampleInk(entry.connect_strokes() ? joined : copy, 1.0f, 0, &resampled);
    SmoothInk(&resampled, 2);
    thread_local internal::DirectionPlanes planes;
    internal::RenderDirectionPlanes(resampled, entry, map.canvas_width, &planes);
    // Thickening is unconditional here; the thicken setting matters only to
    // EightDirectionFeatures.
    internal::ThickenPlanes(&planes, entry, map.canvas_width);
    SquareRoots(internal::DownsamplePlanes(planes, entry, map.canvas_width, map.grid_width),
                &map.values);
    ReleaseIfLarge(&planes);
    maps.push_back(std::move(map));
  }

  for (int s = 0; s < ink.strokes_size(); ++s) {
    const Stroke& stroke = ink.strokes(s);
    const int n = PointCount(stroke);
    // Existing point entries are kept and the new values go after whatever they already hold.
    StrokeFeatures* features = record->mutable_strokes(s);
    while (features->points_size() < n) features->add_points();
    for (int j = 0; j < n; ++j) {
      auto* values = features->mutable_points(j)->mutable_values();
      for (int i = 0; i < static_cast<int>(maps.size()); ++i) {
        const PointMap& map = maps[i];
        const EightDirectionFeatureSettings& entry = settings.eight_direction_settings(i);
        const float render = static_cast<float>(entry.render_size());
        const int grid = entry.grid_size();
        const float wc = static_cast<float>(map.canvas_width);
        // Puts the box centre at the canvas centre, then turns canvas units into grid columns.
        // With canvas 128, 16 columns, scale 3.2 and a box from 0 to 40, x = 10 lands at 32 and so
        // in column 4.
        const float column =
            (wc / 2 - map.scale * (box.x0 + box.x1) / 2 + map.scale * stroke.x(j)) / wc *
            map.grid_width;
        const float row =
            (render / 2 - map.scale * (box.y0 + box.y1) / 2 + map.scale * stroke.y(j)) / render *
            grid;
        // The right edge of that box, x = 40, comes out as column 16 and is clamped to 15, which
        // is why base stays below stride.
        const int base = ClampedFloor(std::trunc(column), map.grid_width) +
                         map.grid_width * ClampedFloor(std::trunc(row), grid);
        const int stride = map.grid_width * grid;
        CHECK(base < stride);
        // Only plane_count planes are read, so the two extra end point planes are left out. With
        // 16 columns and 8 rows the stride is 128, so column 4 of row 2 is base 36 and its value
        // in plane 3 is at 420.
        for (int c = 0; c < entry.plane_count(); ++c) {
          const size_t index = static_cast<size_t>(base) + static_cast<size_t>(c) * stride;
          CHECK(index < map.values.size())
              << "j: " << j << " stride: " << stride << " base: " << base;
          const float value = map.values[index];
          CHECK(!std::isnan(value));
          values->Add(value);
        }
      }
    }
  }
  return true;
}

}  // namespace research_handwriting
