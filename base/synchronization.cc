// Mutex and CondVar. See base/mutex.h for the contract.
//
// Design notes.
//
// The lock word. Zero is unlocked. Without kMuWait its high bits count the
// readers; with kMuWait they hold the address of the last record of the
// waiter queue (records are 256-byte aligned), and the readers holding the
// lock are counted in that record's `readers` field instead. kMuWriter and
// kMuReader are never set together, and kMuWrWait never without kMuWait.
//
// The queue. A circular singly linked list of PerThreadSynch records, one per
// waiting thread, edited only by the thread that set kMuSpin (the only
// exception is the first waiter, which installs a one-element queue with a
// single compare-and-swap when there is neither a queue nor a spin holder).
// Waiters are kept in priority order, FIFO among equal priorities (in
// practice all ordinary threads share priority 0, so the queue is FIFO).
// `skip` links runs of consecutive waiters of the same mode and priority, so
// that a scan for readers jumps over a run of writers in one step and the
// priority walk jumps over a run of equals. A run never wraps
// past the last record, and a record's skip target always lies in the same
// run, so removing whole runs or single first records keeps every pointer
// valid.
//
// Waking. The unlocker that releases the last hold of a Mutex with waiters
// takes the spin bit, picks the waiters that can proceed (the first waiter
// when it is a writer; otherwise every waiting reader), unlinks them and
// releases its hold and the spin bit in one store that also sets kMuDesig.
// While kMuDesig is set, a writer's unlock leaves the queue alone: the woken
// thread is on its way and clears kMuDesig when it acquires or queues again.
// Woken threads retry the acquisition with the has-blocked flag, so they
// pass over kMuWrWait and may be overtaken by an arriving thread.
//
// The whole scan runs under the spin bit. There are no wait conditions in
// this system, so the scan is a short walk over the queue and nothing is
// gained by letting other threads queue while it runs.
//
// Sleeping. A queued thread sleeps on its own futex semaphore until its
// record's state reads kAvailable, which only the thread that took it off a
// queue stores (with release order), right before posting the semaphore.
// Extra posts are harmless: every sleep loops on the state.

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>

#include "base/clock.h"
#include "base/duration.h"
#include "base/mutex.h"
#include "base/mutex_internal.h"
#include "base/per_thread_sem.h"
#include "base/raw_logging.h"
#include "base/sysinfo.h"
#include "base/thread_identity.h"
#include "base/sleep.h"

