/*
 * Draws ink into an 8-bit bitmap and derives numeric features from images. RenderInkBitmap stamps
 * a round pen along the strokes and stores pixels and scale in the feature record;
 * ComputeContextFeatures must come after it, since it reads both back to cut a patch around each
 * point. Patches and fitted images are shrunk or enlarged by AreaResizer, which weights source
 * pixels by the area they cover. ImageToFloatImage prepares the float pixels that SobelImage and
 * FourDirectionProfile work on, and those two append to their output. Working buffers are largely
 * kept per thread to spare allocations.
 */
#include "research/handwriting/features/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "research/handwriting/features/preprocessing.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

// Row-major 8-bit canvas that ignores writes outside it.
struct ByteCanvas {
  int64_t width;
  int64_t height;
  uint8_t* pixels;
};

// The strokes of the ink as the bitmap sees them, into `copy`.
const Ink& BitmapInk(const Ink& ink, const InkFeatureSettings& settings, bool normalize,
                     Ink* copy) {
  CopyInkStrokes(ink, copy);
  // RenderInkBitmap leaves this choice to the settings, while ComputeContextFeatures always
  // normalizes.
  if (normalize) {
    NormalizeBoundingBox(settings.word_level_preprocessing().bitmap_margin(), false, copy);
  }
  return *copy;
}

// Truncates towards zero; false when the value is no number or further than
// `limit` from 0, so that no conversion to an integer can overflow.
bool TruncWithin(double v, int64_t limit, int64_t* out) {
  // Written as a negated range test because every comparison with NaN is false, so NaN is refused
  // here too.
  if (!(v > -static_cast<double>(limit) && v < static_cast<double>(limit))) return false;
  *out = static_cast<int64_t>(std::trunc(v));
  return true;
}

// Draws with a round pen of `pen` x `pen` pixels. The mask is 255 where a cell lies within pen / 2
// of the middle cell and 0 elsewhere: for pen 3 that is a plus sign of five cells. The canvas is
// only pointed to and must outlive the stamper.
class PenStamper {
 public:
  PenStamper(int pen, ByteCanvas* canvas)
      : pen_(pen), shift_((pen + 1) / 2), canvas_(canvas), scratch_(&kept_mask_), mask_(*scratch_) {
    const int c = pen / 2;
    // The vector may hold values from an earlier pen; the loops below overwrite every cell, so it
    // needs no clearing.
    mask_.resize(static_cast<size_t>(pen) * pen);
    for (int r = 0; r < pen; ++r) {
      for (int s = 0; s < pen; ++s) {
        mask_[r * pen + s] = (r - c) * (r - c) + (s - c) * (s - c) <= c * c ? 255 : 0;
      }
    }
  }

  void Stamp(int64_t x, int64_t y) {
    // With pen 3 the shift is 2, so a position of 2 covers pixels 0 to 2.
    const int64_t left = x - shift_;
    const int64_t top = y - shift_;
    // Skips stamps that miss the canvas entirely; those that overlap an edge are clipped pixel by
    // pixel below.
    if (left >= canvas_->width || top >= canvas_->height || left + pen_ <= 0 || top + pen_ <= 0) {
      return;
    }
    for (int r = 0; r < pen_; ++r) {
      const int64_t py = top + r;
      if (py < 0 || py >= canvas_->height) continue;
      for (int s = 0; s < pen_; ++s) {
        const int64_t px = left + s;
        if (px < 0 || px >= canvas_->width) continue;
        uint8_t& pixel = canvas_->pixels[py * canvas_->width + px];
        // The sum is formed as int and capped at 255, so overlapping stamps stay at full ink
        // instead of wrapping around.
        pixel = static_cast<uint8_t>(std::min(255, pixel + mask_[r * pen_ + s]));
      }
    }
  }

