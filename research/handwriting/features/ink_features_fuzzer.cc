// Inks arrive from the application: every feature routine must give values
// or a refusal for any ink that parses, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "research/handwriting/features/bitmap.h"
#include "research/handwriting/features/eight_direction.h"
#include "research/handwriting/features/extractor_presets.h"
#include "research/handwriting/features/feature_extractor.h"
#include "research/handwriting/features/relative_height.h"
#include "research/handwriting/features/stroke_direction.h"
#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace {

// Feeds one ink through the routines in the order their data needs: they share one `record`, and
// the bitmap rendered into it is what the scaling step reads. The values are not checked here. A
// run passes by returning, and a refusal that leaves later steps without input ends it early.
void RunInkFeatureRoutines(const research_handwriting::Ink& ink, bool normalize) {
  using namespace research_handwriting;
  InkFeatureSettings settings;
  settings.set_normalize_bitmap_ink(normalize);
  settings.set_draw_dots(true);
  settings.set_context_quadratic(true);
  for (int radius : {0, 1, 4}) settings.add_context_patch_radii(radius);

  settings.set_stroke_direction_features(true);

  InkFeatures record;
  // One empty entry per ink stroke, added before the first routine runs, so that stroke i of the
  // record stands for stroke i of the ink.
  for (int i = 0; i < ink.strokes_size(); ++i) record.add_strokes();
  RelativeHeightFeatures(ink, settings, &record);
  // Small canvases keep each input fast; the bounds scale with them.
  EightDirectionFeatureSettings* small = settings.add_eight_direction_settings();
  // `small` points into `settings`, so these sizes reach both the point features, which get the
  // whole settings, and the map call, which gets the entry itself.
  small->set_render_size(16);
  small->set_grid_size(4);
  small->set_end_point_planes(true);
  EightDirectionPointFeatures(ink, settings, &record);
  std::vector<float> map;
  EightDirectionFeatures(ink, *small, &map);
  StrokeDirectionImage(ink, settings, &record);
  // Without a bitmap there is nothing to scale below. A refusal is a permitted outcome, not a
  // failure.
  if (!RenderInkBitmap(ink, settings, &record)) return;
  ComputeContextFeatures(ink, settings, &record);
  Image scaled;
  if (!ScaleImageToFit(record.bitmap(), settings.bitmap_size(), settings.bitmap_size(), &scaled)) {
    return;
  }
  FloatImage image;
  if (!ImageToFloatImage(scaled, &image)) return;
  std::vector<float> values;
  // One vector serves both Sobel calls and the four rotations without being cleared, so the
  // routines may also meet an output that already holds values.
  SobelImage(image, 0, &values);
  SobelImage(image, 1, &values);
  for (int rotation = 0; rotation < 4; ++rotation) FourDirectionProfile(image, rotation, &values);
}

// Every family at once, with small maps so that each input stays fast.
const research_handwriting::FeatureExtractor& AllFamiliesExtractor() {
  using namespace research_handwriting;
  // Built on the first call and kept for the life of the process, so creation is paid for once,
  // not per input. `release` gives up ownership and nothing deletes the object.
  static const FeatureExtractor* const extractor = [] {
    FeatureExtractorProto proto = extractor_presets::AllFamiliesModel();
    InkFeatureSettings* s = proto.mutable_settings();
    extractor_presets::SetBitmap(&proto, 8);
    // Adding appends, so the preset's radii go first and radius 1 is the only one left.
    s->clear_context_patch_radii();
    s->add_context_patch_radii(1);
    proto.set_num_context_histograms(9);
    s->set_bitmap_height(16);
    // Edits the preset's first map in place, so the preset must have one; adding an entry would
    // give a further map.
    EightDirectionFeatureSettings* map = s->mutable_eight_direction_settings(0);
    map->set_render_size(16);
    map->set_grid_size(4);
    s->set_stroke_direction_features(true);
    s->set_max_stroke_count(3);
    s->set_relative_height_features(true);
    s->set_pen_up_point_features(true);
    s->set_pointwise_features_version(InkFeatureSettings::POINTWISE_FEATURES_V5);
    s->mutable_char_global_settings()->set_dots_and_intersections(true);
    s->mutable_char_level_preprocessing()->set_normalize_box(true);
    return FeatureExtractor::Create(proto, nullptr).release();
  }();
  // Dereferenced as it is, so the settings above must stay a combination that Create accepts.
  return *extractor;
}

// The extractor over the ink as it came (its stored record possibly reused)
// and through preprocessing: a vector of the full size or a refusal.
void RunExtractor(const research_handwriting::Ink& ink) {
  const research_handwriting::FeatureExtractor& extractor = AllFamiliesExtractor();
  const size_t dimension = extractor.FeatureVectorDimensionality();
  std::vector<float> features;
  // A false return is a refusal and skips the size test; a success with the wrong length aborts,
  // which the fuzzer reports as a crash.
  if (extractor.PreprocessAndExtract(ink, &features) && features.size() != dimension) abort();
  // ExtractFeatures takes a mutable ink, so it gets a copy and the caller's ink stays as parsed.
  research_handwriting::Ink copy = ink;
  std::vector<float> direct;
  if (extractor.ExtractFeatures(&copy, &direct) && direct.size() != dimension) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  research_handwriting::Ink ink;
  if (!ink.ParseFromArray(data, static_cast<int>(size))) return 0;
  RunInkFeatureRoutines(ink, true);
  RunInkFeatureRoutines(ink, false);
  RunExtractor(ink);
  return 0;
}
