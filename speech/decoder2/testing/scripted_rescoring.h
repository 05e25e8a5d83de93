// A rescoring LM for unit tests of the rescoring backtraces whose answers
// are set by the test: a weight per (history, label) or a default per
// label, a next history per (history, label) or a formula, labels it cannot
// score, and a count of the calls. Header only, so that tests of the search
// decoder's core need no model kit.

#ifndef SPEECH_DECODER2_TESTING_SCRIPTED_RESCORING_H_
#define SPEECH_DECODER2_TESTING_SCRIPTED_RESCORING_H_

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "speech/decoder2/rescoring/rescoring.h"

namespace speech_decoder {
namespace testing {

class ScriptedRescoringLm : public RescoringLm {
 public:
  int32_t InitialHistory() const override { return initial_history; }
  int32_t EmptyHistory() const override { return fallback_history; }
  void ResetHistories() override { ++resets; }
  bool Score(int32_t history, int32_t label, float /*cost*/,
             RescoringWeights* weights, int32_t* next_history) override {
    ++scores;
    if (unscored.count(label) != 0) return false;
    auto weight = weight_of.find({history, label});
    weights->push_back(weight != weight_of.end()
                           ? weight->second
                           : 0.5f + static_cast<float>(label % 7));
    auto next = next_of.find({history, label});
    *next_history = next != next_of.end()
                        ? next->second
                        : static_cast<int32_t>((history * 31 + label) % 100003);
    return true;
  }
  // Histories that differ only above `identity_modulus` are one identity.
  int32_t BaseHistory(int32_t history) const override {
    return identity_modulus > 0 ? history % identity_modulus : history;
  }

  int32_t initial_history = 1;
  int32_t fallback_history = 2;
  int32_t identity_modulus = 0;
  std::map<std::pair<int32_t, int32_t>, float> weight_of;
  std::map<std::pair<int32_t, int32_t>, int32_t> next_of;
  std::set<int32_t> unscored;
  int resets = 0;
  int scores = 0;

 protected:
  speech::Status InitImpl(const RescoringLmParams&) override {
    return speech::Status();
  }
};

// The LM with a SimpleWeightCombiner at its defaults (the weight replaces
// the cost), as components.
struct ScriptedRescoring {
  ScriptedRescoring() : combiner(WeightCombinationParams()) {
    components.rescoring_lm = &lm;
    components.weight_combiner = &combiner;
  }

  ScriptedRescoringLm lm;
  keyboard::SimpleWeightCombiner combiner;
  RescoringComponents components;
};

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_SCRIPTED_RESCORING_H_
