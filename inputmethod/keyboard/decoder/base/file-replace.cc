#include "inputmethod/keyboard/decoder/base/file-replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/logging.h"
#include "base/mutex.h"

namespace keyboard {
namespace decoder {

namespace {

std::function<int(FileReplaceStep)>& Hook() {
  static auto* hook = new std::function<int(FileReplaceStep)>();
  return *hook;
}

// The errno a test asks `step` to fail with; 0 to run it.
int InjectedFailure(FileReplaceStep step) {
  const auto& hook = Hook();
  return hook ? hook(step) : 0;
}

// Held across a whole replacement; see the header.
base::Mutex& ReplaceMutex() {
  static auto* mutex = new base::Mutex();
  return *mutex;
}

int OpenFresh(const std::string& path) {
  // O_EXCL after the unlink: a link planted between the two makes the open
  // fail instead of writing through it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    unlink(path.c_str());
    const int failure = InjectedFailure(FileReplaceStep::kOpen);
    if (failure != 0) {
      errno = failure;
      return -1;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes, flushes, syncs and closes; the stream is closed whatever happens.
bool WriteAndClose(const std::string& tmp, int fd, StringPiece bytes) {
  int failure = InjectedFailure(FileReplaceStep::kFdopen);
  FILE* file = failure == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    LOG(ERROR) << "Cannot fdopen " << tmp;
    close(fd);
    return false;
  }
  bool ok = true;
  failure = InjectedFailure(FileReplaceStep::kWrite);
  const size_t size = static_cast<size_t>(bytes.size());
  if (failure != 0 || fwrite(bytes.data(), 1, size, file) != size) {
    LOG(ERROR) << "Cannot write data to " << tmp;
    ok = false;
  }
  // A write error may only show when the buffer reaches the file.
  failure = InjectedFailure(FileReplaceStep::kFlush);
  if (ok && (failure != 0 || fflush(file) != 0)) {
    LOG(ERROR) << "Cannot flush data to " << tmp;
    ok = false;
  }
  // Without it a power cut after the rename could leave an empty file.
  failure = InjectedFailure(FileReplaceStep::kFsync);
  if (ok && (failure != 0 || fsync(fd) != 0)) {
    LOG(ERROR) << "Cannot sync " << tmp;
    ok = false;
  }
  failure = InjectedFailure(FileReplaceStep::kClose);
  if (fclose(file) != 0 || failure != 0) {
    if (ok) LOG(ERROR) << "Cannot close " << tmp;
    ok = false;
  }
  return ok;
}

bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  if (InjectedFailure(FileReplaceStep::kDirectorySync) != 0) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, StringPiece bytes) {
  const std::string tmp = path + ".tmp";
  base::MutexLock lock(&ReplaceMutex());
  const int fd = OpenFresh(tmp);
  if (fd < 0) {
    LOG(ERROR) << "Cannot open fd for " << tmp << " (" << errno << ")";
    return false;
  }
  if (!WriteAndClose(tmp, fd, bytes)) {
    unlink(tmp.c_str());
    return false;
  }
  const int failure = InjectedFailure(FileReplaceStep::kRename);
  if (failure != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    LOG(ERROR) << "Cannot rename " << tmp << " to " << path;
    unlink(tmp.c_str());
    return false;
  }
  if (!SyncFolderOf(path)) {
    LOG(ERROR) << "Failed to fsync parent directory of " << path;
    return false;
  }
  return true;
}

void SetFileReplaceHookForTesting(std::function<int(FileReplaceStep)> hook) {
  Hook() = std::move(hook);
}

}  // namespace decoder
}  // namespace keyboard
