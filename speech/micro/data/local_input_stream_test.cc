/*
 * Checks LocalInputStream against temporary files of known bytes and against a path that cannot be
 * opened. The fixed cases each steer one path through the buffer: a refill that holds the whole
 * file, a refill by Peek, reads larger than the buffer, and a skip that leaves it. A randomised
 * test then mixes the operations and tracks the expected position itself.
 */
#include "speech/micro/data/local_input_stream.h"

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace speech_data {
namespace {

class LocalInputStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // path_ stays empty in a test that creates no file.
    if (!path_.empty()) unlink(path_.c_str());
  }

  // Writes contents to a new temporary file and returns its path.
  const std::string& File(const std::string& contents) {
    // mkstemp replaces the six X's in place, so path_ ends up naming the created file.
    path_ = ::testing::TempDir() + "local_input_stream_XXXXXX";
    const int fd = mkstemp(&path_[0]);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()),
              static_cast<ssize_t>(contents.size()));
    close(fd);
    return path_;
  }

  static std::string Bytes(size_t n) {
    std::string s(n, '\0');
    // Because 7 is odd, the values repeat only after 256 bytes, so a position that is off by less
    // shows up as a wrong byte. Index 36 gives 255, the value Peek also returns at the end.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
  }

  std::string path_;
};

TEST_F(LocalInputStreamTest, SmallFileIsServedFromOneRefill) {
  const std::string contents = Bytes(10);
  LocalInputStream stream(File(contents), 1024);
  char out[10];
  ASSERT_TRUE(stream.Read(out, 4));
  EXPECT_EQ(stream.Tell(), 4);
  // These 6 bytes drain the 10 buffered ones, so the next read must go to the file and finds its
  // end.
  ASSERT_TRUE(stream.Read(out + 4, 6));
  EXPECT_EQ(std::string(out, 10), contents);
  EXPECT_EQ(stream.Tell(), 10);
  EXPECT_FALSE(stream.Read(out, 1));
  EXPECT_TRUE(stream.Read(out, 0));
}

TEST_F(LocalInputStreamTest, PeekShowsTheNextByteWithoutConsumingIt) {
  LocalInputStream stream(File(std::string("\0\xFF\x80", 3)), 1024);
  EXPECT_EQ(stream.Peek(), 0);
  EXPECT_EQ(stream.Peek(), 0);
  // Peek has already buffered the whole file, but Tell counts consumed bytes only.
  EXPECT_EQ(stream.Tell(), 0);
  uint8_t byte = 9;
  ASSERT_TRUE(stream.Read(&byte, 1));
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(stream.Peek(), 255);  // a real byte 255
  ASSERT_TRUE(stream.Skip(1));
  EXPECT_EQ(stream.Peek(), 128);
  ASSERT_TRUE(stream.Read(&byte, 1));
  EXPECT_EQ(byte, 128);
  EXPECT_EQ(stream.Peek(), 255);  // the end
  EXPECT_FALSE(stream.Read(&byte, 1));
}

TEST_F(LocalInputStreamTest, LargeReadsBypassTheBuffer) {
  const std::string contents = Bytes(3000);
  {
    LocalInputStream stream(File(contents), 1024);
    std::vector<char> out(2000);
    ASSERT_TRUE(stream.Read(out.data(), 2000));
    EXPECT_EQ(std::string(out.data(), 2000), contents.substr(0, 2000));
    EXPECT_EQ(stream.Tell(), 2000);
    // 1000 bytes remain: a read of 2000 fails.
    EXPECT_FALSE(stream.Read(out.data(), 2000));
  }
  {
    LocalInputStream stream(File(contents), 1024);
    std::vector<char> out(2000);
    ASSERT_TRUE(stream.Read(out.data(), 1500));
    EXPECT_FALSE(stream.Read(out.data(), 2000));
  }
}

TEST_F(LocalInputStreamTest, SkipPassesBufferedBytesThenSeeks) {
  const std::string contents = Bytes(100);
  LocalInputStream stream(File(contents), 1024);
  char out[33];
  ASSERT_TRUE(stream.Read(out, 33));
  // The first read buffered all 100 bytes, so this skip only moves within them, from 33 to 48.
  ASSERT_TRUE(stream.Skip(15));
  EXPECT_EQ(stream.Tell(), 48);
  uint8_t byte;
  ASSERT_TRUE(stream.Read(&byte, 1));
  EXPECT_EQ(byte, static_cast<uint8_t>(contents[48]));
  // Skipping past the end succeeds; the reads after it fail.
  EXPECT_TRUE(stream.Skip(500));
  // Of the 500 bytes, 51 came from the buffer and 449 from a seek beyond the end.
  EXPECT_FALSE(stream.Read(&byte, 1));
}

// Random runs of reads, peeks and skips over small buffers, compared with
// the file's contents. Each run ends at its first read past the end, after
// which the position is unspecified.
TEST_F(LocalInputStreamTest, MixedOperationsMatchTheFile) {
  const std::string contents = Bytes(300);
  const std::string& path = File(contents);
  std::mt19937 random(17);
  for (const size_t buffer_size : {2, 3, 4, 7, 16, 1024}) {
    for (int run = 0; run < 40; ++run) {
      LocalInputStream stream(path, buffer_size);
      size_t pos = 0;
      for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(testing::Message() << "buffer " << buffer_size << " run " << run
                                        << " step " << step << " pos " << pos);
        const int op = random() % 3;
        // About half the sizes are 0 to 3 and the rest 0 to 39, so requests fall on both sides of
        // the small buffer sizes.
        const size_t n = random() % 2 == 0 ? random() % 4 : random() % 40;
        if (op == 0) {
          // The extra element gives out storage even when n is 0.
          std::vector<char> out(n + 1);
          const bool ok = stream.Read(out.data(), n);
          ASSERT_EQ(ok, pos + n <= contents.size());
          if (!ok) break;
          ASSERT_EQ(std::string(out.data(), n), contents.substr(pos, n));
          pos += n;
        } else if (op == 1) {
          ASSERT_EQ(stream.Peek(),
                    pos < contents.size() ? static_cast<uint8_t>(contents[pos]) : 255);
        } else {
          // The stream would accept such a skip, and pos would then lie outside contents.
          if (pos + n > contents.size()) continue;  // covered above
          ASSERT_TRUE(stream.Skip(n));
          pos += n;
        }
        ASSERT_EQ(stream.Tell(), static_cast<int32_t>(pos));
      }
    }
  }
}

TEST_F(LocalInputStreamTest, MissingFileIsLoggedAndEveryReadFails) {
  // The capture has to exist before the stream, whose constructor writes the entry.
  platform::LogCapture log;
  const std::string path = ::testing::TempDir() + "no_such_model_file";
  LocalInputStream stream(path, 1024);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("Check failed: fp_ != nullptr Failed to open " +
                                       path + " for read: Error 2"),
            std::string::npos);
  char byte;
  EXPECT_FALSE(stream.Read(&byte, 1));
  EXPECT_EQ(stream.Peek(), 255);
  EXPECT_FALSE(stream.Skip(1));
  EXPECT_EQ(stream.Tell(), 0);
}

}  // namespace
}  // namespace speech_data
