// BasicInspector: counts states, arcs, tokens and active tokens per frame and
// reports their averages and maxima at the end of a word.

#ifndef SPEECH_DECODER2_INTERNAL_BASIC_INSPECTOR_H_
#define SPEECH_DECODER2_INTERNAL_BASIC_INSPECTOR_H_

#include <cstdint>

#include "speech/decoder2/inspector.h"

namespace speech_decoder {

class BasicInspector : public Inspector {
 public:
  struct Counter {
    int32_t sum = 0;
    int32_t max = 0;
    int32_t current = 0;
    void Finalize();
  };

  void Reset() override;
  void StartFrame(int32_t frame, int64_t time) override;
  void VisitState(int32_t /*state*/) override { ++states_.current; }
  void VisitArc(int32_t, int32_t, int32_t, float, int32_t) override {
    ++arcs_.current;
  }
  void InspectTokens(const InspectedToken* tokens, int32_t count) override;
  void FinalizeFrame() override;
  // Nothing for fewer than 2 frames or no states; else five lines.
  void Report() override;

  const Counter& states() const { return states_; }
  const Counter& arcs() const { return arcs_; }
  const Counter& tokens() const { return tokens_; }
  const Counter& active_tokens() const { return active_tokens_; }
  int32_t frames() const { return frames_; }

 private:
  int32_t frame_ = -1;
  int64_t time_ = -1;
  Counter states_;
  Counter arcs_;
  Counter tokens_;
  Counter active_tokens_;
  int32_t frames_ = 0;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_INTERNAL_BASIC_INSPECTOR_H_
