// Whole-character statistics: box shape, crossing counts and moments in
// horizontal and vertical slices, stroke lengths and directions, start and
// end positions, extremum counts, pen-up distances, direction changes,
// curvature and, optionally, dots and self-intersections. Stored
// classifiers were trained on exactly these values, in this order.

#ifndef RESEARCH_HANDWRITING_FEATURES_CHAR_GLOBAL_H_
#define RESEARCH_HANDWRITING_FEATURES_CHAR_GLOBAL_H_

#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// The largest slice level count and cut sample count the statistics take:
// slices grow with the square of the levels and each sample line scans
// every segment.
constexpr int kMaxCharGlobalSliceLevels = 64;
constexpr int kMaxCharGlobalCutSamples = 4096;
constexpr int kMaxCharGlobalDirectionBins = 4096;
// Sample lines of all slices together (200 with the defaults).
constexpr int kMaxCharGlobalCutLines = 8192;

// 56 + direction_bins + 16 * L_h (L_h + 1) / 2 + 16 * L_v (L_v + 1) / 2,
// less 4 without dots_and_intersections (380 with the defaults).
int CharGlobalFeaturesDimensionality(const CharGlobalFeaturesSettings& settings);

// Settings the statistics can be computed with: slice levels 0 ...
// kMaxCharGlobalSliceLevels, cut samples 1 ... kMaxCharGlobalCutSamples,
// direction bins 1 ... kMaxCharGlobalDirectionBins, and at most
// kMaxCharGlobalCutLines sample lines over all slices.
bool ValidCharGlobalSettings(const CharGlobalFeaturesSettings& settings);

// Replaces the record's character-global values (and, with
// store_feature_names, their names) by the statistics of the ink under
// char_global_settings. The settings must be valid. Averages over strokes
// are 0 for an ink without strokes.
void ComputeCharGlobalFeatures(const Ink& ink, const InkFeatureSettings& settings,
                               InkFeatures* record);

// Appends the record's values; their number must be the dimensionality.
void ExtractCharGlobalFeatures(const InkFeatures& record, const CharGlobalFeaturesSettings& settings,
                               std::vector<float>* output);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_CHAR_GLOBAL_H_
