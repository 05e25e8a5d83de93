/*
 * Checks the standard stream wrappers on string streams. The cases cover positions relative to a
 * non-zero origin, the difference between reaching the end and passing it, and what Tell reports
 * after a failure.
 */
#include "speech/micro/data/std_streams.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace speech_data {
namespace {

TEST(StdInputStreamTest, CountsFromTheStreamPositionAtConstruction) {
  std::string contents(100, 'x');
  contents += std::string("\x01\x02\x03\xFF\x80", 5);
  std::istringstream in(contents);
  in.seekg(100);
  StdInputStream stream(&in);
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_EQ(stream.Peek(), 1);
  char out[2];
  ASSERT_TRUE(stream.Read(out, 2));
  EXPECT_EQ(std::string(out, 2), "\x01\x02");
  EXPECT_EQ(stream.Tell(), 2);
  ASSERT_TRUE(stream.Skip(1));
  EXPECT_EQ(stream.Peek(), 255);  // the byte 0xFF
  ASSERT_TRUE(stream.Skip(1));
  EXPECT_EQ(stream.Peek(), 128);
  // Reading exactly up to the end succeeds.
  ASSERT_TRUE(stream.Read(out, 1));
  EXPECT_EQ(stream.Tell(), 5);

  // A second wrapper on the same stream starts at 0 again.
  std::istringstream again(contents);
  // Of the 105 bytes, 2 remain after 103, so the skip below ends exactly at the end.
  again.seekg(103);
  StdInputStream second(&again);
  EXPECT_EQ(second.Tell(), 0);
  ASSERT_TRUE(second.Skip(2));
  EXPECT_EQ(second.Tell(), 2);
}

TEST(StdInputStreamTest, ReadingOrSkippingPastTheEndFails) {
  {
    std::istringstream in("abc");
    StdInputStream stream(&in);
    char out[4];
    EXPECT_FALSE(stream.Read(out, 4));
  }
  {
    std::istringstream in("abc");
    StdInputStream stream(&in);
    EXPECT_TRUE(stream.Skip(3));
    // The skip of exactly 3 left the end-of-file state clear; this Peek sets it, and the next Skip
    // fails.
    EXPECT_EQ(stream.Peek(), 255);
    EXPECT_FALSE(stream.Skip(1));
  }
}

TEST(StdOutputStreamTest, CountsFromTheWritePositionAtConstruction) {
  std::ostringstream out;
  out << "header";
  StdOutputStream stream(&out);
  EXPECT_EQ(stream.Tell(), 0);
  ASSERT_TRUE(stream.Write("\x00\x01\x02", 3));
  EXPECT_EQ(stream.Tell(), 3);
  // The explicit length 9, 6 for the header and 3 written, keeps the zero byte from ending the
  // string.
  EXPECT_EQ(out.str(), std::string("header\x00\x01\x02", 9));

  out.setstate(std::ios::badbit);
  EXPECT_FALSE(stream.Write("x", 1));
  // The origin is 6, the length of the header.
  EXPECT_EQ(stream.Tell(), -1 - 6);
}

TEST(StdOutputStreamTest, AFailedStreamHasOriginMinusOne) {
  std::ostringstream out;
  out.setstate(std::ios::failbit);
  StdOutputStream stream(&out);
  EXPECT_FALSE(stream.Write("x", 1));
  EXPECT_EQ(stream.Tell(), 0);  // -1 minus the origin -1
}

}  // namespace
}  // namespace speech_data
