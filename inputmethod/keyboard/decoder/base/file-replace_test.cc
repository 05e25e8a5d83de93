#include "inputmethod/keyboard/decoder/base/file-replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace {

bool ReplacedFileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

class FileReplaceTest : public ::testing::Test {
 protected:
  void TearDown() override { SetFileReplaceHookForTesting(nullptr); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  platform::TempDir dir_;
};

TEST_F(FileReplaceTest, ReplacesTheFileWithOwnerOnlyAccess) {
  const std::string path = Path("data");
  std::ofstream(path) << "old";
  ASSERT_TRUE(ReplaceFileContents(path, std::string("new\0bytes", 9)));
  EXPECT_EQ(platform::ReadFileOrEmpty(path), std::string("new\0bytes", 9));
  EXPECT_FALSE(ReplacedFileExists(path + ".tmp"));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileReplaceTest, APlantedLinkIsNotWrittenThrough) {
  const std::string path = Path("data");
  const std::string victim = Path("victim");
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_TRUE(ReplaceFileContents(path, "new"));
  EXPECT_EQ(platform::ReadFileOrEmpty(victim), "keep");
  EXPECT_EQ(platform::ReadFileOrEmpty(path), "new");
}

TEST_F(FileReplaceTest, AFailedStepKeepsTheOldFileAndRemovesTheTemporary) {
  const FileReplaceStep steps[] = {FileReplaceStep::kOpen,  FileReplaceStep::kFdopen,
                                   FileReplaceStep::kWrite, FileReplaceStep::kFlush,
                                   FileReplaceStep::kFsync, FileReplaceStep::kClose,
                                   FileReplaceStep::kRename};
  for (FileReplaceStep failing : steps) {
    SCOPED_TRACE(static_cast<int>(failing));
    const std::string path = Path("data");
    std::ofstream(path) << "old";
    SetFileReplaceHookForTesting(
        [failing](FileReplaceStep step) { return step == failing ? ENOSPC : 0; });
    EXPECT_FALSE(ReplaceFileContents(path, "new"));
    EXPECT_EQ(platform::ReadFileOrEmpty(path), "old");
    EXPECT_FALSE(ReplacedFileExists(path + ".tmp"));
  }
}

TEST_F(FileReplaceTest, AFailedFolderSyncIsReportedWithTheNewFileInPlace) {
  const std::string path = Path("data");
  SetFileReplaceHookForTesting(
      [](FileReplaceStep step) { return step == FileReplaceStep::kDirectorySync ? EIO : 0; });
  EXPECT_FALSE(ReplaceFileContents(path, "new"));
  EXPECT_EQ(platform::ReadFileOrEmpty(path), "new");
}

TEST_F(FileReplaceTest, AMissingFolderFailsCleanly) {
  EXPECT_FALSE(ReplaceFileContents(Path("absent/data"), "new"));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
