// A private memory mapping of a file or of a range of it.
//
// The mapping is MAP_PRIVATE: with `updatable` the bytes may be written, but
// no change ever reaches the file. The buffers that read from a mapping must
// not outlive it.

#ifndef LEXORIM_UTILS_MMAPPED_BUFFER_H_
#define LEXORIM_UTILS_MMAPPED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lexorim {

class MmappedBuffer {
 public:
  // The whole file. Null when its size cannot be read (nothing is logged,
  // a missing file is an ordinary answer) or the mapping fails; an empty
  // file gives an object with nothing mapped (null buffer, size 0).
  static std::unique_ptr<MmappedBuffer> Open(const std::string& path,
                                             bool updatable);
  // `size` bytes from byte `offset` of the file. Null (with a "DICT:" error
  // line) when the file cannot be opened or mapped, or when the range does
  // not lie inside the file: bytes past the end of a file cannot be read
  // through a mapping.
  static std::unique_ptr<MmappedBuffer> OpenRange(const std::string& path,
                                                  int64_t offset, int64_t size,
                                                  bool updatable);

  ~MmappedBuffer();
  MmappedBuffer(const MmappedBuffer&) = delete;
  MmappedBuffer& operator=(const MmappedBuffer&) = delete;

  // The requested range inside the mapping; writable when updatable.
  uint8_t* getBuffer() const { return mBuffer; }
  int getBufferSize() const { return mBufferSize; }
  bool isUpdatable() const { return mIsUpdatable; }

 private:
  MmappedBuffer(uint8_t* buffer, int bufferSize, void* mmappedBuffer,
                size_t alignedSize, int fd, bool isUpdatable);

  uint8_t* const mBuffer;
  const int mBufferSize;
  void* const mMmappedBuffer;
  const size_t mAlignedSize;
  const int mMmapFd;
  const bool mIsUpdatable;
};

}  // namespace lexorim

#endif  // LEXORIM_UTILS_MMAPPED_BUFFER_H_
