// Inks arrive from the application: every feature routine must give values
// or a refusal for any ink that parses, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "research/handwriting/features/bitmap.h"
#include "research/handwriting/features/eight_direction.h"
#include "research/handwriting/features/relative_height.h"
#include "research/handwriting/features/stroke_direction.h"
#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace {

void RunInkFeatureRoutines(const research_handwriting::Ink& ink, bool normalize) {
  using namespace research_handwriting;
  InkFeatureSettings settings;
  settings.set_normalize_bitmap_ink(normalize);
  settings.set_draw_dots(true);
  settings.set_context_quadratic(true);
  for (int radius : {0, 1, 4}) settings.add_context_patch_radii(radius);

  settings.set_stroke_direction_features(true);

  InkFeatures record;
  for (int i = 0; i < ink.strokes_size(); ++i) record.add_strokes();
  RelativeHeightFeatures(ink, settings, &record);
  // Small canvases keep each input fast; the bounds scale with them.
  EightDirectionFeatureSettings* small = settings.add_eight_direction_settings();
  small->set_render_size(16);
  small->set_grid_size(4);
  small->set_end_point_planes(true);
  EightDirectionPointFeatures(ink, settings, &record);
  std::vector<float> map;
  EightDirectionFeatures(ink, *small, &map);
  StrokeDirectionImage(ink, settings, &record);
  if (!RenderInkBitmap(ink, settings, &record)) return;
  ComputeContextFeatures(ink, settings, &record);
  Image scaled;
  if (!ScaleImageToFit(record.bitmap(), settings.bitmap_size(), settings.bitmap_size(), &scaled)) {
    return;
  }
  FloatImage image;
  if (!ImageToFloatImage(scaled, &image)) return;
  std::vector<float> values;
  SobelImage(image, 0, &values);
  SobelImage(image, 1, &values);
  for (int rotation = 0; rotation < 4; ++rotation) FourDirectionProfile(image, rotation, &values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  research_handwriting::Ink ink;
  if (!ink.ParseFromArray(data, static_cast<int>(size))) return 0;
  RunInkFeatureRoutines(ink, true);
  RunInkFeatureRoutines(ink, false);
  return 0;
}
