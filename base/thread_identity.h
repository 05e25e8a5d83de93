// The per-thread record of the lock code: the waiter record through which a
// thread queues on a Mutex or CondVar, and its per-thread semaphore. A record is created the first time a thread blocks, bound to
// the thread through one process-wide thread-specific key, returned to a free
// list when the thread ends and handed, zeroed, to the next new thread.
// Records are never freed, so a pointer to one stays valid for the life of
// the process (a late wake-up of a reused record is a harmless spurious one).

#ifndef BASE_THREAD_IDENTITY_H_
#define BASE_THREAD_IDENTITY_H_

#include <atomic>
#include <cstdint>

#include "base/per_thread_sem.h"

namespace base {

struct SynchWaitParams;

// Records are aligned to this many bytes: a Mutex or CondVar word keeps the
// address of a record above its low 8 flag bits.
constexpr int kThreadIdentityAlignment = 256;

// A thread's waiter record. Queues are circular singly linked lists; the
// lock word points at the last element, whose `next` is the first. Fields
// other than `state` are edited only by the thread that owns the queue's
// spin bit (or by the record's thread while it is on no queue).
struct alignas(kThreadIdentityAlignment) PerThreadSynch {
  enum State : int32_t {
    kAvailable = 0,  // on no queue; free to go
    kQueued = 1,     // on a Mutex or CondVar queue; its thread must sleep
  };

  PerThreadSynch* next;  // next record in the queue; null when not queued
  PerThreadSynch* skip;  // last of a run of like waiters after this one
  bool wake;             // chosen to be woken by the current unlock
  bool cond_waiter;      // came from a CondVar
  int32_t priority;            // the thread's scheduling priority
  int64_t next_priority_read;  // cycle-clock time of the next priority read
  // While waiters exist, the readers holding the Mutex (units of 0x100), in
  // the last record of the queue.
  intptr_t readers;
  SynchWaitParams* waitp;  // the current wait, null when not waiting
  // Set to kQueued by whoever queues the record, back to kAvailable (with
  // release order) by whoever takes it off a queue for good; the thread
  // sleeps on its semaphore until it reads kAvailable.
  std::atomic<int32_t> state;
};

struct ThreadIdentity {
  // First, so that the record's address is the identity's address.
  PerThreadSynch per_thread_synch;

  // The semaphore the thread sleeps on while its record is queued.
  PerThreadSem sem;

  // Link of the free list of records of ended threads.
  ThreadIdentity* next;
};

// The calling thread's record, or null when it has none yet.
ThreadIdentity* CurrentThreadIdentityIfPresent();

// The calling thread's record, created (or taken from the free list) and
// bound on first use.
ThreadIdentity* GetOrCreateThreadIdentity();

inline ThreadIdentity* IdentityOf(PerThreadSynch* s) {
  return reinterpret_cast<ThreadIdentity*>(s);
}

}  // namespace base

#endif  // BASE_THREAD_IDENTITY_H_
