/*
 * Checks the image of the read-only accumulator data by writing it to a string, saving that to a
 * temporary file and reading it back. A small three-state model supplies the data, and the helpers
 * turn weights and positions into vectors that compare by value. The tests cover the byte layout,
 * equal sums from computed and reread data, unaligned and empty blocks, damaged images and the
 * fatal SetData.
 */
#include "speech/portable/fst/compact/const_accumulator_data.h"

#include <android/log.h>

#include <fstream>
#include <sstream>
#include <string>

#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace speech {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// States with 23, 3 and 41 arcs of varied weights.
::fst::StdVectorFst MakeLm() {
  ::fst::StdVectorFst fst;
  for (int s = 0; s < 3; ++s) fst.AddState();
  fst.SetStart(0);
  // With the limit of 10 used in most tests, states 0 and 2 are long enough to get stored weights
  // and state 1 is not, so both kinds of position occur.
  const int arcs[] = {23, 3, 41};
  for (int s = 0; s < 3; ++s) {
    for (int a = 0; a < arcs[s]; ++a) {
      // Arc 8 of state 2, for example, weighs 0.25 * 1 + 2 = 2.25 and leads to state 0. Labels
      // start at 1 because 0 is epsilon.
      fst.AddArc(s, ::fst::StdArc(a + 1, a + 1, 0.25f * (a % 7) + s, (s + 1) % 3));
    }
  }
  fst.SetFinal(2, 0.5f);
  return fst;
}

// The shared pointer keeps the data alive after the local accumulator is gone.
std::shared_ptr<::fst::FastLogAccumulatorData> Computed(int limit, int period) {
  ::fst::FastLogAccumulator<::fst::StdArc> accumulator(limit, period);
  accumulator.Init(MakeLm());
  return accumulator.GetData();
}

std::vector<double> Weights(const ::fst::FastLogAccumulatorData& data) {
  return std::vector<double>(data.Weights(), data.Weights() + data.NumWeights());
}
std::vector<int> Positions(const ::fst::FastLogAccumulatorData& data) {
  return std::vector<int>(data.WeightPositions(),
                          data.WeightPositions() + data.NumPositions());
}

std::string WriteToString(const ConstFastLogAccumulatorData& data, bool align) {
  std::ostringstream out;
  EXPECT_TRUE(data.Write(out, ::fst::FstWriteOptions("mem", true, false, false,
                                                     align)));
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The input stream is closed on return, so the result has to stay usable without it.
std::unique_ptr<ConstFastLogAccumulatorData> ReadFile(const std::string& path,
                                                      bool map) {
  std::ifstream in(path, std::ios::binary);
  ::fst::FstReadOptions options(path);
  options.mode = map ? ::fst::FstReadOptions::MAP : ::fst::FstReadOptions::READ;
  return ConstFastLogAccumulatorData::Read(in, options);
}

TEST(ConstFastLogAccumulatorDataTest, FileRoundTripMappedAndRead) {
  const auto computed = Computed(10, 4);
  // Without stored weights the comparisons below would pass on empty vectors.
  ASSERT_GT(computed->NumWeights(), 0);
  const ConstFastLogAccumulatorData data(*computed);
  EXPECT_FALSE(data.IsMutable());
  EXPECT_EQ(Weights(data), Weights(*computed));
  EXPECT_EQ(Positions(data), Positions(*computed));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data.Weights()) % 16, 0u);

  const std::string bytes = WriteToString(data, true);
  // 21 header bytes, padding to 32, then the block.
  ASSERT_EQ(bytes.size(), 32 + 8u * computed->NumWeights() +
                              4u * computed->NumPositions());
  // Bytes 21 to 31 are the padding; the flag is byte 20, after five int32 fields.
  EXPECT_EQ(bytes.substr(21, 11), std::string(11, '\0'));
  EXPECT_EQ(bytes[20], 1);

  platform::TempDir dir;
  const std::string path = dir.path() + "/lm.acc";
  WriteFile(path, bytes);
  for (const bool map : {true, false}) {
    SCOPED_TRACE(map);
    const auto read = ReadFile(path, map);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->ArcLimit(), 10);
    EXPECT_EQ(read->ArcPeriod(), 4);
    EXPECT_THAT(Weights(*read), ElementsAreArray(Weights(*computed)));
    EXPECT_THAT(Positions(*read), ElementsAreArray(Positions(*computed)));
    // Only the alignment of a double is required here, not the 16 bytes checked for the allocated
    // block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(read->Weights()) % 8, 0u);
  }
}

