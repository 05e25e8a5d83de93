/*
 * Drives the host log functions and checks both places an entry goes: the LogCapture objects alive
 * at that moment and standard error. A capture registers itself when constructed, so a test that
 * uses one creates it before logging. The stderr tests collect output through gtest's own capture,
 * and one of them switches the process-wide echo off and back on.
 */
#include <android/log.h>

#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(LogTest, CaptureRecordsPriorityTagAndText) {
  LogCapture capture;
  __android_log_write(ANDROID_LOG_INFO, "native", "hello");
  __android_log_print(ANDROID_LOG_ERROR, "tarvexd", "value %d of %s", 7, "x");
  EXPECT_THAT(capture.entries(),
              ElementsAre(LogEntry{ANDROID_LOG_INFO, "native", "hello"},
                          LogEntry{ANDROID_LOG_ERROR, "tarvexd", "value 7 of x"}));
  capture.Clear();
  EXPECT_TRUE(capture.entries().empty());
}

TEST(LogTest, NestedCapturesSeeOnlyTheirLifetime) {
  LogCapture outer;
  __android_log_write(ANDROID_LOG_WARN, "t", "first");
  {
    LogCapture inner;
    __android_log_write(ANDROID_LOG_WARN, "t", "second");
    // "first" was logged before this capture existed, so only "second" is here.
    EXPECT_EQ(inner.entries().size(), 1u);
  }
  __android_log_write(ANDROID_LOG_WARN, "t", "third");
  // An entry goes to every live capture, so the outer one also got "second".
  EXPECT_EQ(outer.entries().size(), 3u);
}

TEST(LogTest, EntriesFromManyThreadsAreAllKept) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) __android_log_write(ANDROID_LOG_DEBUG, "t", "x");
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads of 100 entries each; a smaller count would mean an entry was lost. Joining first
  // makes the count final.
  EXPECT_EQ(capture.entries().size(), 800u);
}

TEST(LogTest, StderrShowsEachEntryOnceWithPriorityAndTag) {
  testing::internal::CaptureStderr();
  __android_log_write(ANDROID_LOG_ERROR, "native", "line one");
  __android_log_print(ANDROID_LOG_VERBOSE, "tag", "n=%d\n", 3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "E/native: line one\nV/tag: n=3\n");
}

TEST(LogTest, EchoCanBeTurnedOff) {
  SetLogStderrEcho(false);
  LogCapture capture;
  testing::internal::CaptureStderr();
  __android_log_write(ANDROID_LOG_INFO, "native", "quiet");
  std::string err = testing::internal::GetCapturedStderr();
  // Restored before the checks, since later tests in this process share the flag.
  SetLogStderrEcho(true);
  EXPECT_EQ(err, "");
  EXPECT_EQ(capture.entries().size(), 1u);
}

TEST(LogTest, LongFormattedEntriesAreCutAndNullsTolerated) {
  LogCapture capture;
  std::string long_text(5000, 'a');
  __android_log_print(ANDROID_LOG_INFO, "t", "%s", long_text.c_str());
  __android_log_write(ANDROID_LOG_INFO, nullptr, nullptr);
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text.size(), 1023u);
  EXPECT_EQ(entries[1], (LogEntry{ANDROID_LOG_INFO, "", ""}));
}

}  // namespace
}  // namespace platform
