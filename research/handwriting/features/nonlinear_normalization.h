// Placing an ink on the square canvas of the eight-direction features and
// the moment-based nonlinear normalisation that evens out how far the
// strokes spread from their centroid on each side.

#ifndef RESEARCH_HANDWRITING_FEATURES_NONLINEAR_NORMALIZATION_H_
#define RESEARCH_HANDWRITING_FEATURES_NONLINEAR_NORMALIZATION_H_

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// Centres the ink's box on a canvas `width` wide and R = render_size high,
// scaled by h = min(width / max(box width, 1), R / max(box height, 1)) when
// keep_aspect_ratio is set, else by R. Only x and y change.
void FitInkToCanvas(float width, const EightDirectionFeatureSettings& settings, Ink* ink);
// The square canvas: width R.
void FitInkToCanvas(const EightDirectionFeatureSettings& settings, Ink* ink);

// When bimoment_normalization is set: maps every point of `target` through
// two monotone quadratics (one per axis) fitted to the centroid and the
// one-sided second moments of the points of `statistics`, so that each
// side's spread lands on the same share of the canvas. Nothing happens when
// `statistics` has no points, or (with an error logged) when its
// coordinates are not finite numbers.
void BimomentNormalize(const Ink& statistics, Ink* target,
                       const EightDirectionFeatureSettings& settings);

// The strokes of the input on the default 64-unit canvas, nonlinearly
// normalised and resampled at unit spacing. The output holds only what the
// resampling gives it: strokes and default properties, no guide values and
// no features. An input without strokes leaves the output untouched.
void NormalizeInkNonlinearly(const Ink& input, Ink* output);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_NONLINEAR_NORMALIZATION_H_
