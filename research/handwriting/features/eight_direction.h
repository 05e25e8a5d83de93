// Direction-decomposed stroke maps: the normalised ink redrawn as one plane
// per quantised writing direction, each point's direction split between the
// nearest direction and the next one counterclockwise, then thickened,
// downsampled onto a coarse grid with a Gaussian kernel and square-rooted.
// Stored classifiers were trained on exactly these values. y grows
// downwards.

#ifndef RESEARCH_HANDWRITING_FEATURES_EIGHT_DIRECTION_H_
#define RESEARCH_HANDWRITING_FEATURES_EIGHT_DIRECTION_H_

#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// The widest canvas of the aspect-preserving maps, in render sizes: a flat
// ink asks for a canvas render_size * width / height wide, and its planes
// cost memory and time in proportion.
constexpr int kMaxDirectionCanvasAspect = 64;

// Settings the maps can be built with: render size 1 ... 1024, grid 1 ...
// render size, direction count 2 ... 64, plane count 1 ... 64, kernel
// radius 0 ... 16. Every routine below refuses other settings.
bool ValidEightDirectionSettings(const EightDirectionFeatureSettings& settings);

// Appends the map of one settings entry: grid_size^2 values per plane,
// plane by plane, plane_count planes plus two with end_point_planes (those
// two stay 0). An ink without points gives zeros. False, with nothing
// appended, for settings that are not valid or coordinates that are not
// finite numbers.
bool EightDirectionFeatures(const Ink& ink, const EightDirectionFeatureSettings& settings,
                            std::vector<float>* output);

// For each entry of eight_direction_settings, the map of the ink on a
// canvas as wide as its aspect ratio asks for (no nonlinear normalisation);
// then appends to every point entry of the record (entries missing are
// added), entry after entry, the plane_count values of the grid cell the
// point falls in. False, with the record unchanged, when an entry's
// settings are not valid, its canvas would be wider than
// kMaxDirectionCanvasAspect render sizes or a coordinate is not a finite
// number. The record must have one stroke entry per ink stroke.
bool EightDirectionPointFeatures(const Ink& ink, const InkFeatureSettings& settings,
                                 InkFeatures* record);

// The steps of the maps, for tests and benchmarks. The settings must be
// valid.
namespace internal {

// Planes (each row-major, width * render_size cells) of one map.
using DirectionPlanes = std::vector<std::vector<float>>;

// Planes of width x render_size cells; pen-up strokes count with the
// pen-up weight.
DirectionPlanes RenderDirectionPlanes(const Ink& ink, const EightDirectionFeatureSettings& settings,
                                      int width);
// The same into `planes`, whose buffers are reused.
void RenderDirectionPlanes(const Ink& ink, const EightDirectionFeatureSettings& settings, int width,
                           DirectionPlanes* planes);

// Each cell becomes the largest positive value of its 3x3 neighbourhood.
void ThickenPlanes(DirectionPlanes* planes, const EightDirectionFeatureSettings& settings,
                   int width);

// Gaussian weights from source rows and columns to the target rows and
// columns within `radius` cells of their own (source index / factor), and
// the normaliser of each target cell over the source pixels within reach.
struct DownsamplingKernel {
  int target_width, target_height, source_width, source_height, radius;
  int row_factor;     // source_height / target_height
  int column_factor;  // source_width / target_width
  // Per source row (column), the weights of target rows (columns) own - radius
  // ... own + radius; entries of targets outside the grid are unused.
  std::vector<double> row_band;
  std::vector<double> column_band;
  std::vector<double> normalizer;  // [target row][target column]

  // Defined for targets within `radius` of the source's own.
  double RowWeight(int target_row, int source_row) const {
    return row_band[source_row * (2 * radius + 1) + target_row - source_row / row_factor + radius];
  }
  double ColumnWeight(int target_column, int source_column) const {
    return column_band[source_column * (2 * radius + 1) + target_column -
                       source_column / column_factor + radius];
  }
};

// Both factors must be at least 1.
DownsamplingKernel BuildDownsamplingKernel(int target_width, int target_height, int source_width,
                                           int source_height, int radius);

// Each plane, source_width x render_size, becomes target_width x
// grid_size. Kernels come from a process-wide cache of bounded size.
DirectionPlanes DownsamplePlanes(const DirectionPlanes& planes,
                                 const EightDirectionFeatureSettings& settings, int source_width,
                                 int target_width);

}  // namespace internal
}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_EIGHT_DIRECTION_H_
