/*
 * Serves reads, peeks and skips through one read-ahead buffer over a FILE. Read and Skip first
 * drain the unread bytes with ConsumeBuffered and only then touch the file; Peek refills only when
 * nothing is unread. The file position can therefore run ahead of offset_, which counts consumed
 * bytes only.
 */
#include "speech/micro/data/local_input_stream.h"

#include <errno.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace speech_data {

LocalInputStream::LocalInputStream(const std::string& path, size_t buffer_size)
    : buffer_(buffer_size), file_(fopen(path.c_str(), "rb")) {
  CHECK_GE(buffer_size, 2u);
  if (file_ == nullptr) {
    LOG(ERROR) << "Check failed: fp_ != nullptr Failed to open " << path
               << " for read: Error " << errno;
  }
}

size_t LocalInputStream::ConsumeBuffered(size_t n) {
  if (pos_ == 0) return 0;
  const size_t k = std::min<size_t>(n, buffer_.size() - pos_);
  pos_ += k;
  offset_ += k;
  // Going back to 0 marks the buffer as drained, which sends the next call to the file.
  if (pos_ == buffer_.size()) pos_ = 0;
  return k;
}

bool LocalInputStream::Read(void* destination, size_t n) {
  if (n == 0) return true;
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (pos_ != 0) {
    const uint8_t* from = &buffer_[pos_];
    const size_t k = ConsumeBuffered(n);
    memcpy(out, from, k);
    out += k;
    n -= k;
    if (n == 0) return true;
  }
  if (file_ == nullptr) return false;
  // The buffer is drained here, so a request at least its size can go straight to the destination.
  if (n >= buffer_.size()) {
    if (fread(out, 1, n, file_.get()) != n) return false;
    offset_ += n;
    return true;
  }
  const size_t got = fread(buffer_.data(), 1, buffer_.size(), file_.get());
  if (got == 0) return false;
  if (got < buffer_.size()) buffer_.resize(got);
  if (buffer_.size() < n) return false;
  memcpy(out, buffer_.data(), n);
  offset_ += n;
  // A refill taken whole leaves nothing unread; pos_ must not point past the
  // buffer, where Peek would look.
  pos_ = n == buffer_.size() ? 0 : n;
  return true;
}

int32_t LocalInputStream::Peek() {
  if (pos_ == 0) {
    if (file_ == nullptr) return 255;
    // Filling from index 1 lets pos_ become 1, since 0 would mean that nothing is unread.
    const size_t got =
        fread(buffer_.data() + 1, 1, buffer_.size() - 1, file_.get());
    if (got == 0) return 255;
    if (got < buffer_.size() - 1) buffer_.resize(got + 1);
    pos_ = 1;
  }
  return buffer_[pos_];
}

bool LocalInputStream::Skip(size_t n) {
  n -= ConsumeBuffered(n);
  if (n == 0) return true;
  if (file_ == nullptr) return false;
  // With no unread bytes left, the file position equals the consumed position and a relative seek
  // lands right.
  if (fseeko(file_.get(), static_cast<off_t>(n), SEEK_CUR) != 0) return false;
  offset_ += n;
  return true;
}

int32_t LocalInputStream::Tell() { return static_cast<int32_t>(offset_); }

}  // namespace speech_data
