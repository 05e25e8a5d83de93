// RwMutex: the reader/writer lock of the decoder runtime (registry, decoder
// entries, wrappers, the language identifier). A thin layer over the
// platform's reader/writer lock whose only addition is that every failure of
// the platform call is a fatal check: no operation returns an error.
//
// Not recursive: a writer must not lock again, a reader must not upgrade.
// Fairness between readers and writers is the platform's.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_RWMUTEX_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_RWMUTEX_H_

#include <pthread.h>

namespace keyboard {
namespace decoder {

class RwMutex {
 public:
  RwMutex();
  ~RwMutex();

  RwMutex(const RwMutex&) = delete;
  RwMutex& operator=(const RwMutex&) = delete;

  void ReaderLock();
  void ReaderUnlock();
  void WriterLock();
  void WriterUnlock();

 private:
  pthread_rwlock_t mutex_;
};

// Holds an RwMutex as reader, or as writer, for a scope.
class ReaderRwLock {
 public:
  explicit ReaderRwLock(RwMutex* mutex) : mutex_(mutex) { mutex_->ReaderLock(); }
  ~ReaderRwLock() { mutex_->ReaderUnlock(); }
  ReaderRwLock(const ReaderRwLock&) = delete;
  ReaderRwLock& operator=(const ReaderRwLock&) = delete;

 private:
  RwMutex* const mutex_;
};

class WriterRwLock {
 public:
  explicit WriterRwLock(RwMutex* mutex) : mutex_(mutex) { mutex_->WriterLock(); }
  ~WriterRwLock() { mutex_->WriterUnlock(); }
  WriterRwLock(const WriterRwLock&) = delete;
  WriterRwLock& operator=(const WriterRwLock&) = delete;

 private:
  RwMutex* const mutex_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_RWMUTEX_H_