TEST(ConstFastLogAccumulatorDataTest, ReadDataSumsAsTheComputedData) {
  const auto computed = Computed(10, 4);
  std::istringstream in(WriteToString(ConstFastLogAccumulatorData(*computed), true));
  std::shared_ptr<::fst::FastLogAccumulatorData> read(
      ConstFastLogAccumulatorData::Read(in, ::fst::FstReadOptions("mem")));
  ASSERT_NE(read, nullptr);
  const auto lm = MakeLm();
  ::fst::FastLogAccumulator<::fst::StdArc> reference(computed);
  ::fst::FastLogAccumulator<::fst::StdArc> mapped(read);
  for (int s = 0; s < 3; ++s) {
    reference.SetState(s);
    mapped.SetState(s);
    ::fst::ArcIterator<::fst::StdVectorFst> a1(lm, s), a2(lm, s);
    const ssize_t n = lm.NumArcs(s);
    // Steps of 3 against a period of 4 start the sums at 0, 3, 6, 9 and so on, which hits each
    // offset within a period on the two long states. State 1 has 3 arcs and is summed once from 0.
    for (ssize_t begin = 0; begin < n; begin += 3) {
      // Exact equality is fair because both sides do the same arithmetic on the same stored bits.
      // Each side has its own iterator, as Sum moves it.
      EXPECT_EQ(reference.Sum(::fst::TropicalWeight::Zero(), &a1, begin, n),
                mapped.Sum(::fst::TropicalWeight::Zero(), &a2, begin, n));
    }
  }
}

TEST(ConstFastLogAccumulatorDataTest, UnalignedAndEmptyImages) {
  // Unaligned: the block follows the flag at once and is copied on read.
  const auto computed = Computed(10, 4);
  const std::string unaligned =
      WriteToString(ConstFastLogAccumulatorData(*computed), false);
  EXPECT_EQ(unaligned[20], 0);
  EXPECT_EQ(unaligned.size(), 21 + 8u * computed->NumWeights() +
                                  4u * computed->NumPositions());
  platform::TempDir dir;
  WriteFile(dir.path() + "/u", unaligned);
  // Mapping is requested, but the block starts at byte 21, which is not a multiple of 16, so this
  // takes the copying path.
  const auto read = ReadFile(dir.path() + "/u", true);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Weights(*read), Weights(*computed));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(read->Weights()) % 8, 0u);

  // No state reaches the limit: W = P = 0 is fine and the file ends after
  // the header's padding.
  const auto none = Computed(100, 4);
  ASSERT_EQ(none->NumWeights(), 0);
  const std::string empty = WriteToString(ConstFastLogAccumulatorData(*none), true);
  EXPECT_EQ(empty.size(), 32u);
  WriteFile(dir.path() + "/e", empty);
  const auto read_empty = ReadFile(dir.path() + "/e", true);
  ASSERT_NE(read_empty, nullptr);
  EXPECT_EQ(read_empty->NumWeights(), 0);
}

// Each case damages one thing in a good image and must give null and the expected error, both
// mapped and read.
TEST(ConstFastLogAccumulatorDataTest, CorruptImagesAreRejected) {
  const auto computed = Computed(10, 4);
  const std::string good = WriteToString(ConstFastLogAccumulatorData(*computed), true);
  // Header offsets are 0 version, 4 arc limit, 8 arc period, 12 weight count and 16 position
  // count.
  auto patched = [&](size_t offset, int32_t value) {
    std::string bytes = good;
    std::memcpy(&bytes[offset], &value, 4);
    return bytes;
  };
  // The first weight position follows the 32 header and padding bytes and the weights.
  const size_t positions_at = 32 + 8u * computed->NumWeights();
  // The cut at 12 bytes keeps version, limit and period but loses both counts; the cut at 40 keeps
  // the header and one weight. The huge W asks for over 17e9 bytes, which must be refused before
  // anything is allocated.
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"version 2", patched(0, 2), "invalid file version: 2 "},
      {"empty", "", "invalid file version: 0 "},
      {"header cut", good.substr(0, 12), "read failed"},
      {"block cut", good.substr(0, good.size() - 1), "read failed"},
      {"weights cut", good.substr(0, 40), "read failed"},
      {"huge W", patched(12, 0x7FFFFFFF), "read failed"},
      {"negative P", patched(16, -1), "read failed"},
      {"period 0", patched(8, 0), "invalid arc period"},
      {"position past W", patched(positions_at, computed->NumWeights()),
       "weight position"},
      {"position below -1", patched(positions_at, -2), "weight position"},
  };
  platform::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/bad";
    WriteFile(path, c.bytes);
    for (const bool map : {true, false}) {
      // A new capture for each read keeps messages of earlier cases out of `entries`.
      platform::LogCapture capture;
      EXPECT_EQ(ReadFile(path, map), nullptr);
      const auto entries = capture.entries();
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().priority, ANDROID_LOG_ERROR);
      EXPECT_THAT(entries.back().text, HasSubstr(c.message));
    }
  }
}

TEST(ConstFastLogAccumulatorDataDeathTest, SetDataIsFatal) {
  ConstFastLogAccumulatorData data(*Computed(10, 4));
  std::vector<double> weights;
  std::vector<int> positions;
  // The statement runs in a child process, so the abort does not end the test program.
  EXPECT_DEATH(data.SetData(&weights, &positions), "SetData is not supported");
}

}  // namespace
}  // namespace speech
