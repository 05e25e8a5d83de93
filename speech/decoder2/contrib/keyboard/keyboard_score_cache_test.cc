/*
 * Checks what a keyboard score cache inherits when it overrides only what it must: the neutral
 * defaults of the protocol, and a fatal integer-score call.
 */
#include "speech/decoder2/contrib/keyboard/keyboard_score_cache.h"

#include "gtest/gtest.h"

namespace speech_decoder {
namespace keyboard {
namespace {

// The least a cache must say; everything else keeps the protocol defaults.
class MinimalCache : public KeyboardScoreCache {
 public:
  void Reset() override {}
  int32_t NumLabels() const override { return 1; }
  // One byte is enough because NumLabels is 1, so label 0 is the only valid index.
  const uint8_t* GetIlabelProperties() const override { return &property_; }
  float GetCost(int32_t, int32_t) const override { return 0; }
  float GetExitCost(int32_t, int32_t) const override { return 0; }
  bool AllowsSameFrameExit() const override { return false; }
  const float* GetFrameParams(int32_t) const override { return params_; }
  bool HasBlank() const override { return false; }
  float GetBlankCost(int32_t) const override { return 1e20f; }
  bool IsTapFrame(int32_t) const override { return true; }

 private:
  uint8_t property_ = 0;
  // The search indexes this by label - 1, so label 9 reads entry 8, the last.
  float params_[kNumFrameParams] = {};
};

TEST(KeyboardScoreCacheTest, ProtocolDefaults) {
  MinimalCache cache;
  cache.PrepareFrame(3);
  cache.NotifyHook();
  EXPECT_EQ(cache.GetScale(), 1);
  // IntQueryA and IntQueryB come from ScoreCacheInterface, the other two from KeyboardScoreCache.
  EXPECT_EQ(cache.IntQueryA(), 0);
  EXPECT_EQ(cache.IntQueryB(), 0);
  EXPECT_EQ(cache.IntQueryC(), 0);
  EXPECT_EQ(cache.IntQueryD(), 0);
}

TEST(KeyboardScoreCacheDeathTest, IntegerScoresAreFatal) {
  MinimalCache cache;
  speech::ScoreCacheInterface* base = &cache;
  // The call dies in a child process, and its stderr must match the message.
  EXPECT_DEATH(base->GetIntScore(0, 10), "integer scores not supported");
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
