/*
 * Checks how accumulator data for a language model is built, cached in a file and read back, using
 * real files in a fresh temporary directory per test. Each test builds a small FST with MakeLm,
 * passes it with Params() or a variation to CreateLmAccumulator, and then looks at three things:
 * the returned data, the files left on disk and the captured log text. The log matters because a
 * null result alone does not tell which failure path was taken. Captures are opened just before
 * the call under test, so earlier calls cannot satisfy an expectation.
 */
#include "inputmethod/keyboard/decoder/fst/lm-accumulator.h"

#include <android/log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// States with 23, 3 and 41 arcs.
::fst::StdVectorFst MakeLm(int extra_arcs = 0) {
  ::fst::StdVectorFst fst;
  // States must exist before SetStart and AddArc refer to them, so all three are added first.
  for (int s = 0; s < 3; ++s) fst.AddState();
  fst.SetStart(0);
  const int arcs[] = {23, 3, 41 + extra_arcs};
  for (int s = 0; s < 3; ++s) {
    for (int a = 0; a < arcs[s]; ++a) {
      // Labels run from 1, which leaves 0, the library's epsilon, unused. The weights cycle
      // through 0, 0.5, 1, 1.5 and 2, and each state's arcs lead to the next state, with state 2
      // going back to 0.
      fst.AddArc(s, ::fst::StdArc(a + 1, a + 1, 0.5f * (a % 5), (s + 1) % 3));
    }
  }
  return fst;
}

// The limit of 10 lies between the arc counts of MakeLm: state 1 with 3 arcs falls below it,
// states 0 and 2 with 23 and 41 lie above. One model thus covers both sides of the limit.
fst::FstModelParams Params() {
  fst::FstModelParams params;
  params.set_accumulator_arc_limit(10);
  params.set_accumulator_arc_period(4);
  return params;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

std::vector<std::string> Texts(const platform::LogCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& entry : capture.entries()) texts.push_back(entry.text);
  return texts;
}

TEST(LmAccumulatorTest, BuildsTheFileOnceThenReadsIt) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/lm.acc";
  const auto lm = MakeLm();
  std::shared_ptr<::fst::FastLogAccumulatorData> data;
  {
    platform::LogCapture capture;
    data = CreateLmAccumulator(path, &lm, Params());
    EXPECT_THAT(Texts(capture),
                Contains(HasSubstr("Created LM accumulator " + path)));
  }
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(Exists(path));
  // The temporary name must be gone once the finished file is in place.
  EXPECT_FALSE(Exists(path + ".tmp"));

  ::fst::FastLogAccumulator<::fst::StdArc> reference(10, 4);
  // The library's own accumulator, built with the same limit 10 and period 4, supplies the
  // expected tables.
  reference.Init(lm);
  const auto& expected = *reference.GetData();
  EXPECT_EQ(data->ArcLimit(), 10);
  EXPECT_EQ(data->ArcPeriod(), 4);
  // The sizes are asserted, not just expected, because the loops below index both tables up to the
  // reference's size.
  ASSERT_EQ(data->NumWeights(), expected.NumWeights());
  ASSERT_EQ(data->NumPositions(), expected.NumPositions());
  for (int i = 0; i < expected.NumWeights(); ++i) {
    EXPECT_EQ(data->Weights()[i], expected.Weights()[i]);
  }
  for (int i = 0; i < expected.NumPositions(); ++i) {
    EXPECT_EQ(data->WeightPositions()[i], expected.WeightPositions()[i]);
  }

  // The second model load maps the file it finds; other params no longer
  // matter.
  struct stat before;
  // The inode identifies the file itself: writing a new file and renaming it over the path would
  // change st_ino even if the bytes were equal.
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  platform::LogCapture capture;
  fst::FstModelParams other = Params();
  // The file was built with period 4. Asking for 2 and still getting 4 shows that the values come
  // from the file and not from these params.
  other.set_accumulator_arc_period(2);
  const auto again = CreateLmAccumulator(path, &lm, other);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ArcPeriod(), 4);
  EXPECT_THAT(capture.entries(), IsEmpty());
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// With the cache disabled the caller still gets an object, but one without positions and with
// limit 20 and period 10 instead of the 10 and 4 in Params().
TEST(LmAccumulatorTest, DisabledCacheTouchesNoFile) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/lm.acc";
  const auto lm = MakeLm();
  fst::FstModelParams params = Params();
  params.set_lm_accumulator_enabled(false);
  // The order matters: the first round needs the path to be absent, and the second then creates it
  // with Touch.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) Touch(path);
    platform::LogCapture capture;
    const auto data = CreateLmAccumulator(path, &lm, params);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->NumPositions(), 0);
    EXPECT_EQ(data->ArcLimit(), 20);
    EXPECT_EQ(data->ArcPeriod(), 10);
    // A file that was there stays, and none appears where there was none.
    EXPECT_EQ(Exists(path), existing);
    if (existing) {
      const auto entries = capture.entries();
      // The count is asserted first because entries[0] is read next.
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].priority, ANDROID_LOG_WARN);
      EXPECT_THAT(entries[0].text,
                  HasSubstr("LM accumulator file exists, but is disabled."));
    } else {
      EXPECT_THAT(capture.entries(), IsEmpty());
    }
  }
}

