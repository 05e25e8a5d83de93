// KeyboardScoreCache: the score cache of the keyboard search, implemented by
// the spatial models.
//
// Input labels follow the keyboard search's rule: 0 is epsilon, 1 to 9 are
// special labels that consume no frame and cost GetFrameParams(frame)[l - 1],
// and keys are 10 and above. Per frame the search reads, for each key arc
// it enters or stays on, GetCost, and for each key arc it leaves,
// GetExitCost. Costs of 1e20 or more forbid.
//
// The search reads GetScale, HasBlank, AllowsSameFrameExit and
// GetIlabelProperties once when it is initialised, and calls PrepareFrame
// before it searches each frame.
//
// The operations are declared in the order the search's score-cache protocol
// fixes, after those of ScoreCacheInterface; the ones documented "0 in this
// system" (or "nothing") carry no meaning for any cache here.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_SCORE_CACHE_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_SCORE_CACHE_H_

#include <cstdint>

#include "speech/decoder2/score_cache_interface.h"

namespace speech_decoder {
namespace keyboard {

class KeyboardScoreCache : public speech::ScoreCacheInterface {
 public:
  // Bits of the property byte of an input label (GetIlabelProperties).
  enum IlabelProperty : uint8_t {
    // The key may be entered and left in the same frame (also when
    // AllowsSameFrameExit is false).
    kSameFrameExit = 1 << 0,
    // A token on the key may not stay on it into the next frame.
    kNoLoop = 1 << 1,
    // The key may not be omitted (skipped without a frame).
    kNoOmission = 1 << 2,
    // With a blank (HasBlank), the key is entered from the state's own
    // token, not from the token that stayed on the blank.
    kEnterFromState = 1 << 3,
  };

  // The number of floats GetFrameParams points to: one per special label.
  static constexpr int kNumFrameParams = 9;

  // Called before frame `frame` is searched.
  virtual void PrepareFrame(int32_t /*frame*/) {}

  // A protocol notification; nothing in this system.
  virtual void NotifyHook() {}

  // The integer cost scale the search multiplies its beams and penalties
  // by; 1 in this system.
  virtual int32_t GetScale() const { return 1; }

  // Protocol queries; 0 in this system.
  virtual int32_t IntQueryC() const { return 0; }
  virtual int32_t IntQueryD() const { return 0; }

  // One property byte per input label (NumLabels of them); never null for
  // a usable cache.
  virtual const uint8_t* GetIlabelProperties() const = 0;

  // The cost of the touch of `frame` being on the key of `label`.
  virtual float GetCost(int32_t frame, int32_t label) const = 0;

  // The cost of leaving the key of `label` at `frame`.
  virtual float GetExitCost(int32_t frame, int32_t label) const = 0;

  // True lets every key be entered and left in one frame.
  virtual bool AllowsSameFrameExit() const = 0;

  // kNumFrameParams costs the search adds for the special labels 1 to 9 at
  // `frame` (entry l - 1 for label l).
  virtual const float* GetFrameParams(int32_t frame) const = 0;

  // True makes the search ask GetBlankCost per frame; false makes the blank
  // cost 1e20.
  virtual bool HasBlank() const = 0;

  // The cost of staying on the blank at `frame`.
  virtual float GetBlankCost(int32_t frame) const = 0;

  // True for a tap frame, false for a gesture frame: the search picks its
  // beam, arc limit and omission rule by it.
  virtual bool IsTapFrame(int32_t frame) const = 0;
};

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_KEYBOARD_SCORE_CACHE_H_
