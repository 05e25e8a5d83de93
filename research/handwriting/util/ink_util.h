// Small operations on inks shared by the feature extraction and the
// recognizers: copying parts of an ink, its bounding box, dropping empty
// strokes.
//
// A stroke's points are its x values; y runs parallel. Inks arrive from the
// application, so a y list shorter than x is possible: every operation that
// reads y takes only the points that have both (PointCount).

#ifndef RESEARCH_HANDWRITING_UTIL_INK_UTIL_H_
#define RESEARCH_HANDWRITING_UTIL_INK_UTIL_H_

#include <cstddef>
#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"

namespace research_handwriting {

// The number of points of the stroke that have both coordinates: its x
// count for a well-formed stroke.
inline int PointCount(const Stroke& stroke) {
  return stroke.x_size() < stroke.y_size() ? stroke.x_size() : stroke.y_size();
}

// An ink for intermediate results, on the arena of the ink it works from
// (a character extracted on an arena then takes nothing from the heap for
// it), or on the heap when that ink has none. Not copyable.
class ScratchInk {
 public:
  explicit ScratchInk(const Ink& like)
      : ink_(google::protobuf::Arena::CreateMessage<Ink>(like.GetArena())) {}
  ~ScratchInk() {
    if (ink_->GetArena() == nullptr) delete ink_;
  }
  ScratchInk(const ScratchInk&) = delete;
  ScratchInk& operator=(const ScratchInk&) = delete;

  Ink* get() const { return ink_; }
  Ink& operator*() const { return *ink_; }
  Ink* operator->() const { return ink_; }

 private:
  Ink* const ink_;
};

// Scratch values a thread keeps from one character to the next (the vector
// given is the caller's thread_local), so that in the steady state a
// character takes nothing from the heap for them. Cleared on entry; one that
// grew past kMaxKeptScratchBytes is let go on exit, so that one large ink
// does not pin its memory to the thread. The caller must not hold two of the
// same vector at once.
constexpr size_t kMaxKeptScratchBytes = size_t{1} << 18;

template <typename T>
class KeptScratch {
 public:
  explicit KeptScratch(std::vector<T>* kept) : kept_(kept) { kept_->clear(); }
  ~KeptScratch() {
    if (kept_->capacity() > kMaxKeptScratchBytes / sizeof(T)) std::vector<T>().swap(*kept_);
  }
  KeptScratch(const KeptScratch&) = delete;
  KeptScratch& operator=(const KeptScratch&) = delete;

  std::vector<T>& operator*() const { return *kept_; }
  std::vector<T>* operator->() const { return kept_; }

 private:
  std::vector<T>* const kept_;
};

// Makes the output's strokes a copy of the source's (the output's own
// strokes are dropped); nothing else of the output changes. Same ink: no-op.
// A null output is fatal.
void CopyInkStrokes(const Ink& source, Ink* output_ink);

// Appends to the output one stroke per source stroke holding only that
// stroke's x and y lists. A null output is fatal.
void CopyInkCoordinates(const Ink& source, Ink* output_ink);

// Copies every field of the source except the strokes, the features and
// field 12 into the target, each marked present (with the source's value or
// its default); the writing guide as a whole, the default guide when the
// source has none. A null target is fatal.
void CopyInkProperties(const Ink& source, Ink* target_ink);

// The smallest and largest x and y over all points, all four present. An
// ink without points logs a warning and gives the all-zero box.
void GetInkBoundingBox(const Ink& ink, BoundingBox* box);

// Removes every stroke without points, keeping the order of the others;
// true when it removed any.
bool RemoveEmptyStrokes(Ink* ink);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_UTIL_INK_UTIL_H_
