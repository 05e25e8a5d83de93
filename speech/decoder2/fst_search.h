// FstSearch: the driver of the frame-synchronous beam search. It does not
// search by itself: Init picks a backtrace by the requested response type,
// asks the decoder graph for a search space, optionally makes an inspector
// by class name, wires them together and initialises the search space;
// afterwards the per-word and per-frame calls go to the search space.
//
// Calling order: Init once (and again after parameter changes), then per
// word Reset, DecodeFrame for each frame, any result operation, and Finish
// before the next Reset. One thread at a time.

#ifndef SPEECH_DECODER2_FST_SEARCH_H_
#define SPEECH_DECODER2_FST_SEARCH_H_

#include <memory>
#include <vector>

#include "speech/common/status.h"
#include "speech/decoder2/backtrace.h"
#include "speech/decoder2/fst_search_result.h"
#include "speech/decoder2/inspector.h"
#include "speech/decoder2/search_space.h"

namespace speech {
class ScoreCacheInterface;
}  // namespace speech

namespace speech_decoder {

class FstSearchParams;
class FstTupleStateMapper;
class RescoringReachability;
struct RescoringComponents;

// OK, or an INITIALIZATION_ERROR naming the first option of `params` that
// a search cannot run with. Options come from model files and requests:
// every value that would end the process later (a fatal check, an OpenFst
// error, which is fatal, or an allocation the device cannot make) is
// refused here, before anything is built, so a refused change of options
// leaves a running search as it was.
speech::Status CheckSearchParams(const FstSearchParams& params);

// What the caller hands to FstSearch::Init; the pointers are borrowed.
struct FstSearchOptions {
  // The graph, the epsilon words and the score cache are required (fatal
  // checks).
  FstSearchOptions(DecoderGraph* decoder_graph,
                   const EpsilonWords* epsilon_words,
                   speech::ScoreCacheInterface* score_cache);

  DecoderGraph* decoder_graph;
  const EpsilonWords* epsilon_words;
  const void* extension_a = nullptr;
  speech::ScoreCacheInterface* score_cache;
  const void* extension_b = nullptr;
  // Used (not owned) when set; otherwise the inspector class decides.
  Inspector* inspector = nullptr;
  RescoringComponents* rescoring_components = nullptr;
  // Both only for the prospective backtrace.
  RescoringReachability* rescoring_reachability = nullptr;
  const FstTupleStateMapper* state_mapper = nullptr;
};

class FstSearchInterface {
 public:
  FstSearchInterface() = default;
  virtual ~FstSearchInterface() = default;

  FstSearchInterface(const FstSearchInterface&) = delete;
  FstSearchInterface& operator=(const FstSearchInterface&) = delete;

  virtual speech::Status Init(const FstSearchParams& params,
                              const FstSearchOptions& options) = 0;
  virtual void Reset() = 0;
  virtual void DecodeFrame(const FrameInterface& frame) = 0;
  virtual void FixPrefix(const std::vector<int32_t>& labels) = 0;
  virtual void GetBestHypothesis(bool final, FstSearchResult* result) = 0;
  virtual void GetActiveHypotheses(int32_t n, bool include_final,
                                   std::vector<ActiveHypothesis>* out) = 0;
  virtual void Finish() = 0;
};

class FstSearch : public FstSearchInterface {
 public:
  FstSearch() = default;
  ~FstSearch() override;

  // Every failure is INITIALIZATION_ERROR; the parts made before it stay.
  speech::Status Init(const FstSearchParams& params,
                      const FstSearchOptions& options) override;
  void Reset() override;
  void DecodeFrame(const FrameInterface& frame) override;
  void FixPrefix(const std::vector<int32_t>& labels) override;
  // Clears the result's hypotheses, then fills it.
  void GetBestHypothesis(bool final, FstSearchResult* result) override;
  // Empty for n <= 0.
  void GetActiveHypotheses(int32_t n, bool include_final,
                           std::vector<ActiveHypothesis>* out) override;
  void Finish() override;

  AbstractSearchSpace* search_space() const { return search_space_.get(); }
  Backtrace* backtrace() const { return backtrace_.get(); }
  Inspector* owned_inspector() const { return inspector_.get(); }
  // Replaces (and deletes) the owned inspector.
  void set_owned_inspector(std::unique_ptr<Inspector> inspector);

 private:
  std::unique_ptr<AbstractSearchSpace> search_space_;
  std::unique_ptr<Backtrace> backtrace_;
  std::unique_ptr<Inspector> inspector_;
};

// The inspector the inspector class names, made into the search's owned
// inspector and returned in `*inspector`. With the class empty: success,
// nothing made, `*inspector` untouched. An unknown class (or a factory that
// makes none) is INITIALIZATION_ERROR "unknown inspector class".
speech::Status CreateInspector(FstSearch* search, Inspector** inspector);

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_FST_SEARCH_H_
