// BestPathInspector: logs the path of each frame's best token.

#ifndef SPEECH_DECODER2_INTERNAL_BEST_PATH_INSPECTOR_H_
#define SPEECH_DECODER2_INTERNAL_BEST_PATH_INSPECTOR_H_

#include <cstdint>

#include "speech/decoder2/inspector.h"

namespace speech_decoder {

class BestPathInspector : public Inspector {
 public:
  void StartFrame(int32_t frame, int64_t time) override;
  // Keeps the token of strictly lowest cost.
  void InspectTokens(const InspectedToken* tokens, int32_t count) override;
  // "frame: N", then "best path: " with one "([start, end], ilabel, olabel,
  // cost, graph cost) " per step; nothing when the chain loops.
  void FinalizeFrame() override;

 private:
  int32_t frame_ = -1;
  Trace* best_ = nullptr;
  float best_cost_ = 1e20f;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_INTERNAL_BEST_PATH_INSPECTOR_H_
