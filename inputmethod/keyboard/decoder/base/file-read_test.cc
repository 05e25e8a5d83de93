/*
 * Runs ReadBoundedRegularFile over a table of paths in a temporary folder, from readable files to
 * a folder, a FIFO and names that cannot be opened. Each row states outcome, errno, size and bytes
 * together, so a branch that sets the right outcome but a wrong field still fails.
 */
#include "inputmethod/keyboard/decoder/base/file-read.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace {

TEST(FileReadTest, ReadsOnlyRegularFilesWithinTheBound) {
  platform::TempDir dir;
  const std::string file = dir.path() + "/file";
  // The explicit length keeps the zero byte and what follows; a plain C string would end after
  // "a".
  std::ofstream(file, std::ios::binary) << std::string("a\0c", 3);
  std::ofstream(dir.path() + "/empty");
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  // Opening a FIFO for reading would wait for a writer.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    int64_t max_bytes;
    BoundedFileRead::Outcome outcome;
    int error;
    int64_t size;
    std::string bytes;
  } cases[] = {
      {file, 3, BoundedFileRead::kRead, 0, 3, std::string("a\0c", 3)},
      {file, 2, BoundedFileRead::kTooLarge, 0, 3, ""},
      {dir.path() + "/empty", 0, BoundedFileRead::kRead, 0, 0, ""},
      {dir.path() + "/absent", 10, BoundedFileRead::kAbsent, ENOENT, 0, ""},
      {file + "/below", 10, BoundedFileRead::kCannotOpen, ENOTDIR, 0, ""},
      {dir.path() + "/folder", 10, BoundedFileRead::kNotRegularFile, 0, 0, ""},
      {dir.path() + "/fifo", 10, BoundedFileRead::kNotRegularFile, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.max_bytes));
    const BoundedFileRead read = ReadBoundedRegularFile(c.path, c.max_bytes);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.error, c.error);
    // Size is set only for regular files: the folder expects 0, while the three-byte file refused
    // at a bound of 2 still reports 3.
    EXPECT_EQ(read.size, c.size);
    EXPECT_EQ(read.bytes, c.bytes);
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
