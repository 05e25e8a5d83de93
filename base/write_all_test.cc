/*
 * Drives the write loop in two ways: through a scripted fake that accepts part of the data, is
 * interrupted or fails, and through a real pipe, /dev/full and a socket pair. The scripted cases
 * compare the result, errno, the byte count, the bytes themselves and the number of calls, so a
 * wrong retry shows even when the data arrives whole.
 */
#include "base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// One scripted answer of the fake write: a count to accept (capped at what
// is asked) or, when negative, -1 with that errno.
struct Answer {
  int accept_or_minus_errno;
};

struct Case {
  const char* what;
  std::vector<Answer> answers;  // the last one repeats
  bool ok;
  size_t written;
  int error;  // errno after a failure
  int calls;
};

TEST(WriteAllTest, RetriesInterruptionsAndRefusesWritesOfNothing) {
  const std::string data = "0123456789";
  // Each call count follows from the ten bytes of data: at three per call the loop writes 3, 3, 3
  // and 1, so four calls; interrupted midway it writes 4, is refused once, then writes the
  // remaining 6, so three.
  const Case cases[] = {
      {"all at once", {{100}}, true, 10, 0, 1},
      {"a few bytes per call", {{3}}, true, 10, 0, 4},
      {"interrupted, then whole", {{-EINTR}, {-EINTR}, {100}}, true, 10, 0, 3},
      {"interrupted midway", {{4}, {-EINTR}, {100}}, true, 10, 0, 3},
      {"nothing written", {{0}}, false, 0, EIO, 1},
      {"nothing written after a part", {{6}, {0}}, false, 6, EIO, 2},
      {"an error", {{2}, {-EBADF}}, false, 2, EBADF, 2},
      {"the disk full", {{-ENOSPC}}, false, 0, ENOSPC, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    int calls = 0;
    auto fake = [&](const char* p, size_t n) -> ssize_t {
      const Answer& a = c.answers[std::min<size_t>(calls, c.answers.size() - 1)];
      ++calls;
      // A fake that loops for ever must still end the test.
      if (calls > 100) {
        errno = E2BIG;
        return -1;
      }
      if (a.accept_or_minus_errno < 0) {
        errno = -a.accept_or_minus_errno;
        return -1;
      }
      const size_t take = std::min<size_t>(n, a.accept_or_minus_errno);
      out.append(p, take);
      return static_cast<ssize_t>(take);
    };
    // Cleared so that an error left by the previous case cannot pass for this one's.
    errno = 0;
    // An arbitrary nonzero start shows that the count is stored even when nothing was written.
    size_t written = 12345;
    EXPECT_EQ(WriteAllWith(fake, data.data(), data.size(), &written), c.ok);
    if (!c.ok) EXPECT_EQ(errno, c.error);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(out, data.substr(0, c.written));
    EXPECT_EQ(calls, c.calls);
  }
  int calls = 0;
  EXPECT_TRUE(WriteAllWith([&](const char*, size_t) -> ssize_t { return ++calls, 0; }, "", 0));
  EXPECT_EQ(calls, 0);
}

TEST(WriteAllTest, WritesToDescriptorsAndSockets) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const std::string data(3000, 'x');
  // Nothing reads until this returns, so the data has to fit in the pipe's buffer or the write
  // would block for ever.
  EXPECT_TRUE(WriteAll(pipe_ends[1], data.data(), data.size()));
  // With the write end closed, the read loop below sees end of file instead of waiting for more.
  close(pipe_ends[1]);
  std::string read_back(4000, '\0');
  size_t got = 0;
  for (ssize_t n; (n = read(pipe_ends[0], &read_back[got], read_back.size() - got)) > 0;) got += n;
  close(pipe_ends[0]);
  EXPECT_EQ(read_back.substr(0, got), data);

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    errno = 0;
    EXPECT_FALSE(WriteAll(full, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
  }

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_TRUE(SendAll(pair[0], "abc", 3));
  char buffer[3];
  EXPECT_EQ(read(pair[1], buffer, 3), 3);
  close(pair[1]);
  // A peer that has gone fails the send instead of raising SIGPIPE.
  errno = 0;
  EXPECT_FALSE(SendAll(pair[0], "abc", 3));
  EXPECT_EQ(errno, EPIPE);
  close(pair[0]);
}

}  // namespace
}  // namespace base
