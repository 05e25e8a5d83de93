// ScoreCacheInterface: where a search reads the cost of every input label at
// every frame.
//
// Frames are numbered from the cache's last Reset. Costs are negated
// log-probabilities (smaller is better); a cost of 1e20 or more forbids the
// label at that frame. The keyboard search reads its costs through the
// derived KeyboardScoreCache (speech/decoder2/contrib/keyboard/
// keyboard_score_cache.h); the spatial models implement that.
//
// The operations are declared in the order the search's score-cache protocol
// fixes; the ones documented "0 in this system" are part of that protocol
// but carry no meaning for any cache here, and the defaults answer them.
//
// A cache is used by one thread at a time and must outlive the search that
// reads it.

#ifndef SPEECH_DECODER2_SCORE_CACHE_INTERFACE_H_
#define SPEECH_DECODER2_SCORE_CACHE_INTERFACE_H_

#include <cstdint>

namespace speech {

class ScoreCacheInterface {
 public:
  ScoreCacheInterface() = default;
  virtual ~ScoreCacheInterface() = default;

  ScoreCacheInterface(const ScoreCacheInterface&) = delete;
  ScoreCacheInterface& operator=(const ScoreCacheInterface&) = delete;

  // Drops every frame; numbering restarts at 0.
  virtual void Reset() = 0;

  // A protocol query; 0 in this system.
  virtual int32_t IntQueryA() const { return 0; }

  // Integer scores are not supported by any cache of this system: the call
  // is a fatal error ("integer scores not supported").
  virtual int32_t GetIntScore(int32_t frame, int32_t label) const;

  // A protocol query; 0 in this system.
  virtual int32_t IntQueryB() const { return 0; }

  // The number of input labels the cache scores.
  virtual int32_t NumLabels() const = 0;
};

}  // namespace speech

#endif  // SPEECH_DECODER2_SCORE_CACHE_INTERFACE_H_
