// KeyboardDecoder: the keyboard's front of the frame-synchronous search. It
// owns what a decoding run needs: the decoder graph (lexicon composed on the
// fly with the composite LM), an n-gram state tracker that turns the typed
// context into the graph's start state, the optional rescoring model, the
// word-completion predictor, the epsilon words and the search; it borrows
// the lexicon, the language model, the word symbols, the score cache (the
// spatial model) and the extra FST, which the caller keeps alive.
//
// Per word: ResetWithContext with the preceding words, Decode over the
// frames the score cache has (the first call from frame 0, later calls from
// the next undecoded frame), and optionally GetIntermediateResults and
// FixPrefix; Init whenever the search parameters change. The decoder graph's
// cache is collected only in ResetWithContext, between words. One thread at
// a time.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_DECODER_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_DECODER_H_

#include <fst/accumulator.h>
#include <fst/expanded-fst.h>
#include <fst/symbol-table.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/contrib/keyboard/keyboard_score_cache.h"
#include "speech/decoder2/contrib/keyboard/word_completion_predictor_interface.h"
#include "speech/decoder2/fst_search.h"
#include "speech/decoder2/rescoring/rescoring.h"
#include "speech/portable/fst/ngram_fst_state.h"

namespace speech_decoder {
namespace keyboard {

class KeyboardDecoderInterface {
 public:
  KeyboardDecoderInterface() = default;
  virtual ~KeyboardDecoderInterface() = default;

  KeyboardDecoderInterface(const KeyboardDecoderInterface&) = delete;
  KeyboardDecoderInterface& operator=(const KeyboardDecoderInterface&) = delete;

  // ResetWithContext with no context, at the start of a sentence.
  virtual void Reset() = 0;
  // Starts the search of a new word after `context` (LM word labels, oldest
  // first). A context that reaches no LM state is fatal.
  virtual void ResetWithContext(const std::vector<int32_t>& context,
                                bool sentence_start) = 0;
  // Searches frames `first` to `last` (none when first > last) and returns
  // the best hypothesis so far (cost 1e20: none).
  virtual FstSearchResult Decode(int32_t first, int32_t last) = 0;
  // Live hypotheses extended into completed words.
  virtual CompletionResult GetIntermediateResults() = 0;
  // Keeps only hypotheses whose output so far is exactly `labels`.
  virtual void FixPrefix(const std::vector<int32_t>& labels) = 0;
  // Applies new search parameters (and empties the graph's cache when
  // asked); false when the search cannot be initialised with them.
  virtual bool Init(const FstSearchParams& params, bool reset_graph_cache) = 0;
};

// Makes the completion predictor from the keyboard parameters, the decoder
// graph, the lexicon, the LM, the rescoring components (may be null) and
// the extra FST (may be null).
using CompletionPredictorFactory =
    std::function<std::unique_ptr<WordCompletionPredictorInterface>(
        const KeyboardFstDecoderParams&, const ComposedKeyboardDecoderGraph&,
        const ::fst::Fst<::fst::StdArc>&, const CompositeLmFst&,
        RescoringComponents*, const ::fst::ExpandedFst<::fst::StdArc>*)>;

// A frame whose time is its index.
class DecoderFrame : public FrameInterface {
 public:
  DecoderFrame(int32_t index, int64_t time) : index_(index), time_(time) {}
  int32_t Index() const override { return index_; }
  int64_t Time() const override { return time_; }

 private:
  int32_t index_;
  int64_t time_;
};

class KeyboardDecoder : public KeyboardDecoderInterface {
 public:
  // Null (after one error line) when the graph, the LM or the completion
  // predictor is unusable, or the search cannot be initialised. A null
  // score cache is fatal, and so is an empty completion factory.
  static std::unique_ptr<KeyboardDecoderInterface> Create(
      const FstSearchParams& params, const ::fst::Fst<::fst::StdArc>& lexicon,
      const CompositeLmFst& lm, const ::fst::SymbolTable& words,
      KeyboardScoreCache* score_cache,
      std::unique_ptr<RescoringModel> rescoring_model,
      const ::fst::ExpandedFst<::fst::StdArc>* extra_fst,
      std::shared_ptr<::fst::FastLogAccumulatorData> shared_data,
      const CompletionPredictorFactory& completion_factory);

  void Reset() override;
  void ResetWithContext(const std::vector<int32_t>& context,
                        bool sentence_start) override;
  FstSearchResult Decode(int32_t first, int32_t last) override;
  CompletionResult GetIntermediateResults() override;
  void FixPrefix(const std::vector<int32_t>& labels) override;
  bool Init(const FstSearchParams& params, bool reset_graph_cache) override;

  ComposedKeyboardDecoderGraph* graph() { return &graph_; }
  FstSearch* search() { return &search_; }
  const EpsilonWords& epsilon_words() const { return epsilon_words_; }
  const KeyboardFstDecoderParams& keyboard_params() const {
    return keyboard_params_;
  }
  // Sees every collection ResetWithContext makes: its target and the
  // state tuples left after it.
  void SetCollectionObserverForTesting(
      std::function<void(int64_t, int32_t)> observer) {
    collection_observer_ = std::move(observer);
  }

 private:
  KeyboardDecoder(const KeyboardFstDecoderParams& graph_params,
                  const ::fst::Fst<::fst::StdArc>& lexicon,
                  const CompositeLmFst& lm, KeyboardScoreCache* score_cache,
                  std::unique_ptr<RescoringModel> rescoring_model,
                  const ::fst::ExpandedFst<::fst::StdArc>* extra_fst,
                  std::shared_ptr<::fst::FastLogAccumulatorData> shared_data,
                  const CompletionPredictorFactory& completion_factory);

  // Shrinks the graph's cache when it is over a limit.
  void CollectGraph();

  KeyboardFstDecoderParams keyboard_params_;
  ComposedKeyboardDecoderGraph graph_;
  speech::NgramFstState lm_state_;
  std::unique_ptr<RescoringModel> rescoring_model_;
  std::unique_ptr<WordCompletionPredictorInterface> completion_predictor_;
  EpsilonWords epsilon_words_;
  KeyboardScoreCache* score_cache_;
  FstSearch search_;
  int32_t last_frame_ = 0;
  std::function<void(int64_t, int32_t)> collection_observer_;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_DECODER_H_