namespace base {

// The parameters of one wait, on the stack of the waiting call.
struct SynchWaitParams {
  const MuHowS* how;         // the mode to acquire (or reacquire) in
  Time deadline;            // InfiniteFuture(): no time limit
  Mutex* cvmu;              // condition waits: the Mutex to reacquire
  PerThreadSynch* thread;   // the waiting thread's record
  // Condition waits, while the record is on the CondVar list: its word.
  // Cleared when the record moves to the Mutex queue.
  std::atomic<intptr_t>* cv_word;
};

// Mode table. The need-zero fields are masks that must be clear in the word.
struct MuHowS {
  intptr_t fast_need_zero;
  intptr_t fast_or;
  intptr_t fast_add;
  intptr_t slow_need_zero;
  // For a reader joining readers while others wait.
  intptr_t slow_inc_need_zero;
};

namespace {

constexpr MuHowS kSharedS = {
    Mutex::kMuWriter | Mutex::kMuWait | Mutex::kMuEvent,   // 0x0e
    Mutex::kMuReader,                                      // 0x80
    Mutex::kMuOne,                                         // 0x100
    Mutex::kMuWriter | Mutex::kMuWait,                     // 0x0c
    Mutex::kMuSpin | Mutex::kMuWriter | Mutex::kMuWrWait,  // 0x29
};
constexpr MuHowS kExclusiveS = {
    Mutex::kMuWriter | Mutex::kMuReader | Mutex::kMuEvent,  // 0x8a
    Mutex::kMuWriter,                                       // 0x08
    0,
    Mutex::kMuWriter | Mutex::kMuReader,                    // 0x88
    ~static_cast<intptr_t>(0),                              // never
};
constexpr const MuHowS* kShared = &kSharedS;
constexpr const MuHowS* kExclusive = &kExclusiveS;

// Flags of one acquisition.
constexpr int kMuHasBlocked = 0x01;  // slept at least once
constexpr int kMuIsCond = 0x02;      // reacquiring after a CondVar wait

// Indexed by the has-blocked flag.
constexpr intptr_t kZapDesigWaker[2] = {~static_cast<intptr_t>(0),
                                        ~Mutex::kMuDesig};
constexpr intptr_t kIgnoreWaitingWriters[2] = {~static_cast<intptr_t>(0),
                                               ~Mutex::kMuWrWait};

// Tuning from the number of CPUs; -1 until first read. A single CPU never
// spins: the holder cannot run while we do.
std::atomic<int32_t> spin_limit{-1};
std::atomic<int32_t> delay_limits[2] = {{-1}, {-1}};

void SetTuning(int num_cpus) {
  const bool multi = num_cpus > 1;
  delay_limits[mutex_internal::kGentle].store(multi ? 250 : 0,
                                              std::memory_order_relaxed);
  delay_limits[mutex_internal::kAggressive].store(multi ? 5000 : 0,
                                                  std::memory_order_relaxed);
  spin_limit.store(multi ? 1500 : 0, std::memory_order_relaxed);
}

int32_t SpinLimit() {
  int32_t limit = spin_limit.load(std::memory_order_relaxed);
  if (limit < 0) {
    SetTuning(NumCPUs());
    limit = spin_limit.load(std::memory_order_relaxed);
  }
  return limit;
}

int32_t DelayLimit(int mode) {
  int32_t limit = delay_limits[mode].load(std::memory_order_relaxed);
  if (limit < 0) {
    SetTuning(NumCPUs());
    limit = delay_limits[mode].load(std::memory_order_relaxed);
  }
  return limit;
}

PerThreadSynch* GetPerThreadSynch(intptr_t v) {
  return reinterpret_cast<PerThreadSynch*>(v & Mutex::kMuHigh);
}

bool ExactlyOneReader(intptr_t v) {
  return (v & Mutex::kMuHigh) == Mutex::kMuOne;
}

void CheckForMutexCorruption(intptr_t v, const char* label) {
  constexpr intptr_t kBoth = Mutex::kMuWriter | Mutex::kMuReader;
  if ((v & kBoth) == kBoth) {
    RAW_LOG(FATAL,
            "Check (v & (kMuWriter | kMuReader)) != (kMuWriter | kMuReader) "
            "failed: %s: Mutex corrupt: both reader and writer lock held: %p",
            label, reinterpret_cast<void*>(v));
  }
  if ((v & (Mutex::kMuWait | Mutex::kMuWrWait)) == Mutex::kMuWrWait) {
    RAW_LOG(FATAL,
            "Check (v & (kMuWait | kMuWrWait)) != kMuWrWait failed: %s: Mutex "
            "corrupt: waiting writer with no waiters: %p",
            label, reinterpret_cast<void*>(v));
  }
}

// The calling thread's scheduling priority, read again at most once per
// cycle-clock second.
void RefreshPriority(PerThreadSynch* s) {
  const int64_t now = CycleClockNow();
  if (now < s->next_priority_read) return;
  int policy;
  sched_param param;
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
    s->priority = param.sched_priority;
  }
  s->next_priority_read =
      now + static_cast<int64_t>(CycleClockFrequency());
}

// Waiters that may share a skip run: same mode and same priority (so that
// the priority walk of Enqueue can judge a whole run by its last record).
bool MuEquivalentWaiter(const PerThreadSynch* x, const PerThreadSynch* y) {
  return x->waitp->how == y->waitp->how && x->priority == y->priority;
}

// The last record of the run starting at x; compresses the run's pointers.
// Caller owns the queue.
PerThreadSynch* Skip(PerThreadSynch* x) {
  PerThreadSynch* end = x;
  while (end->skip != nullptr) end = end->skip;
  while (x != end) {
    PerThreadSynch* n = x->skip;
    x->skip = end;
    x = n;
  }
  return end;
}

// Takes a record off every queue for good: its thread may run from here on,
// so nothing of the record may be touched after the store except the
// semaphore (records are never freed).
void WakeRecord(PerThreadSynch* w) {
  ThreadIdentity* identity = IdentityOf(w);
  w->next = nullptr;
  w->state.store(PerThreadSynch::kAvailable, std::memory_order_release);
  identity->sem.Post();
}

// Sleeps until the record is taken off its queue.
void Block(PerThreadSynch* s) {
  while (s->state.load(std::memory_order_acquire) ==
         PerThreadSynch::kQueued) {
    IdentityOf(s)->sem.Wait();
  }
}

// Queues the record of `waitp` on the Mutex queue whose last record is
// `head` (null for an empty queue) and returns the new last record. `word`
// is the lock word as read before the edit. Caller owns the queue.
PerThreadSynch* Enqueue(PerThreadSynch* head, SynchWaitParams* waitp,
                        intptr_t word, int flags) {
  PerThreadSynch* s = waitp->thread;
  RAW_CHECK(s->waitp == nullptr || s->waitp == waitp,
            "detected illegal recursion into Mutex code");
  s->waitp = waitp;
  s->skip = nullptr;
  s->wake = false;
  s->cond_waiter = (flags & kMuIsCond) != 0;
  s->state.store(PerThreadSynch::kQueued, std::memory_order_relaxed);
  if (head == nullptr) {
    s->next = s;
    s->readers = word;  // the reader count moves from the word to the queue
    return s;
  }
  PerThreadSynch* enqueue_after = nullptr;
  if (s->priority > head->priority) {
    // After the last run whose end has at least our priority; the last
    // record has less, so the walk stops before passing it.
    PerThreadSynch* advance_to = head;
    do {
      enqueue_after = advance_to;
      advance_to = Skip(enqueue_after->next);
    } while (s->priority <= advance_to->priority);
  }
  if (enqueue_after != nullptr) {
    // enqueue_after ends its run (or is the last record, when s goes to the
    // front), so no run spans the insertion point.
    s->next = enqueue_after->next;
    enqueue_after->next = s;
    if (enqueue_after != head && MuEquivalentWaiter(enqueue_after, s)) {
      enqueue_after->skip = s;
    }
    if (MuEquivalentWaiter(s, s->next)) s->skip = s->next;
    return head;
  }
  // Append: s becomes the last record and carries the reader count.
  s->next = head->next;
  head->next = s;
  s->readers = head->readers;
  if (MuEquivalentWaiter(head, s)) head->skip = s;
  return s;
}

}  // namespace

