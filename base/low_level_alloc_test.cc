/*
 * Checks the allocator from outside, mostly by comparing addresses. A test that needs a known
 * layout makes its own Arena, whose first region is carved from the low end, so pointer distances
 * reveal block sizes and show whether free blocks merged. The shared built-in arenas are used for
 * the flags, for several threads at once and for a signal handler that interrupts an allocating
 * thread. Misuse is tested in child processes, because the allocator answers it by aborting.
 */
#include "base/low_level_alloc.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Repeats the allocator's rounding, without its overflow check. With a 32-byte header, 487 + 32 +
// 31 = 550 is cut down to 544; with a 16-byte one, 487 + 16 + 15 = 518 becomes 512. A request of 1
// already gives the minimum block size, so no separate lower limit is needed.
constexpr size_t BlockSize(size_t request) {
  return (request + LowLevelAlloc::kHeaderSize + LowLevelAlloc::kRoundUp - 1) &
         ~(LowLevelAlloc::kRoundUp - 1);
}

intptr_t Distance(void* from, void* to) {
  return static_cast<char*>(to) - static_cast<char*>(from);
}

TEST(LowLevelAllocTest, SizesFollowTheHeader) {
  EXPECT_EQ(LowLevelAlloc::kHeaderSize, 4 * sizeof(void*));
  EXPECT_EQ(LowLevelAlloc::kRoundUp, LowLevelAlloc::kHeaderSize);
  EXPECT_EQ(LowLevelAlloc::kMinBlockSize, 2 * LowLevelAlloc::kRoundUp);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(LowLevelAlloc::kHeaderSize, 16u);
    EXPECT_EQ(LowLevelAlloc::kMinBlockSize, 32u);
    EXPECT_EQ(BlockSize(487), 512u);
  } else {
    EXPECT_EQ(LowLevelAlloc::kHeaderSize, 32u);
    EXPECT_EQ(BlockSize(487), 544u);
    EXPECT_EQ(BlockSize(480), 512u);
  }
}

// A fresh arena starts with one mapped region carved from its start, so the
// distance between consecutive blocks is the first block's size.
TEST(LowLevelAllocTest, RequestIsRoundedUpWithItsHeader) {
  for (size_t request : {size_t{1}, size_t{16}, size_t{480}, size_t{487},
                         size_t{4000}}) {
    // Each request gets a new arena, because free blocks left by an earlier round could be picked
    // for q and spoil the distance.
    LowLevelAlloc::Arena arena(0);
    void* p = LowLevelAlloc::AllocWithArena(request, &arena);
    void* q = LowLevelAlloc::AllocWithArena(1, &arena);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(Distance(p, q), static_cast<intptr_t>(BlockSize(request)))
        << "request " << request;
    memset(p, 0xAB, request);  // the whole request is usable
  }
}

TEST(LowLevelAllocTest, ZeroBytesGiveNullAndNullIsIgnored) {
  EXPECT_EQ(LowLevelAlloc::Alloc(0), nullptr);
  LowLevelAlloc::Free(nullptr);
}

TEST(LowLevelAllocTest, AdjacentFreesMerge) {
  LowLevelAlloc::Arena arena(0);
  void* a = LowLevelAlloc::AllocWithArena(487, &arena);
  void* b = LowLevelAlloc::AllocWithArena(487, &arena);
  void* c = LowLevelAlloc::AllocWithArena(487, &arena);  // keeps the tail apart
  ASSERT_EQ(Distance(a, b), static_cast<intptr_t>(BlockSize(487)));
  // Freeing b first means that freeing a has to merge forwards, into a successor that is already
  // free.
  LowLevelAlloc::Free(b);
  LowLevelAlloc::Free(a);
  // Only a block made of both fits this; unmerged, it would come from the
  // free tail behind c.
  void* both = LowLevelAlloc::AllocWithArena(
      2 * BlockSize(487) - LowLevelAlloc::kHeaderSize, &arena);
  // The request plus its header is exactly two blocks, for instance 1056 + 32 = 1088 = 2 * 544 on
  // a 64-bit host.
  EXPECT_EQ(both, a);
  LowLevelAlloc::Free(both);
  // This free merges both ways: c first absorbs the tail behind it, then the free block in front
  // absorbs c.
  LowLevelAlloc::Free(c);
  // Everything merged back into the one region.
  void* all = LowLevelAlloc::AllocWithArena(
      LowLevelAlloc::kRegionUnit - LowLevelAlloc::kHeaderSize, &arena);
  // With its header this request fills the 65536-byte region exactly. If one piece had stayed
  // separate, a new region would be mapped and the address would differ.
  EXPECT_EQ(all, a);
}

