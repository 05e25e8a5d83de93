#include "base/low_level_alloc.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

#include "base/hooked_mmap.h"
#include "base/raw_logging.h"

namespace base {

using low_level_alloc_internal::AllocList;
using low_level_alloc_internal::BlockHeader;
using low_level_alloc_internal::kMaxLevel;

static_assert(offsetof(AllocList, levels) == sizeof(BlockHeader),
              "a block's payload starts right after its header");
static_assert(LowLevelAlloc::kMinBlockSize >=
                  offsetof(AllocList, next) + sizeof(AllocList*),
              "the smallest block holds one level");

namespace {

// Allocated and free blocks carry these, XOR-ed with the header's address, so
// a stray pointer or a double free is caught.
constexpr uintptr_t kMagicAllocated = 0x4c833e95U;
constexpr uintptr_t kMagicUnallocated = ~kMagicAllocated;

uintptr_t Magic(uintptr_t magic, const BlockHeader* header) {
  return magic ^ reinterpret_cast<uintptr_t>(header);
}

size_t CheckedAdd(size_t a, size_t b) {
  size_t sum = a + b;
  RAW_CHECK(sum >= a, "LowLevelAlloc arithmetic overflow");
  return sum;
}

// `align` is a power of two.
size_t RoundUp(size_t n, size_t align) {
  return CheckedAdd(n, align - 1) & ~(align - 1);
}

AllocList* ListOf(void* block) {
  return reinterpret_cast<AllocList*>(static_cast<char*>(block) -
                                      sizeof(BlockHeader));
}

// How often `size` halves while it is still above `base`.
int IntLog2(size_t size, size_t base) {
  int result = 0;
  for (size_t i = size; i > base; i >>= 1) ++result;
  return result;
}

// Steps of the level generator until bit 30 of its state is set (at least 1).
int RandomLevels(uint32_t* state) {
  uint32_t r = *state;
  int result = 1;
  while ((((r = r * 1103515245U + 12345U) >> 30) & 1) == 0) ++result;
  *state = r;
  return result;
}

// Level count of a block of `size` bytes: the plain count when `state` is
// null (used to pick the level a search walks), else a random one for a block
// entering the free list. Never more than the block's pointers hold.
int SkiplistLevels(size_t size, size_t base, uint32_t* state) {
  size_t max_fit =
      (size - offsetof(AllocList, next)) / sizeof(AllocList*);
  int level = IntLog2(size, base) + (state != nullptr ? RandomLevels(state) : 1);
  if (static_cast<size_t>(level) > max_fit) level = static_cast<int>(max_fit);
  if (level > kMaxLevel - 1) level = kMaxLevel - 1;
  RAW_CHECK(level >= 1, "block not big enough for even one level");
  return level;
}

// Fills prev[i] with the last element before `e` at each level of the list
// and returns the element after prev[0] (null when the list is empty).
AllocList* SkiplistSearch(AllocList* head, AllocList* e, AllocList** prev) {
  AllocList* p = head;
  for (int level = head->levels - 1; level >= 0; --level) {
    for (AllocList* n; (n = p->next[level]) != nullptr && n < e;) p = n;
    prev[level] = p;
  }
  return head->levels == 0 ? nullptr : prev[0]->next[0];
}

void SkiplistInsert(AllocList* head, AllocList* e, AllocList** prev) {
  SkiplistSearch(head, e, prev);
  for (; head->levels < e->levels; ++head->levels) {
    prev[head->levels] = head;
  }
  for (int i = 0; i != e->levels; ++i) {
    e->next[i] = prev[i]->next[i];
    prev[i]->next[i] = e;
  }
}

void SkiplistDelete(AllocList* head, AllocList* e, AllocList** prev) {
  AllocList* found = SkiplistSearch(head, e, prev);
  RAW_CHECK(e == found, "element not in freelist");
  for (int i = 0; i != e->levels; ++i) prev[i]->next[i] = e->next[i];
  while (head->levels > 0 && head->next[head->levels - 1] == nullptr) {
    --head->levels;
  }
}

// Anonymous private read-write memory; MAP_FAILED on failure with errno set.
void* MapRegion(size_t size, uint32_t flags) {
  if ((flags & LowLevelAlloc::kAsyncSignalSafe) != 0) {
    // The raw system call: nothing between us and the kernel that could take
    // a lock or allocate.
#ifdef SYS_mmap2
    long result = syscall(SYS_mmap2, nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
#else
    long result = syscall(SYS_mmap, nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
#endif
    return reinterpret_cast<void*>(result);
  }
  if ((flags & LowLevelAlloc::kCallMallocHook) != 0) {
    return HookedMmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
  }
  return mmap(nullptr, size, PROT_READ | PROT_WRITE,
              MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
}

// Constant-initialised: usable before and during static initialisation.
LowLevelAlloc::Arena default_arena(LowLevelAlloc::kCallMallocHook);
LowLevelAlloc::Arena sig_safe_arena(LowLevelAlloc::kAsyncSignalSafe);
LowLevelAlloc::Arena unhooked_arena(0);

}  // namespace

// Holds an arena's lock; for an async-signal-safe arena every signal is
// blocked first, so a handler on this thread can never find it locked.
class ArenaLock {
 public:
  explicit ArenaLock(LowLevelAlloc::Arena* arena) : arena_(arena) {
    if ((arena_->flags_ & LowLevelAlloc::kAsyncSignalSafe) != 0) {
      sigset_t all;
      sigfillset(&all);
      mask_valid_ = pthread_sigmask(SIG_BLOCK, &all, &saved_mask_) == 0;
    }
    arena_->mu_.Lock();
  }
  ~ArenaLock() {
    arena_->mu_.Unlock();
    if (mask_valid_) pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

  ArenaLock(const ArenaLock&) = delete;
  ArenaLock& operator=(const ArenaLock&) = delete;

 private:
  LowLevelAlloc::Arena* const arena_;
  bool mask_valid_ = false;
  sigset_t saved_mask_;
};

// The free-list operations; callers hold the arena's lock.
struct ArenaAccess {
  // The element after prev at level i, with every check of the list's shape.
  static AllocList* Next(int i, AllocList* prev, LowLevelAlloc::Arena* arena) {
    RAW_CHECK(i < prev->levels, "too few levels in Next()");
    AllocList* next = prev->next[i];
    if (next != nullptr) {
      RAW_CHECK(next->header.magic == Magic(kMagicUnallocated, &next->header),
                "bad magic number in Next()");
      RAW_CHECK(next->header.arena == arena, "bad arena pointer in Next()");
      if (prev != &arena->freelist_) {
        RAW_CHECK(prev < next, "unordered freelist");
        RAW_CHECK(reinterpret_cast<char*>(prev) + prev->header.size <
                      reinterpret_cast<char*>(next),
                  "malformed freelist");
      }
    }
    return next;
  }

  // Merges a's successor into a when the two touch in memory.
  static void Coalesce(AllocList* a) {
    AllocList* n = a->next[0];
    if (n == nullptr ||
        reinterpret_cast<char*>(a) + a->header.size !=
            reinterpret_cast<char*>(n)) {
      return;
    }
    auto* arena = static_cast<LowLevelAlloc::Arena*>(a->header.arena);
    a->header.size += n->header.size;
    n->header.magic = 0;
    n->header.arena = nullptr;
    AllocList* prev[kMaxLevel];
    SkiplistDelete(&arena->freelist_, n, prev);
    SkiplistDelete(&arena->freelist_, a, prev);
    a->levels =
        SkiplistLevels(a->header.size, LowLevelAlloc::kMinBlockSize,
                       &arena->random_);
    SkiplistInsert(&arena->freelist_, a, prev);
  }

  // Puts the allocated block at `v` on the free list, merged with whichever
  // neighbours it touches.
  static void AddToFreelist(void* v, LowLevelAlloc::Arena* arena) {
    AllocList* f = ListOf(v);
    RAW_CHECK(f->header.magic == Magic(kMagicAllocated, &f->header),
              "bad magic number in AddToFreelist()");
    RAW_CHECK(f->header.arena == arena, "bad arena pointer in AddToFreelist()");
    f->levels = SkiplistLevels(f->header.size, LowLevelAlloc::kMinBlockSize,
                               &arena->random_);
    AllocList* prev[kMaxLevel];
    SkiplistInsert(&arena->freelist_, f, prev);
    f->header.magic = Magic(kMagicUnallocated, &f->header);
    Coalesce(f);
    Coalesce(prev[0]);
  }
};

LowLevelAlloc::Arena* LowLevelAlloc::DefaultArena() { return &default_arena; }
LowLevelAlloc::Arena* LowLevelAlloc::SigSafeArena() { return &sig_safe_arena; }
LowLevelAlloc::Arena* LowLevelAlloc::UnhookedArena() { return &unhooked_arena; }

void* LowLevelAlloc::Alloc(size_t request) {
  return AllocWithArena(request, &default_arena);
}

void* LowLevelAlloc::AllocWithArena(size_t request, Arena* arena) {
  RAW_CHECK(arena != nullptr, "must pass a valid arena");
  if (request == 0) return nullptr;
  const size_t required = RoundUp(CheckedAdd(request, kHeaderSize), kRoundUp);
  // The level whose blocks are all at least as big as `required` would make
  // it; searching there skips most of the smaller blocks.
  const int i = SkiplistLevels(required, kMinBlockSize, nullptr) - 1;
  for (;;) {
    {
      ArenaLock lock(arena);
      AllocList* s = nullptr;
      if (i < arena->freelist_.levels) {
        AllocList* before = &arena->freelist_;
        while ((s = ArenaAccess::Next(i, before, arena)) != nullptr &&
               s->header.size < required) {
          before = s;
        }
      }
      if (s != nullptr) {
        AllocList* prev[kMaxLevel];
        SkiplistDelete(&arena->freelist_, s, prev);
        if (required + kMinBlockSize <= s->header.size) {
          // Split: the tail goes back on the free list.
          auto* tail = reinterpret_cast<AllocList*>(
              reinterpret_cast<char*>(s) + required);
          tail->header.size = s->header.size - required;
          tail->header.magic = Magic(kMagicAllocated, &tail->header);
          tail->header.arena = arena;
          s->header.size = required;
          ArenaAccess::AddToFreelist(&tail->levels, arena);
        }
        s->header.magic = Magic(kMagicAllocated, &s->header);
        RAW_CHECK(s->header.arena == arena, "bad arena pointer in Alloc()");
        ++arena->allocation_count_;
        return &s->levels;
      }
    }
    // Nothing big enough: map more without holding the lock, then add it as
    // one free block and search again.
    const size_t region_size = RoundUp(required, kRegionUnit);
    void* region = MapRegion(region_size, arena->flags_);
    if (region == MAP_FAILED) RAW_LOG(FATAL, "mmap error: %d", errno);
    ArenaLock lock(arena);
    auto* s = static_cast<AllocList*>(region);
    s->header.size = region_size;
    s->header.magic = Magic(kMagicAllocated, &s->header);
    s->header.arena = arena;
    ArenaAccess::AddToFreelist(&s->levels, arena);
  }
}

void LowLevelAlloc::Free(void* block) {
  if (block == nullptr) return;
  AllocList* f = ListOf(block);
  RAW_CHECK(f->header.magic == Magic(kMagicAllocated, &f->header),
            "bad magic number in Free()");
  auto* arena = static_cast<Arena*>(f->header.arena);
  ArenaLock lock(arena);
  ArenaAccess::AddToFreelist(block, arena);
  RAW_CHECK(arena->allocation_count_ > 0, "nothing in arena to free");
  --arena->allocation_count_;
}

}  // namespace base
