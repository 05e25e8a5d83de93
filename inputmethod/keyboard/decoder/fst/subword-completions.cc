/*
 * Offers completions for words that active tokens are still spelling, by continuing their typed
 * units through the language model. Predict reads a token's output labels and costs, hands
 * unfinished spellings to the shared next-word predictor, and gathers candidates in nbest_words_,
 * which must be empty on entry and is drained before return. A token's position in the hypotheses
 * ties together typed_, the candidates and the paths rebuilt from them.
 */
#include "inputmethod/keyboard/decoder/fst/subword-completions.h"

#include <utility>

#include "base/logging.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "speech/decoder2/fst_search_result.h"
#include "speech/portable/fst/ngram_fst_state.h"

namespace keyboard {
namespace decoder {

using ::speech_decoder::FstSearchIntermediateResultIterator;
using ::speech_decoder::keyboard::CompletionPath;
using ::speech_decoder::keyboard::CompletionResult;
using ::speech_decoder::keyboard::ScoredPath;

namespace {

constexpr LabelSequenceNextWordPredictor::WordLabelSequenceMapping::Class kTypedWord =
    LabelSequenceNextWordPredictor::WordLabelSequenceMapping::kWord;

}  // namespace

// The graph, discounter and predictor are held by pointer and must outlive this object. Of main_lm
// only the state count, start and unigram state are kept.
SubwordCompletionPredictor::SubwordCompletionPredictor(
    const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
    const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<::fst::StdArc>& main_lm, const WeightDiscounter* discounter,
    SubwordNextWordPredictor* predictor)
    : graph_(&graph),
      discounter_(discounter),
      predictor_(predictor),
      main_lm_num_states_(static_cast<int32_t>(::fst::CountStates(main_lm))),
      main_lm_start_(main_lm.Start()),
      unigram_state_(::speech::NgramFstState(main_lm, 0).unigram_state()),
      nbest_words_(params.word_completion_max_results()) {
  CHECK(predictor_ != nullptr);
}

bool SubwordCompletionPredictor::IsValid() const { return unigram_state_ >= 0; }

CompletionResult SubwordCompletionPredictor::Predict(
    const std::vector<::speech_decoder::ActiveHypothesis>& hypotheses,
    int32_t last_frame) {
  CHECK(nbest_words_.Empty());
  typed_.assign(hypotheses.size(), {});
  const LabelSequenceNextWordPredictor::WordLabelSequenceMapping& mapping =
      predictor_->mapping();
  FstSearchIntermediateResultIterator it(hypotheses);
  for (int32_t i = 0; !it.Done(); it.Next(), ++i) {
    const int32_t state = it.state();
    const int32_t lm_state = graph_->StatePair(state).second;
    // LM states outside main_lm, or at its start or unigram state, are not expanded. Their typed_
    // entry stays empty, and i still advances with the iterator.
    if (state == graph_->Start() || lm_state < 0 || lm_state >= main_lm_num_states_ ||
        lm_state == main_lm_start_ || lm_state == unigram_state_) {
      continue;
    }
    // The typed units, a label the graph pushed ahead included: the LM state
    // is already past it.
    std::vector<int32_t>& typed = typed_[i];
    typed = it.GetPath(/*input_side=*/false);
    DiscountCursor cursor(discounter_);
    // The weight before the first unit counts too, so three typed units add four weights. The
    // cursor ends just past them, where ExpandFromState takes over.
    float discount = cursor.Weight();
    for (const int32_t label : typed) {
      cursor.Advance(static_cast<unsigned char>(label & 0xFF));
      discount += cursor.Weight();
    }
    // The graph charged the best continuation's LM cost ahead; the expansion
    // charges each continuation's own.
    const float pushed = graph_->PushedWeight(state);
    // Both costs shift by the same amount, which keeps their difference: 10 and 4 with 2 pushed
    // and a discount of 1 become 9 and 3, still 6 apart.
    const float cost = it.Cost() - pushed + discount;
    const float second_cost = it.SecondaryCost() - pushed + discount;
    // Units that already form a whole word become a candidate as they stand, with nothing left to
    // continue.
    if (mapping.Classify(typed) == kTypedWord) {
      nbest_words_.Insert(typed, CandidateValue{cost, second_cost, i, -1});
      continue;
    }
    // A copy, because the expansion gets a mutable pointer while typed_[i] must keep its length
    // for cutting the key below.
    std::vector<int32_t> prefix = typed;
    predictor_->ExpandFromState(lm_state, &prefix, cost, second_cost, cursor, &nbest_words_, i);
  }

  CompletionResult result;
  result.completions.reserve(nbest_words_.Size());
  std::vector<std::unique_ptr<CompletionPath>> paths(hypotheses.size());
  while (!nbest_words_.Empty()) {
    const LabelSequenceCandidateNBest::Entry& top = nbest_words_.Top();
    const int32_t i = top.value.index;
    CHECK(i >= 0 && static_cast<size_t>(i) < hypotheses.size());
    // Built once per token, since several candidates can continue the same one.
    if (paths[i] == nullptr) {
      it.Seek(i);
      // The continuation goes into the token's open word.
      paths[i] = std::make_unique<CompletionPath>(
          ::speech_decoder::keyboard::MakeCompletionPath(it.GetSegments(), true, nullptr));
    }
    // Keys start with the token's typed units: two typed and a key of five leave three to append.
    const std::vector<int32_t> continuation(top.key.begin() + typed_[i].size(), top.key.end());
    ScoredPath path = ::speech_decoder::keyboard::ExpandCompletionWords(
        *paths[i], continuation, top.value.cost - top.value.second_cost,
        top.value.second_cost, nullptr);
    if (!path.words.empty()) {
      path.words.back().end_frame = last_frame + 1;
      result.completions.push_back(std::move(path));
    }
    // Popped last, because top refers into the list.
    nbest_words_.PopWorst();
  }
  return result;
}

// Only the first component of lm is used, so there must be at least one.
std::unique_ptr<::speech_decoder::keyboard::WordCompletionPredictorInterface>
CreateSubwordCompletionPredictor(
    const WeightDiscounter* discounter, SubwordNextWordPredictor* next_word_predictor,
    const ::speech_decoder::keyboard::KeyboardFstDecoderParams& params,
    const ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph& graph,
    const ::fst::Fst<::fst::StdArc>& /*lexicon*/,
    const ::speech_decoder::keyboard::CompositeLmFst& lm,
    ::speech_decoder::RescoringComponents* /*components*/,
    const ::fst::ExpandedFst<::fst::StdArc>* /*component_fst*/) {
  CHECK(next_word_predictor != nullptr);
  return std::make_unique<SubwordCompletionPredictor>(
      params, graph, *lm.impl().components()[0], discounter, next_word_predictor);
}

}  // namespace decoder
}  // namespace keyboard
