// Rescoring: further language models (the user's own models, word filters)
// give their opinion on a word that the search or a completion produced, and
// a weight combiner folds that opinion into the word's cost.
//
//   RescoringLm         the model: weights for a label after a history
//   WeightCombiner      folds weights into a cost under
//                       WeightCombinationParams, one set per identifier
//   RescoringComponents the pair handed to backtraces and completions
//   RescoringModel      the owner the keyboard decoder keeps, reset with the
//                       context of every word
//
// Histories are int32 ids whose meaning belongs to the model. A weight of
// kNoOpinion (the largest float) says the model has no opinion.
//
// The virtual operations are declared in the order the rescoring protocol
// fixes; those documented "0 in this system" (or "nothing") carry no
// meaning for any model here. Nothing here locks: rescoring runs on the
// decoder's thread.

#ifndef SPEECH_DECODER2_RESCORING_RESCORING_H_
#define SPEECH_DECODER2_RESCORING_RESCORING_H_

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "proto/speech/decoder2/rescoring/rescoring_lm_params.pb.h"
#include "speech/common/status.h"

namespace speech_decoder {

// The weights of one scoring call, usually one per identifier.
using RescoringWeights = absl::InlinedVector<float, 4>;

// "No opinion": a weight, or a combined cost, of the largest float.
inline constexpr float kNoOpinion = std::numeric_limits<float>::max();

class RescoringLm {
 public:
  RescoringLm() = default;
  virtual ~RescoringLm() = default;

  RescoringLm(const RescoringLm&) = delete;
  RescoringLm& operator=(const RescoringLm&) = delete;

  // Copies the parameters' model name into name(), then InitImpl.
  speech::Status Init(const RescoringLmParams& params);

  virtual bool IsValid() const { return true; }
  // True when equal histories mean equal label sequences.
  virtual bool HasExactHistories() const { return false; }
  // An opaque word kept for the model (first_param()).
  virtual void SetFirstParam(intptr_t value) { first_param_ = value; }
  // The label bit set LabelClass reads; may be null. Borrowed.
  virtual void SetSecondParam(const std::vector<bool>* label_set) {
    label_set_ = label_set;
  }
  // Forgets the histories made since the model's context was set.
  virtual void ResetHistories() {}
  // The identifiers whose weights Score appends: by default one, the name.
  virtual std::vector<std::string> Names() const { return {name_}; }
  // The history to start a path from (after the current context).
  virtual int32_t InitialHistory() const = 0;
  // The history to restart from when a label has no weights.
  virtual int32_t EmptyHistory() const { return InitialHistory(); }
  // The number of weights Score appends per scored label.
  virtual int32_t NumScores() const { return 1; }
  // Appends the weights of `label` after `history` (the path's cost so far
  // is `cost`) to `weights` and sets `*next_history`; false, when the model
  // cannot score the label.
  virtual bool Score(int32_t history, int32_t label, float cost,
                     RescoringWeights* weights, int32_t* next_history) = 0;
  // The history of the model a wrapper decorates; the identity here.
  virtual int32_t BaseHistory(int32_t history) const { return history; }
  // Protocol queries; 0 in this system.
  virtual int32_t IntQueryA() const { return 0; }
  virtual int32_t IntQueryB() const { return 0; }
  // The class the weight combiner reads: 0 without a label set; 1 when the
  // label lies inside the set and its bit is set; 2 otherwise.
  virtual int32_t LabelClass(int32_t label) const;
  // A protocol query; 0 in this system.
  virtual int32_t IntQueryC() const { return 0; }
  // A protocol notification; nothing in this system.
  virtual void NotifyHook() {}

  const std::string& name() const { return name_; }
  intptr_t first_param() const { return first_param_; }
  const std::vector<bool>* label_set() const { return label_set_; }

 protected:
  virtual speech::Status InitImpl(const RescoringLmParams& params) = 0;

 private:
  std::string name_;
  intptr_t first_param_ = 0;
  const std::vector<bool>* label_set_ = nullptr;
};

// The result of combining: the index of the identifier that decided (-1 for
// none) and the cost.
struct CombinedCost {
  int32_t index;
  float cost;
};

// Folds the weights of the identifiers into a cost, one
// WeightCombinationParams per identifier.
class WeightCombiner {
 public:
  WeightCombiner(std::vector<std::string> identifiers,
                 std::vector<WeightCombinationParams> params);
  virtual ~WeightCombiner() = default;

  WeightCombiner(const WeightCombiner&) = delete;
  WeightCombiner& operator=(const WeightCombiner&) = delete;

  // INITIALIZATION_ERROR unless there are as many parameter sets as
  // identifiers, and at least one.
  speech::Status Init();

  // A protocol query; false in this system.
  virtual bool FlagQuery() const { return false; }
  // Appends one candidate cost per identifier for lattice cost `cost` and
  // that identifier's weight (ComputeCandidate).
  virtual void CombinePerIdentifier(float cost, const RescoringWeights& weights,
                                    int32_t label_class,
                                    std::vector<float>* out) const;
  // The inverse: per identifier, the lattice cost that would combine with
  // its weight into `cost`.
  virtual void SeparatePerIdentifier(float cost,
                                     const RescoringWeights& weights,
                                     int32_t label_class,
                                     std::vector<float>* out) const;
  // Combines `weights` (one per identifier) with `cost`.
  virtual CombinedCost Combine(float cost, const RescoringWeights& weights,
                               int32_t label_class) const = 0;
  // The answer without weights: index -1, the cost unchanged.
  virtual CombinedCost CombineForIdentifier(float cost) const {
    return {-1, cost};
  }

