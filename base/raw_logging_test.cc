/*
 * Checks the exact text RawLog sends to standard error: the prefix, the cut at the buffer size and
 * the abort on FATAL. Ordinary lines are captured in process, while the fatal ones run as gtest
 * death tests that match the child's output.
 */
#include "base/raw_logging.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::string RawLine(const char* file, const std::string& message) {
  CaptureStderr();
  RawLog(INFO, file, 12, "%s", message.c_str());
  return GetCapturedStderr();
}

TEST(RawLogTest, WritesPrefixedLine) {
  EXPECT_EQ(RawLine("some/dir/lock.cc", "hello"), "[lock.cc : 12] RAW: hello\n");
  EXPECT_EQ(RawLine("plain.cc", ""), "[plain.cc : 12] RAW: \n");
  CaptureStderr();
  RAW_LOG(WARNING, "value %d of %s", 7, "x");
  EXPECT_NE(GetCapturedStderr().find("[raw_logging_test.cc : "), std::string::npos);
}

TEST(RawLogTest, LongMessagesAreCutToTheBuffer) {
  const std::string prefix = "[f.cc : 12] RAW: ";
  // The prefix takes 17 bytes, so room is 2983 and the longest whole message is 2981 bytes.
  const size_t room = kRawLogBufferSize - prefix.size();  // message + '\n' + NUL
  const std::string kMark = " ... (message truncated)\n";

  // The longest message that still fits with its line feed.
  std::string line = RawLine("f.cc", std::string(room - 2, 'm'));
  EXPECT_EQ(line.size(), static_cast<size_t>(kRawLogBufferSize - 1));
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find("truncated"), std::string::npos);

  // From 2982 bytes on, the line feed and NUL no longer fit: 2957 bytes of message are kept before
  // the 25-byte mark, and 17 + 2957 + 25 is again 2999.
  for (size_t length : {room - 1, room, room + 1, size_t{10000}}) {
    SCOPED_TRACE(length);
    line = RawLine("f.cc", std::string(length, 'm'));
    EXPECT_EQ(line.size(), static_cast<size_t>(kRawLogBufferSize - 1));
    EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0);
    ASSERT_GT(line.size(), kMark.size());
    EXPECT_EQ(line.substr(line.size() - kMark.size()), kMark);
    EXPECT_EQ(line.find_first_not_of('m', prefix.size()),
              line.size() - kMark.size());
  }
}

TEST(RawLogDeathTest, FatalAndRawCheckAbort) {
  EXPECT_EXIT(RawLog(FATAL, "x/y.cc", 3, "fatal %d", 1),
              testing::KilledBySignal(SIGABRT), "^\\[y\\.cc : 3\\] RAW: fatal 1\n");
  // RAW_CHECK prints its condition as source text, so this variable's name is part of the expected
  // output.
  const int rc = -1;
  EXPECT_EXIT(RAW_CHECK(rc == 0, "Failed to read real-time clock."),
              testing::KilledBySignal(SIGABRT),
              "\\] RAW: Check rc == 0 failed: Failed to read real-time clock\\.\n");
}

}  // namespace
}  // namespace base
