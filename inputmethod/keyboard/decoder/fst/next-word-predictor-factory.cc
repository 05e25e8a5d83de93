/*
 * Picks the next-word predictor for a model by its LM type, and the completion factory that goes
 * with it. CreateNextWordPredictor first settles which precomputed predictions to use, patching a
 * copy for old content versions, and then builds the predictor on them. CompletionFactoryFor takes
 * a predictor, recovers its concrete class and returns a factory bound to that object. Subword
 * completions thus work on the same predictor instance the caller passed in.
 */
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/bise-subword-completions.h"
#include "inputmethod/keyboard/decoder/fst/bise-subword-next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor.h"
#include "inputmethod/keyboard/decoder/fst/subword-completions.h"
#include "inputmethod/keyboard/decoder/fst/subword-next-word-predictor.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "inputmethod/keyboard/decoder/fst/token-binding-types.h"
#include "speech/portable/fst/ngram_fst_state.h"

namespace keyboard {
namespace decoder {

namespace {

// The last content version whose precomputed unigram predictions lack the
// backoff penalty.
constexpr int32_t kLastVersionWithoutPenalty = 20170515;

}  // namespace

// For the three known LM types a null `lm_fst` or `word_symbols` gives null with no message from
// here; an unknown type gives null and an error log. Callers have to check the result.
std::unique_ptr<NextWordPredictorInterface> CreateNextWordPredictor(
    const fst::FstModelParams& params, const ::fst::Fst<::fst::StdArc>* lm_fst,
    const ::fst::SymbolTable* word_symbols,
    const ::fst::SymbolTable* added_words,
    ::speech_decoder::keyboard::RescoringModel* rescoring_model,
    const WeightDiscounter* weight_discounter,
    const fst::PrecomputedPredictionsData& predictions,
    const BiseSymbols* bise_symbols) {
  const fst::PredictionParams& prediction_params = params.prediction_params();
  const float dynamic_base_cost =
      static_cast<float>(prediction_params.dynamic_base_cost());
  const float backoff_penalty = static_cast<float>(prediction_params.cost_offset());
  // Only old models need their predictions changed: a copy of the whole list
  // for every other model cost a third of each decoder build.
  const fst::PrecomputedPredictionsData* loaded = &predictions;
  fst::PrecomputedPredictionsData with_penalty;
  if (params.content_version() <= kLastVersionWithoutPenalty &&
      lm_fst != nullptr) {
    // State 0 serves only to learn which state is the unigram state. If it is not valid, the
    // predictions are used as loaded.
    const speech::NgramFstState state(*lm_fst, 0);
    if (state.IsValid()) {
      // The caller's message is const, so the change goes into a copy, and `loaded` points to that
      // copy from here on.
      with_penalty = predictions;
      loaded = &with_penalty;
      for (fst::PredictionsForState& for_state :
           *with_penalty.mutable_predictions_for_state()) {
        // Lists of other states keep their costs.
        if (for_state.state() != state.unigram_state()) continue;
        for (fst::Prediction& p : *for_state.mutable_prediction()) {
          // This is the same offset the predictors receive as `backoff_penalty`. With an offset of
          // 3, a stored cost of 2 becomes 5.
          p.set_cost(p.cost() + prediction_params.cost_offset());
        }
      }
    }
  }
  switch (params.lm_type()) {
    case fst::WORD: {
      if (lm_fst == nullptr || word_symbols == nullptr) return nullptr;
      std::unique_ptr<SubwordRewriter> rewriter = CreateCompoundRewriter(params);
      // The rewriter alone decides between the two word predictors: without one, the plain
      // NextWordPredictor is built. The compound predictor takes ownership of it.
      if (rewriter != nullptr) {
        return std::make_unique<CompoundNextWordPredictor>(
            lm_fst, word_symbols, added_words, rescoring_model,
            dynamic_base_cost, backoff_penalty, *loaded, std::move(rewriter));
      }
      return std::make_unique<NextWordPredictor>(
          lm_fst, word_symbols, added_words, rescoring_model, dynamic_base_cost,
          backoff_penalty, *loaded);
    }
    case fst::SUBWORD: {
      if (lm_fst == nullptr || word_symbols == nullptr) return nullptr;
      // Find returns an int64_t, and -1 for a symbol the table lacks; the predictor takes the
      // label as int32_t.
      const int64_t boundary = word_symbols->Find(params.word_terminator_symbol());
      return std::make_unique<SubwordNextWordPredictor>(
          lm_fst, word_symbols, static_cast<int32_t>(boundary), rescoring_model,
          weight_discounter, backoff_penalty, *loaded);
    }
    case fst::BISE_SUBWORD: {
      // Comes before the null test below, so a null `bise_symbols` aborts even when the LM is null
      // too.
      CHECK(bise_symbols != nullptr);
      if (lm_fst == nullptr || word_symbols == nullptr) return nullptr;
      return BiseSubwordNextWordPredictor::Create(
          dynamic_base_cost, backoff_penalty, lm_fst, word_symbols, bise_symbols,
          rescoring_model, params, *loaded);
    }
    default:
      break;
  }
  (void)bise_symbols;
  LOG(ERROR) << "Unable to create next word predictor.  Unknown LM type: "
             << static_cast<int>(params.lm_type());
  return nullptr;
}

::speech_decoder::keyboard::CompletionPredictorFactory CompletionFactoryFor(
    const fst::FstModelParams& params, NextWordPredictorInterface* predictor,
    const WeightDiscounter* weight_discounter) {
  using ::speech_decoder::keyboard::ComposedKeyboardDecoderGraph;
  using ::speech_decoder::keyboard::CompositeLmFst;
  using ::speech_decoder::keyboard::KeyboardFstDecoderParams;
  // A predictor of another kind than the model's LM (not what
  // CreateNextWordPredictor makes) falls back to the default completions.
  SubwordNextWordPredictor* const subword = dynamic_cast<SubwordNextWordPredictor*>(predictor);
  BiseSubwordNextWordPredictor* const bise =
      dynamic_cast<BiseSubwordNextWordPredictor*>(predictor);
  // Class and LM type must both match. A null predictor casts to null and so ends up with the
  // default completions as well.
  if (subword != nullptr && params.lm_type() == fst::SUBWORD) {
    // The lambda keeps raw pointers, so the discounter and the predictor must stay alive for as
    // long as the factory may be called.
    return [weight_discounter, subword](
               const KeyboardFstDecoderParams& p, const ComposedKeyboardDecoderGraph& graph,
               const ::fst::Fst<::fst::StdArc>& lexicon, const CompositeLmFst& lm,
               ::speech_decoder::RescoringComponents* components,
               const ::fst::ExpandedFst<::fst::StdArc>* component) {
      return CreateSubwordCompletionPredictor(weight_discounter, subword, p, graph, lexicon, lm,
                                              components, component);
    };
  }
  if (bise != nullptr && params.lm_type() == fst::BISE_SUBWORD) {
    // Holds only the predictor, which must outlive the factory; the discounter is not passed on
    // for this type.
    return [bise](const KeyboardFstDecoderParams& p, const ComposedKeyboardDecoderGraph& graph,
                  const ::fst::Fst<::fst::StdArc>& lexicon, const CompositeLmFst& lm,
                  ::speech_decoder::RescoringComponents* components,
                  const ::fst::ExpandedFst<::fst::StdArc>* component) {
      return CreateBiseSubwordCompletionPredictor(bise, p, graph, lexicon, lm, components,
                                                  component);
    };
  }
  // A plain function with nothing bound to it, so `predictor` need not outlive this result.
  return &::speech_decoder::keyboard::CreateDefaultWordCompletionPredictor;
}

}  // namespace decoder
}  // namespace keyboard
