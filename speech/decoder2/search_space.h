// The frame-synchronous search's pieces as the driver (FstSearch) sees them:
// frames, the search space that holds the tokens, and the decoder graph that
// makes a search space.
//
// A search space is used by one thread at a time: FstSearch::Init wires it
// to its collaborators and calls Initialize once; then per word Reset and
// one ProcessFrame per frame, with the result operations at any point after
// Reset.

#ifndef SPEECH_DECODER2_SEARCH_SPACE_H_
#define SPEECH_DECODER2_SEARCH_SPACE_H_

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "speech/common/status.h"
#include "speech/decoder2/trace.h"

namespace speech {
class ScoreCacheInterface;
}  // namespace speech

namespace speech_decoder {

class Backtrace;
class FstSearchParams;
class Inspector;

// One frame of input: its index (from 0 after a reset) and its time.
class FrameInterface {
 public:
  virtual ~FrameInterface() = default;
  virtual int32_t Index() const = 0;
  virtual int64_t Time() const = 0;
};

// A live hypothesis of the search: its trace and the graph state it is at.
using ActiveHypothesis = std::pair<Trace*, int32_t>;

// The set of word labels the search treats as epsilons.
using EpsilonWords = std::unordered_set<int32_t>;

class AbstractSearchSpace {
 public:
  AbstractSearchSpace() = default;
  virtual ~AbstractSearchSpace() = default;

  AbstractSearchSpace(const AbstractSearchSpace&) = delete;
  AbstractSearchSpace& operator=(const AbstractSearchSpace&) = delete;

  // Starts a new word: one token of cost 0 on the graph's start state.
  virtual void Reset() = 0;
  // Advances every token by one frame.
  virtual void ProcessFrame(const FrameInterface& frame) = 0;
  // The best hypotheses (`final`: only those at final states, folded into
  // one trace) and their absolute cost and secondary cost; false when no
  // final hypothesis exists (`hypotheses` may then hold the best non-final
  // one).
  virtual bool GetBestHypothesis(bool final, std::vector<Trace*>* hypotheses,
                                 float* cost, float* secondary_cost) = 0;
  // The `n` cheapest live hypotheses, in no particular order; those at final
  // graph states only when `include_final`.
  virtual void GetActiveHypotheses(int32_t n, bool include_final,
                                   std::vector<ActiveHypothesis>* out) = 0;
  // Ends a word: statistics of an attached inspector.
  virtual void Finish() = 0;
  // Keeps only hypotheses whose output so far is exactly `labels`.
  virtual void FixPrefix(const std::vector<int32_t>& labels) = 0;
  virtual speech::Status Initialize(const FstSearchParams& params) = 0;

  // The collaborators FstSearch::Init hands over (borrowed). The extension
  // pointers are not used by any search space of this system.
  virtual void SetCollaborators(speech::ScoreCacheInterface* score_cache,
                                const void* extension_b, Backtrace* backtrace,
                                const void* extension_a,
                                const EpsilonWords* epsilon_words) = 0;
  // May be null.
  virtual void SetInspector(Inspector* inspector) = 0;
};

// Makes the search space that walks it. The keyboard graph ignores the
// three arguments.
class DecoderGraph {
 public:
  DecoderGraph() = default;
  virtual ~DecoderGraph() = default;

  DecoderGraph(const DecoderGraph&) = delete;
  DecoderGraph& operator=(const DecoderGraph&) = delete;

  virtual std::unique_ptr<AbstractSearchSpace> CreateSearchSpace(
      bool float_scores, bool expand, bool uses_reachability) = 0;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_SEARCH_SPACE_H_
