#include "inputmethod/keyboard/decoder/base/rwmutex.h"

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace {

// The platform reports success as 0; the name keeps the failure text of
// every check below in one form.
constexpr int kNoError = 0;

}  // namespace

RwMutex::RwMutex() { CHECK_EQ(pthread_rwlock_init(&mutex_, nullptr), kNoError); }

RwMutex::~RwMutex() { CHECK_EQ(pthread_rwlock_destroy(&mutex_), kNoError); }

void RwMutex::ReaderLock() { CHECK_EQ(pthread_rwlock_rdlock(&mutex_), kNoError); }

void RwMutex::ReaderUnlock() { CHECK_EQ(pthread_rwlock_unlock(&mutex_), kNoError); }

void RwMutex::WriterLock() { CHECK_EQ(pthread_rwlock_wrlock(&mutex_), kNoError); }

void RwMutex::WriterUnlock() { CHECK_EQ(pthread_rwlock_unlock(&mutex_), kNoError); }

}  // namespace decoder
}  // namespace keyboard
