/*
 * Sets up rescoring by the user's dynamic language models and combines their weights into one cost
 * per word. The constructor keeps the models and looks up the word terminator; `Init` then derives
 * parameters for each model, picks the rescoring LM that suits the FST model's type, and joins it
 * to the combiner in `components_`. The per-model vectors share the index order of `dynamic_lms_`,
 * and the combiner relies on that order to match weights with parameters and offsets. Until a
 * rescoring LM exists, context, history and prediction calls do nothing or return empty answers.
 */
#include "inputmethod/keyboard/decoder/fst/dynamic-lm-rescoring-model.h"

#include <cmath>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/multi-dynamic-rescoring-lm.h"
#include "inputmethod/keyboard/decoder/fst/subword-rescoring-lm.h"

namespace keyboard {
namespace decoder {

using speech_decoder::CombinedCost;
using speech_decoder::kNoOpinion;
using speech_decoder::RescoringWeights;
using speech_decoder::WeightCombinationParams;

namespace {

// Words only the user's models know, when no model scores them.
constexpr float kUnscoredOovCost = 15.0f;

// Called from the initializer list because `params_` is initialized from the model right after
// `model_`; a check in the constructor's body would come after that dereference.
const fst::FstModel* RequireModel(const fst::FstModel* model) {
  CHECK(model != nullptr) << "'model' Must be non NULL";
  return model;
}

// The first smallest of `candidates` with its index. A NaN candidate (from
// parameters read from a file) is no opinion: the search orders by cost.
CombinedCost FirstSmallest(const std::vector<float>& candidates) {
  // Index -1 remains only when there are no candidates or all are NaN.
  CombinedCost best = {-1, kNoOpinion};
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (std::isnan(candidates[i])) continue;
    // The strict comparison keeps the earlier of equal costs: {3, 2, 2} gives index 1. The first
    // candidate that is not NaN is taken whatever its cost, so a list of nothing but `kNoOpinion`
    // gives index 0 with that cost.
    if (best.index < 0 || candidates[i] < best.cost) {
      best = {static_cast<int32_t>(i), candidates[i]};
    }
  }
  return best;
}

}  // namespace

KeyboardWeightCombiner::KeyboardWeightCombiner(std::vector<std::string> identifiers,
                                               std::vector<WeightCombinationParams> params,
                                               std::vector<float> oov_offsets, int32_t /*lm_type*/)
    : WeightCombiner(std::move(identifiers), std::move(params)),
      oov_offsets_(std::move(oov_offsets)) {}

// Only the first N weights compete, so entries appended by a wrapper are never taken for a model.
// Weights 4 and 6 with offsets 3 and 0 become 7 and 6, and index 1 wins although its bare weight
// is larger.
CombinedCost KeyboardWeightCombiner::BestOovCandidate(const RescoringWeights& weights) const {
  std::vector<float> candidates;
  const size_t n = static_cast<size_t>(num_identifiers());
  for (size_t i = 0; i < n && i < weights.size(); ++i) {
    // A model without a score stays without one, whatever its offset.
    const float offset = i < oov_offsets_.size() ? oov_offsets_[i] : 0.0f;
    candidates.push_back(weights[i] == kNoOpinion ? kNoOpinion : weights[i] + offset);
  }
  return FirstSmallest(candidates);
}

// Picks the best model's candidate, then shifts it by the gap between the incoming and the base
// cost. With one model, cost 5 and weights {3, 6, 4}, d1 is 1, the base is 4 and d2 is 2, so a
// candidate c comes back as c + 1, which is c + 5 - 4: the carried 6 cancels out. With no appended
// entries both shifts are 0 and c is returned as it is.
CombinedCost KeyboardWeightCombiner::Combine(float cost, const RescoringWeights& weights,
                                             int32_t label_class) const {
  const size_t n = static_cast<size_t>(num_identifiers());
  // This class ignores `cost` and the appended entries. The index is kept as found, so it can be
  // -1 beside the fallback cost when no weights were passed.
  if (label_class == 2) {
    CombinedCost best = BestOovCandidate(weights);
    if (best.cost == kNoOpinion) best.cost = kUnscoredOovCost;
    return best;
  }
  float d1 = 0.0f;
  if (weights.size() > n && weights[n] != kNoOpinion) {
    d1 = weights[n] - cost;
    cost = weights[n];
  }
  float base = cost;
  float d2 = 0.0f;
  if (weights.size() > n + 1) {
    base = weights[n + 1];
    // Without a base the whole current cost becomes the shift, so it is added on top of the
    // out-of-vocabulary candidate chosen below.
    d2 = base == kNoOpinion ? cost : cost - base;
  }
  CombinedCost best;
  if (base == kNoOpinion) {
    // With no base cost there is nothing to combine a weight with, so the models are compared by
    // weight plus offset, as for class 2.
    best = BestOovCandidate(weights);
  } else {
    std::vector<float> candidates;
    for (size_t i = 0; i < n && i < weights.size(); ++i) {
      candidates.push_back(ComputeCandidate(params()[i], base, weights[i], label_class));
    }
    best = FirstSmallest(candidates);
  }
  // Must come before the shifts are applied: adding them to `kNoOpinion` would turn the marker
  // into an ordinary cost.
  if (best.index < 0 || best.cost == kNoOpinion) return {-1, kNoOpinion};
  return {best.index, best.cost - d1 + d2};
}

// The model's parameters and the adaptation are copied, so later changes to the caller's objects
// do not reach this one; a null adaptation acts as an empty one.
DynamicLmRescoringModel::DynamicLmRescoringModel(std::vector<lm::DynamicLm*> dynamic_lms,
                                                 AugmentedSymbolTable* word_symbols,
                                                 const fst::FstModel* model,
                                                 const DecoderAdaptationParams* adaptation,
                                                 const BiseSymbols* bise_symbols)
    : dynamic_lms_(std::move(dynamic_lms)),
      word_symbols_(word_symbols),
      model_(RequireModel(model)),
      params_(model->params()),
      adaptation_(adaptation != nullptr ? *adaptation : DecoderAdaptationParams()),
      bise_symbols_(bise_symbols) {
  if (!params_.word_terminator_symbol().empty()) {
    const int64_t label = word_symbols_->Find(params_.word_terminator_symbol());
    // A terminator that the symbols lack leaves the label at -1, which `Init` rejects only for the
    // SUBWORD type.
    if (label >= 0) reserved_word_label_ = static_cast<int32_t>(label);
  }
}

DynamicLmRescoringModel::~DynamicLmRescoringModel() = default;

// Clearing first lets `Init` run again without doubling the entries. Each pass of the loop appends
// exactly one element to each of the five vectors, which keeps them aligned with `dynamic_lms_`.
void DynamicLmRescoringModel::SetUpLmParams() {
  lm_keys_.clear();
  identifiers_.clear();
  combination_params_.clear();
  oov_offsets_.clear();
  lm_scales_.clear();
  for (lm::DynamicLm* lm : dynamic_lms_) {
    const int32_t key = lm->type();
    fst::DynamicLmParams lm_params;
    bool found = false;
    for (const fst::DynamicLmParams& entry : params_.dynamic_lm_params()) {
      if (entry.type() == key) {
        lm_params = entry;
        found = true;
        break;
      }
    }
    if (!found) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      // Set before the merge so that it is only a default: a type 0 entry that sets the field
      // itself overrides it.
      lm_params.mutable_weight_combination_params()->set_positive_biasing(true);
#pragma GCC diagnostic pop
      for (const fst::DynamicLmParams& entry : params_.dynamic_lm_params()) {
        // Entries of type 0 serve as the fallback for kinds without their own entry; if there are
        // several, later ones overwrite the fields they set.
        if (entry.type() == 0) lm_params.MergeFrom(entry);
      }
    }
    WeightCombinationParams* combination = lm_params.mutable_weight_combination_params();
    // Read before the adaptation is applied, so a model without a usable adaptation entry reports
    // the scale from its parameters.
    float lm_scale = combination->rescore_lm_scale();
    for (const LmAdaptationParams& adapted : adaptation_.lm_params()) {
      if (adapted.lm_id() != key) continue;
      // The range test below is written as a negation so that NaN, which fails both comparisons,
      // is refused as well.
      const float scale = adapted.lm_scale();
      // Learned state from a file: a bad scale must not stop the keyboard.
      if (!(scale >= 0.0f && scale <= 1.0f)) {
        LOG(ERROR) << "Ignored adaptation of dynamic lm " << key << ": scale " << scale
                   << " outside [0, 1]";
      } else {
        lm_params.set_oov_cost(adapted.oov_cost());
        combination->set_oov_rescore_lm_scale(scale);
        // The two scales add up to 1: a learned scale of 0.3 gives the rescoring LM 0.3 and the
        // lattice 0.7.
        combination->set_lattice_lm_scale(1.0f - scale);
        lm_scale = scale;
      }
      // Only the first entry for this key is considered, even when its scale was refused.
      break;
    }
    // The denominators are written into the user model's own storage rather than kept here. When
    // they are refused, the storage keeps its earlier values and the model still takes part.
    keyboard::lm::triemap::MutableLmInterface* storage = lm->lm_backend();
    // A denominator below 1 would end the process in the storage's setter.
    if (lm_params.int_param_4() >= 1 && lm_params.int_param_5() >= 1) {
      if (storage != nullptr) {
        storage->SetMinUnigramDenominator(lm_params.int_param_4());
        storage->SetMinNgramDenominator(lm_params.int_param_5());
      }
    } else {
      LOG(ERROR) << "Refused dynamic lm denominators " << lm_params.int_param_4() << ", "
                 << lm_params.int_param_5();
    }
    lm_keys_.push_back(key);
    // The name stays empty, but the element is needed: the combiner limits its loops by
    // `num_identifiers()`.
    identifiers_.emplace_back();
    combination_params_.push_back(*combination);
    oov_offsets_.push_back(static_cast<float>(lm_params.oov_cost()));
    lm_scales_.push_back(lm_scale);
  }
}

