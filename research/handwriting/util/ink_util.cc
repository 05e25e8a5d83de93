/*
 * Copies parts of one ink into another, measures an ink and drops its empty strokes. The three
 * copy functions divide the work: whole strokes, bare coordinates, or the fields beside the
 * strokes. The bounding box and the removal of strokes both rely on PointCount, so they agree on
 * which strokes have points.
 */
#include "research/handwriting/util/ink_util.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"

namespace research_handwriting {

void CopyInkStrokes(const Ink& source, Ink* output_ink) {
  CHECK(output_ink != nullptr);
  if (&source == output_ink) return;
  *output_ink->mutable_strokes() = source.strokes();
}

void CopyInkCoordinates(const Ink& source, Ink* output_ink) {
  CHECK(output_ink != nullptr);
  // Counted first: the output may be the source, which grows as we append.
  const int count = source.strokes_size();
  for (int i = 0; i < count; ++i) {
    Stroke* copy = output_ink->add_strokes();
    // Looked up after add_strokes, which may have grown this very list.
    const Stroke& stroke = source.strokes(i);
    *copy->mutable_x() = stroke.x();
    *copy->mutable_y() = stroke.y();
  }
}

void CopyInkProperties(const Ink& source, Ink* target_ink) {
  CHECK(target_ink != nullptr);
  // The setters run without asking whether the source has the field, which is what marks each one
  // present. A field added to Ink is copied only if it gets a line here.
  Ink& t = *target_ink;
  *t.mutable_writing_guide() = source.writing_guide();
  t.set_string_field_3(source.string_field_3());
  t.set_float_field_4(source.float_field_4());
  t.set_float_field_5(source.float_field_5());
  t.set_string_field_7(source.string_field_7());
  t.set_string_field_8(source.string_field_8());
  t.set_restriction_key(source.restriction_key());
  t.set_bool_field_10(source.bool_field_10());
  t.set_string_field_11(source.string_field_11());
  t.set_bool_field_13(source.bool_field_13());
  t.set_bool_field_14(source.bool_field_14());
  t.set_string_field_15(source.string_field_15());
  t.set_string_field_16(source.string_field_16());
  t.set_int32_field_17(source.int32_field_17());
  t.set_int32_field_18(source.int32_field_18());
  t.set_bool_field_19(source.bool_field_19());
}

void GetInkBoundingBox(const Ink& ink, BoundingBox* box) {
  CHECK(box != nullptr);
  // Reversed extremes, so that the first point sets both ends. lowest() is needed for the maxima:
  // min() of a float is a small positive number and would hide negative coordinates.
  float min_x = std::numeric_limits<float>::max();
  float min_y = std::numeric_limits<float>::max();
  float max_x = std::numeric_limits<float>::lowest();
  float max_y = std::numeric_limits<float>::lowest();
  bool any = false;
  for (const Stroke& stroke : ink.strokes()) {
    const int points = PointCount(stroke);
    for (int i = 0; i < points; ++i) {
      min_x = std::min(min_x, stroke.x(i));
      max_x = std::max(max_x, stroke.x(i));
      min_y = std::min(min_y, stroke.y(i));
      max_y = std::max(max_y, stroke.y(i));
      any = true;
    }
  }
  if (!any) {
    LOG(WARNING) << "Ink is empty. Returning an empty bounding box.";
    // Otherwise the reversed start values would be given out as the box.
    min_x = min_y = max_x = max_y = 0;
  }
  box->set_min_x(min_x);
  box->set_min_y(min_y);
  box->set_max_x(max_x);
  box->set_max_y(max_y);
}

bool RemoveEmptyStrokes(Ink* ink) {
  CHECK(ink != nullptr);
  auto* strokes = ink->mutable_strokes();
  const int count = strokes->size();
  // The strokes before index `kept` have points and are in their old order. With point counts 3,
  // 0, 2, 0 the third stroke is swapped to index 1, and the two from index 2 on are deleted.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (PointCount(strokes->Get(i)) == 0) continue;
    if (i != kept) strokes->SwapElements(i, kept);
    ++kept;
  }
  if (kept == count) return false;
  strokes->DeleteSubrange(kept, count - kept);
  return true;
}

}  // namespace research_handwriting
