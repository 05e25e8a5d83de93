// A small allocator that never calls malloc and takes only a SpinLock, so the
// lock code can allocate its per-thread records at any moment, even while
// other locks are held or (with the async-signal-safe arena) inside a signal
// handler. Blocks are carved out of anonymous mappings of 64 KiB multiples and
// free blocks are kept in an address-ordered skiplist, merged with their
// neighbours. Memory is never returned to the system.
//
//   void* p = LowLevelAlloc::Alloc(487);
//   LowLevelAlloc::Free(p);
//   void* q = LowLevelAlloc::AllocWithArena(64, LowLevelAlloc::SigSafeArena());
//
// Every inconsistency found in the block headers or the free list is fatal.

#ifndef BASE_LOW_LEVEL_ALLOC_H_
#define BASE_LOW_LEVEL_ALLOC_H_

#include <cstddef>
#include <cstdint>

#include "base/spinlock.h"

namespace base {

class LowLevelAlloc;

namespace low_level_alloc_internal {

// In front of every block, allocated or free. Four words: 16 bytes on the
// 32-bit target, 32 bytes on a 64-bit host.
struct BlockHeader {
  uintptr_t size;   // bytes of the block, header included
  uintptr_t magic;  // kMagicAllocated or kMagicUnallocated, XOR this address
  void* arena;      // the owning LowLevelAlloc::Arena
  void* spare;      // unused; keeps the header four words long
};

// Most levels of the skiplist; the free-list head has this many pointers.
constexpr int kMaxLevel = 30;

// A free block: header, its level count, then one next pointer per level (as
// many as its size holds; only the list head has all kMaxLevel of them).
struct AllocList {
  BlockHeader header;
  int32_t levels;
  AllocList* next[kMaxLevel];
};

constexpr size_t SmallestPowerOfTwoAtLeast(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace low_level_alloc_internal

class LowLevelAlloc {
 public:
  // Sizes derived from the block header. On the 32-bit target: header 16,
  // rounding unit 16, minimum block 32, so 487 bytes take a 512-byte block.
  // On a 64-bit host: header 32, rounding unit 32, minimum block 64, so 487
  // bytes take 544 and the request that takes exactly 512 is 480.
  static constexpr size_t kHeaderSize =
      sizeof(low_level_alloc_internal::BlockHeader);
  static constexpr size_t kRoundUp =
      low_level_alloc_internal::SmallestPowerOfTwoAtLeast(kHeaderSize);
  static constexpr size_t kMinBlockSize = 2 * kRoundUp;
  static constexpr size_t kPageSize = 4096;
  // New memory is mapped in multiples of this many bytes (16 pages).
  static constexpr size_t kRegionUnit = 16 * kPageSize;

  // Arena flags.
  static constexpr uint32_t kCallMallocHook = 1;   // maps through HookedMmap
  static constexpr uint32_t kAsyncSignalSafe = 2;  // usable in signal handlers

  class Arena;

  // The built-in arenas, ready from the start of the process:
  // DefaultArena (flags kCallMallocHook) is what Alloc uses;
  // SigSafeArena (kAsyncSignalSafe) blocks every signal while it is locked
  // and maps through the raw system call, so a signal handler may use it;
  // UnhookedArena (no flags) maps with the plain libc call.
  static Arena* DefaultArena();
  static Arena* SigSafeArena();
  static Arena* UnhookedArena();

  // A block of at least `request` bytes, aligned to 16 bytes (kRoundUp on the
  // host), or null for a request of 0. A null arena is fatal; so is running
  // out of address space.
  static void* Alloc(size_t request);
  static void* AllocWithArena(size_t request, Arena* arena);

  // Returns a block to the arena it came from; null is ignored.
  static void Free(void* block);

 private:
  LowLevelAlloc() = delete;
};

// An arena: its own lock, free list and allocation count. The built-in ones
// above serve every caller; a separate arena is useful to tests that need a
// free list nobody else touches. An arena must outlive its blocks.
class LowLevelAlloc::Arena {
 public:
  explicit constexpr Arena(uint32_t flags) : flags_(flags) {}

  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  uint32_t flags() const { return flags_; }

 private:
  friend class LowLevelAlloc;
  friend class ArenaLock;
  friend struct ArenaAccess;

  SpinLock mu_;
  // Head of the skiplist: its header size is 0, so it never merges.
  low_level_alloc_internal::AllocList freelist_{};
  int32_t allocation_count_ = 0;
  const uint32_t flags_;
  uint32_t random_ = 0;  // level generator state
};

}  // namespace base

#endif  // BASE_LOW_LEVEL_ALLOC_H_