bool DynamicLmRescoringModel::Init(const speech_decoder::RescoringLmParams& params) {
  SetUpLmParams();
  // `components_` holds plain pointers to the rescoring LM and the combiner, so it is emptied
  // before either is replaced.
  components_ = speech_decoder::RescoringComponents();
  rescoring_lm_.reset();
  const fst::LmType lm_type = params_.lm_type();
  // Built for each type: WORD uses it directly, while the two subword types hand it to a wrapper
  // that takes ownership.
  auto multi = std::make_unique<MultiDynamicRescoringLm>(
      dynamic_lms_, word_symbols_, params_.dynamic_lm_prediction_threshold(),
      lm_type == fst::BISE_SUBWORD, /*exact_histories=*/false);
  const ::fst::SymbolTable* units = &word_symbols_->GetBaseSymbols();
  const ::fst::SymbolTable* words = &word_symbols_->GetAddedSymbols();
  switch (lm_type) {
    case fst::WORD:
      rescoring_lm_ = std::move(multi);
      break;
    case fst::SUBWORD:
      // A model without its LM or boundary symbol cannot spell words.
      if (model_->lm_fst() == nullptr || reserved_word_label_ < 0) {
        LOG(ERROR) << "No character LM or word boundary for dynamic lm rescoring";
        return false;
      }
      rescoring_lm_ = std::make_unique<CharSubwordRescoringLm>(
          reserved_word_label_, units, words, *model_->lm_fst(), model_->weight_discounter(),
          std::move(multi));
      break;
    case fst::BISE_SUBWORD:
      if (bise_symbols_ == nullptr) {
        LOG(ERROR) << "No BISE symbols for dynamic lm rescoring";
        return false;
      }
      rescoring_lm_ =
          std::make_unique<BiseSubwordRescoringLm>(bise_symbols_, units, words, std::move(multi));
      break;
  }
  // Reached with null when `lm_type` matches none of the cases above.
  if (rescoring_lm_ == nullptr) {
    LOG(ERROR) << "No dynamic lm rescoring for lm_type " << static_cast<int>(lm_type);
    return false;
  }
  // The vectors are passed as copies, because the accessors still have to return them after
  // `Init`.
  combiner_ = std::make_unique<KeyboardWeightCombiner>(identifiers_, combination_params_,
                                                       oov_offsets_, lm_type);
  speech::Status status = combiner_->Init();
  if (status.code() < 0) {
    LOG(ERROR) << status;
    return false;
  }
  // Filled in only once the combiner has initialized, so a failure before this point leaves
  // `components_` empty.
  components_.rescoring_lm = rescoring_lm_.get();
  components_.weight_combiner = combiner_.get();
  status = rescoring_lm_->Init(params);
  if (status.code() < 0) {
    LOG(ERROR) << status;
    return false;
  }
  return rescoring_lm_->IsValid();
}

