/*
 * Drives the keyboard search one word at a time over a lexicon and language model composed on
 * demand. Create checks the parameters, builds the graph and the completion predictor, then has
 * Init set up the search. For each word, ResetWithContext turns the preceding labels into an LM
 * state and makes it part of the graph's start state. Decode then feeds frames from the score
 * cache to the search, and GetIntermediateResults hands live hypotheses to the predictor. State
 * ids stay valid only between collections, so the graph is trimmed at a word boundary, before the
 * new start state is set.
 */
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"

#include <cmath>
#include <utility>

#include "base/logging.h"
#include "speech/common/error_code_table.h"

namespace nlp_fst {
using ::fst::kNoStateId;
}  // namespace nlp_fst

namespace speech_decoder {
namespace keyboard {

namespace {

// The score cache is needed before anything is built.
KeyboardScoreCache* RequireScoreCache(KeyboardScoreCache* score_cache) {
  CHECK(score_cache != nullptr);
  return score_cache;
}

// The state table reserves room for this many tuples at once (default
// 60,000, 24 bytes each); more is only an allocation a phone cannot make.
constexpr int32_t kMaxStateTableInitSize = 1 << 22;

// The keyboard's own options that a search cannot run with, refused as
// CheckSearchParams refuses the search's, before anything is built.
speech::Status CheckKeyboardParams(const FstSearchParams& params) {
  const KeyboardFstDecoderParams& keyboard =
      params.GetExtension(KeyboardFstDecoderParams::id);
  // Zero passes: the state table then reserves nothing up front and grows as tuples arrive. At the
  // limit the tuples alone take 4194304 * 24 bytes, about 100 MB.
  if (keyboard.state_table_init_size() > kMaxStateTableInitSize) {
    return speech::Status(INITIALIZATION_ERROR,
                          "state_table_init_size must be at most 4194304");
  }
  // A gesture frame divides its beam into the histogram's buckets as a tap
  // frame does (a NaN would pass every comparison).
  const KeyboardFstDecoderParams::GestureSearchParams& gesture =
      keyboard.gesture_search_params();
  // The quotient is tested as well as the beam, because a tiny positive beam can underflow to 0
  // when divided by the bucket count. An unset beam is not examined.
  if (gesture.has_local_beam() &&
      !(gesture.local_beam() > 0 && std::isfinite(gesture.local_beam()) &&
        gesture.local_beam() / params.histogram_buckets() > 0)) {
    return speech::Status(INITIALIZATION_ERROR,
                          "gesture local_beam must be positive");
  }
  return CheckSearchParams(params);
}

}  // namespace

// A constructor cannot return failure, so a graph or LM that did not build is left in place for
// Create to detect. Contexts are resolved against the composite LM's first component alone.
KeyboardDecoder::KeyboardDecoder(
    const KeyboardFstDecoderParams& graph_params,
    const ::fst::Fst<::fst::StdArc>& lexicon, const CompositeLmFst& lm,
    KeyboardScoreCache* score_cache,
    std::unique_ptr<RescoringModel> rescoring_model,
    const ::fst::ExpandedFst<::fst::StdArc>* extra_fst,
    std::shared_ptr<::fst::FastLogAccumulatorData> shared_data,
    const CompletionPredictorFactory& completion_factory)
    : graph_(),
      lm_state_(*lm.impl().components()[0], /*output_side=*/0),
      rescoring_model_(std::move(rescoring_model)),
      score_cache_(RequireScoreCache(score_cache)) {
  CreateComposedKeyboardDecoderGraph(&graph_, lexicon, lm,
                                     graph_params.state_table_init_size(),
                                     std::move(shared_data));
  // The factory runs even when the composition above failed, so it can be handed a graph whose
  // fst() is null.
  RescoringComponents* components =
      rescoring_model_ != nullptr ? rescoring_model_->GetRescoringComponents()
                                  : nullptr;
  // An empty factory throws std::bad_function_call, as calling it must.
  completion_predictor_ = completion_factory(graph_params, graph_, lexicon, lm,
                                             components, extra_fst);
  epsilon_words_.max_load_factor(1.0f);
  epsilon_words_.clear();
  last_frame_ = 0;
}

std::unique_ptr<KeyboardDecoderInterface> KeyboardDecoder::Create(
    const FstSearchParams& params, const ::fst::Fst<::fst::StdArc>& lexicon,
    const CompositeLmFst& lm, const ::fst::SymbolTable& words,
    KeyboardScoreCache* score_cache,
    std::unique_ptr<RescoringModel> rescoring_model,
    const ::fst::ExpandedFst<::fst::StdArc>* extra_fst,
    std::shared_ptr<::fst::FastLogAccumulatorData> shared_data,
    const CompletionPredictorFactory& completion_factory) {
  CHECK(score_cache != nullptr);
  const speech::Status checked = CheckKeyboardParams(params);
  if (checked.code() < 0) {
    LOG(ERROR) << checked;
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<KeyboardDecoder> decoder(new KeyboardDecoder(
      params.GetExtension(KeyboardFstDecoderParams::id), lexicon, lm,
      score_cache, std::move(rescoring_model), extra_fst,
      std::move(shared_data), completion_factory));
  if (decoder->graph_.fst() == nullptr) {
    LOG(ERROR) << "Invalid decoder graph";
    return nullptr;
  }
  if (!decoder->lm_state_.IsValid()) {
    LOG(ERROR) << "Invalid LM FST";
    return nullptr;
  }
  if (decoder->completion_predictor_ == nullptr ||
      !decoder->completion_predictor_->IsValid()) {
    LOG(ERROR) << "Invalid ReachableWords";
    return nullptr;
  }
  for (const std::string& word : params.epsilon_words()) {
    const int64_t key = words.Find(word);
    // An epsilon word that the symbol table lacks is skipped without an error.
    if (key != ::fst::kNoSymbol) {
      decoder->epsilon_words_.insert(static_cast<int32_t>(key));
    }
  }
  if (!decoder->Init(params, /*reset_graph_cache=*/false)) return nullptr;
  return decoder;
}

// The check precedes every change, so parameters it refuses leave the earlier ones in force. A new
// state_table_init_size has no effect here: the table's room is reserved at construction.
bool KeyboardDecoder::Init(const FstSearchParams& params,
                           bool reset_graph_cache) {
  const speech::Status checked = CheckKeyboardParams(params);
  if (checked.code() < 0) {
    LOG(ERROR) << checked;
    return false;
  }
  keyboard_params_ = params.GetExtension(KeyboardFstDecoderParams::id);
  // Emptying the cache also puts the graph back on the composition's own start state, until
  // ResetWithContext sets another.
  if (reset_graph_cache) graph_.ResetCache();
  RescoringComponents* components =
      rescoring_model_ != nullptr ? rescoring_model_->GetRescoringComponents()
                                  : nullptr;
  FstSearchOptions options(&graph_, &epsilon_words_, score_cache_);
  // The backtraces rescore with both the LM and its weight combiner.
  if (components != nullptr && components->IsValid() &&
      components->rescoring_lm->IsValid()) {
    options.rescoring_components = components;
  }
  const speech::Status status = search_.Init(params, options);
  if (status.code() < 0) {
    LOG(ERROR) << status;
    return false;
  }
  return true;
}

void KeyboardDecoder::Reset() { ResetWithContext({}, true); }

void KeyboardDecoder::CollectGraph() {
  const int32_t max_tuples = keyboard_params_.state_table_max_size();
  const int32_t cache_size = keyboard_params_.decoder_graph_cache_size();
  // Both limits are needed: each arc of an expanded state adds a tuple for its target, expanded or
  // not, so tuples can pile up while the cache is still small.
  if (!(graph_.NumStateTuples() > max_tuples ||
        graph_.CacheMemoryEstimate() > cache_size)) {
    return;
  }
  // The product is a float; a NaN, negative or oversized one is no target a
  // collection can take, so it becomes 0 (empty the cache) or the largest.
  const float product = static_cast<float>(cache_size) *
                        keyboard_params_.decoder_graph_cache_gc_fraction();
  int64_t target = 0;
  // Converting a float outside the int64_t range is undefined; the cap of 4e18 stays below the
  // maximum of about 9.2e18.
  if (product >= 4.0e18f) {
    target = int64_t{4000000000000000000};
  } else if (product > 0) {
    target = static_cast<int64_t>(product);
  }
  while (true) {
    graph_.GarbageCollectCache(target);
    if (collection_observer_) {
      collection_observer_(target, graph_.NumStateTuples());
    }
    // Target 0 leaves only the start tuple: nothing more can go.
    if (graph_.NumStateTuples() <= max_tuples || target == 0) break;
    // A target at or above the cache's estimate collects nothing, so the first passes may only
    // halve. A cache size of 1000000 and a fraction of 0.5 give 500000, 250000, 125000 and so on;
    // integer division reaches 0, so the loop ends.
    target /= 2;
  }
}

void KeyboardDecoder::ResetWithContext(const std::vector<int32_t>& context,
                                       bool sentence_start) {
  const int32_t lm_state =
      lm_state_.GetState(context, /*from_unigram=*/!sentence_start);
  CHECK(lm_state != nlp_fst::kNoStateId);
  // Collection frees state ids and later gives them to other tuples, so the search must be done
  // with its old states first.
  search_.Finish();
  CollectGraph();
  if (rescoring_model_ != nullptr) {
    rescoring_model_->SetContextLabels(context, sentence_start);
  }
  // This has to follow CollectGraph, which resets the graph's start state and may sweep a tuple
  // inserted before it.
  graph_.SetLmStartState(lm_state);
  search_.Reset();
  last_frame_ = 0;
}

FstSearchResult KeyboardDecoder::Decode(int32_t first, int32_t last) {
  for (int32_t frame = first; frame <= last; ++frame) {
    score_cache_->PrepareFrame(frame);
    const DecoderFrame decoder_frame(frame, frame);
    search_.DecodeFrame(decoder_frame);
  }
  // An empty range still moves this: Decode(5, 4) searches nothing and sets 4.
  last_frame_ = last;
  FstSearchResult result;
  search_.GetBestHypothesis(/*final=*/true, &result);
  return result;
}

CompletionResult KeyboardDecoder::GetIntermediateResults() {
  CompletionResult result;
  // Each round replaces the previous result instead of adding to it. With 2 states to start, at
  // most 4 and 3 results wanted, one completion at n = 2 leads to n = 3; three there end the loop.
  // If n passes the maximum, the last round's result is returned, however short.
  for (int32_t n = keyboard_params_.word_completion_num_states();
       n <= keyboard_params_.word_completion_max_states() &&
       static_cast<int32_t>(result.completions.size()) <
           keyboard_params_.word_completion_min_results();
       ++n) {
    std::vector<ActiveHypothesis> hypotheses;
    search_.GetActiveHypotheses(n, /*include_final=*/false, &hypotheses);
    result = completion_predictor_->Predict(hypotheses, last_frame_);
  }
  return result;
}

void KeyboardDecoder::FixPrefix(const std::vector<int32_t>& labels) {
  search_.FixPrefix(labels);
}

}  // namespace keyboard
}  // namespace speech_decoder