// A stale cache is recognised by both ends of its name. Next to en.model.7.lm.acc, the file
// en.model.6.lm.acc shares the leading "en." and the trailing "lm.acc" and goes; each of the other
// files misses one of the two and must survive.
TEST(LmAccumulatorTest, NewContentVersionReplacesTheStaleCacheOfItsStem) {
  platform::TempDir dir;
  const std::string& d = dir.path();
  const auto lm = MakeLm();
  ASSERT_NE(CreateLmAccumulator(d + "/en.model.6.lm.acc", &lm, Params()),
            nullptr);
  Touch(d + "/de.model.6.lm.acc");  // another model's cache
  Touch(d + "/en.model");           // the model itself
  Touch(d + "/en.notes");           // does not end in lm.acc
  Touch(d + "/enlm.acc");           // the stem without its "."
  platform::LogCapture capture;
  ASSERT_NE(CreateLmAccumulator(d + "/en.model.7.lm.acc", &lm, Params()),
            nullptr);
  EXPECT_THAT(Texts(capture),
              Contains(HasSubstr("Deleted " + d + "/en.model.6.lm.acc")));
  EXPECT_FALSE(Exists(d + "/en.model.6.lm.acc"));
  EXPECT_TRUE(Exists(d + "/en.model.7.lm.acc"));
  for (const char* kept : {"/de.model.6.lm.acc", "/en.model", "/en.notes",
                           "/enlm.acc"}) {
    EXPECT_TRUE(Exists(d + kept)) << kept;
  }
}

TEST(LmAccumulatorTest, FailuresYieldNoDataAndLeaveNoTemporaryFile) {
  platform::TempDir dir;
  const auto lm = MakeLm();
  EXPECT_EQ(CreateLmAccumulator(dir.path() + "/lm.acc", nullptr, Params()),
            nullptr);
  {
    platform::LogCapture capture;
    // The parent directory does not exist, so neither the cache nor its temporary file can be
    // created there.
    const std::string path = dir.path() + "/missing/lm.acc";
    EXPECT_EQ(CreateLmAccumulator(path, &lm, Params()), nullptr);
    EXPECT_THAT(Texts(capture),
                Contains(HasSubstr("Skipping LM accumulator creation " + path)));
  }
  {
    // Parameters the library cannot build with.
    platform::LogCapture capture;
    fst::FstModelParams params = Params();
    params.set_accumulator_arc_period(0);
    const std::string path = dir.path() + "/lm.acc";
    EXPECT_EQ(CreateLmAccumulator(path, &lm, params), nullptr);
    EXPECT_THAT(Texts(capture),
                Contains(HasSubstr("Cannot write LM accumulator to " + path)));
    // Both messages are expected from one call: this one gives the cause, the one above names the
    // file that was not written.
    EXPECT_THAT(Texts(capture),
                Contains(HasSubstr("Cannot create accumulator data")));
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + ".tmp"));
  }
  {
    // The temporary file cannot be opened.
    const std::string path = dir.path() + "/blocked.lm.acc";
    // A directory already holding the temporary name makes opening that name for writing fail.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    platform::LogCapture capture;
    EXPECT_EQ(CreateLmAccumulator(path, &lm, Params()), nullptr);
    EXPECT_THAT(Texts(capture),
                Contains(HasSubstr("Cannot write LM accumulator to " + path)));
    EXPECT_FALSE(Exists(path));
  }
}

TEST(LmAccumulatorTest, UnreadableOrForeignCacheIsRejected) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/lm.acc";
  const auto lm = MakeLm();
  // A valid cache comes first, so that the rejection below is due to the different LM and not to a
  // bad file.
  ASSERT_NE(CreateLmAccumulator(path, &lm, Params()), nullptr);
  {
    // Built for an LM whose last state has fewer arcs: the larger LM would
    // read sums beyond the block.
    platform::LogCapture capture;
    // The last state now has 81 arcs instead of 41. Both models have three states, so a comparison
    // of state counts alone would not notice the difference.
    const auto bigger = MakeLm(40);
    EXPECT_EQ(CreateLmAccumulator(path, &bigger, Params()), nullptr);
    EXPECT_THAT(Texts(capture), Contains(HasSubstr("does not fit the LM")));
  }
  {
    // Truncating leaves a file of a single byte, which ends long before the data a reader needs.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "\x02";
    platform::LogCapture capture;
    EXPECT_EQ(CreateLmAccumulator(path, &lm, Params()), nullptr);
    EXPECT_THAT(Texts(capture),
                Contains(HasSubstr("Can't read from file " + path + " offset ")));
  }
  EXPECT_EQ(ReadLmAccumulatorFile(""), nullptr);
  // Opened only here, so the text it must contain can come only from reading the missing file.
  platform::LogCapture capture;
  EXPECT_EQ(ReadLmAccumulatorFile(dir.path() + "/none"), nullptr);
  EXPECT_THAT(Texts(capture), Not(IsEmpty()));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
