/*
 * Carries a Status from a new POSIX thread back to its joiner. Entry stores what Run() returned in
 * result_, and Join reads it after pthread_join, so that field needs no lock. The interrupted flag
 * may be raised while the task runs, so mu_ guards it.
 */
#include "speech/parlo3/core/thread.h"

#include <stdio.h>

#include <string>

#include "base/logging.h"
#include "base/strerror.h"
#include "speech/common/error_code_table.h"

namespace parlo {

void Runnable::Interrupt() {
  base::MutexLock lock(&mu_);
  interrupted_ = true;
}

bool Runnable::interrupted() const {
  base::MutexLock lock(&mu_);
  return interrupted_;
}

speech::Status Thread::Run() { return speech::Status(); }

void* Thread::Entry(void* thread) {
  Thread* self = static_cast<Thread*>(thread);
  self->result_ = self->Run();
  return nullptr;
}

speech::Status Thread::Start() {
  const int error = pthread_create(&handle_, nullptr, &Thread::Entry, this);
  if (error != 0) {
    const std::string text = base::StrError(error);
    LOG(ERROR) << "Thread create failed: " << text;
    return speech::Status(CREATE_THREAD_FAILED, text);
  }
  started_ = true;
  return speech::Status();
}

speech::Status Thread::Join() {
  if (!started_) return speech::Status();
  const int error = pthread_join(handle_, nullptr);
  // Cleared even when the join fails, so a second Join returns success at once and never joins the
  // handle twice.
  started_ = false;
  if (result_.code() < 0) return result_;
  if (error != 0) {
    const std::string text = base::StrError(error);
    fprintf(stderr, "Thread join failed: %s\n", text.c_str());
    return speech::Status(JOIN_THREAD_FAILED, text);
  }
  return speech::Status();
}

}  // namespace parlo