  // Bresenham's line with the error starting at half the major extent;
  // the y axis leads on a tie.
  void Line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // Stamps major + 1 positions, both ends included, so a line of no length is a single stamp.
    // From (0, 0) to (4, 1) the error starts at 2 and runs 1, 0, 3, 2; it would turn negative on
    // the third step, which gives (0, 0), (1, 0), (2, 0), (3, 1), (4, 1).
    const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int64_t sx = x1 >= x0 ? 1 : -1;
    const int64_t sy = y1 >= y0 ? 1 : -1;
    const bool y_major = dy >= dx;
    const int64_t major = std::max(dx, dy);
    const int64_t minor = std::min(dx, dy);
    int64_t e = major / 2;
    int64_t x = x0;
    int64_t y = y0;
    Stamp(x, y);
    for (int64_t i = 0; i < major; ++i) {
      const bool side_step = e - minor < 0;
      if (y_major) {
        y += sy;
        if (side_step) x += sx;
      } else {
        x += sx;
        if (side_step) y += sy;
      }
      e -= minor;
      if (side_step) e += major;
      Stamp(x, y);
    }
  }

 private:
  static thread_local std::vector<int> kept_mask_;
  const int pen_;
  const int shift_;
  ByteCanvas* const canvas_;
  // Must stay declared before mask_: members are initialized in declaration order, and mask_ binds
  // to what scratch_ refers to.
  KeptScratch<int> scratch_;
  std::vector<int>& mask_;
};

thread_local std::vector<int> PenStamper::kept_mask_;

// True when the sides are within the limit and there is exactly one byte per pixel, which the
// callers rely on when they index the pixels by row and column. An image of 0 x 0 without pixels
// passes.
bool ValidImage(const Image& image) {
  return image.width() <= static_cast<uint32_t>(kMaxImageSide) &&
         image.height() <= static_cast<uint32_t>(kMaxImageSide) &&
         image.pixels().size() == static_cast<size_t>(image.width()) * image.height();
}

// The pixel value of an area sum: rounded half away from zero, as
// std::round, and clamped to a byte. The fraction of a double below 256 is
// exact, so the comparison decides as round would.
uint8_t PixelOf(double sum) {
  // Also catches NaN.
  if (!(sum > 0)) return 0;
  // From 254.5 on the rounded result would be 255 or more; returning here also keeps the
  // conversion below in range.
  if (sum >= 254.5) return 255;
  const int whole = static_cast<int>(sum);
  return static_cast<uint8_t>(whole + (sum - whole >= 0.5 ? 1 : 0));
}

}  // namespace

