// Feature extractor models for tests and benchmarks: every family off, and
// three presets (light, the settings' defaults with both histogram
// families, all families) with evenly spaced histogram boundaries.

#ifndef RESEARCH_HANDWRITING_FEATURES_EXTRACTOR_PRESETS_H_
#define RESEARCH_HANDWRITING_FEATURES_EXTRACTOR_PRESETS_H_

#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {
namespace extractor_presets {

// No family, no normalisation: tests switch on what they need.
inline FeatureExtractorProto BareModel() {
  FeatureExtractorProto proto;
  InkFeatureSettings* s = proto.mutable_settings();
  s->set_pointwise_histograms(false);
  s->set_context_histograms(false);
  s->set_bitmap_features(false);
  s->set_stroke_count_feature(false);
  s->set_normalize_features(false);
  return proto;
}

// `count` histograms of `bins` bins with boundaries -1 + 2 (b + 1) / bins.
inline void AddHistograms(FeatureExtractorProto* proto, bool context, int count, int bins) {
  InkFeatureSettings* s = proto->mutable_settings();
  for (int k = 0; k < count; ++k) {
    HistogramBoundaries* boundaries = context ? proto->add_context_histogram_boundaries()
                                              : proto->add_pointwise_histogram_boundaries();
    for (int b = 0; b < bins; ++b) boundaries->add_boundaries(-1.0f + 2.0f * (b + 1) / bins);
  }
  if (context) {
    s->set_context_histograms(true);
    s->set_context_histogram_bins(bins);
    proto->set_num_context_histograms(count);
  } else {
    s->set_pointwise_histograms(true);
    s->set_pointwise_histogram_bins(bins);
    proto->set_num_pointwise_histograms(count);
  }
}

inline void SetBitmap(FeatureExtractorProto* proto, int size) {
  proto->mutable_settings()->set_bitmap_features(true);
  proto->mutable_settings()->set_bitmap_size(size);
  proto->set_bitmap_dimensionality(size * size);
}

// A 16x16 bitmap and the stroke count.
inline FeatureExtractorProto LightModel() {
  FeatureExtractorProto proto = BareModel();
  SetBitmap(&proto, 16);
  proto.mutable_settings()->set_stroke_count_feature(true);
  return proto;
}

// The settings' defaults (32x32 bitmap, stroke count, both histogram
// families: 16 pointwise values, context patches of radii 1 and 2).
inline FeatureExtractorProto DefaultModel() {
  FeatureExtractorProto proto;
  InkFeatureSettings* s = proto.mutable_settings();
  s->add_context_patch_radii(1);
  s->add_context_patch_radii(2);
  proto.set_bitmap_dimensionality(32 * 32);
  AddHistograms(&proto, false, 16, 10);
  AddHistograms(&proto, true, 18, 10);
  s->set_normalize_features(false);
  return proto;
}

// The defaults plus eight-direction maps, character-global statistics,
// Sobel, four-direction profiles and baselines.
inline FeatureExtractorProto AllFamiliesModel() {
  FeatureExtractorProto proto = DefaultModel();
  InkFeatureSettings* s = proto.mutable_settings();
  s->set_eight_direction_features(true);
  s->add_eight_direction_settings();
  s->set_char_global_features(true);
  s->set_sobel_features(true);
  s->set_four_direction_features(true);
  s->set_baselines_features(true);
  return proto;
}

}  // namespace extractor_presets
}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_EXTRACTOR_PRESETS_H_
