// The values of every point of a character (position, time, local direction
// and curvature, local extent, speed, height against the writing lines and
// the optional extensions) and the estimate of those writing lines. Stored
// classifiers were trained on exactly these values, in this order.

#ifndef RESEARCH_HANDWRITING_FEATURES_POINTWISE_H_
#define RESEARCH_HANDWRITING_FEATURES_POINTWISE_H_

#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// The number of base values of a point for pointwise_features_version 0 ...
// 5: 16, 18, 20, 21, 23, 23.
int PointwiseBaseValueCount(int version);

// The values a point carries after the extensions and the quadratic
// expansion, before removals: q(base + 3 * deltas + relative-height levels
// + the plane counts of eight_direction_settings), each extension counted
// when enabled, q the expansion when pointwise_quadratic is set. Computed
// in 64 bits: settings may ask for any size.
int64_t PointwiseValueCount(const InkFeatureSettings& settings);

// Fills every point entry of the record (one stroke entry per stroke, one
// point entry per point, added when missing) with the point's values:
// replaces them when the ink's strokes are well formed. Baselines come
// from the record when marked computed, else from a fresh estimate that the
// record does not keep. False, with the record's point values unspecified,
// when a stroke's x and y lists differ in length or an extension refuses
// the ink. Augmented deltas must be as many as their directions and each
// positive; the settings are otherwise those the extractor accepted.
bool ComputePointwiseFeatures(const Ink& ink, const InkFeatureSettings& settings,
                              InkFeatures* record);

// Removes the listed value indices from every point, the last listed first,
// so an ascending list names positions of the unreduced values. An index
// outside a point's values at the moment of its removal is fatal.
void RemovePointwiseFeatures(const std::vector<int>& removed, InkFeatures* record);

// Writes the record's baselines (marked computed): baseline and descender
// line from the lowest turning points, midline and ascender line from the
// highest, each pair collapsing to its mean when the split is implausible;
// box bottom and box top when either kind has fewer than two points.
void EstimateBaselines(const Ink& ink, InkFeatures* record);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_POINTWISE_H_
