// The ink a recognition request asks about: the whole ink, or for a
// character request (cuts and at least one segment index) the ink of the
// requested segments.
//
// Requests are the caller's data: segment indices outside 0..(number of
// cuts) are skipped and cut positions are clamped to the ink, so no request
// reaches a fatal check; only a programming error does (a request that is no
// character request passed to CharRequestToInk, a null output).

#ifndef RESEARCH_HANDWRITING_CLASSIFIERS_UTIL_H_
#define RESEARCH_HANDWRITING_CLASSIFIERS_UTIL_H_

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_service_proto.pb.h"

namespace research_handwriting {

bool IsCharRequest(const RecognitionRequest& request);

// The requested segments in ascending index order, each run of consecutive
// indices as one part: segment i runs from cut i - 1 (the ink start for 0)
// to cut i (the ink end for the number of cuts). Every source stroke a part
// enters gives one output stroke (with the source's pen flag when present)
// holding x, y and, where the source has it, t; pressure is not copied.
// Point features come along when the source's feature record has one entry
// per stroke and per point.
void CharRequestToInk(const RecognitionRequest& request, Ink* output_ink);

// CharRequestToInk for a character request, else a copy of the request's
// ink.
void RequestToInk(const RecognitionRequest& request, Ink* output_ink);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_CLASSIFIERS_UTIL_H_