// Returns false for ink that is too wide, too high or has unusable coordinates, and the record is
// then unchanged, because everything that can be refused is tested before the first write. A
// record whose stroke count differs from the ink's is a fatal error, as are pen and bitmap heights
// that do not fit together.
bool RenderInkBitmap(const Ink& ink, const InkFeatureSettings& settings, InkFeatures* record) {
  CHECK(record->strokes_size() == ink.strokes_size()) << "inkfeatures do not match ink";
  ScratchInk scratch(ink);
  const Ink& copy = BitmapInk(ink, settings, settings.normalize_bitmap_ink(), scratch.get());

  float max_x = 0;
  bool any = false;
  for (const Stroke& stroke : copy.strokes()) {
    for (int j = 0; j < PointCount(stroke); ++j) {
      // `any` lets the first point set the maximum, so that ink lying wholly at negative x is not
      // measured against the initial 0.
      if (!any || stroke.x(j) > max_x) max_x = stroke.x(j);
      any = true;
    }
  }

  const int pen = settings.pen_height();
  CHECK(pen > 0) << "Pen size is non positive.";
  const int height = settings.bitmap_height();
  CHECK(settings.bitmap_height() > 0) << "Bitmap height should be positive.";
  CHECK(pen < settings.bitmap_height()) << "Pen height must be smaller than bitmap height";
  // Leaves room for the pen: a y from 0 to 1 spreads over height - pen rows, and the pen's own
  // extent fills the rest.
  const int scale = height - pen;

  const float product = scale * max_x;
  // Refuses NaN as well as products that are too large, before anything is rounded.
  if (!(product < kMaxImageSide)) return false;
  // A far negative product is raised to -1 so that lround stays in range; every result below 1
  // gives the smallest width, pen + 1. For pen 3, height 23 and max_x 2.5 the scale is 20, the
  // product 50 and the width 53.
  const long rounded = std::lround(product < -1 ? -1.0f : product);
  const int64_t width = pen + (rounded < 1 ? 1 : rounded);
  // Tested again because adding the pen can push a width past the limit that the product alone
  // kept.
  if (width > kMaxImageSide || height > kMaxImageSide) return false;

  // Every pen position first, so that a refused ink leaves no half drawing.
  const int offset = pen / 2 + 1;
  struct Dot {
    int64_t x, y;
  };
  // The pen-down strokes' positions one after another, `ends` closing each
  // stroke's run; the single-point strokes' dots.
  thread_local std::vector<Dot> kept_positions, kept_dots;
  thread_local std::vector<size_t> kept_ends;
  KeptScratch<Dot> position_scratch(&kept_positions), dot_scratch(&kept_dots);
  KeptScratch<size_t> end_scratch(&kept_ends);
  std::vector<Dot>& positions = *position_scratch;
  std::vector<Dot>& dots = *dot_scratch;
  std::vector<size_t>& ends = *end_scratch;
  const bool draw_dots = settings.draw_dots();
  for (const Stroke& stroke : copy.strokes()) {
    // Pen-up strokes are not drawn. The drawing loop below must skip the same strokes, because it
    // finds its runs and dots by counting.
    if (!stroke.pen_down()) continue;
    const int n = PointCount(stroke);
    Dot dot;
    if (draw_dots && n == 1) {
      if (!TruncWithin(stroke.x(0), kMaxPenOffset, &dot.x) ||
          !TruncWithin(stroke.y(0), kMaxPenOffset, &dot.y)) {
        return false;
      }
      dots.push_back(dot);
    }
    if (n >= 2) {
      for (int j = 0; j < n; ++j) {
        if (!TruncWithin(offset + scale * stroke.x(j), kMaxPenOffset, &dot.x) ||
            !TruncWithin(offset + scale * stroke.y(j), kMaxPenOffset, &dot.y)) {
          return false;
        }
        positions.push_back(dot);
      }
    }
    // One entry per pen-down stroke, even if it added no position: strokes of 3, 1 and 2 points
    // give ends 3, 3, 5, and the middle run is empty.
    ends.push_back(positions.size());
  }

  // Drawn straight into the record's pixels.
  Image* bitmap = record->mutable_bitmap();
  std::string* pixels = bitmap->mutable_pixels();
  // Clears old pixels to background 0. The canvas below points into this string, so it must not be
  // resized until drawing is done.
  pixels->assign(static_cast<size_t>(width) * height, '\0');
  ByteCanvas canvas{width, height, reinterpret_cast<uint8_t*>(&(*pixels)[0])};
  PenStamper stamper(pen, &canvas);
  size_t next_dot = 0;
  size_t next_stroke = 0;
  for (const Stroke& stroke : copy.strokes()) {
    if (!stroke.pen_down()) continue;
    if (draw_dots && PointCount(stroke) == 1) {
      stamper.Stamp(dots[next_dot].x, dots[next_dot].y);
      ++next_dot;
    }
    const size_t begin = next_stroke == 0 ? 0 : ends[next_stroke - 1];
    const size_t end = ends[next_stroke++];
    // Comparing j + 1 with the end keeps an empty run from wrapping around. Inner points are
    // stamped by both lines that meet there, which the saturating stamp makes harmless.
    for (size_t j = begin; j + 1 < end; ++j) {
      stamper.Line(positions[j].x, positions[j].y, positions[j + 1].x, positions[j + 1].y);
    }
  }

  // ComputeContextFeatures multiplies the points by this scale to find them in the bitmap.
  record->set_bitmap_scale(scale);
  bitmap->set_width(static_cast<uint32_t>(width));
  bitmap->set_height(static_cast<uint32_t>(height));
  return true;
}

