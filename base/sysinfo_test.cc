/*
 * Checks the frequency fallback against small files in a temporary directory, then the processor
 * count and the spin count that depends on it. The fixture makes a fresh directory for each of its
 * tests and afterwards removes it with the files that File() recorded. The count test changes a
 * process-wide override, so it ends by clearing it.
 */
#include "base/sysinfo.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/spinlock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class SysinfoTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/sysinfo_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string File(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << contents;
    files_.push_back(path);
    return path;
  }
  std::string Missing() const { return dir_ + "/missing"; }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(SysinfoTest, NominalFrequencyPrefersTscThenMaxFreqThenOne) {
  const std::string tsc = File("tsc", "2400000\n");
  const std::string max = File("max", "1800000");  // end of text also ends it
  const std::string bad = File("bad", "12ab\n");
  const std::string empty = File("empty", "");
  // The reader sees the first 1023 digits, which overflow a long, so the file is rejected.
  const std::string long_line = File("long", std::string(2000, '1'));
  using sysinfo_internal::ReadNominalCPUFrequency;
  EXPECT_EQ(ReadNominalCPUFrequency(tsc.c_str(), max.c_str()), 2.4e9);
  EXPECT_EQ(ReadNominalCPUFrequency(Missing().c_str(), max.c_str()), 1.8e9);
  EXPECT_EQ(ReadNominalCPUFrequency(bad.c_str(), max.c_str()), 1.8e9);
  EXPECT_EQ(ReadNominalCPUFrequency(bad.c_str(), empty.c_str()), 1.0);
  EXPECT_EQ(ReadNominalCPUFrequency(Missing().c_str(), Missing().c_str()), 1.0);
  EXPECT_EQ(ReadNominalCPUFrequency(long_line.c_str(), Missing().c_str()), 1.0);
  EXPECT_GT(NominalCPUFrequency(), 0.0);
}

TEST(NumCPUsTest, CountAndSingleCpuSpinRule) {
  EXPECT_GE(NumCPUs(), 1);
  SetNumCPUsForTesting(1);
  EXPECT_EQ(NumCPUs(), 1);
  EXPECT_EQ(spinlock_internal::AdaptiveSpinCount(), 0);
  SetNumCPUsForTesting(2);
  // The spin count must follow the override within one process.
  EXPECT_EQ(spinlock_internal::AdaptiveSpinCount(), 1000);
  SetNumCPUsForTesting(-1);
  EXPECT_EQ(NumCPUs(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace
}  // namespace base
