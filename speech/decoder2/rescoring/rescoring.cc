/*
 * Turns a model's opinion on a label into a new path cost. RescoringComponents::Rescore drives the
 * flow: the LM appends weights and picks the next history, LabelClass classifies the label, and
 * CombineInto applies the combiner's Combine. The static helpers of WeightCombiner hold the
 * arithmetic for one identifier, which the per-identifier methods run forwards and backwards. A
 * combiner's Init checks that identifiers and parameter sets match in number.
 */
#include "speech/decoder2/rescoring/rescoring.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "speech/common/error_code_table.h"

namespace speech_decoder {

// The name is stored first, so InitImpl can already read name(); it stays set even when InitImpl
// fails.
speech::Status RescoringLm::Init(const RescoringLmParams& params) {
  name_ = params.model_name();
  return InitImpl(params);
}

int32_t RescoringLm::LabelClass(int32_t label) const {
  if (label_set_ == nullptr) return 0;
  // The range test must precede the bit lookup. With a set of four bits, label 4 is class 2, just
  // like a label whose bit is clear.
  if (label >= 0 && static_cast<size_t>(label) < label_set_->size() &&
      (*label_set_)[label]) {
    return 1;
  }
  return 2;
}

// The count is taken from the member, not from the moved-from argument, and relies on identifiers_
// being declared before num_identifiers_.
WeightCombiner::WeightCombiner(std::vector<std::string> identifiers,
                               std::vector<WeightCombinationParams> params)
    : identifiers_(std::move(identifiers)),
      params_(std::move(params)),
      num_identifiers_(static_cast<int32_t>(identifiers_.size())) {}

speech::Status WeightCombiner::Init() {
  if (static_cast<size_t>(num_identifiers_) != params_.size()) {
    std::ostringstream message;
    message << "different number of identifiers and weight params "
            << num_identifiers_ << " vs " << params_.size();
    return speech::Status(INITIALIZATION_ERROR, message.str());
  }
  if (num_identifiers_ == 0) {
    return speech::Status(INITIALIZATION_ERROR,
                          "invalid number of identifiers.");
  }
  flag_ = FlagQuery();
  return speech::Status();
}

void WeightCombiner::Scales(const WeightCombinationParams& params,
                            int32_t label_class, float* lattice_scale,
                            float* rescore_scale) {
  // Class 0, meaning no label set, takes the ordinary scales just as class 1 does.
  if (params.use_oov_interpolation_scale() && label_class == 2) {
    *lattice_scale = params.oov_lattice_lm_scale();
    *rescore_scale = params.oov_rescore_lm_scale();
  } else {
    *lattice_scale = params.lattice_lm_scale();
    *rescore_scale = params.rescore_lm_scale();
  }
}

bool WeightCombiner::ShouldKeepCost(const WeightCombinationParams& params,
                                    float value, float old_cost) {
  // The field is marked deprecated in the schema but still decides here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (params.has_positive_biasing()) {
    if (!params.positive_biasing() && value < old_cost) return true;
    if (params.positive_biasing() && value > old_cost) return true;
  }
#pragma GCC diagnostic pop
  // MIN keeps the smaller of the two costs and MAX the larger; ASSIGN takes the new value.
  switch (params.lm_mixing_method()) {
    case LM_MIXING_METHOD_MIN:
      return value > old_cost;
    case LM_MIXING_METHOD_MAX:
      return value < old_cost;
    case LM_MIXING_METHOD_ASSIGN:
      return false;
  }
  return false;
}

float WeightCombiner::ComputeCandidate(const WeightCombinationParams& params,
                                       float cost, float weight,
                                       int32_t label_class) {
  // The marker has to leave before the arithmetic, which would turn it into an ordinary-looking
  // cost.
  if (weight == kNoOpinion) return weight;
  float lattice_scale, rescore_scale;
  Scales(params, label_class, &lattice_scale, &rescore_scale);
  // With cost 2, scales 1 and 0.5 and weight 4, the sum is 2 + 2 = 4. A minimum of 5 would raise
  // it to 5. Normalisation works on the raised value, and the comparison with the old cost comes
  // last, so MIN would still return 2.
  float value = cost * lattice_scale + rescore_scale * weight;
  if (params.has_min_rescoring_weight() &&
      value < params.min_rescoring_weight()) {
    value = params.min_rescoring_weight();
  }
  if (params.local_normalization()) value = std::log(std::exp(value) + 1.0f);
  if (ShouldKeepCost(params, value, cost)) value = cost;
  return value;
}

