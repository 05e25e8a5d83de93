// Ink-to-ink transforms of the handwriting features: shifting time stamps,
// scaling by the writing guide or the ink's own box, arc-length resampling,
// joining strokes with pen-up strokes and moving-average smoothing.
//
// y grows downwards. A writing guide counts as present when its width and
// its height are both at least kInkEpsilon. Stored classifiers were trained
// on inks transformed by exactly this code: formulas, their order and the
// precision they run in are part of the contract.

#ifndef RESEARCH_HANDWRITING_FEATURES_PREPROCESSING_H_
#define RESEARCH_HANDWRITING_FEATURES_PREPROCESSING_H_

#include "research/handwriting/proto/portable_ink.pb.h"

namespace research_handwriting {

// The single-precision machine epsilon.
constexpr float kInkEpsilon = 1.1920929e-7f;

// Resampling never makes more points than this of one stroke; the length of
// a stroke with wild coordinates over a tiny distance would otherwise ask for
// billions. Real characters stay far below it.
constexpr int kMaxResampledPointsPerStroke = 100000;

// Subtracts the first stroke's first time from every time value; no-op when
// the first stroke has none.
void ShiftTimeToZero(Ink* ink);

// Every point becomes ((x - dx) * factor, (y - dy) * factor). Baselines
// marked computed and the writing guide (created when absent: left, top,
// width, height and, when above kInkEpsilon, the horizontal line) move and
// scale with the points.
void TranslateAndScaleInk(float dx, float dy, float factor, Ink* ink);

// With the box (x0, y0, x1, y1), d = max(y1 - y0, (x1 - x0) / 100), or 1
// when that is below kInkEpsilon: translates by (x0, y0 - margin * d) and
// scales by 1 / (d + 2 * margin * d). x0 is the first point's x under
// use_first_x.
void NormalizeBoundingBox(float margin, bool use_first_x, Ink* ink);
void NormalizeBoundingBox(const Ink& input, float margin, bool use_first_x, Ink* output);

// Without a guide, NormalizeBoundingBox. With one: translates by (x0, guide
// top) and scales by 1 / guide height.
void NormalizeToGuideBox(const Ink& input, float margin, bool use_first_x, Ink* output);

// Scales the ink into its writing guide, or into a box `limit` times the
// ink's extent around the ink when there is no guide or the guide is more
// than `limit` times larger (limit below 1 counts as 1).
void ScaleToWritingGuide(float limit, bool use_first_x, Ink* ink);

// Resamples every stroke at equal arc-length steps of about `distance`:
// ceil(length / distance) steps, at most max_factor * points - 1 when
// max_factor >= 1, and never more than kMaxResampledPointsPerStroke. Each
// output stroke keeps its first point and carries times or pressures only
// when the input stroke has one for every point. Strokes without points are
// dropped with a warning; the output gets the input's other fields but not
// its features. An input without strokes leaves the output untouched.
void ResampleInk(const Ink& input, float distance, int max_factor, Ink* output);

// Joins consecutive strokes with two-point pen-up strokes (last point of
// the previous stroke with points, first point of the next), all original
// strokes marked pen-down. An input of zero or one stroke is copied; an
// input whose second stroke is already pen-up gives only its first stroke.
// Otherwise the output holds only strokes.
void ConnectStrokes(const Ink& input, Ink* output);

// Each point becomes the average of the points within half_window of it in
// its stroke (fewer at the ends); x and y only. half_window <= 0: no-op.
void SmoothInk(Ink* ink, int half_window);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_PREPROCESSING_H_