void DynamicLmRescoringModel::SetContextLabels(const std::vector<int32_t>& labels,
                                               bool sentence_start) {
  if (rescoring_lm_ != nullptr) rescoring_lm_->SetContextLabels(labels, sentence_start);
}

int32_t DynamicLmRescoringModel::HistoryForLabels(const std::vector<int32_t>& labels,
                                                  bool sentence_start) {
  // 0 stands for the history when there is no rescoring LM to ask.
  if (rescoring_lm_ == nullptr) return 0;
  return rescoring_lm_->HistoryForLabels(labels, sentence_start);
}

bool DynamicLmRescoringModel::OffersNextWordPredictions() const {
  return rescoring_lm_ != nullptr && rescoring_lm_->OffersNextWordPredictions();
}

std::unordered_map<int32_t, float> DynamicLmRescoringModel::NextWordPredictions(
    const std::vector<int32_t>& labels, bool sentence_start) {
  if (rescoring_lm_ == nullptr) return {};
  return rescoring_lm_->NextWordPredictions(labels, sentence_start);
}

// Returning a set means that a word known to several user models, or stored under a reserved name,
// appears once.
std::unordered_set<std::string> DynamicLmRescoringModel::CollectOovWords() const {
  std::unordered_set<std::string> words;
  words.max_load_factor(1.0f);
  for (const char* reserved : {kSentenceStart, "<UNK>"}) {
    if (word_symbols_->Find(reserved) < 0) words.insert(reserved);
  }
  for (lm::DynamicLm* lm : dynamic_lms_) {
    keyboard::lm::triemap::MutableLexiconInterface* lexicon = lm->lexicon_backend();
    if (lexicon == nullptr) continue;
    for (auto it = lexicon->CreateIterator(); !it->Done(); it->Next()) {
      const std::string word = it->Value().second;
      // A negative label means that the symbols lack the word; words that already have a label are
      // left out.
      if (word_symbols_->Find(word) < 0) words.insert(word);
    }
  }
  return words;
}

void DynamicLmRescoringModel::ClearUnscoredLabel(int32_t label) {
  if (rescoring_lm_ != nullptr) rescoring_lm_->ClearUnscoredLabel(label);
}

}  // namespace decoder
}  // namespace keyboard