  // The new cost of a path of cost `cost` given `weights`: Combine's, when
  // there is one weight per identifier and Combine gives an opinion that
  // differs from `cost` beyond ApproxEqual; `cost` otherwise.
  float CombineInto(float cost, const RescoringWeights& weights,
                    int32_t label_class) const;

  // The (lattice, rescore) scales of `params` for `label_class`: the OOV
  // scales for class 2 when use_oov_interpolation_scale is on.
  static void Scales(const WeightCombinationParams& params,
                     int32_t label_class, float* lattice_scale,
                     float* rescore_scale);
  // Whether the old cost `old_cost` is kept instead of `value`
  // (positive_biasing, when present, then lm_mixing_method).
  static bool ShouldKeepCost(const WeightCombinationParams& params,
                             float value, float old_cost);
  // The candidate of one identifier: scaled sum of lattice cost and weight,
  // raised to min_rescoring_weight when present, locally normalised when
  // asked, and the old cost where ShouldKeepCost says so. A weight of
  // kNoOpinion stays kNoOpinion.
  static float ComputeCandidate(const WeightCombinationParams& params,
                                float cost, float weight,
                                int32_t label_class);

  const std::vector<std::string>& identifiers() const { return identifiers_; }
  const std::vector<WeightCombinationParams>& params() const { return params_; }
  int32_t num_identifiers() const { return num_identifiers_; }

 private:
  std::vector<std::string> identifiers_;
  std::vector<WeightCombinationParams> params_;
  int32_t num_identifiers_;
  bool flag_ = false;
};

// Tolerance 2^-18: equal values are equal; an infinite or NaN value is
// unequal to anything else; two values of magnitude at most the tolerance
// are equal; otherwise |a - b| <= max(t, t * max(|a|, |b|)).
bool ApproxEqual(float a, float b);

// The model and the combiner a backtrace or completion rescores with; both
// borrowed.
struct RescoringComponents {
  RescoringLm* rescoring_lm = nullptr;
  WeightCombiner* weight_combiner = nullptr;

  // Both are present.
  bool IsValid() const {
    return rescoring_lm != nullptr && weight_combiner != nullptr;
  }

  // Scores `label` after `history`; when the model has weights, folds them
  // into `*cost`. Returns whether the model scored the label
  // (`*next_history` is then the model's).
  static bool Rescore(const RescoringComponents& components, int32_t history,
                      int32_t label, float* cost, int32_t* next_history);
};

namespace keyboard {

// One identifier (the empty string) and one parameter set: cost × lattice
// scale + rescore scale × the first weight.
class SimpleWeightCombiner : public WeightCombiner {
 public:
  explicit SimpleWeightCombiner(const WeightCombinationParams& params);

  CombinedCost Combine(float cost, const RescoringWeights& weights,
                       int32_t label_class) const override;
};

// The keyboard's rescoring language model: a RescoringLm that also follows
// the typed context.
class KeyboardRescoringLm : public RescoringLm {
 public:
  // The context of the next word (oldest first).
  virtual void SetContextLabels(const std::vector<int32_t>& labels,
                                bool sentence_start) = 0;
  // The history reached by scoring `labels`.
  virtual int32_t HistoryForLabels(const std::vector<int32_t>& labels,
                                   bool sentence_start) = 0;
  virtual bool OffersNextWordPredictions() const = 0;
  // Predicted next words with their costs.
  virtual std::unordered_map<int32_t, float> NextWordPredictions(
      const std::vector<int32_t>& labels, bool sentence_start) = 0;
  // Tells the model that `label` may now have a score.
  virtual void ClearUnscoredLabel(int32_t label) = 0;
};

// The owner of a rescoring LM and its combiner, kept by the keyboard
// decoder.
class RescoringModel {
 public:
  RescoringModel() = default;
  virtual ~RescoringModel() = default;

  RescoringModel(const RescoringModel&) = delete;
  RescoringModel& operator=(const RescoringModel&) = delete;

  // Builds the model; false when it cannot be used.
  virtual bool Init(const RescoringLmParams& params) = 0;
  // The components the search rescores with; owned by the model, valid as
  // long as it lives. Null when the model has none.
  virtual RescoringComponents* GetRescoringComponents() = 0;
  // Called at every new word with the context labels (oldest first).
  virtual void SetContextLabels(const std::vector<int32_t>& labels,
                                bool sentence_start) = 0;
  virtual int32_t HistoryForLabels(const std::vector<int32_t>& labels,
                                   bool sentence_start) = 0;
  virtual bool OffersNextWordPredictions() const = 0;
  virtual std::unordered_map<int32_t, float> NextWordPredictions(
      const std::vector<int32_t>& labels, bool sentence_start) = 0;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_RESCORING_RESCORING_H_
