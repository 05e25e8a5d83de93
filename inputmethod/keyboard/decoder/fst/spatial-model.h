// SpatialModel: the per-frame key scores of the keyboard search, for the
// whole system. A spatial model turns the touch data of the current word
// into frames, keeps one row of costs per frame, and answers the search's
// per-frame queries as its score cache (KeyboardScoreCache). Two models
// implement it: the bigram-key model (bikey/bikey-model.h) and the neural
// spatial model.
//
// Frames are numbered from the model's last Reset; costs are negated
// log-probabilities, and a cost of 1e20 or more forbids. The score-cache
// operations come first, in the order the search's protocol fixes:
//   Reset                  drops all frames and touch data; numbering
//                          restarts at 0
//   GetIntScore            fatal ("integer scores not supported")
//   NumLabels              the number of input labels scored
//   PrepareFrame           called before each frame is searched
//   GetScale               1
//   GetIlabelProperties    one property byte per label
//   GetCost                the frame's cost of the label (the score)
//   GetExitCost            the cost of leaving the label's key at the frame
//                          (the bigram-key model scores the label's
//                          no-previous-key form)
//   AllowsSameFrameExit, GetFrameParams, HasBlank, GetBlankCost, IsTapFrame
// followed by the operations below.
//
// Used by one thread at a time, under the owning decoder's lock.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_SPATIAL_MODEL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_SPATIAL_MODEL_H_

#include <cstdint>
#include <string>

#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "proto/keyboard.pb.h"
#include "speech/decoder2/contrib/keyboard/keyboard_score_cache.h"

namespace keyboard {
namespace decoder {

class SpatialModel : public speech_decoder::keyboard::KeyboardScoreCache {
 public:
  // Rebuilds or extends the frames from the points of `touch_data`. With
  // `incremental` set, touch data that extends the previous call's is
  // scored only where it is new. True when the previous touch data was
  // continued, false when the model started over.
  virtual bool UpdateTouchData(const TouchPointRange& touch_data,
                               bool incremental) = 0;

  // Frames available so far, counted from the last Reset.
  virtual int32_t NumFrames() const = 0;

  // Takes a new keyboard layout.
  virtual void SetKeyboardLayout(const KeyboardLayout& layout) = 0;

  // The tap cost of the special label 3 (the autocorrection penalty).
  virtual float GetCostParam() const = 0;
  virtual void SetCostParam(float cost) = 0;

  // Tells the model that frames up to `last_decoded_frame` have been
  // searched: a model may release what it kept for them.
  virtual void ReleaseFrames(int32_t last_decoded_frame) = 0;

  // The model's version text, reported with decoder results.
  virtual std::string GetVersion() const = 0;

  // The number of touch points consumed up to `frame`, for turning a word's
  // end frame into a point count; -1 when the model cannot tell.
  virtual int32_t TouchPointCountAtFrame(int32_t frame) const = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_SPATIAL_MODEL_H_