namespace mutex_internal {

int32_t MutexDelay(int32_t c, int mode) {
  const int32_t limit = DelayLimit(mode);
  if (c < limit) return c + 1;  // busy retry
  if (c == limit) {
    sched_yield();
    return c + 1;
  }
  SleepFor(Microseconds(10));
  return 0;
}

void SetCpuCountForTesting(int num_cpus) { SetTuning(num_cpus); }

int32_t MutexSpinLimit() { return SpinLimit(); }

}  // namespace mutex_internal

using mutex_internal::kAggressive;
using mutex_internal::kGentle;
using mutex_internal::MutexDelay;

// ---------------------------------------------------------------------------
// Mutex

void Mutex::Lock() {
  intptr_t v = mu_.load(std::memory_order_relaxed);
  if ((v & kExclusive->fast_need_zero) == 0 &&
      mu_.compare_exchange_strong(v, v | kMuWriter, std::memory_order_acquire,
                                  std::memory_order_relaxed)) {
    return;
  }
  // Spin while a writer holds it: short critical sections end before a
  // sleep would pay off. Readers may hold it for long; do not wait on them.
  int32_t c = SpinLimit();
  do {
    v = mu_.load(std::memory_order_relaxed);
    if ((v & (kMuReader | kMuEvent)) != 0) break;
    if ((v & kMuWriter) == 0 &&
        mu_.compare_exchange_strong(v, v | kMuWriter,
                                    std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      return;
    }
  } while (--c > 0);
  LockSlow(kExclusive, 0);
}

void Mutex::ReaderLock() {
  intptr_t v = mu_.load(std::memory_order_relaxed);
  while ((v & kShared->fast_need_zero) == 0) {
    if (mu_.compare_exchange_weak(v, (v | kMuReader) + kMuOne,
                                  std::memory_order_acquire,
                                  std::memory_order_relaxed)) {
      return;
    }
  }
  LockSlow(kShared, 0);
}

void Mutex::Unlock() {
  intptr_t v = mu_.load(std::memory_order_relaxed);
  while ((v & (kMuWriter | kMuEvent)) == kMuWriter &&
         (v & (kMuWait | kMuDesig)) != kMuWait) {
    if (mu_.compare_exchange_weak(v, v & ~(kMuWriter | kMuWrWait),
                                  std::memory_order_release,
                                  std::memory_order_relaxed)) {
      return;
    }
  }
  UnlockSlow();
}

void Mutex::ReaderUnlock() {
  intptr_t v = mu_.load(std::memory_order_relaxed);
  while ((v & (kMuReader | kMuWait | kMuEvent)) == kMuReader) {
    const intptr_t clear = ExactlyOneReader(v) ? kMuReader | kMuOne : kMuOne;
    if (mu_.compare_exchange_weak(v, v - clear, std::memory_order_release,
                                  std::memory_order_relaxed)) {
      return;
    }
  }
  UnlockSlow();
}

void Mutex::AssertHeld() const {
  if ((mu_.load(std::memory_order_relaxed) & kMuWriter) == 0) {
    RAW_LOG(FATAL, "thread should hold write lock on Mutex %p %s",
            static_cast<const void*>(this), "");
  }
}

void Mutex::AssertReaderHeld() const {
  if ((mu_.load(std::memory_order_relaxed) & (kMuWriter | kMuReader)) == 0) {
    RAW_LOG(FATAL, "thread should hold at least a read lock on Mutex %p %s",
            static_cast<const void*>(this), "");
  }
}

void Mutex::LockSlow(MuHow how, int flags) {
  PerThreadSynch* s = &GetOrCreateThreadIdentity()->per_thread_synch;
  // A thread that is already waiting can only get here from a signal
  // handler that interrupted its wait.
  RAW_CHECK(s->waitp == nullptr, "detected illegal recursion into Mutex code");
  RefreshPriority(s);
  SynchWaitParams waitp = {how, InfiniteFuture(), nullptr, s, nullptr};
  LockSlowLoop(&waitp, flags);
}

void Mutex::LockSlowLoop(SynchWaitParams* waitp, int flags) {
  const MuHowS* how = waitp->how;
  int32_t c = 0;
  for (;;) {
    intptr_t v = mu_.load(std::memory_order_relaxed);
    CheckForMutexCorruption(v, "Lock");
    const int hb = flags & kMuHasBlocked;
    if ((v & how->slow_need_zero) == 0) {
      // Free for this mode: take it.
      if (mu_.compare_exchange_strong(
              v, (how->fast_or | (v & kZapDesigWaker[hb])) + how->fast_add,
              std::memory_order_acquire, std::memory_order_relaxed)) {
        break;
      }
    } else if ((v & (kMuSpin | kMuWait)) == 0) {
      // No queue and nobody editing one: become the only waiter.
      PerThreadSynch* new_h = Enqueue(nullptr, waitp, v, flags);
      RAW_CHECK(new_h != nullptr, "Enqueue to empty list failed");
      intptr_t nv = (v & kZapDesigWaker[hb] & kMuLow) | kMuWait;
      if (how == kExclusive && (v & kMuReader) != 0) nv |= kMuWrWait;
      if (mu_.compare_exchange_strong(v, reinterpret_cast<intptr_t>(new_h) | nv,
                                      std::memory_order_release,
                                      std::memory_order_relaxed)) {
        Block(waitp->thread);
        waitp->thread->waitp = nullptr;
        flags |= kMuHasBlocked;
        c = 0;
        continue;
      }
      // Lost the race; withdraw the record (it was never visible).
      waitp->thread->waitp = nullptr;
      waitp->thread->next = nullptr;
      waitp->thread->state.store(PerThreadSynch::kAvailable,
                                 std::memory_order_relaxed);
    } else if ((v & how->slow_inc_need_zero &
                kIgnoreWaitingWriters[hb]) == 0) {
      // A reader joining the readers while others wait: the count lives in
      // the last record, which needs the spin bit.
      if (mu_.compare_exchange_strong(
              v, (v & kZapDesigWaker[hb]) | kMuSpin | kMuReader,
              std::memory_order_acquire, std::memory_order_relaxed)) {
        GetPerThreadSynch(v)->readers += kMuOne;
        v = mu_.load(std::memory_order_relaxed);
        while (!mu_.compare_exchange_weak(v, (v & ~kMuSpin) | kMuReader,
                                          std::memory_order_release,
                                          std::memory_order_relaxed)) {
        }
        break;
      }
    } else if ((v & kMuSpin) == 0 &&
               mu_.compare_exchange_strong(
                   v, (v & kZapDesigWaker[hb]) | kMuSpin | kMuWait,
                   std::memory_order_acquire, std::memory_order_relaxed)) {
      // Join the queue.
      PerThreadSynch* h = GetPerThreadSynch(v);
      PerThreadSynch* new_h = Enqueue(h, waitp, v, flags);
      RAW_CHECK(new_h != nullptr, "Enqueue to list failed");
      const intptr_t wr_wait =
          (how == kExclusive && (v & kMuReader) != 0) ? kMuWrWait : 0;
      v = mu_.load(std::memory_order_relaxed);
      while (!mu_.compare_exchange_weak(
          v,
          (v & (kMuLow & ~kMuSpin)) | kMuWait | wr_wait |
              reinterpret_cast<intptr_t>(new_h),
          std::memory_order_release, std::memory_order_relaxed)) {
      }
      Block(waitp->thread);
      waitp->thread->waitp = nullptr;
      flags |= kMuHasBlocked;
      c = 0;
      continue;
    }
    RAW_CHECK(waitp->thread->waitp == nullptr,
              "detected illegal recursion in Mutex code");
    c = MutexDelay(c, kGentle);
  }
  RAW_CHECK(waitp->thread->waitp == nullptr,
            "detected illegal recursion in Mutex code");
}

void Mutex::UnlockSlow() {
  AssertReaderHeld();
  int32_t c = 0;
  intptr_t v;
  for (;;) {
    v = mu_.load(std::memory_order_relaxed);
    CheckForMutexCorruption(v, "Unlock");
    if ((v & kMuWriter) != 0 && (v & (kMuWait | kMuDesig)) != kMuWait) {
      // A writer with nobody to wake.
      if (mu_.compare_exchange_strong(v, v & ~(kMuWriter | kMuWrWait),
                                      std::memory_order_release,
                                      std::memory_order_relaxed)) {
        return;
      }
    } else if ((v & (kMuReader | kMuWait)) == kMuReader) {
      // A reader with nobody waiting.
      const intptr_t clear =
          ExactlyOneReader(v) ? kMuReader | kMuOne : kMuOne;
      if (mu_.compare_exchange_strong(v, v - clear, std::memory_order_release,
                                      std::memory_order_relaxed)) {
        return;
      }
    } else if ((v & kMuSpin) == 0 &&
               mu_.compare_exchange_strong(v, v | kMuSpin,
                                           std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
      break;
    } else {
      c = MutexDelay(c, kAggressive);
    }
  }
  v |= kMuSpin;
  RAW_CHECK((v & kMuWait) != 0, "UnlockSlow is confused");
  PerThreadSynch* h = GetPerThreadSynch(v);
  if ((v & kMuReader) != 0 && (h->readers & kMuHigh) > kMuOne) {
    // Other readers still hold it: count this one out, wake nobody.
    h->readers -= kMuOne;
    intptr_t cur = v;
    while (!mu_.compare_exchange_weak(cur, cur & ~kMuSpin,
                                      std::memory_order_release,
                                      std::memory_order_relaxed)) {
    }
    return;
  }

  // The last hold goes. Mark who can proceed: the first waiter alone when
  // it is a writer, else every waiting reader.
  PerThreadSynch* first = h->next;
  first->wake = true;
  bool writer_waits = false;
  if (first->waitp->how == kExclusive) {
    writer_waits = true;
  } else {
    for (PerThreadSynch* x = first; x != h;) {
      PerThreadSynch* n = x->next;
      if (n->waitp->how == kShared) {
        n->wake = true;
        x = n;
      } else {
        writer_waits = true;
        x = Skip(n);  // over the whole run of writers
      }
    }
  }

  // Unlink the marked records into a wake list, in queue order.
  PerThreadSynch* wake_first = nullptr;
  PerThreadSynch* wake_last = nullptr;
  PerThreadSynch* new_h = nullptr;  // last record left in the queue
  if (first->waitp->how == kExclusive) {
    wake_first = wake_last = first;
    if (first != h) {
      h->next = first->next;
      new_h = h;
    }
  } else {
    PerThreadSynch* kept_first = nullptr;
    PerThreadSynch* x = first;
    for (;;) {
      PerThreadSynch* n = x->next;
      const bool at_end = x == h;
      if (x->wake) {
        if (wake_last == nullptr) {
          wake_first = x;
        } else {
          wake_last->next = x;
        }
        wake_last = x;
      } else {
        if (new_h == nullptr) {
          kept_first = x;
        } else {
          new_h->next = x;
        }
        new_h = x;
      }
      if (at_end) break;
      x = n;
    }
    if (new_h != nullptr) new_h->next = kept_first;
  }
  RAW_CHECK(wake_first != nullptr, "unexpected empty wake list");
  wake_last->next = nullptr;

  // Release the hold and the spin bit in one store, with kMuDesig so that
  // later unlockers leave the queue alone until a woken thread has run.
  intptr_t nv = (v & kMuEvent) | kMuDesig;
  if (new_h != nullptr) {
    RAW_CHECK(new_h->skip == nullptr, "bad skip in DequeueAllWakeable");
    new_h->readers = 0;
    nv |= reinterpret_cast<intptr_t>(new_h) | kMuWait;
    if (writer_waits) nv |= kMuWrWait;
  }
  // Nobody else changes the word while we hold the spin bit and the lock.
  intptr_t expected = v;
  RAW_CHECK(mu_.compare_exchange_strong(expected, nv,
                                        std::memory_order_release,
                                        std::memory_order_relaxed),
            "UnlockSlow is confused");

  for (PerThreadSynch* w = wake_first; w != nullptr;) {
    PerThreadSynch* n = w->next;
    WakeRecord(w);
    w = n;
  }
}

void Mutex::Fer(PerThreadSynch* w) {
  RAW_CHECK(w->waitp->deadline == InfiniteFuture(),
            "Mutex::Fer while in timed wait");
  RAW_CHECK(w->waitp->cv_word == nullptr,
            "Mutex::Fer with non-standard enqueue");
  const intptr_t conflicting =
      w->waitp->how == kShared ? kMuWriter : kMuWriter | kMuReader;
  int32_t c = 0;
  for (;;) {
    intptr_t v = mu_.load(std::memory_order_relaxed);
    if ((v & conflicting) == 0) {
      // Nothing to wait for: let it compete for the lock now.
      WakeRecord(w);
      return;
    }
    if ((v & (kMuSpin | kMuWait)) == 0) {
      PerThreadSynch* new_h = Enqueue(nullptr, w->waitp, v, kMuIsCond);
      RAW_CHECK(new_h != nullptr, "Enqueue failed");
      if (mu_.compare_exchange_strong(
              v, reinterpret_cast<intptr_t>(new_h) | (v & kMuLow) | kMuWait,
              std::memory_order_release, std::memory_order_relaxed)) {
        return;
      }
    } else if ((v & kMuSpin) == 0 &&
               mu_.compare_exchange_strong(v, v | kMuSpin | kMuWait,
                                           std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
      PerThreadSynch* new_h =
          Enqueue(GetPerThreadSynch(v), w->waitp, v, kMuIsCond);
      RAW_CHECK(new_h != nullptr, "Enqueue failed");
      v = mu_.load(std::memory_order_relaxed);
      while (!mu_.compare_exchange_weak(
          v,
          (v & (kMuLow & ~kMuSpin)) | kMuWait |
              reinterpret_cast<intptr_t>(new_h),
          std::memory_order_release, std::memory_order_relaxed)) {
      }
      return;
    }
    c = MutexDelay(c, kGentle);
  }
}

// ---------------------------------------------------------------------------
// CondVar

void CondVar::Enqueue(PerThreadSynch* s) {
  int32_t c = 0;
  intptr_t v = cv_.load(std::memory_order_relaxed);
  while ((v & kCvSpin) != 0 ||
         !cv_.compare_exchange_weak(v, v | kCvSpin, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
    c = MutexDelay(c, kGentle);
    v = cv_.load(std::memory_order_relaxed);
  }
  auto* h = reinterpret_cast<PerThreadSynch*>(v & ~kCvLow);
  if (h == nullptr) {
    s->next = s;
  } else {
    s->next = h->next;
    h->next = s;
  }
  s->state.store(PerThreadSynch::kQueued, std::memory_order_relaxed);
  cv_.store((v & kCvEvent) | reinterpret_cast<intptr_t>(s),
            std::memory_order_release);
}

bool CondVar::TryRemove(PerThreadSynch* s) {
  int32_t c = 0;
  intptr_t v = cv_.load(std::memory_order_relaxed);
  while ((v & kCvSpin) != 0 ||
         !cv_.compare_exchange_weak(v, v | kCvSpin, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
    c = MutexDelay(c, kGentle);
    v = cv_.load(std::memory_order_relaxed);
  }
  auto* h = reinterpret_cast<PerThreadSynch*>(v & ~kCvLow);
  bool found = false;
  if (h != nullptr) {
    PerThreadSynch* w = h;
    while (w->next != s && w->next != h) w = w->next;
    if (w->next == s) {
      found = true;
      if (s->next == s) {
        h = nullptr;
      } else {
        w->next = s->next;
        if (s == h) h = w;
      }
      s->next = nullptr;
      s->state.store(PerThreadSynch::kAvailable, std::memory_order_relaxed);
    }
  }
  cv_.store((v & kCvEvent) | reinterpret_cast<intptr_t>(h),
            std::memory_order_release);
  return found;
}

void CondVar::Wakeup(PerThreadSynch* w) {
  if (w->waitp->deadline == InfiniteFuture() && w->waitp->cvmu != nullptr) {
    // Straight onto the Mutex queue: the waiter wakes when it can get the
    // lock, instead of waking now only to queue behind the signaller.
    Mutex* mu = w->waitp->cvmu;
    w->waitp->cv_word = nullptr;
    mu->Fer(w);
  } else {
    WakeRecord(w);
  }
}

bool CondVar::WaitCommon(Mutex* mu, Time deadline) {
  const MuHowS* how =
      (mu->mu_.load(std::memory_order_relaxed) & Mutex::kMuWriter) != 0
          ? kExclusive
          : kShared;
  PerThreadSynch* s = &GetOrCreateThreadIdentity()->per_thread_synch;
  RAW_CHECK(s->waitp == nullptr, "waiting when shouldn't be");
  RefreshPriority(s);
  SynchWaitParams waitp = {how, deadline, mu, s, &cv_};
  s->waitp = &waitp;
  s->cond_waiter = true;
  // On the list before the Mutex goes, so that a Signal sent under the
  // Mutex after the release finds this thread.
  Enqueue(s);
  if (how == kExclusive) {
    mu->Unlock();
  } else {
    mu->ReaderUnlock();
  }

  bool timed_out = false;
  while (s->state.load(std::memory_order_acquire) ==
         PerThreadSynch::kQueued) {
    if (!IdentityOf(s)->sem.Wait(deadline)) {
      if (TryRemove(s)) {
        timed_out = true;
        break;
      }
      // A signaller took it off the list; its wake-up is on the way.
      deadline = InfiniteFuture();
    }
  }
  RAW_CHECK(s->waitp != nullptr, "not waiting when should be");
  s->waitp = nullptr;
  s->cond_waiter = false;

  SynchWaitParams reacquire = {how, InfiniteFuture(), nullptr, s, nullptr};
  mu->LockSlowLoop(&reacquire, kMuHasBlocked | kMuIsCond);
  return timed_out;
}

void CondVar::Wait(Mutex* mu) { WaitCommon(mu, InfiniteFuture()); }

bool CondVar::WaitWithTimeout(Mutex* mu, Duration timeout) {
  return WaitCommon(mu, TimeNow() + timeout);
}

void CondVar::Signal() {
  int32_t c = 0;
  for (intptr_t v = cv_.load(std::memory_order_relaxed); v != 0;
       v = cv_.load(std::memory_order_relaxed)) {
    if ((v & kCvSpin) == 0 &&
        cv_.compare_exchange_strong(v, v | kCvSpin, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      auto* h = reinterpret_cast<PerThreadSynch*>(v & ~kCvLow);
      PerThreadSynch* w = nullptr;
      if (h != nullptr) {
        w = h->next;  // the first, longest waiting
        if (w == h) {
          h = nullptr;
        } else {
          h->next = w->next;
        }
      }
      cv_.store((v & kCvEvent) | reinterpret_cast<intptr_t>(h),
                std::memory_order_release);
      if (w != nullptr) Wakeup(w);
      return;
    }
    c = MutexDelay(c, kGentle);
  }
}

void CondVar::SignalAll() {
  int32_t c = 0;
  for (intptr_t v = cv_.load(std::memory_order_relaxed); v != 0;
       v = cv_.load(std::memory_order_relaxed)) {
    if ((v & kCvSpin) == 0 &&
        cv_.compare_exchange_strong(v, v & kCvEvent, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      auto* h = reinterpret_cast<PerThreadSynch*>(v & ~kCvLow);
      if (h != nullptr) {
        // Read each link before the wake-up: a moved record's link changes.
        PerThreadSynch* n = h->next;
        PerThreadSynch* w;
        do {
          w = n;
          n = w->next;
          Wakeup(w);
        } while (w != h);
      }
      return;
    }
    c = MutexDelay(c, kGentle);
  }
}

}  // namespace base
