/*
 * Reading an integer score ends the process; float scores are read through derived caches.
 */
#include "speech/decoder2/score_cache_interface.h"

#include "base/logging.h"

namespace speech {

int32_t ScoreCacheInterface::GetIntScore(int32_t /*frame*/,
                                         int32_t /*label*/) const {
  LOG(FATAL) << "integer scores not supported";
  return 0;
}

}  // namespace speech
