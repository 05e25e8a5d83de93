/*
 * Cuts the requested part out of a request's ink, or copies the ink whole when the request is no
 * character request. Segment indices are filtered, sorted and joined into runs, the cuts at a
 * run's two ends become clamped (stroke, point) positions, and the points between them are copied
 * stroke by stroke as a half-open range. Whether point features follow is settled once, before the
 * copy loop, because that loop indexes them without further checks.
 */
#include "research/handwriting/classifiers/util.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace research_handwriting {
namespace {

// A point position of an ink: (stroke, point), ordered as the walk goes.
using InkPosition = std::pair<int, int>;

// The shorter of x and y, so that an index below it is valid in both.
int PointsOf(const Stroke& stroke) { return std::min(stroke.x_size(), stroke.y_size()); }

// The cut's position clamped to the ink: at most the end of the ink
// (stroke count, 0), within a stroke at most its point count.
InkPosition ClampedCut(const Ink& ink, const Cut& cut) {
  const int strokes = ink.strokes_size();
  const int stroke = std::max(0, std::min(cut.stroke_index(), strokes));
  if (stroke == strokes) return {strokes, 0};
  // A cut at (0, 99) in a stroke of 3 points becomes (0, 3), one past its last point. That sorts
  // before (1, 0) although no point lies between them.
  const int point = std::max(0, std::min(cut.point_index(), PointsOf(ink.strokes(stroke))));
  return {stroke, point};
}

// True when the feature record has an entry per stroke and per point.
bool FeaturesMatchInk(const Ink& ink) {
  if (!ink.has_features() || ink.features().strokes_size() != ink.strokes_size()) return false;
  for (int s = 0; s < ink.strokes_size(); ++s) {
    if (ink.features().strokes(s).points_size() != PointsOf(ink.strokes(s))) return false;
  }
  return true;
}

}  // namespace

bool IsCharRequest(const RecognitionRequest& request) {
  // A present but empty cuts message counts: with zero cuts, segment 0 is the whole ink.
  return request.has_cuts() && request.segment_indices_size() > 0;
}

void CharRequestToInk(const RecognitionRequest& request, Ink* output_ink) {
  CHECK(output_ink != nullptr);
  CHECK(IsCharRequest(request));
  output_ink->Clear();
  const Ink& ink = request.ink();
  const int num_cuts = request.cuts().cuts_size();
  std::vector<int> indices;
  for (int index : request.segment_indices()) {
    if (index >= 0 && index <= num_cuts) indices.push_back(index);
  }
  std::sort(indices.begin(), indices.end());
  const bool with_features = FeaturesMatchInk(ink);
  if (with_features) output_ink->mutable_features();

  for (size_t r = 0; r < indices.size();) {
    // Sorted indices 0, 1, 1, 2 give the runs 0..1 and 1..2: a repeated index starts a new run, so
    // its segment is copied twice.
    size_t last = r;
    while (last + 1 < indices.size() && indices[last + 1] == indices[last] + 1) ++last;
    const int a = indices[r];
    const int b = indices[last];
    r = last + 1;
    const InkPosition start = a == 0 ? InkPosition{0, 0} : ClampedCut(ink, request.cuts().cuts(a - 1));
    const InkPosition end =
        b == num_cuts ? InkPosition{ink.strokes_size(), 0} : ClampedCut(ink, request.cuts().cuts(b));
    // When the cuts run backwards the end lies before the start, and no point is copied.
    for (int s = start.first; s < ink.strokes_size() && InkPosition{s, 0} < end; ++s) {
      const Stroke& source = ink.strokes(s);
      const int first = s == start.first ? start.second : 0;
      const int stop = s == end.first ? end.second : PointsOf(source);
      if (first >= stop) continue;
      Stroke* stroke = output_ink->add_strokes();
      if (source.has_pen_down()) stroke->set_pen_down(source.pen_down());
      StrokeFeatures* stroke_features =
          with_features ? output_ink->mutable_features()->add_strokes() : nullptr;
      for (int p = first; p < stop; ++p) {
        stroke->add_x(source.x(p));
        stroke->add_y(source.y(p));
        if (p < source.t_size()) stroke->add_t(source.t(p));
        if (stroke_features != nullptr) {
          *stroke_features->add_points() = ink.features().strokes(s).points(p);
        }
      }
    }
  }
}

void RequestToInk(const RecognitionRequest& request, Ink* output_ink) {
  CHECK(output_ink != nullptr);
  if (IsCharRequest(request)) {
    CharRequestToInk(request, output_ink);
  } else {
    *output_ink = request.ink();
  }
}

}  // namespace research_handwriting
