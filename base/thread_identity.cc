#include "base/thread_identity.h"

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/call_once.h"
#include "base/low_level_alloc.h"
#include "base/raw_logging.h"
#include "base/spinlock.h"

namespace base {

static_assert(offsetof(ThreadIdentity, per_thread_synch) == 0,
              "a waiter record's address is its identity's address");
static_assert(alignof(ThreadIdentity) >= kThreadIdentityAlignment, "");

namespace {

pthread_key_t identity_key;
// The key is created once; a zero-filled control word means "not yet".
OnceControl identity_key_once;

SpinLock freelist_lock;
ThreadIdentity* freelist = nullptr;  // guarded by freelist_lock

// Destructor of the key: the ending thread's record goes back on the list.
void ReclaimThreadIdentity(void* v) {
  auto* identity = static_cast<ThreadIdentity*>(v);
  SpinLockHolder hold(&freelist_lock);
  identity->next = freelist;
  freelist = identity;
}

void CreateIdentityKey() {
  RAW_CHECK(pthread_key_create(&identity_key, ReclaimThreadIdentity) == 0,
            "pthread_key_create failed");
}

// Every field back to its starting value. The semaphore is drained rather
// than overwritten: a waker may still post to the record of an ended thread,
// and that post must stay a well-defined (and harmless) spurious wake-up.
void ResetThreadIdentity(ThreadIdentity* identity) {
  PerThreadSynch* s = &identity->per_thread_synch;
  s->next = nullptr;
  s->skip = nullptr;
  s->wake = false;
  s->cond_waiter = false;
  s->priority = 0;
  s->next_priority_read = 0;
  s->readers = 0;
  s->waitp = nullptr;
  s->state.store(PerThreadSynch::kAvailable, std::memory_order_relaxed);
  while (identity->sem.pending() > 0) identity->sem.Wait(UnixEpoch());
  identity->next = nullptr;
}

ThreadIdentity* NewThreadIdentity() {
  ThreadIdentity* identity = nullptr;
  {
    SpinLockHolder hold(&freelist_lock);
    if (freelist != nullptr) {
      identity = freelist;
      freelist = freelist->next;
    }
  }
  if (identity == nullptr) {
    // Over-allocate and round up: the allocator only aligns to 16 bytes.
    void* raw = LowLevelAlloc::Alloc(sizeof(ThreadIdentity) +
                                     kThreadIdentityAlignment - 1);
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) +
                         kThreadIdentityAlignment - 1) &
                        ~static_cast<uintptr_t>(kThreadIdentityAlignment - 1);
    identity = new (reinterpret_cast<void*>(aligned)) ThreadIdentity;
  }
  
  ResetThreadIdentity(identity);
  return identity;
}

}  // namespace

ThreadIdentity* CurrentThreadIdentityIfPresent() {
  if (identity_key_once.load(std::memory_order_acquire) != kOnceDone) {
    return nullptr;
  }
  return static_cast<ThreadIdentity*>(pthread_getspecific(identity_key));
}

ThreadIdentity* GetOrCreateThreadIdentity() {
  ThreadIdentity* identity = CurrentThreadIdentityIfPresent();
  if (identity != nullptr) return identity;
  CallOnce(&identity_key_once, CreateIdentityKey);
  identity = NewThreadIdentity();
  // A signal handler running between these two steps would see no record
  // and make a second one; keep signals out while binding.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_setspecific(identity_key, identity);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return identity;
}

}  // namespace base
