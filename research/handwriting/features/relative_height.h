// Where each point's height lies between the vertical extrema of the
// writing around it, over windows of growing size. Stored classifiers were
// trained on exactly these values.

#ifndef RESEARCH_HANDWRITING_FEATURES_RELATIVE_HEIGHT_H_
#define RESEARCH_HANDWRITING_FEATURES_RELATIVE_HEIGHT_H_

#include <cstdint>
#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// A stroke's first and last points and its interior turning points in y.
struct InkExtremum {
  // Counts strokes with points only: strokes without points have no entry.
  int32_t stroke_id;
  int32_t point_index;
  bool is_maximum;
  double value;  // the point's y
};

// The extrema of all strokes, in stroke and point order. A one-point
// stroke gives one entry, a maximum.
std::vector<InkExtremum> FindInkExtrema(const Ink& ink);

// Appends relative_height_levels values to every point entry of the
// record (entries missing are added), one per window of 1, 2, 4, ...
// extrema on each side of the point: (y - min) / (max - min) over the
// window, 0 when all its extrema are equal. An ink without points gives no
// values. The record must have one stroke entry per ink stroke.
void RelativeHeightFeatures(const Ink& ink, const InkFeatureSettings& settings,
                            InkFeatures* record);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_RELATIVE_HEIGHT_H_
