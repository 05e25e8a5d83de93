/*
 * Maps a file, or a range of it, privately into memory and releases it on destruction. Open
 * measures the file and hands the full length to OpenRange, which checks the range against the
 * file again, aligns it to a page and maps it. The object then owns both the mapping and the
 * descriptor, while an empty range owns neither.
 */
#include "lexorim/utils/mmapped_buffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "base/hooked_mmap.h"
#include "base/logging.h"

namespace lexorim {
namespace {

// Size of the file in bytes, or -1 when it cannot be read.
int64_t GetFileSize(const std::string& path) {
  // The descriptor serves only to read the size; OpenRange opens the path again for the mapping.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const int result = fstat(fd, &st);
  close(fd);
  if (result != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

std::unique_ptr<MmappedBuffer> MmappedBuffer::Open(const std::string& path,
                                                   bool updatable) {
  const int64_t size = GetFileSize(path);
  if (size < 0) return nullptr;
  // mmap rejects a length of 0, so an empty file becomes an object without mapping or descriptor.
  if (size == 0) {
    return std::unique_ptr<MmappedBuffer>(
        new MmappedBuffer(nullptr, 0, nullptr, 0, -1, updatable));
  }
  return OpenRange(path, 0, size, updatable);
}

std::unique_ptr<MmappedBuffer> MmappedBuffer::OpenRange(
    const std::string& path, int64_t offset, int64_t size, bool updatable) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << "DICT: Can't open the source. path=" << path
               << " errno=" << errno << "\n";
    return nullptr;
  }
  struct stat st;
  // The order matters: with size known to be non-negative, st_size - size cannot overflow, whereas
  // offset + size could. For a 10-byte file and size 7, the largest accepted offset is 3. The int
  // limit is there because the buffer size is stored as an int.
  if (fstat(fd, &st) != 0 || offset < 0 || size < 0 ||
      size > std::numeric_limits<int>::max() ||
      offset > static_cast<int64_t>(st.st_size) - size) {
    LOG(ERROR) << "DICT: Range outside the source. path=" << path
               << " offset=" << offset << " size=" << size << "\n";
    close(fd);
    return nullptr;
  }
  if (size == 0) {
    close(fd);
    return std::unique_ptr<MmappedBuffer>(
        new MmappedBuffer(nullptr, 0, nullptr, 0, -1, updatable));
  }
  const int64_t pageSize = sysconf(_SC_PAGESIZE);
  // mmap needs an offset that is a multiple of the page size, so the mapping starts earlier and
  // slack counts the extra bytes. With 4096-byte pages, offset 4095 and size 4098 map 8193 bytes
  // from 0 with a slack of 4095.
  const int64_t alignedOffset = offset - offset % pageSize;
  const int64_t slack = offset - alignedOffset;
  const size_t alignedSize = static_cast<size_t>(size + slack);
  // A descriptor opened read-only is enough even for writing, since private pages are copied on
  // write.
  const int prot = PROT_READ | (updatable ? PROT_WRITE : 0);
  void* const mapping = base::HookedMmap64(nullptr, alignedSize, prot,
                                           MAP_PRIVATE, fd, alignedOffset);
  if (mapping == MAP_FAILED) {
    LOG(ERROR) << "DICT: Can't mmap dictionary. errno=" << errno << "\n";
    close(fd);
    return nullptr;
  }
  if (mapping == nullptr) {
    LOG(ERROR) << "DICT: buffer is null\n";
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<MmappedBuffer>(new MmappedBuffer(
      static_cast<uint8_t*>(mapping) + slack, static_cast<int>(size), mapping,
      alignedSize, fd, updatable));
}

MmappedBuffer::MmappedBuffer(uint8_t* buffer, int bufferSize,
                             void* mmappedBuffer, size_t alignedSize, int fd,
                             bool isUpdatable)
    : mBuffer(buffer),
      mBufferSize(bufferSize),
      mMmappedBuffer(mmappedBuffer),
      mAlignedSize(alignedSize),
      mMmapFd(fd),
      mIsUpdatable(isUpdatable) {}

MmappedBuffer::~MmappedBuffer() {
  // A zero aligned size marks an object with nothing mapped, whose descriptor is -1.
  if (mAlignedSize == 0) return;
  // Unmaps from the page-aligned start, not from mBuffer, which may lie slack bytes further on.
  int ret = base::HookedMunmap(mMmappedBuffer, mAlignedSize);
  if (ret != 0) {
    LOG(ERROR) << "DICT: Failure in munmap. ret=" << ret << " errno=" << errno
               << "\n";
  }
  ret = close(mMmapFd);
  if (ret != 0) {
    LOG(ERROR) << "DICT: Failure in close. ret=" << ret << " errno=" << errno
               << "\n";
  }
}

}  // namespace lexorim
