// The direction of every segment of the character, in writing order, as a
// small grey image: one row per segment, the angle spread over two
// neighbouring columns, then resized to a fixed number of rows. Stored
// classifiers were trained on exactly these values.

#ifndef RESEARCH_HANDWRITING_FEATURES_STROKE_DIRECTION_H_
#define RESEARCH_HANDWRITING_FEATURES_STROKE_DIRECTION_H_

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// Writes the record's stroke-direction image (stroke_direction_width
// columns, stroke_direction_height rows). Direction 0 (rightwards) lands
// in the middle column, leftwards in column 0; y grows downwards. An ink
// without segments gives an all-zero image. False, with the record
// unchanged, when a size is outside 1 ... kMaxImageSide (the height may be
// 0), a coordinate is not a finite number or the ink has so many
// segments that their rows would pass 64 MiB. Settings without
// stroke_direction_features are fatal.
bool StrokeDirectionImage(const Ink& ink, const InkFeatureSettings& settings, InkFeatures* record);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_STROKE_DIRECTION_H_