// Appends to each point's context values, radius by radius, a patch of the bitmap shrunk or
// enlarged to size x size cells, followed by the products of its cells if the settings ask for
// them. Existing values are kept, so a second call adds a second set. All the reasons for
// returning false are tested before the record is changed.
bool ComputeContextFeatures(const Ink& ink, const InkFeatureSettings& settings,
                            InkFeatures* record) {
  ScratchInk scratch(ink);
  const Ink& copy = BitmapInk(ink, settings, true, scratch.get());
  CHECK(record->strokes_size() == copy.strokes_size()) << "Inkfeatures do not match ink";
  if (!record->has_bitmap() || !ValidImage(record->bitmap())) return false;
  const int size = settings.context_patch_size();
  if (size < 1 || size > kMaxContextPatchSize) return false;
  for (int radius : settings.context_patch_radii()) {
    // Bounds the patch side, 2 * radius + 1, and with it the size of the patch buffer.
    if (radius < 0 || radius > kMaxImageSide / 2) return false;
  }

  const Image& bitmap = record->bitmap();
  const int64_t width = bitmap.width();
  const int64_t height = bitmap.height();
  const auto* pixels = reinterpret_cast<const uint8_t*>(bitmap.pixels().data());
  const float scale = static_cast<float>(record->bitmap_scale());

  const int cells = size * size;
  const bool quadratic = settings.context_quadratic();
  // A size of 3 gives 9 cells and 9 * 10 / 2 = 45 products, so 54 values per radius.
  const int per_radius = quadratic ? cells + cells * (cells + 1) / 2 : cells;
  for (int i = 0; i < copy.strokes_size(); ++i) {
    StrokeFeatures* stroke = record->mutable_strokes(i);
    const int n = PointCount(copy.strokes(i));
    while (stroke->points_size() < n) stroke->add_points();
    // Room for all radii is reserved up front, so that the values do not regrow while they are
    // appended.
    for (int j = 0; j < n; ++j) {
      auto* values = stroke->mutable_points(j)->mutable_context_values();
      values->Reserve(values->size() + per_radius * settings.context_patch_radii_size());
    }
  }

  thread_local std::vector<uint8_t> kept_patch, kept_resized;
  KeptScratch<uint8_t> patch_scratch(&kept_patch), resized_scratch(&kept_resized);
  std::vector<uint8_t>& patch = *patch_scratch;
  std::vector<uint8_t>& resized = *resized_scratch;
  resized.resize(cells);
  thread_local AreaResizer resizer;
  for (int radius : settings.context_patch_radii()) {
    const int side = 2 * radius + 1;
    patch.assign(static_cast<size_t>(side) * side, 0);
    // The shares depend only on the sizes, so one reset serves every point at this radius.
    resizer.Reset(side, side, size, size);
    for (int i = 0; i < copy.strokes_size(); ++i) {
      const Stroke& stroke = copy.strokes(i);
      for (int j = 0; j < PointCount(stroke); ++j) {
        // A centre far outside only ever sees background; clamping it keeps
        // the conversion defined without changing any patch.
        const double reach = static_cast<double>(kMaxImageSide) + side;
        const double fx = std::trunc(static_cast<double>(stroke.x(j) * scale));
        const double fy = std::trunc(static_cast<double>(stroke.y(j) * scale));
        // NaN fails the comparison and ends up at -reach, where the patch lies wholly outside the
        // bitmap and reads as background.
        const int64_t cx = static_cast<int64_t>(fx > -reach ? std::min(fx, reach) : -reach);
        const int64_t cy = static_cast<int64_t>(fy > -reach ? std::min(fy, reach) : -reach);
        const int64_t left = cx - radius, top = cy - radius;
        // A patch wholly inside the bitmap is copied by rows; otherwise each pixel is tested and
        // those outside count as 0.
        if (left >= 0 && top >= 0 && left + side <= width && top + side <= height) {
          for (int r = 0; r < side; ++r) {
            std::copy_n(pixels + (top + r) * width + left, side, &patch[r * side]);
          }
        } else {
          for (int r = 0; r < side; ++r) {
            const int64_t y = top + r;
            for (int s = 0; s < side; ++s) {
              const int64_t x = left + s;
              patch[r * side + s] =
                  x >= 0 && x < width && y >= 0 && y < height ? pixels[y * width + x] : 0;
            }
          }
        }
        resizer.Resize(patch.data(), resized.data());
        auto* values = record->mutable_strokes(i)->mutable_points(j)->mutable_context_values();
        for (int c = 0; c < cells; ++c) values->Add(resized[c] / 255.0f);
        if (quadratic) {
          // Starting b at a takes each pair once, squares included: (0, 0), (0, 1) and so on.
          // Dividing by 255 twice keeps the products in 0..1 like the plain values.
          for (int a = 0; a < cells; ++a) {
            for (int b = a; b < cells; ++b) {
              values->Add(static_cast<float>(resized[a] * resized[b]) / (255.0f * 255.0f));
            }
          }
        }
      }
    }
  }
  return true;
}

