// Runnable tasks and threads that run them, each reporting a Status.
//
//   class Work : public parlo::Runnable {
//     speech::Status Run() override { ...; return speech::Status(); }
//   };
//
// A Thread runs its own Run() on a POSIX thread between Start() and Join();
// Join() hands back the Status that Run() returned.

#ifndef SPEECH_PARLO3_CORE_THREAD_H_
#define SPEECH_PARLO3_CORE_THREAD_H_

#include <pthread.h>

#include "base/mutex.h"
#include "speech/common/status.h"

namespace parlo {

class Object {
 public:
  virtual ~Object() = default;
};

// A unit of work. Its interrupted flag asks a long task to stop early; the
// task decides whether and when to look at it.
class Runnable : public Object {
 public:
  Runnable() = default;
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  virtual speech::Status Run() = 0;

  void Interrupt();
  bool interrupted() const;

 private:
  mutable base::Mutex mu_;
  bool interrupted_ = false;
};

// Runs Run() on a thread of its own. The object must outlive the thread:
// destroying it does not join.
class Thread : public Runnable {
 public:
  Thread() = default;
  ~Thread() override = default;

  // Does nothing; subclasses run their work here.
  speech::Status Run() override;

  // Starts the thread. CREATE_THREAD_FAILED (logged once) when the system
  // refuses it.
  speech::Status Start();

  // Waits for the thread to end. Returns Run()'s result when that is an
  // error, else JOIN_THREAD_FAILED when the join itself failed (written to
  // standard error), else success. A thread that was never started has
  // nothing to wait for: success at once.
  speech::Status Join();

 private:
  static void* Entry(void* thread);

  pthread_t handle_{};
  bool started_ = false;
  speech::Status result_;  // Run()'s result, written by the thread itself
};

}  // namespace parlo

#endif  // SPEECH_PARLO3_CORE_THREAD_H_
