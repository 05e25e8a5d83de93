/*
 * Checks the process-wide default decoder parameters through their const reference. One test pins
 * the serialized bytes and what unset fields read; the other releases many threads at once and
 * compares the addresses they got. Both see the same object, since it is built once per process.
 */
#include "proto/default_android_decoder_params.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "proto/wire_testing.h"

namespace keyboard {
namespace decoder {
namespace android {
namespace {

TEST(DefaultAndroidDecoderParamsTest, OnlyTheUnlearningRateIsSet) {
  const AndroidDecoderParams& params = DefaultAndroidDecoderParams();
  // Field 6 holding field 11 = 2.
  EXPECT_EQ(wire_testing::Hex(params.SerializeAsString()), "32 02 58 02");
  EXPECT_FALSE(params.has_decoder_params());
  EXPECT_TRUE(params.has_dynamic_lm_params());
  EXPECT_EQ(params.dynamic_lm_params().unlearning_rate(), 2);
  // Not in the four bytes above, so these read as schema defaults.
  EXPECT_EQ(params.dynamic_lm_params().max_ngram_order(), 3);
  EXPECT_EQ(params.dynamic_lm_params().prefix_logp(), -10.0f);
  EXPECT_EQ(params.float_param_2(), -10.0f);
  EXPECT_FALSE(params.drop_filtered_results());
}

TEST(DefaultAndroidDecoderParamsTest, BuiltOnceUnderConcurrentFirstCalls) {
  constexpr int kThreads = 16;
  std::atomic<bool> go{false};
  std::vector<const AndroidDecoderParams*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while the thread runs; each thread writes
    // only its own slot, so seen needs no lock.
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      seen[i] = &DefaultAndroidDecoderParams();
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();
  for (const AndroidDecoderParams* params : seen) {
    EXPECT_EQ(params, &DefaultAndroidDecoderParams());
  }
  EXPECT_EQ(DefaultAndroidDecoderParams().dynamic_lm_params().unlearning_rate(), 2);
}

}  // namespace
}  // namespace android
}  // namespace decoder
}  // namespace keyboard