// Fits the image into width x height with its proportions kept, centred on a background of 0. An
// empty source gives a blank output and still returns true; a refused call leaves the output
// alone.
bool ScaleImageToFit(const Image& image, int width, int height, Image* output) {
  if (!ValidImage(image) || width < 0 || height < 0 || width > kMaxImageSide ||
      height > kMaxImageSide) {
    return false;
  }
  if (&image == output) {
    // Clearing the output's pixels would wipe the input when both are the same image, so the work
    // is done from a copy.
    const Image source = image;
    return ScaleImageToFit(source, width, height, output);
  }
  // Written straight into the output's pixels: an output kept by the
  // caller keeps their room.
  std::string* canvas = output->mutable_pixels();
  canvas->assign(static_cast<size_t>(width) * height, '\0');
  const int c = static_cast<int>(image.width());
  const int d = static_cast<int>(image.height());
  if (c > 0 && d > 0) {
    int scaled_width = width;
    int scaled_height = height;
    // The side with the smaller ratio fills its target and the other is scaled to match. A 100 x
    // 50 source in a 40 x 40 target has ratios 0.4 and 0.8, so it becomes 40 x 20 and starts at
    // row 10. A very thin source can round to a side of 0, which leaves the canvas blank.
    if (static_cast<double>(width) / c > static_cast<double>(height) / d) {
      scaled_width = static_cast<int>(0.5 + static_cast<double>(c) * height / d);
    } else {
      scaled_height = static_cast<int>(0.5 + static_cast<double>(d) * width / c);
    }
    CHECK(scaled_width <= width) << "Source image cannot be wider than target";
    CHECK(scaled_height <= height) << "Source image cannot be higher than target";
    thread_local std::vector<uint8_t> kept_scaled;
    KeptScratch<uint8_t> scratch(&kept_scaled);
    std::vector<uint8_t>& scaled = *scratch;
    scaled.resize(static_cast<size_t>(scaled_width) * scaled_height);
    ResizeImageArea(reinterpret_cast<const uint8_t*>(image.pixels().data()), c, d, scaled.data(),
                    scaled_width, scaled_height);
    // An odd remainder leaves the extra pixel on the right or at the bottom.
    const int left = (width - scaled_width) / 2;
    const int top = (height - scaled_height) / 2;
    for (int r = 0; r < scaled_height; ++r) {
      std::copy_n(scaled.begin() + static_cast<size_t>(r) * scaled_width, scaled_width,
                  canvas->begin() + static_cast<size_t>(r + top) * width + left);
    }
  }
  output->set_width(static_cast<uint32_t>(width));
  output->set_height(static_cast<uint32_t>(height));
  return true;
}