void WeightCombiner::CombinePerIdentifier(float cost,
                                          const RescoringWeights& weights,
                                          int32_t label_class,
                                          std::vector<float>* out) const {
  // Stops at the shorter list, and appends to `out` without clearing it.
  for (size_t i = 0; i < params_.size() && i < weights.size(); ++i) {
    out->push_back(ComputeCandidate(params_[i], cost, weights[i], label_class));
  }
}

void WeightCombiner::SeparatePerIdentifier(float cost,
                                           const RescoringWeights& weights,
                                           int32_t label_class,
                                           std::vector<float>* out) const {
  for (size_t i = 0; i < params_.size() && i < weights.size(); ++i) {
    const float weight = weights[i];
    // Keeps a place for this identifier, so positions in `out` still match those in `weights`.
    if (weight == kNoOpinion) {
      out->push_back(weight);
      continue;
    }
    float lattice_scale, rescore_scale;
    Scales(params_[i], label_class, &lattice_scale, &rescore_scale);
    float lattice_cost;
    if (!params_[i].local_normalization()) {
      // Solves the scaled sum for the lattice cost: 4 with scales 1 and 0.5 and weight 4 gives (4
      // - 2) / 1 = 2.
      lattice_cost = (cost - rescore_scale * weight) / lattice_scale;
    } else if (cost > 0) {
      lattice_cost = (std::log(std::exp(cost) - 1.0f) - rescore_scale * weight) /
                     lattice_scale;
    } else {
      lattice_cost = cost;
    }
    // The roles are swapped here: `cost` is the combined value and `lattice_cost` the old one.
    // Under MIN, a combined 4 cannot come from an old cost of 2, so the old cost itself must have
    // been kept, and 4 is the answer.
    if (ShouldKeepCost(params_[i], cost, lattice_cost)) lattice_cost = cost;
    out->push_back(lattice_cost);
  }
}

float WeightCombiner::CombineInto(float cost, const RescoringWeights& weights,
                                  int32_t label_class) const {
  // Also covers a model that answered without weights, as the padding LM does for a label its
  // wrapped LM cannot score.
  if (weights.size() != static_cast<size_t>(num_identifiers_)) return cost;
  const CombinedCost combined = Combine(cost, weights, label_class);
  // A difference within tolerance returns the original cost exactly, so rounding does not creep
  // into it.
  if (!ApproxEqual(combined.cost, cost) && combined.cost != kNoOpinion) {
    return combined.cost;
  }
  return cost;
}

bool ApproxEqual(float a, float b) {
  constexpr float kTolerance = 3.814697265625e-06f;  // 2^-18
  // Must come before the finite test, so that two equal infinities compare equal.
  if (a == b) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  const float abs_a = std::fabs(a), abs_b = std::fabs(b);
  if (abs_a <= kTolerance && abs_b <= kTolerance) return true;
  // The tolerance is absolute up to magnitude 1 and relative above it: near 1000 it is about
  // 0.0038, so 1000 and 1000.003 match but 1000 and 1000.01 do not.
  return std::fabs(a - b) <=
         std::max(kTolerance, kTolerance * std::max(abs_a, abs_b));
}

// Both pointers are used unchecked, so the components must satisfy IsValid. When the model cannot
// score the label, `*cost` stays as it was.
bool RescoringComponents::Rescore(const RescoringComponents& components,
                                  int32_t history, int32_t label, float* cost,
                                  int32_t* next_history) {
  RescoringWeights weights;
  const bool found = components.rescoring_lm->Score(history, label, *cost,
                                                    &weights, next_history);
  if (found) {
    *cost = components.weight_combiner->CombineInto(
        *cost, weights, components.rescoring_lm->LabelClass(label));
  }
  return found;
}

namespace keyboard {

// Passes exactly one identifier and one parameter set, which is what makes params()[0] in Combine
// valid.
SimpleWeightCombiner::SimpleWeightCombiner(
    const WeightCombinationParams& params)
    : WeightCombiner({std::string()}, {params}) {}

// Only the first weight and the ordinary scales count; label class, minimum, normalisation and
// mixing method play no part. Without weights the index is -1, otherwise 0.
CombinedCost SimpleWeightCombiner::Combine(float cost,
                                           const RescoringWeights& weights,
                                           int32_t /*label_class*/) const {
  if (weights.empty()) return CombineForIdentifier(cost);
  const WeightCombinationParams& p = params()[0];
  return {0, cost * p.lattice_lm_scale() + p.rescore_lm_scale() * weights[0]};
}

}  // namespace keyboard
}  // namespace speech_decoder
