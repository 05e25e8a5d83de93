/*
 * Builds a rescoring model that charges words outside the word filter, by joining a padded filter
 * LM with a combiner that adds its weights to the search cost.
 */
#include "inputmethod/keyboard/decoder/fst/prefix-filter.h"

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace {

speech_decoder::WeightCombinationParams AddWeightParams() {
  speech_decoder::WeightCombinationParams params;
  // Both scales are 1, so a lattice cost of 2 and a penalty of 5 combine to 7.
  params.set_lattice_lm_scale(1.0f);
  params.set_rescore_lm_scale(1.0f);
  return params;
}

}  // namespace

double PrefixFilterPenalty(const fst::FstModelParams& params) {
  const float penalty = params.prefix_filter_penalty();
  // Zero is kept and makes the filter free; a negative value such as -1 gives 1e20, which still
  // fits the float the LM narrows it to.
  return penalty >= 0 ? static_cast<double>(penalty) : 1e20;
}

PrefixFilterRescoringModel::PrefixFilterRescoringModel(const fst::FstModelParams& params,
                                                       const ::fst::SymbolTable& word_symbols,
                                                       const WordFilter& word_filter,
                                                       const LiteralSymbols* literals)
    : lm_(std::make_unique<speech_decoder::PaddingRescoringLm>(
          std::make_unique<WordFilterRescoringLm>(params, word_symbols, &word_filter.trie(),
                                                  literals))),
      combiner_(
          std::make_unique<speech_decoder::keyboard::SimpleWeightCombiner>(AddWeightParams())) {
  // The components hold raw pointers to members this model owns, so they must not be used after it
  // is destroyed.
  components_.rescoring_lm = lm_.get();
  components_.weight_combiner = combiner_.get();
}

PrefixFilterRescoringModel::~PrefixFilterRescoringModel() = default;

bool PrefixFilterRescoringModel::Init(const speech_decoder::RescoringLmParams& params) {
  const speech::Status status = lm_->Init(params);
  if (status.code() < 0) {
    LOG(ERROR) << status;
    return false;
  }
  return lm_->IsValid();
}

int32_t PrefixFilterRescoringModel::HistoryForLabels(const std::vector<int32_t>& labels,
                                                     bool from_initial) {
  int32_t history = from_initial ? lm_->InitialHistory() : lm_->EmptyHistory();
  for (const int32_t label : labels) {
    speech_decoder::RescoringWeights weights;
    // The weights are dropped, as only the history matters. A refused label restarts from the
    // empty history, even with `from_initial`, so labels before it no longer count.
    if (!lm_->Score(history, label, 0.0f, &weights, &history)) {
      history = lm_->EmptyHistory();
    }
  }
  return history;
}

}  // namespace decoder
}  // namespace keyboard
