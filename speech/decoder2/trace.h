// The record a search token points to: how the token got where it is.
//
// Every backtrace's trace begins with these fields, in this order, so that
// readers of a finished search (best-path walks, lattices, intermediate
// results) read any trace through this struct. Traces live in a MemChunk
// with a live list; `next` is that list's link (and, once freed, the free
// list's).

#ifndef SPEECH_DECODER2_TRACE_H_
#define SPEECH_DECODER2_TRACE_H_

#include <cstdint>

namespace speech_decoder {

struct Trace {
  static constexpr uint32_t kMarkBit = 0x80000000u;

  // A fresh trace: no path has reached it yet.
  explicit Trace(int32_t frame_index) : frame(frame_index) {}

  // The frame without the garbage collector's mark.
  int32_t Frame() const {
    return static_cast<int32_t>(static_cast<uint32_t>(frame) & ~kMarkBit);
  }
  bool IsMarked() const { return (static_cast<uint32_t>(frame) & kMarkBit) != 0; }
  void Mark() { frame = static_cast<int32_t>(static_cast<uint32_t>(frame) | kMarkBit); }
  void Unmark() { frame = Frame(); }
  Trace* Predecessor() const { return predecessor; }

  Trace* next = nullptr;
  int32_t frame;  // bit 31: reached from a live token (during collection)
  float cost = 1e20f;        // total cost of the best path ending here
  float graph_cost = 0.0f;   // the decoder-graph part of `cost`
  Trace* predecessor = nullptr;
  int32_t ilabel = -1;       // labels of the arc that reached this trace
  int32_t olabel = -1;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TRACE_H_
