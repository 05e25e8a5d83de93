/*
 * Checks that a thread gets one aligned identity record, made on demand, that a second thread gets
 * a different one, and that the record of an ended thread passes to the next new thread in its
 * starting state. Helper threads are joined before their results are read, so the plain pointers
 * they fill need no lock.
 */
#include "base/thread_identity.h"

#include <cstdint>
#include <thread>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(ThreadIdentityTest, OneAlignedRecordPerThread) {
  ThreadIdentity* mine = GetOrCreateThreadIdentity();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mine) % kThreadIdentityAlignment, 0u);
  EXPECT_EQ(GetOrCreateThreadIdentity(), mine);
  EXPECT_EQ(CurrentThreadIdentityIfPresent(), mine);
  EXPECT_EQ(IdentityOf(&mine->per_thread_synch), mine);

  ThreadIdentity* other = nullptr;
  std::thread([&] { other = GetOrCreateThreadIdentity(); }).join();
  EXPECT_NE(other, mine);
}

TEST(ThreadIdentityTest, ThreadWithoutRecordHasNone) {
  std::thread([] { EXPECT_EQ(CurrentThreadIdentityIfPresent(), nullptr); })
      .join();
}

// An ended thread's record goes back on the free list; the next new thread
// gets it, with every field back at its start value.
TEST(ThreadIdentityTest, RecordOfEndedThreadIsReusedZeroed) {
  ThreadIdentity* first = nullptr;
  std::thread([&] {
    first = GetOrCreateThreadIdentity();
    PerThreadSynch* s = &first->per_thread_synch;
    // Dirties the record with a self-link, nonzero fields and three posts that nobody waits for,
    // so a reset that missed one of them fails an expectation in the second thread.
    s->next = s;
    s->readers = 0x300;
    s->priority = 7;
    s->wake = true;
    s->state.store(PerThreadSynch::kQueued);
    for (int i = 0; i < 3; ++i) first->sem.Post();
  }).join();

  ThreadIdentity* second = nullptr;
  std::thread([&] {
    second = GetOrCreateThreadIdentity();
    const PerThreadSynch* s = &second->per_thread_synch;
    EXPECT_EQ(s->next, nullptr);
    EXPECT_EQ(s->skip, nullptr);
    EXPECT_EQ(s->readers, 0);
    EXPECT_EQ(s->priority, 0);
    EXPECT_FALSE(s->wake);
    EXPECT_EQ(s->waitp, nullptr);
    EXPECT_EQ(s->state.load(), PerThreadSynch::kAvailable);
    EXPECT_EQ(second->sem.pending(), 0);
  }).join();
  EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace base
