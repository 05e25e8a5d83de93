/*
 * Runs replacements on real files in a temporary folder and checks what remains at the path and at
 * its ".tmp" after a success, after a failure forced at one step, and after two threads replace
 * one file at once. Forced failures and the overlap count both come from the hook, which the whole
 * process shares, so it is set before threads start and cleared by the fixture afterwards.
 */
#include "inputmethod/keyboard/decoder/base/file-replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace {

// lstat looks at the name itself, so even a link that points nowhere counts as present; stat would
// follow it and report nothing there.
bool ReplacedFileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

class FileReplaceTest : public ::testing::Test {
 protected:
  // The overlap test's hook holds references to that test's locals; left installed, it would use
  // them after they are gone.
  void TearDown() override { SetFileReplaceHookForTesting(nullptr); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  platform::TempDir dir_;
};

TEST_F(FileReplaceTest, ReplacesTheFileWithOwnerOnlyAccess) {
  const std::string path = Path("data");
  std::ofstream(path) << "old";
  // The explicit length, 3 + 1 + 5 = 9, keeps the bytes after the null; a plain literal would end
  // at "new".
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
  // The folder sync is left out because it comes after the rename, when the old contents are
  // already replaced; the next test covers it.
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

// Two owners of one file flushing at once: each replacement finishes before
// the next opens the shared ".tmp", so every one succeeds and the file is
// always one whole version.
TEST_F(FileReplaceTest, ReplacementsOfOneFileDoNotOverlap) {
  const std::string path = Path("data");
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // `inside` rises at the first step and falls at the last, so it counts the replacements under
  // way; a second one opening meanwhile would make `now`, and then `most`, 2. A failed exchange
  // reloads `seen`, so the loop ends once `most` is at least `now`.
  SetFileReplaceHookForTesting([&inside, &most](FileReplaceStep step) {
    if (step == FileReplaceStep::kOpen) {
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
    }
    // Widens the window in which another replacement could start.
    if (step == FileReplaceStep::kFsync) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (step == FileReplaceStep::kDirectorySync) --inside;
    return 0;
  });
  // Different lengths and letters make a mixed or cut file unequal to both versions.
  const std::string versions[] = {std::string(4096, 'a'), std::string(100, 'b')};
  std::atomic<int> failures{0};
  std::vector<std::thread> owners;
  for (const std::string& bytes : versions) {
    // `bytes` refers to an element of `versions`, not to a copy local to the loop, so it stays
    // valid until the joins.
    owners.emplace_back([&path, &bytes, &failures] {
      for (int i = 0; i < 20; ++i) {
        if (!ReplaceFileContents(path, bytes)) ++failures;
      }
    });
  }
  for (std::thread& owner : owners) owner.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(most.load(), 1);
  const std::string left = platform::ReadFileOrEmpty(path);
  EXPECT_TRUE(left == versions[0] || left == versions[1]) << left.size();
  EXPECT_FALSE(ReplacedFileExists(path + ".tmp"));
}

TEST_F(FileReplaceTest, AMissingFolderFailsCleanly) {
  EXPECT_FALSE(ReplaceFileContents(Path("absent/data"), "new"));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
