/*
 * Round-trips offset data through SaveAOZData and LoadAOZData inside a temporary directory that
 * takes the place of the device root. The code under test sees the path /data/aoz, while the tests
 * plant, read and stat the same file at its host path below dir_. Results are checked by return
 * value, by the bytes and mode of the file on disk, and by the captured log lines.
 */
#include "sensors/calibration/aoz_data_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace sensors {
namespace calibration {
namespace {

class AozDataFileTest : public ::testing::Test {
 protected:
  // The variable has to be set before the first load or save, since it is what leads /data/aoz
  // into dir_. The data folder is made here because the tests write straight into it.
  void SetUp() override {
    setenv("NATIVE_DEVICE_ROOT", dir_.path().c_str(), 1);
    mkdir((dir_.path() + "/data").c_str(), 0755);
  }
  void TearDown() override { unsetenv("NATIVE_DEVICE_ROOT"); }

  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // next load. Opening it also drops what the file held before. Binary mode keeps "\r\n" as given.
  void Plant(const std::string& text) {
    std::ofstream(dir_.path() + "/data/aoz", std::ios::binary) << text;
  }

  platform::TempDir dir_;
};

TEST_F(AozDataFileTest, SavedFilesReadBackAndArePrivate) {
  AozData data;
  data.temperature = 30.274f;
  data.offset_low = 0xDA;
  data.offset_high = 0xAF;
  {
    // The folder is synced after the rename, without complaint.
    platform::LogCapture log;
    ASSERT_TRUE(SaveAOZData("/data/aoz", data));
    EXPECT_TRUE(log.entries().empty());
  }
  // The register bytes are stored as decimal floats with six places: 0xDA is 218 and 0xAF is 175.
  EXPECT_EQ(platform::ReadFileOrEmpty(dir_.path() + "/data/aoz"),
            "30.274000 218.000000 175.000000\r\n");
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/data/aoz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file was written under the .tmp name and then renamed, so nothing may be left there.
  EXPECT_NE(stat((dir_.path() + "/data/aoz.tmp").c_str(), &st), 0);

  AozData loaded;
  ASSERT_EQ(LoadAOZData("/data/aoz", &loaded), AozLoad::kLoaded);
  EXPECT_FLOAT_EQ(loaded.temperature, 30.274f);
  EXPECT_EQ(loaded.offset_low, 0xDA);
  EXPECT_EQ(loaded.offset_high, 0xAF);

  // A second save replaces the first.
  data.temperature = 20;
  ASSERT_TRUE(SaveAOZData("/data/aoz", data));
  ASSERT_EQ(LoadAOZData("/data/aoz", &loaded), AozLoad::kLoaded);
  EXPECT_FLOAT_EQ(loaded.temperature, 20);
}

TEST_F(AozDataFileTest, MissingEmptyAndMalformedFiles) {
  platform::LogCapture log;
  AozData data;
  EXPECT_EQ(LoadAOZData("/data/aoz", &data), AozLoad::kOpenFailed);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text,
            "tarvaoz LoadAOZData: fail to open /data/aoz\n");
  EXPECT_EQ(log.entries()[0].priority, 6);
  EXPECT_EQ(log.entries()[0].tag, "");

  Plant("");
  // Without the clear, the open failure logged above would still count towards the single entry
  // expected below.
  log.Clear();
  EXPECT_EQ(LoadAOZData("/data/aoz", &data), AozLoad::kEmpty);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text, "tarvaoz LoadAOZData: data number <=0 \n");

  const char* malformed[] = {
      "30.0 218.0\r\n",            // two conversions
      "hot 218 175\r\n",           // none
      "30.0 256.0 175.0\r\n",      // not a register value
      "30.0 -1.0 175.0\r\n",
      "30.0 218.5 175.0\r\n",      // not an integer
      "nan 218.0 175.0\r\n",       // no temperature
      "30.0 218.0 inf\r\n",
      // The third number starts after the 49 bytes that are read.
      "30.000000000000000000000000000000000000 218.0000 175\r\n",
  };
  for (const char* text : malformed) {
    Plant(text);
    EXPECT_EQ(LoadAOZData("/data/aoz", &data), AozLoad::kMalformed) << text;
  }

  // Fifty bytes without a terminator or line end: the first 49 are parsed.
  Plant("25.000000 218.000000 175.000000 00000000000000000");
  // Digits after the third number do not make the file malformed.
  EXPECT_EQ(LoadAOZData("/data/aoz", &data), AozLoad::kLoaded);
  EXPECT_EQ(data.offset_high, 175);
}

TEST_F(AozDataFileTest, FailedSavesAreLoggedAndLeaveNoTemporaryFile) {
  AozData data;
  // Something that is not a file sits where the new file is written.
  ASSERT_EQ(mkdir((dir_.path() + "/data/aoz.tmp").c_str(), 0755), 0);
  Plant("30.000000 218.000000 175.000000\r\n");
  platform::LogCapture log;
  // A directory cannot be opened for writing, so the save stops before it touches /data/aoz and
  // the old contents must survive.
  EXPECT_FALSE(SaveAOZData("/data/aoz", data));
  EXPECT_EQ(platform::ReadFileOrEmpty(dir_.path() + "/data/aoz"),
            "30.000000 218.000000 175.000000\r\n");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text,
            "tarvaoz SaveAOZData: fail to open /data/aoz.tmp\n");
  // This frees the temporary name, so that the next save gets past its open and fails at the later
  // step.
  rmdir((dir_.path() + "/data/aoz.tmp").c_str());

  // The target cannot be replaced.
  unlink((dir_.path() + "/data/aoz").c_str());
  ASSERT_EQ(mkdir((dir_.path() + "/data/aoz").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/data/aoz/inside").c_str(), 0755), 0);
  log.Clear();
  // A regular file cannot be renamed over a directory.
  EXPECT_FALSE(SaveAOZData("/data/aoz", data));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text,
            "tarvaoz SaveAOZData: fail to write /data/aoz\n");
  struct stat st;
  // The temporary file did get written this time, so its absence shows that the failed save
  // removed it.
  EXPECT_NE(stat((dir_.path() + "/data/aoz.tmp").c_str(), &st), 0);
}

}  // namespace
}  // namespace calibration
}  // namespace sensors
