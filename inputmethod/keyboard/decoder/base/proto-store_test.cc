/*
 * Checks the store against real files in a temporary folder, using two files spelled out byte by
 * byte as the reference for the format. Damaged files are made by altering those bytes, and failed
 * writes by putting obstacles at the path. Captured log entries tell which check refused a file,
 * since Read answers just false for all of them. File helpers here bypass the store, so its output
 * is not judged by its own code.
 */
#include "inputmethod/keyboard/decoder/base/proto-store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "proto/decoder-adaptation.pb.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::HasSubstr;

// Its four bytes all differ, so storing them in another order would show in the pinned files.
constexpr uint32_t kProtoStoreTestMagic = 0xD77ECD89;

// A state file made by hand: the magic, AdaptationState {autocorrection
// {penalty: 1.5 initialized: true} decoder_signature: "sig"} and the
// checksum over "KBDSTATE" and those 14 bytes. Files written by earlier
// builds look exactly like this; a change of the checksum or the layout
// breaks every stored state.
const std::string& PinnedStateFile() {
  // The length is given because the bytes include nulls, where a plain literal would end. The
  // string is deliberately not freed, so references to it hold until the process exits.
  static const std::string* const bytes = new std::string(
      "\xD7\x7E\xCD\x89"
      "\x0A\x07\x0D\x00\x00\xC0\x3F\x10\x01"
      "\x22\x03sig"
      "\x0C\x62\x54\xB2",
      4 + 14 + 4);
  return *bytes;
}

// The empty state: the magic and the checksum of the prefix alone.
const std::string& PinnedEmptyStateFile() {
  static const std::string* const bytes =
      new std::string("\xD7\x7E\xCD\x89" "\xB6\xF2\x47\x52", 8);
  return *bytes;
}

AdaptationState PinnedState() {
  AdaptationState state;
  state.mutable_autocorrection()->set_penalty(1.5f);
  state.mutable_autocorrection()->set_initialized(true);
  state.set_decoder_signature("sig");
  return state;
}

// The temporary stream closes at the end of the statement, so the content is in the file before
// the caller goes on. Truncation lets the damage test reuse one path for files of different
// lengths.
void WriteProtoStoreTestFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Does not follow links, so a link left under the ".tmp" name is also seen.
bool ProtoStoreTestFileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A folder that cannot be opened gives an empty list, which fails a test that expects an entry.
// readdir promises no order, so a comparison with several names would have to ignore it.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

class ProtoStoreTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  platform::TempDir dir_;
  // The store does not own this CRC object. The magic must equal the first four pinned bytes, or
  // the pinned files would be refused.
  ProtoStore store_{CRC::GetDefault(32, 0), kProtoStoreTestMagic};
};

