// The bounding box of an ink as four floats, shared by the transforms that
// place an ink by its box.

#ifndef RESEARCH_HANDWRITING_FEATURES_INK_BOX_H_
#define RESEARCH_HANDWRITING_FEATURES_INK_BOX_H_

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

}  // namespace internal
}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_INK_BOX_H_