// Lists for each target cell the source cells that overlap it and by how much; target t owns the
// entries begin[t] up to begin[t + 1]. For 3 source and 2 target cells the ratio is 2/3, begin is
// 0, 2, 4, the sources are 0, 1, 1, 2 and the overlaps 2/3, 1/3, 1/3, 2/3. The shares of a target
// add up to 1, apart from rounding, so a weighted sum is an average.
void AreaResizer::SharesOf(int source_size, int target_size, Shares* shares) {
  shares->begin.assign(static_cast<size_t>(std::max(target_size, 0)) + 1, 0);
  shares->source.clear();
  shares->overlap.clear();
  // `begin` is already all zeros here, so every target has an empty range.
  if (source_size <= 0 || target_size <= 0) return;
  // Source cell j spans [j * ratio, (j + 1) * ratio) in target cells. Two
  // passes in source order: count each target's shares, then place them.
  // The spans are not negative, so truncation is the floor and one step up
  // from it the ceiling, with no library call.
  const double ratio = static_cast<double>(target_size) / source_size;
  auto for_each_share = [&](auto&& visit) {
    for (int j = 0; j < source_size; ++j) {
      const double lo = j * ratio;
      const double hi = (j + 1) * ratio;
      const int first = static_cast<int>(lo);
      const int above = static_cast<int>(hi);
      // The cap matters when rounding puts `hi` slightly above the target size: a further t would
      // write past the end of `begin`.
      const int end = std::min(target_size, above < hi ? above + 1 : above);
      for (int t = first; t < end; ++t) {
        const double overlap = std::min(hi, t + 1.0) - std::max(lo, static_cast<double>(t));
        if (overlap > 0) visit(j, t, overlap);
      }
    }
  };
  int* begin = shares->begin.data();
  // Counting one slot to the right lets the running sum below turn the counts directly into start
  // positions.
  for_each_share([&](int, int t, double) { ++begin[t + 1]; });
  for (int t = 0; t < target_size; ++t) begin[t + 1] += begin[t];
  shares->source.resize(begin[target_size]);
  shares->overlap.resize(begin[target_size]);
  // Each target's next free place, kept in the slot of the target before
  // it and restored by the placing itself: begin[t] ends where it started.
  for (int t = target_size; t > 0; --t) begin[t] = begin[t - 1];
  begin[0] = 0;
  // In the 3 to 2 example `begin` goes from 0, 2, 4 to 0, 0, 2 by the shift and back to 0, 2, 4 by
  // the placing. This holds only because both passes visit exactly the same shares.
  for_each_share([&](int j, int t, double overlap) {
    shares->source[begin[t + 1]] = j;
    shares->overlap[begin[t + 1]] = overlap;
    ++begin[t + 1];
  });
}

AreaResizer::AreaResizer(int source_width, int source_height, int target_width,
                         int target_height) {
  Reset(source_width, source_height, target_width, target_height);
}

// Fixes the sizes that the following Resize calls use. A resizer can be reset as often as needed,
// and its vectors are reused.
void AreaResizer::Reset(int source_width, int source_height, int target_width,
                        int target_height) {
  source_width_ = source_width;
  source_height_ = source_height;
  target_width_ = target_width;
  target_height_ = target_height;
  SharesOf(source_width, target_width, &across_);
  SharesOf(source_height, target_height, &down_);
  if (source_width > 0 && source_height > 0 && target_width > 0) {
    // Only the size matters, since Resize writes every entry before it reads it.
    rows_.resize(static_cast<size_t>(source_height) * target_width);
  }
}

// Works in two passes, first across each source row into rows_, then down over those rows.
// Shrinking 2 x 2 pixels 0, 100 / 100, 200 to one gives row averages 50 and 150 and then 100. Sums
// stay in double until the end, so rounding happens once per pixel. Both buffers must hold the
// sizes last given to Reset.
void AreaResizer::Resize(const uint8_t* source, uint8_t* target) {
  if (target_width_ <= 0 || target_height_ <= 0) return;
  if (source_width_ <= 0 || source_height_ <= 0) {
    // No source pixels means no shares to sum; the target becomes background.
    std::fill_n(target, static_cast<size_t>(target_width_) * target_height_, 0);
    return;
  }
  // Equal sizes give every pixel a single share of exactly 1: a copy.
  if (source_width_ == target_width_ && source_height_ == target_height_) {
    std::copy_n(source, static_cast<size_t>(target_width_) * target_height_, target);
    return;
  }
  const int* across_begin = across_.begin.data();
  const int* across_source = across_.source.data();
  const double* across_overlap = across_.overlap.data();
  for (int y = 0; y < source_height_; ++y) {
    double* row = &rows_[static_cast<size_t>(y) * target_width_];
    const uint8_t* in = source + static_cast<size_t>(y) * source_width_;
    for (int t = 0; t < target_width_; ++t) {
      double sum = 0;
      for (int i = across_begin[t]; i < across_begin[t + 1]; ++i) {
        sum += in[across_source[i]] * across_overlap[i];
      }
      row[t] = sum;
    }
  }
  // Each target row summed from zero over its source rows in source order,
  // a whole row at a time.
  line_.resize(static_cast<size_t>(target_width_));
  double* line = line_.data();
  for (int t = 0; t < target_height_; ++t) {
    std::fill_n(line, target_width_, 0.0);
    for (int i = down_.begin[t]; i < down_.begin[t + 1]; ++i) {
      const double* row = &rows_[static_cast<size_t>(down_.source[i]) * target_width_];
      const double overlap = down_.overlap[i];
      for (int x = 0; x < target_width_; ++x) line[x] += row[x] * overlap;
    }
    uint8_t* out = target + static_cast<size_t>(t) * target_width_;
    for (int x = 0; x < target_width_; ++x) out[x] = PixelOf(line[x]);
  }
}

