// The character drawn with a round pen into an 8-bit grey bitmap, and the
// image values read from it: area resampling, Sobel gradients, the
// border-flooding profiles of four sides and small patches around each
// point. Pixels are 0 for background and 255 for full ink, rows from the
// top. Stored classifiers were trained on exactly these values: formulas,
// their order, rounding and the precision they run in are the contract.
//
// Inks come from the application, so no ink reaches a fatal check here: a
// derived size beyond the bounds below makes a routine return false and
// leave its output untouched, and the caller answers without a vector.
// Fatal checks remain for what only settings or the caller's own records
// can break.

#ifndef RESEARCH_HANDWRITING_FEATURES_BITMAP_H_
#define RESEARCH_HANDWRITING_FEATURES_BITMAP_H_

#include <cstdint>
#include <vector>

#include "research/handwriting/proto/portable_imagedata.pb.h"
#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// The largest width or height of any image made here (bitmap, patch,
// scaled image). A normalised ink gives bitmaps far below it.
constexpr int kMaxImageSide = 1 << 14;

// Pen positions further than this from the bitmap's origin refuse the ink:
// walking a line towards them would take unbounded time.
constexpr int kMaxPenOffset = 1 << 16;

// The largest context patch size (the patch is resized to this many pixels
// per side; with context_quadratic every pair of them is a value).
constexpr int kMaxContextPatchSize = 16;

// Draws the ink into the record's bitmap (field 2) and sets its drawing
// scale (field 3) to bitmap_height - pen_height. The ink is box-normalised
// with the word-level bitmap margin first when normalize_bitmap_ink is set,
// so its height spans the drawing scale; the bitmap is bitmap_height rows
// and just wide enough for the ink. False, with the record unchanged, when
// that width or a pen position would pass the bounds above. The record must
// have one stroke entry per ink stroke; settings with pen_height <= 0 or
// pen_height >= bitmap_height are fatal.
bool RenderInkBitmap(const Ink& ink, const InkFeatureSettings& settings, InkFeatures* record);

// For each radius of context_patch_radii, then for each point of the ink
// (box-normalised as for drawing, whatever normalize_bitmap_ink says): the
// (2r+1)-pixel square of the record's bitmap around the point, resized to
// context_patch_size square, appended as pixels / 255 (and with
// context_quadratic the products of every pair i <= j / 255^2) to the
// point's context values. Point entries missing from the record are added.
// False, with the record unchanged, when the record has no valid bitmap or
// a radius or the patch size is outside 0 <= r <= kMaxImageSide / 2,
// 1 <= size <= kMaxContextPatchSize. The record must have one stroke entry
// per ink stroke.
bool ComputeContextFeatures(const Ink& ink, const InkFeatureSettings& settings,
                            InkFeatures* record);

// Resizes the image, keeping its aspect ratio, to fit a width x height
// canvas of background and centres it there. A source without pixels gives
// a blank canvas. False, with the output unchanged, when the image's pixel
// count does not match its sizes or the canvas passes kMaxImageSide.
bool ScaleImageToFit(const Image& image, int width, int height, Image* output);

// Area-weighted resampling: each target pixel is the mean of the source
// over its footprint (a copy when enlarging), rows then columns through
// doubles, rounded half away from zero. A source with no rows or columns
// gives an all-zero target. Buffers hold width * height bytes, row-major.
void ResizeImageArea(const uint8_t* source, int source_width, int source_height, uint8_t* target,
                     int target_width, int target_height);

// The same resampling between two fixed sizes, its shares worked out once:
// every Resize gives what ResizeImageArea gives and allocates nothing.
class AreaResizer {
 public:
  AreaResizer() = default;
  AreaResizer(int source_width, int source_height, int target_width, int target_height);
  // Makes this the resizer of the new sizes, keeping its buffers.
  void Reset(int source_width, int source_height, int target_width, int target_height);
  void Resize(const uint8_t* source, uint8_t* target);

 private:
  // Source cells and their shares, grouped by target cell (each group in
  // source order, the order the sums are taken in): group t is
  // [begin[t], begin[t + 1]).
  struct Shares {
    std::vector<int> begin;
    std::vector<int> source;
    std::vector<double> overlap;
  };
  static void SharesOf(int source_size, int target_size, Shares* shares);

  int source_width_ = 0, source_height_ = 0, target_width_ = 0, target_height_ = 0;
  Shares across_, down_;
  std::vector<double> rows_;  // source_height rows of target_width sums
  std::vector<double> line_;  // one target row's sums
};

// A grey image with float pixels in 0 ... 1.
struct FloatImage {
  int width = 0;
  int height = 0;
  std::vector<float> pixels;  // row-major, width * height
};

// Each byte scaled to 0 ... 1. False when the pixel count does not match
// the sizes.
bool ImageToFloatImage(const Image& image, FloatImage* output);

// Appends width * height gradient values plus 0.5, row-major: kernel 0
// responds to vertical change, kernel 1 to horizontal change, pixels
// outside the image counting 0. Any other kernel logs an error and appends
// nothing.
void SobelImage(const FloatImage& image, int kernel, std::vector<float>* output);

// Appends how enclosed the image's ink is as seen from one side (rotation
// 0: the bottom, then each further rotation turns the image 90 degrees
// clockwise first): for every column, then every row of the rotated image,
// the mean of the lowest ink level a path to that border must cross minus
// the pixel itself. Rotation must be 0 ... 3.
void FourDirectionProfile(const FloatImage& image, int rotation, std::vector<float>* output);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_BITMAP_H_
