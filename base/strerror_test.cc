/*
 * Checks StrError's text for known and unknown numbers and its effect on errno.
 */
#include "base/strerror.h"

#include <errno.h>
#include <string.h>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(StrErrorTest, KnownAndUnknownNumbers) {
  EXPECT_EQ(StrError(ENOENT), "No such file or directory");
  EXPECT_EQ(StrError(EINVAL), "Invalid argument");
  EXPECT_EQ(StrError(-1), "Unknown error -1");
  EXPECT_EQ(StrError(123456), "Unknown error 123456");
}

TEST(StrErrorTest, LeavesErrnoAlone) {
  errno = EBUSY;
  // StrError zeroes errno while it works, so EBUSY survives only through its final restore.
  StrError(123456);
  EXPECT_EQ(errno, EBUSY);
  errno = 0;
}

}  // namespace
}  // namespace base