TEST_F(ProtoStoreTest, PinnedFilesReadAndWriteByteForByte) {
  const struct {
    const char* name;
    const std::string& bytes;
    AdaptationState state;
  } cases[] = {
      {"full", PinnedStateFile(), PinnedState()},
      {"empty", PinnedEmptyStateFile(), AdaptationState()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string written = Path(std::string("written.") + c.name);
    ASSERT_TRUE(store_.Write(written, c.state));
    EXPECT_EQ(platform::ReadFileOrEmpty(written), c.bytes);
    EXPECT_FALSE(ProtoStoreTestFileExists(written + ".tmp"));

    // Reading starts from the pinned bytes, not from the file just written: the same mistake in
    // Write and Read would cancel out in a round trip.
    const std::string pinned = Path(std::string("pinned.") + c.name);
    WriteProtoStoreTestFile(pinned, c.bytes);
    AdaptationState read;
    // Shows that Read clears the message first; in the empty case nothing in the file would
    // overwrite this text.
    read.set_decoder_signature("left over");
    platform::LogCapture log;
    ASSERT_TRUE(store_.Read(pinned, &read));
    EXPECT_EQ(read.SerializeAsString(), c.state.SerializeAsString());
    ASSERT_EQ(log.entries().size(), 1u);
    // The store's LOG(INFO) arrives in the capture as priority 4 and its LOG(ERROR) as 6.
    EXPECT_EQ(log.entries()[0].priority, 4);
    EXPECT_THAT(log.entries()[0].text, HasSubstr("Loaded successfully: '" + pinned + "'"));
  }
}

TEST_F(ProtoStoreTest, DamagedFilesAreRefusedWithTheirErrorAndAClearedMessage) {
  const std::string pinned = PinnedStateFile();
  // Flips the lowest bit of one byte: at offset 0, D7 becomes D6, which is the d67ecd89 in the
  // expected error.
  auto flipped = [&pinned](size_t at) {
    std::string bytes = pinned;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  // Bytes that check out but are no message: a field of wire type 7.
  std::string unparsable("\xD7\x7E\xCD\x89\x0F", 5);
  // Taken from the store itself so that the file passes the magic and checksum tests and fails
  // only in the parser.
  const uint32_t checksum = store_.Checksum("\x0F", 1);
  // Lowest byte first, as the trailer is stored.
  for (int i = 0; i < 4; ++i) unparsable.push_back(static_cast<char>(checksum >> (8 * i)));

  // The cases follow the order of Read's checks. Seven bytes is one short of the smallest file.
  // The truncated message keeps the first 10 bytes and the last 4, so its trailer is in place but
  // now covers 6 message bytes instead of 14.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"seven bytes", pinned.substr(0, 7), "The storage file is too small: 7"},
      {"empty file", "", "The storage file is too small: 0"},
      {"magic byte", flipped(0), "Magic value differs " + std::string("%s") +
                                     " (got: d67ecd89, wanted: d77ecd89)"},
      {"message byte", flipped(6), "Checksum value differs "},
      {"trailer byte", flipped(pinned.size() - 1), "Checksum value differs "},
      {"truncated message", pinned.substr(0, 10) + pinned.substr(pinned.size() - 4),
       "Checksum value differs "},
      {"not a message", unparsable, "Failed to parse data from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("damaged");
    WriteProtoStoreTestFile(path, c.bytes);
    // Filled beforehand, so that a size of 0 after the call proves the message was cleared.
    AdaptationState read = PinnedState();
    platform::LogCapture log;
    EXPECT_FALSE(store_.Read(path, &read));
    EXPECT_EQ(read.ByteSizeLong(), 0u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].priority, 6);
    std::string error = c.error;
    // The path is known only inside the loop, so the magic case carries "%s" in its place; errors
    // without it are used as they are.
    const size_t slot = error.find("%s");
    if (slot != std::string::npos) error.replace(slot, 2, path);
    EXPECT_THAT(log.entries()[0].text, HasSubstr(error));
  }
}

TEST_F(ProtoStoreTest, MissingFileIsAnInfoAndOtherUnreadablePathsAreErrors) {
  // One message serves all three blocks. The first Read already empties it, so the later blocks
  // check the log alone.
  AdaptationState read = PinnedState();
  {
    platform::LogCapture log;
    EXPECT_FALSE(store_.Read(Path("absent"), &read));
    EXPECT_EQ(read.ByteSizeLong(), 0u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].priority, 4);
    EXPECT_THAT(log.entries()[0].text,
                HasSubstr("File not found: '" + Path("absent") +
                          "'.\n(This might be OK for example when a language is being loaded "
                          "for the first time.)"));
  }
  {
    // A folder (or a FIFO) under the name is refused without blocking.
    platform::LogCapture log;
    EXPECT_FALSE(store_.Read(dir_.path(), &read));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].priority, 6);
  }
  {
    // A file where a folder should be: not a missing file.
    WriteProtoStoreTestFile(Path("file"), "x");
    platform::LogCapture log;
    EXPECT_FALSE(store_.Read(Path("file/state"), &read));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].priority, 6);
    // 20 is ENOTDIR on Linux: a component of the path is a file. A missing name gives ENOENT
    // instead, which the first block shows is only an info.
    EXPECT_THAT(log.entries()[0].text,
                HasSubstr("Cannot open fd for " + Path("file/state") + " (20)"));
  }
}

TEST_F(ProtoStoreTest, LeftoverLongerTemporaryFileLeavesNoStrayBytes) {
  const std::string path = Path("state");
  // Far longer than the 22 bytes to be written: reusing this file without truncating it would
  // leave 4074 stray bytes after the checksum.
  WriteProtoStoreTestFile(path + ".tmp", std::string(4096, 'x'));
  ASSERT_TRUE(store_.Write(path, PinnedState()));
  EXPECT_EQ(platform::ReadFileOrEmpty(path), PinnedStateFile());
  // Listing the whole folder also catches a leftover under a name other than ".tmp".
  EXPECT_THAT(FolderEntries(dir_.path()), ::testing::ElementsAre("state"));
  AdaptationState read;
  EXPECT_TRUE(store_.Read(path, &read));
}

TEST_F(ProtoStoreTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const struct {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"no folder", Path("absent/state"), "Cannot open fd for " + Path("absent/state.tmp")},
      // rename() cannot put a file over a folder.
      {"folder in the way", Path("folder"), "Cannot rename " + Path("folder.tmp") + " to "},
  };
  // The table above holds only path strings, so making the folder here is early enough for the
  // writes in the loop. The file inside it shows later that the failed rename left the folder's
  // contents alone.
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  WriteProtoStoreTestFile(Path("folder/inside"), "kept");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    EXPECT_FALSE(store_.Write(c.path, PinnedState()));
    EXPECT_FALSE(ProtoStoreTestFileExists(c.path + ".tmp"));
    // Fatal, because back() on an empty list is undefined. Only the last entry is compared, so
    // other messages may come before it.
    ASSERT_FALSE(log.entries().empty());
    EXPECT_THAT(log.entries().back().text, HasSubstr(c.error));
  }
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("folder/inside")), "kept");
}

TEST_F(ProtoStoreTest, TemporaryNameThatIsALinkIsNotFollowed) {
  const std::string target = Path("elsewhere");
  WriteProtoStoreTestFile(target, "untouched");
  const std::string path = Path("state");
  // Had the write gone through this link, the state would have landed in `target`, and the rename
  // would have moved the link itself to `path`.
  ASSERT_EQ(symlink(target.c_str(), (path + ".tmp").c_str()), 0);
  EXPECT_TRUE(store_.Write(path, PinnedState()));
  EXPECT_EQ(platform::ReadFileOrEmpty(target), "untouched");
  EXPECT_EQ(platform::ReadFileOrEmpty(path), PinnedStateFile());
  EXPECT_FALSE(ProtoStoreTestFileExists(path + ".tmp"));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
