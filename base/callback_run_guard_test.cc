#include "base/callback_run_guard.h"

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(CallbackRunGuardTest, OwnsAMarkerAndStartsAtZero) {
  CallbackRunGuard a;
  CallbackRunGuard b;
  EXPECT_NE(a.marker(), nullptr);
  EXPECT_NE(a.marker(), b.marker());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.counter(i), 0);
}

// Markers go back to the allocator: many guards in turn reuse one block.
TEST(CallbackRunGuardTest, MarkerIsFreedWithTheGuard) {
  const void* first;
  {
    CallbackRunGuard guard;
    first = guard.marker();
  }
  for (int i = 0; i < 100; ++i) {
    CallbackRunGuard guard;
    EXPECT_EQ(guard.marker(), first);
  }
}

}  // namespace
}  // namespace base