void ResizeImageArea(const uint8_t* source, int source_width, int source_height, uint8_t* target,
                     int target_width, int target_height) {
  // Sizes change from call to call; the buffers stay with the thread.
  thread_local AreaResizer resizer;
  resizer.Reset(source_width, source_height, target_width, target_height);
  resizer.Resize(source, target);
}

bool ImageToFloatImage(const Image& image, FloatImage* output) {
  if (!ValidImage(image)) return false;
  output->width = static_cast<int>(image.width());
  output->height = static_cast<int>(image.height());
  output->pixels.resize(image.pixels().size());
  for (size_t i = 0; i < image.pixels().size(); ++i) {
    // The cast comes first because char may be signed: byte 200 would otherwise count as -56. The
    // factor takes 255 to about 1.
    output->pixels[i] = static_cast<uint8_t>(image.pixels()[i]) * 0.003921569f;
  }
  return true;
}

// Appends w * h values, one per pixel. Kernel 0 weighs the row above against the row below, kernel
// 1 the column to the right against the one to the left. The positive weights add up to 0.5 and so
// do the negative ones, so pixels in 0..1 give results in 0..1, with 0.5 for a flat area. Another
// kernel number is logged and appends nothing.
void SobelImage(const FloatImage& image, int kernel, std::vector<float>* output) {
  static constexpr float kKernels[2][9] = {
      {0.125f, 0.25f, 0.125f, 0, 0, 0, -0.125f, -0.25f, -0.125f},
      {-0.125f, 0, 0.125f, -0.25f, 0, 0.25f, -0.125f, 0, 0.125f},
  };
  if (kernel < 0 || kernel > 1) {
    LOG(ERROR) << "Unsupported Sobel filtering requested: " << kernel;
    return;
  }
  const float* weights = kKernels[kernel];
  const int w = image.width;
  const int h = image.height;
  // A zero border stands for the pixels outside, which count 0; adding
  // their zero products leaves every sum as it is.
  const int pw = w + 2;
  thread_local std::vector<float> padded;
  padded.assign(static_cast<size_t>(pw) * (h + 2), 0.0f);
  for (int y = 0; y < h; ++y) {
    std::copy_n(&image.pixels[static_cast<size_t>(y) * w], w, &padded[(y + 1) * pw + 1]);
  }
  // The kernels' zero taps are left out: a pixel times zero is a zero
  // that changes no sum but the sign of a zero one, which adding 0.5 then
  // drops. The other taps add in the kernel's order, so every value is the
  // full sum's.
  int taps[9];
  float tap_weights[9];
  int tap_count = 0;
  for (int l = 0; l < 3; ++l) {
    for (int k = 0; k < 3; ++k) {
      if (weights[k + 3 * l] == 0) continue;
      // Offsets count from the top left of the 3 x 3 window in the padded image, whose rows are pw
      // long.
      taps[tap_count] = l * pw + k;
      tap_weights[tap_count] = weights[k + 3 * l];
      ++tap_count;
    }
  }
  CHECK(tap_count == 6);
  const size_t begin = output->size();
  output->resize(begin + static_cast<size_t>(w) * h);
  // Taken after the resize, which may move the data.
  float* out = output->data() + begin;
  for (int y = 0; y < h; ++y) {
    const float* row = &padded[static_cast<size_t>(y) * pw];
    float* line = out + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      // In the padded image this is the window's top left corner; its middle, one row down and one
      // column right, is pixel (x, y) of the image.
      const float* at = row + x;
      float sum = 0;
      sum += at[taps[0]] * tap_weights[0];
      sum += at[taps[1]] * tap_weights[1];
      sum += at[taps[2]] * tap_weights[2];
      sum += at[taps[3]] * tap_weights[3];
      sum += at[taps[4]] * tap_weights[4];
      sum += at[taps[5]] * tap_weights[5];
      line[x] = sum + 0.5f;
    }
  }
}