TEST(LowLevelAllocTest, FreedBlockIsReused) {
  LowLevelAlloc::Arena arena(0);
  void* a = LowLevelAlloc::AllocWithArena(100, &arena);
  void* b = LowLevelAlloc::AllocWithArena(100, &arena);
  LowLevelAlloc::Free(a);
  // The live b keeps a's block from merging with the tail. A free block has at least as many
  // levels as a search for its own size walks, so the address-ordered search meets a before the
  // tail.
  EXPECT_EQ(LowLevelAlloc::AllocWithArena(100, &arena), a);
  LowLevelAlloc::Free(b);
}

// A 100000-byte request maps 131072 bytes: the tail fits a request of exactly
// the rest, and nothing bigger.
TEST(LowLevelAllocTest, LargeRequestMapsWholeRegionUnits) {
  constexpr size_t kRequest = 100000;
  constexpr size_t kRegion = 2 * LowLevelAlloc::kRegionUnit;
  // On a 64-bit host the block takes 100032 bytes and leaves 31040. The first half asks for
  // exactly that with the header counted; one byte more rounds up to 31072, which the tail can't
  // hold.
  constexpr size_t kTail = kRegion - BlockSize(kRequest);
  {
    LowLevelAlloc::Arena arena(0);
    void* p = LowLevelAlloc::AllocWithArena(kRequest, &arena);
    void* rest =
        LowLevelAlloc::AllocWithArena(kTail - LowLevelAlloc::kHeaderSize, &arena);
    EXPECT_EQ(Distance(p, rest), static_cast<intptr_t>(BlockSize(kRequest)));
  }
  {
    LowLevelAlloc::Arena arena(0);
    void* p = LowLevelAlloc::AllocWithArena(kRequest, &arena);
    void* more = LowLevelAlloc::AllocWithArena(
        kTail - LowLevelAlloc::kHeaderSize + 1, &arena);
    EXPECT_NE(Distance(p, more), static_cast<intptr_t>(BlockSize(kRequest)));
  }
}

TEST(LowLevelAllocTest, BuiltInArenasHaveTheirFlags) {
  EXPECT_EQ(LowLevelAlloc::DefaultArena()->flags(),
            LowLevelAlloc::kCallMallocHook);
  EXPECT_EQ(LowLevelAlloc::SigSafeArena()->flags(),
            LowLevelAlloc::kAsyncSignalSafe);
  EXPECT_EQ(LowLevelAlloc::UnhookedArena()->flags(), 0u);
  for (LowLevelAlloc::Arena* arena :
       {LowLevelAlloc::DefaultArena(), LowLevelAlloc::SigSafeArena(),
        LowLevelAlloc::UnhookedArena()}) {
    // 70000 bytes exceed one 64 KiB unit, so a single-unit region can't serve the request. The
    // block is freed because these arenas are shared with the rest of the process.
    void* p = LowLevelAlloc::AllocWithArena(70000, arena);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 70000);
    LowLevelAlloc::Free(p);
  }
}

