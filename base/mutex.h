// Mutex: a reader/writer lock; CondVar: its condition variable.
//
//   Mutex mu;          // a zero-filled static Mutex is valid and unlocked
//   CondVar cv;
//   mu.Lock();         // exclusive; ReaderLock()/ReaderUnlock() for shared
//   while (!ready) cv.Wait(&mu);
//   mu.Unlock();
//
// Holds are not recursive: a thread must not take a Mutex it already holds.
// Uncontended Lock/Unlock and ReaderLock/ReaderUnlock are one compare-and-swap
// on the lock word each. A contended acquisition spins briefly (on a machine
// with more than one CPU), then queues: the waiters of a Mutex form a queue
// whose last record's address sits in the lock word. Waiting writers are
// preferred: once a writer waits, new readers queue behind it. An unlock
// wakes exactly the waiters that can proceed, the first writer alone or every
// waiting reader, and woken threads compete again for the lock (they are not
// handed it). CondVar::Signal moves a waiter onto the Mutex queue rather than
// waking it into contention.
//
// Misuse (unlocking a Mutex not held, a corrupt lock word, entering the lock
// code from a signal handler that interrupted a waiting thread) ends the
// process with a fatal raw log line.

#ifndef BASE_MUTEX_H_
#define BASE_MUTEX_H_

#include <atomic>
#include <cstdint>

#include "base/duration.h"

namespace base {

struct MuHowS;
struct PerThreadSynch;
struct SynchWaitParams;
class MutexTestPeer;

class Mutex {
 public:
  constexpr Mutex() : mu_(0) {}

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();
  void ReaderLock();
  void ReaderUnlock();

  // Fatal unless the Mutex is held exclusively (by any thread).
  void AssertHeld() const;
  // Fatal unless the Mutex is held, shared or exclusively (by any thread).
  void AssertReaderHeld() const;

  // The lock word is one pointer wide: on the 32-bit target exactly 32 bits.
  // Bits 0..7 are flags; above them either the number of readers (units of
  // 0x100) or, while threads wait, the address of the last waiter record.
  static constexpr intptr_t kMuSpin = 0x01;     // queue being edited
  static constexpr intptr_t kMuEvent = 0x02;    // never set in this system
  static constexpr intptr_t kMuWait = 0x04;     // waiter queue not empty
  static constexpr intptr_t kMuWriter = 0x08;   // held exclusively
  static constexpr intptr_t kMuDesig = 0x10;    // a woken thread is running
  static constexpr intptr_t kMuWrWait = 0x20;   // a writer waits: readers queue
  static constexpr intptr_t kMuReader = 0x80;   // held shared
  static constexpr intptr_t kMuOne = 0x100;     // one reader
  static constexpr intptr_t kMuLow = 0xff;
  static constexpr intptr_t kMuHigh = ~kMuLow;

 private:
  friend class CondVar;
  friend class MutexTestPeer;

  using MuHow = const MuHowS*;  // the mode: shared or exclusive

  void LockSlow(MuHow how, int flags);
  void LockSlowLoop(SynchWaitParams* waitp, int flags);
  void UnlockSlow();
  // Makes a thread taken off a CondVar wait for this Mutex: queued behind the
  // current holder, or woken at once when nothing conflicts with its mode.
  void Fer(PerThreadSynch* w);

  std::atomic<intptr_t> mu_;
};

class CondVar {
 public:
  constexpr CondVar() : cv_(0) {}

  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases `mu` (held exclusively or shared by the caller), sleeps until
  // signalled, and takes `mu` again in the same mode before returning.
  void Wait(Mutex* mu);

  // As Wait, but gives up once `timeout` has passed. Answers true when it
  // timed out, false when signalled. `mu` is held again either way.
  bool WaitWithTimeout(Mutex* mu, Duration timeout);

  // Wakes the longest-waiting thread, if any.
  void Signal();
  // Wakes every waiting thread, in the order they started waiting.
  void SignalAll();

  static constexpr intptr_t kCvSpin = 0x01;   // list being edited
  static constexpr intptr_t kCvEvent = 0x02;  // never set in this system
  static constexpr intptr_t kCvLow = 0x03;

 private:
  friend class MutexTestPeer;

  bool WaitCommon(Mutex* mu, Time deadline);
  void Enqueue(PerThreadSynch* s);
  bool TryRemove(PerThreadSynch* s);
  void Wakeup(PerThreadSynch* w);

  // Address of the last waiter of a circular list, or zero.
  std::atomic<intptr_t> cv_;
};

// Holds `mu` exclusively for its scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// Holds `mu` shared for its scope.
class ReaderMutexLock {
 public:
  explicit ReaderMutexLock(Mutex* mu) : mu_(mu) { mu_->ReaderLock(); }
  ~ReaderMutexLock() { mu_->ReaderUnlock(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  Mutex* const mu_;
};

}  // namespace base

#endif  // BASE_MUTEX_H_