// Measures how far each pixel is shut in when approached from one side. The image is turned so
// that this side is at the bottom: the bottom itself for rotation 0, the right side for 1, the top
// for 2, the left for 3. Appended are the means of level minus pixel, first for each column and
// then for each row of the turned image, so an image 3 wide and 5 high gives 5 and then 3 values
// for rotation 1.
void FourDirectionProfile(const FloatImage& image, int rotation, std::vector<float>* output) {
  CHECK(rotation >= 0 && rotation <= 3) << "rotation " << rotation;
  const int old_w = image.width;
  const int old_h = image.height;
  const bool turned = rotation == 1 || rotation == 3;
  const int w = turned ? old_h : old_w;
  const int h = turned ? old_w : old_h;
  std::vector<float> in(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      int or_, oc;
      switch (rotation) {
        case 0:
          or_ = r;
          oc = c;
          break;
        case 1:
          or_ = old_h - 1 - c;
          oc = r;
          break;
        case 2:
          or_ = old_h - 1 - r;
          oc = old_w - 1 - c;
          break;
        default:
          or_ = c;
          oc = old_w - 1 - r;
          break;  // 180 degrees, then 90 clockwise
      }
      in[static_cast<size_t>(r) * w + c] = image.pixels[static_cast<size_t>(or_) * old_w + oc];
    }
  }

  // The extra last row stays 0 and acts as open space below the image.
  std::vector<float> level(static_cast<size_t>(w) * (h + 1), 0.0f);
  std::vector<int> order(w);
  for (int i = h - 1; i >= 0; --i) {
    float* d = &level[static_cast<size_t>(i) * w];
    const float* below = d + w;
    const float* pixel = &in[static_cast<size_t>(i) * w];
    for (int j = 0; j < w; ++j) {
      if (j == 0 || j == w - 1) {
        d[j] = pixel[j];
      } else {
        // A cell takes the lowest level of its three neighbours below, but never less than its own
        // pixel. Above a row 0 1 1 1 0, the row 0 1 0 1 0 gets the level 0 1 1 1 0, so only its
        // middle cell is shut in, by 1.
        d[j] = std::max(pixel[j], std::min({below[j - 1], below[j], below[j + 1]}));
      }
    }
    for (int j = 0; j < w; ++j) order[j] = j;
    // Sorts column numbers by the levels as they stand before the sideways pass; ties keep their
    // order from left to right.
    std::stable_sort(order.begin(), order.end(), [d](int a, int b) { return d[a] > d[b]; });
    for (int start : order) {
      for (int step : {-1, 1}) {
        int left_behind = start;
        // Spreads lower levels sideways along the row. If the left wall of the example is missing,
        // the row 0 0 0 1 0 starts as 0 0 1 1 0, and the 0 in column 1 lowers column 2 to 0, as it
        // is open from the side. Levels only fall here and stop at the pixel, so level minus pixel
        // is never negative.
        for (int n = start + step; n >= 0 && n < w && d[n] > d[left_behind]; n += step) {
          const float reached = d[left_behind];
          d[n] = std::max(reached, pixel[n]);
          // A pixel at least as high as the arriving level blocks it, and the walk ends there.
          if (pixel[n] >= reached) break;
          left_behind = n;
        }
      }
    }
  }

  for (int c = 0; c < w; ++c) {
    double sum = 0;
    for (int r = 0; r < h; ++r) {
      const size_t at = static_cast<size_t>(r) * w + c;
      sum += static_cast<double>(level[at]) - in[at];
    }
    output->push_back(static_cast<float>(sum / h));
  }
  for (int r = 0; r < h; ++r) {
    double sum = 0;
    for (int c = 0; c < w; ++c) {
      const size_t at = static_cast<size_t>(r) * w + c;
      sum += static_cast<double>(level[at]) - in[at];
    }
    output->push_back(static_cast<float>(sum / w));
  }
}

}  // namespace research_handwriting