// Random sizes from several threads at once: every block keeps its own
// contents, and all blocks are 16-byte aligned.
TEST(LowLevelAllocTest, ConcurrentUseKeepsBlocksApart) {
  // Each block is filled with the low byte of seed + n. Neighbouring blocks of equal size from
  // different threads therefore hold different bytes, and a write across a boundary shows up when
  // the block is checked before its free.
  auto worker = [](int seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<unsigned char*, size_t>> live;
    for (int i = 0; i < 3000; ++i) {
      if (!live.empty() && rng() % 3 == 0) {
        size_t k = rng() % live.size();
        auto [p, n] = live[k];
        for (size_t j = 0; j < n; ++j) {
          ASSERT_EQ(p[j], static_cast<unsigned char>(seed + n));
        }
        LowLevelAlloc::Free(p);
        live[k] = live.back();
        live.pop_back();
      } else {
        // Sizes start at 1, since a request of 0 would return null. About one draw in eight ranges
        // up to 70000, beyond a region unit, so new regions get mapped while other threads
        // allocate.
        size_t n = 1 + rng() % (rng() % 8 == 0 ? 70000 : 300);
        auto* p = static_cast<unsigned char*>(LowLevelAlloc::Alloc(n));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        memset(p, static_cast<unsigned char>(seed + n), n);
        live.emplace_back(p, n);
      }
    }
    for (auto [p, n] : live) LowLevelAlloc::Free(p);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
}

std::atomic<int> handler_allocations{0};

// Only calls that are allowed in a signal handler belong here, so there are no assertions. The
// count goes up last, so a counted signal has already given its block back.
void AllocatingHandler(int) {
  void* p = LowLevelAlloc::AllocWithArena(200, LowLevelAlloc::SigSafeArena());
  memset(p, 0x5A, 200);
  LowLevelAlloc::Free(p);
  handler_allocations.fetch_add(1, std::memory_order_relaxed);
}

// The handler allocates from the arena the interrupted thread is using; the
// arena blocks signals while locked, so the handler never finds it held.
TEST(LowLevelAllocTest, SignalSafeArenaWorksInsideSignalHandler) {
  struct sigaction action = {};
  struct sigaction old_action;
  action.sa_handler = AllocatingHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);
  handler_allocations = 0;

  const pthread_t target = pthread_self();
  std::atomic<bool> done{false};
  constexpr int kSignals = 200;
  std::thread signaller([&] {
    for (int i = 0; i < kSignals; ++i) {
      pthread_kill(target, SIGUSR1);
      // The next signal waits until the last one is counted. Pending signals of the same number
      // don't queue up, so sending them freely could lose some and the main loop would never see
      // 200.
      while (handler_allocations.load() <= i && !done.load()) {
        std::this_thread::yield();
      }
    }
  });
  std::vector<void*> blocks;
  while (handler_allocations.load() < kSignals) {
    blocks.push_back(
        LowLevelAlloc::AllocWithArena(64, LowLevelAlloc::SigSafeArena()));
    // Freeing in batches of 64 keeps the arena both splitting and merging blocks while signals
    // arrive, and bounds what it holds.
    if (blocks.size() == 64) {
      for (void* p : blocks) LowLevelAlloc::Free(p);
      blocks.clear();
    }
  }
  done = true;
  signaller.join();
  for (void* p : blocks) LowLevelAlloc::Free(p);
  EXPECT_EQ(handler_allocations.load(), kSignals);
  // The old action returns only after the join, when no more signals can be sent; SIGUSR1 under
  // its default action would end the process.
  sigaction(SIGUSR1, &old_action, nullptr);
}

using LowLevelAllocDeathTest = ::testing::Test;

TEST(LowLevelAllocDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(LowLevelAlloc::AllocWithArena(8, nullptr),
               "must pass a valid arena");
  // The first Free changes the header's magic, so the second no longer finds the allocated value.
  EXPECT_DEATH(
      {
        void* p = LowLevelAlloc::Alloc(8);
        LowLevelAlloc::Free(p);
        LowLevelAlloc::Free(p);
      },
      "bad magic number in Free\\(\\)");
  // Adding the header wraps this size round to a small number, 27 with a 32-byte header, which the
  // sum check notices before anything is mapped.
  EXPECT_DEATH(LowLevelAlloc::Alloc(~size_t{0} - 4),
               "LowLevelAlloc arithmetic overflow");
}

}  // namespace
}  // namespace base
