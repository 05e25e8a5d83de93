/*
 * Checks the statistics class from outside: means and deviations for small hand-computed totals,
 * degenerate totals, and the length-prefixed stream form, both written and read. Small helpers
 * build the messages and the expected bytes. Where totals must stay unchanged or be replaced, the
 * tests look at the means and deviations after the call.
 */
#include "inputmethod/keyboard/spatial_model/input_statistics.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace spatial_model {
namespace {

std::vector<float> Floats(const AlignedFloats& v) { return std::vector<float>(v.begin(), v.end()); }

InputStatisticsProto Proto(int count, std::vector<float> sums, std::vector<float> squares) {
  InputStatisticsProto proto;
  proto.set_count(count);
  for (float s : sums) proto.add_sums(s);
  for (float s : squares) proto.add_sums_of_squares(s);
  return proto;
}

// Shifting the bit pattern puts the lowest byte first on any host, as the wire format stores a
// float.
std::string FloatBytes(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return std::string{static_cast<char>(bits), static_cast<char>(bits >> 8),
                     static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
}

std::string LengthPrefixed(const std::string& body) {
  const uint32_t n = body.size();
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)} +
         body;
}

TEST(InputStatisticsTest, MeansAndDeviations) {
  InputStatistics stats;
  // Means are 2 / 2 = 1 and 4 / 2 = 2, variances 2 / 2 - 1 = 0 and 10 / 2 - 4 = 1.
  stats.FromProto(Proto(2, {2, 4}, {2, 10}));
  EXPECT_EQ(Floats(stats.means()), (std::vector<float>{1, 2}));
  EXPECT_EQ(Floats(stats.StdDevs()), (std::vector<float>{0, 1}));
  EXPECT_EQ(Floats(stats.StdDevs()), (std::vector<float>{0, 1}));
  EXPECT_FLOAT_EQ(stats.epsilon(), 1e-9f);  // the message had no epsilon
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stats.means().data()) % 16, 0u);

  // New statistics replace deviations computed from the old ones.
  stats.FromProto(Proto(1, {3}, {25}));
  // 25 / 1 - 3 * 3 = 16, whose root is 4; the old cache would still have two entries.
  EXPECT_EQ(Floats(stats.StdDevs()), (std::vector<float>{4}));

  // Nothing guards a count of 0 or a negative variance.
  stats.FromProto(Proto(0, {1, 0}, {1, 0}));
  EXPECT_TRUE(std::isinf(stats.means()[0]));
  EXPECT_TRUE(std::isnan(stats.means()[1]));
  // The variance is 1 - 2 * 2 = -3, and its root is NaN.
  stats.FromProto(Proto(1, {2}, {1}));
  EXPECT_TRUE(std::isnan(stats.StdDevs()[0]));
}

TEST(InputStatisticsTest, SumsOfSquaresMissingForSomeFeatures) {
  platform::LogCapture log;
  InputStatistics stats;
  // One sum of squares serves the first feature, 1 - 1 * 1 = 0; the other two have none.
  stats.FromProto(Proto(1, {1, 2, 3}, {1}));
  EXPECT_FALSE(log.entries().empty());
  const AlignedFloats deviations = stats.StdDevs();
  ASSERT_EQ(deviations.size(), 3u);
  EXPECT_EQ(deviations[0], 0.0f);
  EXPECT_TRUE(std::isnan(deviations[1]));
  EXPECT_TRUE(std::isnan(deviations[2]));
}

TEST(InputStatisticsTest, StreamFormIsUnpackedAndReadsPackedToo) {
  InputStatistics stats;
  InputStatisticsProto proto = Proto(2, {1.0f}, {2.0f});
  proto.set_epsilon(0.5f);
  stats.FromProto(proto);
  std::ostringstream out;
  ASSERT_TRUE(stats.Write(out));
  // The written form gives each float a tag of its own, where the packed form below has one tag
  // and a length of 8 bytes for two floats.
  const std::string body = std::string("\x08\x02", 2) + "\x15" + FloatBytes(1.0f) + "\x1D" +
                           FloatBytes(2.0f) + "\x25" + FloatBytes(0.5f);
  EXPECT_EQ(out.str(), LengthPrefixed(body));

  const std::string unpacked = std::string("\x08\x03", 2) + "\x15" + FloatBytes(1.5f) + "\x15" +
                               FloatBytes(2.5f) + "\x1D" + FloatBytes(4.0f) + "\x1D" +
                               FloatBytes(9.0f);
  const std::string packed = std::string("\x08\x03\x12\x08", 4) + FloatBytes(1.5f) +
                             FloatBytes(2.5f) + "\x1A\x08" + FloatBytes(4.0f) + FloatBytes(9.0f);
  for (const std::string& form : {unpacked, packed}) {
    InputStatistics read;
    // Bytes after the message show whether Read takes more than the prefix announces.
    std::istringstream in(LengthPrefixed(form) + "rest");
    ASSERT_TRUE(read.Read(in));
    InputStatisticsProto back;
    read.ToProto(&back);
    EXPECT_EQ(back.count(), 3);
    EXPECT_EQ(std::vector<float>(back.sums().begin(), back.sums().end()),
              (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(std::vector<float>(back.sums_of_squares().begin(), back.sums_of_squares().end()),
              (std::vector<float>{4.0f, 9.0f}));
    // Neither input form carries an epsilon, but ToProto sets it, so the default comes back as
    // present.
    EXPECT_TRUE(back.has_epsilon());
    EXPECT_FLOAT_EQ(back.epsilon(), 1e-9f);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "rest");  // exactly the stated length was consumed
  }
}

TEST(InputStatisticsTest, TruncatedStreamsLeaveTheStatistics) {
  InputStatistics stats;
  stats.FromProto(Proto(2, {2, 4}, {2, 10}));
  const std::string damaged[] = {
      std::string("\x05\x00", 2),                                  // no whole length
      std::string("\x05\x00\x00\x00\x08\x02", 6),                  // body too short
      std::string("\xFF\xFF\xFF\xFF\x08\x02", 6),                  // absurd length
  };
  for (const std::string& bytes : damaged) {
    std::istringstream in(bytes);
    EXPECT_FALSE(stats.Read(in));
    // A failed read stops before the totals are replaced, so the means of the first message
    // remain.
    EXPECT_EQ(Floats(stats.means()), (std::vector<float>{1, 2}));
  }
  // A body that is no message keeps what parsed: here nothing.
  std::istringstream garbage(LengthPrefixed("\xFF\xFF"));
  // The stated length is there in full, so Read answers true although the parse fails, and the
  // totals are replaced by those of an empty message.
  EXPECT_TRUE(stats.Read(garbage));
  EXPECT_TRUE(stats.means().empty());
}

}  // namespace
}  // namespace spatial_model
}  // namespace keyboard
