/*
 * Runs the mapping wrappers against the real kernel. The fixture gives each test a fresh two-page
 * temporary file whose second page starts with a known text, so a mapping at offset 4096 shows by
 * its content that the offset was honoured.
 */
#include "base/hooked_mmap.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

class HookedMmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/hooked_mmap_testXXXXXX";
    fd_ = mkstemp(path);
    ASSERT_GE(fd_, 0);
    // The open descriptor keeps the data alive after the name is gone, so closing it in TearDown
    // is all the cleanup needed.
    unlink(path);
    // Two pages: the second starts with a known text.
    std::string data(8192, 'a');
    memcpy(&data[4096], "second page", 11);
    ASSERT_EQ(write(fd_, data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
  }
  void TearDown() override { close(fd_); }
  int fd_ = -1;
};

TEST_F(HookedMmapTest, OffsetMustBeWholePagesOf4096) {
  for (int64_t offset : {int64_t{4097}, int64_t{1}, int64_t{-4096}}) {
    // Cleared first so that a value left by an earlier call cannot pass for this one's error.
    errno = 0;
    EXPECT_EQ(HookedMmap64(nullptr, 4096, PROT_READ, MAP_SHARED, fd_, offset),
              MAP_FAILED)
        << offset;
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(HookedMmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd_, 4097),
            MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HookedMmapTest, MapsFileAtOffsetAndUnmaps) {
  void* p = HookedMmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd_, 4096);
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_EQ(memcmp(p, "second page", 11), 0);
  EXPECT_EQ(HookedMunmap(p, 4096), 0);

  void* q = HookedMmap64(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd_, 4096);
  ASSERT_NE(q, MAP_FAILED);
  EXPECT_EQ(memcmp(q, "second page", 11), 0);
  EXPECT_EQ(HookedMunmap(q, 4096), 0);
}

TEST_F(HookedMmapTest, FailuresReportErrno) {
  errno = 0;
  // Without MAP_ANONYMOUS a valid descriptor is required, hence EBADF for -1.
  EXPECT_EQ(HookedMmap(nullptr, 4096, PROT_READ, MAP_SHARED, -1, 0),
            MAP_FAILED);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  // Address 1 is not page-aligned, which munmap rejects.
  EXPECT_EQ(HookedMunmap(reinterpret_cast<void*>(1), 4096), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HookedMmapTest, RemapGrowsAnonymousMapping) {
  auto* p = static_cast<char*>(HookedMmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  strcpy(p, "kept");
  // The mapping may move, so from here on only q is valid and p must not be used.
  auto* q = static_cast<char*>(
      HookedMremap(p, 4096, 3 * 4096, MREMAP_MAYMOVE, nullptr));
  ASSERT_NE(q, MAP_FAILED);
  EXPECT_STREQ(q, "kept");
  q[3 * 4096 - 1] = 1;  // the new pages are there
  EXPECT_EQ(HookedMunmap(q, 3 * 4096), 0);
}

}  // namespace
}  // namespace base
