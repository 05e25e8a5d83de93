#include "inputmethod/keyboard/decoder/base/rwmutex.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

TEST(RwMutexTest, ReadersShareAndAWriterWaitsForBoth) {
  RwMutex mutex;
  std::atomic<int> readers_inside{0};
  std::atomic<bool> release_readers{false};
  std::atomic<bool> writer_inside{false};

  auto reader = [&] {
    mutex.ReaderLock();
    ++readers_inside;
    // Only returns when the other reader holds the lock at the same time.
    while (readers_inside.load() < 2) std::this_thread::yield();
    while (!release_readers.load()) std::this_thread::yield();
    --readers_inside;
    mutex.ReaderUnlock();
  };
  std::thread first(reader);
  std::thread second(reader);
  while (readers_inside.load() < 2) std::this_thread::yield();

  std::thread writer([&] {
    mutex.WriterLock();
    writer_inside = true;
    EXPECT_EQ(readers_inside.load(), 0);
    mutex.WriterUnlock();
  });
  // The writer had ample time to get in if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(writer_inside.load());

  release_readers = true;
  first.join();
  second.join();
  writer.join();
  EXPECT_TRUE(writer_inside.load());
}

TEST(RwMutexTest, AWriterExcludesReaders) {
  RwMutex mutex;
  mutex.WriterLock();
  std::atomic<bool> reader_inside{false};
  std::thread reader([&] {
    mutex.ReaderLock();
    reader_inside = true;
    mutex.ReaderUnlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(reader_inside.load());
  mutex.WriterUnlock();
  reader.join();
  EXPECT_TRUE(reader_inside.load());
}

// The platform refuses a writer that locks again (EDEADLK): the failure ends
// the process with the failed call and both values.
TEST(RwMutexDeathTest, APlatformFailureIsFatal) {
  EXPECT_DEATH(
      {
        RwMutex mutex;
        mutex.WriterLock();
        mutex.WriterLock();
      },
      "rwmutex.cc:[0-9]+ Check failed: pthread_rwlock_wrlock\\(&mutex_\\) == kNoError "
      "\\([1-9][0-9]* vs\\. 0\\)");
  EXPECT_DEATH(
      {
        RwMutex mutex;
        mutex.WriterLock();
        mutex.ReaderLock();
      },
      "Check failed: pthread_rwlock_rdlock\\(&mutex_\\) == kNoError");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
