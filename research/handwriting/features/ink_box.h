// The bounding box of an ink as four floats, shared by the transforms that
// place an ink by its box, and the check that its coordinates are numbers.

#ifndef RESEARCH_HANDWRITING_FEATURES_INK_BOX_H_
#define RESEARCH_HANDWRITING_FEATURES_INK_BOX_H_

#include <cmath>

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace internal {

struct InkBox {
  float x0, y0, x1, y1;
};

// All zero (with GetInkBoundingBox's warning) for an ink without points.
inline InkBox GetInkBox(const Ink& ink) {
  BoundingBox box;
  GetInkBoundingBox(ink, &box);
  return {box.min_x(), box.min_y(), box.max_x(), box.max_y()};
}

// True when every x and y of the points is a finite number.
inline bool HasFiniteCoordinates(const Ink& ink) {
  for (const Stroke& stroke : ink.strokes()) {
    for (int j = 0; j < PointCount(stroke); ++j) {
      if (!std::isfinite(stroke.x(j)) || !std::isfinite(stroke.y(j))) return false;
    }
  }
  return true;
}

}  // namespace internal
}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_INK_BOX_H_
