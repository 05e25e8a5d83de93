/*
 * Tests file mappings against real files in a temporary directory that is created and removed for
 * each test. Contents are written through Write, mapped, and compared byte by byte with the
 * expected text. The cases cover whole files, ranges at awkward offsets, writes that must stay
 * private, and the refusals together with the log lines they do or don't produce.
 */
#include "lexorim/utils/mmapped_buffer.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace lexorim {
namespace {

class MmappedBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mmapped_buffer_test.XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only empty directories, so the files recorded by Write go first.
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(dir_.c_str());
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before a test maps it.
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string Bytes(const MmappedBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.getBuffer()),
                       buffer.getBufferSize());
  }

  std::string dir_;
  std::vector<std::string> files_;
};

std::string Pattern(int size) {
  std::string bytes(size, '\0');
  // The i / 251 term makes pages differ. i * 7 alone repeats every 256 bytes, so each 4096-byte
  // page would look the same and a mapping of the wrong page would go unnoticed.
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST_F(MmappedBufferTest, MapsWholeFilesAndRangesPrivately) {
  const std::string content = Pattern(3 * 4096 + 123);
  const std::string path = Write("model", content);

  std::unique_ptr<MmappedBuffer> whole = MmappedBuffer::Open(path, true);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(Bytes(*whole), content);
  EXPECT_TRUE(whole->isUpdatable());
  // Writes change the private mapping only.
  whole->getBuffer()[0] ^= 0xFF;
  // The last byte lies in the partly filled fourth page, so both ends of the mapping are shown to
  // be writable.
  whole->getBuffer()[content.size() - 1] ^= 0xFF;
  EXPECT_EQ(Read(path), content);

  // Ranges at an unaligned offset, across page boundaries, and up to the end.
  struct Range {
    int64_t offset;
    int64_t size;
  };
  // With 4096-byte pages, the second range takes the last byte of one page, all of the next and
  // the first byte of a third. The third range starts on a boundary and ends at the end of the
  // file.
  for (const Range& r : {Range{1, 10}, Range{4095, 4098}, Range{8192, 4096 + 123},
                         Range{0, 3 * 4096 + 123}}) {
    std::unique_ptr<MmappedBuffer> part = MmappedBuffer::OpenRange(path, r.offset, r.size, false);
    ASSERT_NE(part, nullptr) << r.offset;
    EXPECT_EQ(Bytes(*part), content.substr(r.offset, r.size));
    EXPECT_FALSE(part->isUpdatable());
  }
}

TEST_F(MmappedBufferTest, EmptyMissingAndOutOfRange) {
  platform::LogCapture log;
  std::unique_ptr<MmappedBuffer> empty = MmappedBuffer::Open(Write("empty", ""), true);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getBuffer(), nullptr);
  EXPECT_EQ(empty->getBufferSize(), 0);

  const std::string missing = dir_ + "/missing";
  EXPECT_EQ(MmappedBuffer::Open(missing, false), nullptr);
  // Neither the empty file nor the missing one may log anything through Open.
  EXPECT_TRUE(log.entries().empty());

  EXPECT_EQ(MmappedBuffer::OpenRange(missing, 0, 4, false), nullptr);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("DICT: Can't open the source. path=" + missing +
                                       " errno=" + std::to_string(ENOENT)),
            std::string::npos);

  // Bytes past the end of a file cannot be read through a mapping.
  const std::string small = Write("small", "0123456789");
  log.Clear();
  // The file has 10 bytes, and 7 bytes from offset 4 would end at 11, one too far. The 6-byte
  // range below ends exactly at 10 and is accepted.
  EXPECT_EQ(MmappedBuffer::OpenRange(small, 4, 7, false), nullptr);
  EXPECT_EQ(MmappedBuffer::OpenRange(small, -1, 2, false), nullptr);
  EXPECT_EQ(MmappedBuffer::OpenRange(small, 0, -1, false), nullptr);
  // One error line for each of the three refused ranges.
  EXPECT_EQ(log.entries().size(), 3u);
  std::unique_ptr<MmappedBuffer> tail = MmappedBuffer::OpenRange(small, 4, 6, false);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(Bytes(*tail), "456789");
}

}  // namespace
}  // namespace lexorim
