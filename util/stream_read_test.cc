/*
 * Exercises the length probe and counted reads on a seekable string stream and on one that cannot
 * seek, since the two take different paths: with a known end an oversized count is refused up
 * front, otherwise the read grows in pieces until the data runs out.
 */
#include "util/stream_read.h"

#include <sstream>
#include <streambuf>
#include <string>

#include "gtest/gtest.h"

namespace {

// Serves a string without the ability to seek, as a pipe would.
class PipeBuffer : public std::streambuf {
 public:
  // setg points into bytes_, which is already initialised here; the get area is the entire data,
  // so the inherited underflow reports the end after it.
  explicit PipeBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
  }

 private:
  std::string bytes_;
};

TEST(StreamReadTest, BytesLeftOnSeekableAndPipeStreams) {
  std::istringstream in("abcdef");
  char c;
  in.get(c);
  EXPECT_EQ(StreamBytesLeft(&in), 5);
  in.get(c);
  EXPECT_EQ(c, 'b');  // the position did not move

  PipeBuffer pipe("abcdef");
  std::istream piped(&pipe);
  EXPECT_EQ(StreamBytesLeft(&piped), -1);
  EXPECT_TRUE(piped.good());
  piped.get(c);
  EXPECT_EQ(c, 'a');
}

TEST(StreamReadTest, ReadsExactlyAndRefusesLengthsBeyondTheData) {
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    const std::string data(200000, 'x');
    PipeBuffer pipe(data);
    std::istringstream seekable_in(data);
    std::istream piped(&pipe);
    std::istream* in = seekable ? static_cast<std::istream*>(&seekable_in) : &piped;

    std::string out = "<";
    // The pipe takes this in two pieces, 65,536 and 84,464 bytes.
    ASSERT_TRUE(ReadStreamBytes(in, 150000, &out));
    EXPECT_EQ(out.size(), 150001u);
    EXPECT_TRUE(ReadStreamBytes(in, 0, &out));
    // 50,000 bytes are left: a larger count fails, a seekable stream before
    // reading anything.
    std::string rest;
    EXPECT_FALSE(ReadStreamBytes(in, 50001, &rest));
    EXPECT_EQ(rest.size(), seekable ? 0u : 50000u);
  }
}

TEST(StreamReadTest, HugeLengthOnASmallStreamAllocatesNothingLarge) {
  PipeBuffer pipe(std::string(100, 'x'));
  std::istream piped(&pipe);
  std::string out;
  EXPECT_FALSE(ReadStreamBytes(&piped, uint64_t{1} << 31, &out));
  // The first 64 KiB piece already fails after 100 bytes, so the buffer stays below 128 KiB.
  EXPECT_LT(out.capacity(), 1u << 17);

  std::istringstream in(std::string(100, 'x'));
  EXPECT_FALSE(ReadStreamBytes(&in, uint64_t{1} << 31, &out));
}

}  // namespace
