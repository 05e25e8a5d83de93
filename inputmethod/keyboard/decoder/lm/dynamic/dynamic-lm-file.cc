// ReadFromFile, the writes and the conversion of DynamicLm.

#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/logging.h"
#include "base/mutex.h"
#include "base/timer.h"
#include "base/write_all.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/decoder/metrics/metrics_manager.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lexicon.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"
#include "lexorim/utils/byte_array_utils.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace {

using keyboard::lm::triemap::kMutableFormat;
using keyboard::lm::triemap::kTrieMapFormat;
using keyboard::lm::triemap::MutableLexicon;
using keyboard::lm::triemap::MutableLm;
using keyboard::lm::triemap::TrieMapLexicon;
using keyboard::lm::triemap::TrieMapLm;

// Null unless a test installs a hook, in which case StepFailure lets it decide the outcome of each
// step of a save.
std::function<int(SaveStep)>* save_step_hook = nullptr;

// The errno a test wants the step to fail with, 0 to make it.
int StepFailure(SaveStep step) {
  return save_step_hook == nullptr ? 0 : (*save_step_hook)(step);
}

// One save at a time per path, whichever model or holder saves it.
base::Mutex* SaveLockOf(const std::string& path) {
  // Both objects are allocated once and never destroyed, so a save that still runs while the
  // process exits finds them intact.
  static base::Mutex* const map_mutex = new base::Mutex;
  static auto* const locks = new std::map<std::string, std::unique_ptr<base::Mutex>>;
  // Guards the map alone and is released on return. The caller then waits for the lock of its own
  // path without holding up saves to other paths.
  base::MutexLock lock(map_mutex);
  // The first use of a path creates a null entry, filled on the next line. Entries are never
  // erased, so the returned pointer stays valid for the life of the process.
  std::unique_ptr<base::Mutex>& entry = (*locks)[path];
  if (entry == nullptr) entry = std::make_unique<base::Mutex>();
  return entry.get();
}

// The descriptor behind a save's stream: every buffer the stream writes
// passes the step seam.
struct SaveFile {
  int fd;
};

ssize_t SaveFileWrite(void* cookie, const char* data, size_t size) {
  const int failure = StepFailure(SaveStep::kWrite);
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  // Success means the whole buffer went out, so the full size can be reported; there is no partial
  // count to pass on.
  if (!base::WriteAll(static_cast<SaveFile*>(cookie)->fd, data, size)) return -1;
  return static_cast<ssize_t>(size);
}

int SaveFileClose(void* cookie) {
  // Takes the cookie back from the stream, so it is freed on both return paths.
  std::unique_ptr<SaveFile> file(static_cast<SaveFile*>(cookie));
  const int failure = StepFailure(SaveStep::kClose);
  // The descriptor is closed even when a test asks for a failure; otherwise each simulated failure
  // would leak one.
  const int result = close(file->fd);
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  return result;
}

// Opens a new ".tmp" for writing, owner-only: whatever is found at the path
// (a stale file, a planted link to another file) is removed, never
// followed or truncated.
int OpenNewFile(const std::string& path) {
  // Something can appear at the path between the unlink and the open, which then fails with
  // EEXIST. One more round removes it; a second collision gives up with -1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The result is ignored: usually there is nothing to remove, and a file that could not be
    // removed makes the open below fail.
    unlink(path.c_str());
    const int failure = StepFailure(SaveStep::kOpen);
    if (failure != 0) {
      errno = failure;
      return -1;
    }
    // O_EXCL refuses a path that already exists, a symbolic link included, so a descriptor
    // obtained here always belongs to a file created by this call.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Used for the header, the padding and the trailer. In the header, first lands at bytes 0 to 3 and
// second at 4 to 7, the offsets from which ReadFromFile takes magic and version.
bool WriteBigEndian(FILE* file, uint32_t first, uint32_t second) {
  uint8_t bytes[8];
  int position = 0;
  lexorim::writeUintAndAdvancePosition(bytes, first, 4, &position);
  lexorim::writeUintAndAdvancePosition(bytes, second, 4, &position);
  return fwrite(bytes, 1, sizeof(bytes), file) == sizeof(bytes);
}

}  // namespace

void SetSaveStepHookForTesting(std::function<int(SaveStep)> hook) {
  delete save_step_hook;
  // An empty function counts as no hook and restores the real steps. The hook set before has
  // already been deleted, so a test can install one after another.
  save_step_hook = hook ? new std::function<int(SaveStep)>(std::move(hook)) : nullptr;
}

bool DynamicLm::ReadFromFile(const std::string& path) {
  // The back ends may live in the old mapping: they go before it.
  SetBackEnds(nullptr, nullptr);
  mapped_file_ = lexorim::MmappedBuffer::Open(path, /*updatable=*/true);
  if (mapped_file_ == nullptr) return false;
  uint8_t* const buffer = mapped_file_->getBuffer();
  const size_t size = static_cast<size_t>(mapped_file_->getBufferSize());
  // The header alone takes 8 bytes, so a file of exactly 8 has no content and is refused too.
  if (size <= 8) {
    LOG(ERROR) << "Cannot read DynamicLm, buffer too small.";
    return false;
  }
  const uint32_t magic = lexorim::readUint(buffer, 4, 0);
  if (magic != kDynamicLmMagic) {
    LOG(ERROR) << "Cannot load dynamic lm from " << path << ", invalid magic number: " << magic;
    mapped_file_.reset();
    return false;
  }
  const uint32_t version = lexorim::readUint(buffer, 4, 4);
  format_ = static_cast<int32_t>(version);
  // Stays false for an unsupported version, so that case shares the clean-up below with a damaged
  // file.
  bool ok = false;
  if (format_ == kTrieMapFormat) {
    ok = ReadTrieMapFormat(path, buffer, size);
  } else if (format_ == kMutableFormat) {
    ok = ReadMutableFormat(path, buffer, size);
  } else {
    LOG(ERROR) << "Cannot load dynamic lm from " << path
               << ", unsupported version code: " << version;
  }
  if (!ok) {
    // The same order as at the start: back ends that may point into the mapping go first, then the
    // mapping itself.
    SetBackEnds(nullptr, nullptr);
    mapped_file_.reset();
  }
  return ok;
}

// Reads lexicon, LM and optional checksum trailer one after another, with position carrying the
// end of one part to the start of the next. The back ends are installed only once everything has
// passed, and false leaves the clean-up to ReadFromFile.
bool DynamicLm::ReadTrieMapFormat(const std::string& path, uint8_t* buffer, size_t size) {
  size_t position = 8;
  std::unique_ptr<TrieMapLexicon> lexicon = TrieMapLexicon::Read(buffer, size, &position);
  if (lexicon == nullptr || !lexicon->InitializeAfterRead(max_words_)) {
    LOG(ERROR) << "Cannot load dynamic lm from " << path << ", damaged lexicon.";
    return false;
  }
  // Can be taken only after the lexicon is initialised, and is needed before the LM, whose
  // initialisation receives it as a limit.
  const int max_term_id = lexicon->MaxTermId();
  std::unique_ptr<TrieMapLm> lm = TrieMapLm::Read(buffer, size, &position);
  // Turns a failed initialisation into a null pointer, so the check below covers both ways the LM
  // can be damaged.
  if (lm != nullptr && !lm->InitializeAfterRead(max_term_id, max_words_)) lm.reset();
  if (lm == nullptr) {
    LOG(ERROR) << "Cannot load dynamic lm from " << path << ", damaged LM.";
    return false;
  }
  // 64-bit arithmetic: position never passes size, but the trailer is read
  // only when exactly its 8 bytes remain.
  if (position == size) {
    SetBackEnds(std::move(lexicon), std::move(lm));
    modified_ = false;
    return true;
  }
  // If the LM ends at 1000, a size of 1008 has its checksums at 1000 and 1004, whereas 1005 is
  // neither of the two accepted lengths and is reported as an invalid size.
  if (static_cast<uint64_t>(position) + 8 == size) {
    const uint32_t lexicon_checksum = lexorim::readUint(buffer, 4, static_cast<int>(position));
    const uint32_t lm_checksum = lexorim::readUint(buffer, 4, static_cast<int>(size - 4));
    if (lexicon_checksum == lexicon->ComputeChecksum() && lm_checksum == lm->ComputeChecksum()) {
      SetBackEnds(std::move(lexicon), std::move(lm));
      // Memory now matches the file, so SaveIfDirty has nothing to write until the model changes.
      modified_ = false;
      return true;
    }
    keyboard::lm::RecordLmStatus(keyboard::lm::kStatusTrailerChecksum);
    LOG(ERROR) << "Invalid checksum.";
  } else {
    LOG(ERROR) << "Invalid size.";
  }
  return false;
}

bool DynamicLm::ReadMutableFormat(const std::string& path, uint8_t* buffer, size_t size) {
  // 8 bytes of header plus the 8 zero bytes that WriteFile puts behind it for this format. Both
  // places must change together.
  size_t position = 16;
  std::unique_ptr<MutableLexicon> lexicon = MutableLexicon::ReadBlock(buffer, size, &position);
  if (lexicon == nullptr || !lexicon->InitializeAfterRead(max_words_)) {
    LOG(ERROR) << "Cannot load dynamic lm from " << path << ", damaged lexicon.";
    return false;
  }
  const int max_term_id = lexicon->MaxTermId();
  std::unique_ptr<MutableLm> lm = MutableLm::Read(buffer, size, &position);
  if (lm != nullptr && !lm->InitializeAfterRead(max_term_id, max_words_)) lm.reset();
  if (lm == nullptr) {
    LOG(ERROR) << "Cannot load dynamic lm from " << path << ", damaged LM.";
    return false;
  }
  // The modified flag stays set: the first flush rewrites the file.
  SetBackEnds(std::move(lexicon), std::move(lm));
  return true;
}

// Writes header, padding or trailer depending on format_, and the two back ends in the order the
// read methods expect. True means that the bytes were flushed, synced and the file closed; on
// false the caller has to remove what was left at path.
bool DynamicLm::WriteFile(const std::string& path, bool compact) {
  const int fd = OpenNewFile(path);
  if (fd < 0) {
    LOG(ERROR) << "Cannot open fd for " << path;
    return false;
  }
  // The zeroed read and seek members leave a stream that can only be written from front to back.
  cookie_io_functions_t functions = {};
  functions.write = SaveFileWrite;
  functions.close = SaveFileClose;
  // Belongs to this method until fopencookie succeeds; from then on SaveFileClose frees it and
  // closes fd. That is why only the branch for a null stream deletes and closes by hand.
  auto* cookie = new SaveFile{fd};
  FILE* file = fopencookie(cookie, "wb", functions);
  if (file == nullptr) {
    LOG(ERROR) << "Cannot fdopen " << path;
    delete cookie;
    close(fd);
    return false;
  }
  // fclose runs SaveFileClose, which releases descriptor and cookie, so fail must not be used once
  // the stream has been closed.
  const auto fail = [&](const char* message) {
    LOG(ERROR) << message << path;
    fclose(file);
    return false;
  };
  if (!WriteBigEndian(file, kDynamicLmMagic, static_cast<uint32_t>(format_))) {
    return fail("Cannot write header to ");
  }
  if (format_ == kMutableFormat && !WriteBigEndian(file, 0, 0)) {
    return fail("Cannot write padding to ");
  }
  if (!lexicon_->backend()->Write(file, compact)) return fail("Cannot save lexicon to ");
  if (!lm_->Write(file, compact)) return fail("Cannot save LM to ");
  if (format_ != kMutableFormat &&
      !WriteBigEndian(file, lexicon_->backend()->StoredChecksum(), lm_->StoredChecksum())) {
    return fail("Cannot write checksum to ");
  }
  int failure = StepFailure(SaveStep::kFlush);
  // Has to come before fsync, which knows nothing of bytes still in the stream's own buffer. A
  // write error can also show up here for the first time, because earlier calls may merely have
  // filled that buffer.
  if (failure != 0 || fflush(file) != 0) return fail("Failed to flush file ");
  // Flushed bytes may still sit in the page cache: after a power cut the
  // renamed file could be empty unless they reach the disk first.
  failure = StepFailure(SaveStep::kFsync);
  if (failure != 0 || fsync(fd) != 0) return fail("Failed to fsync file ");
  // The stream is gone even when this reports an error, so the branch returns directly instead of
  // going through fail.
  if (fclose(file) != 0) {
    LOG(ERROR) << "Failed to close file " << path;
    return false;
  }
  return true;
}

// A rename changes the folder's entry, which syncing the file itself does not cover; syncing the
// folder makes the new name survive a power cut. For "/data/lm/user" the folder is "/data/lm".
bool DynamicLm::FsyncParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  // "/name" lives in "/", not in a folder with an empty name.
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  const int failure = StepFailure(SaveStep::kDirectorySync);
  if (failure != 0) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Writes a complete new file beside the old one and then renames it over path, so a failure before
// the rename leaves the previous file untouched.
bool DynamicLm::WriteToPath(const std::string& path, bool compact) {
  if (lexicon_ == nullptr || lm_ == nullptr) return false;
  // Held until the method returns: two saves to the same path share one ".tmp" name, and the
  // second would otherwise remove the file the first is still writing.
  base::MutexLock save_lock(SaveLockOf(path));
  // Taken after the lock, so time spent waiting for another save is not counted.
  const int64_t start = base::GetCurrentTimeNanos();
  const std::string temporary = path + ".tmp";
  if (!WriteFile(temporary, compact)) {
    LOG(ERROR) << "Cannot write DynamicLm to " << temporary;
    unlink(temporary.c_str());
    // Makes the removal of the temporary file durable as well. The save has failed whatever the
    // outcome.
    if (!FsyncParentDirectory(path)) {
      LOG(ERROR) << "Failed to fsync parent directory of " << path;
    }
    return false;
  }
  const int failure = StepFailure(SaveStep::kRename);
  if (failure != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    LOG(ERROR) << "Cannot rename " << temporary << " to " << path;
    unlink(temporary.c_str());
    return false;
  }
  // The new file is already in place here, but false is returned and modified_ is left unchanged,
  // because the rename might not survive a power cut.
  if (!FsyncParentDirectory(path)) {
    LOG(ERROR) << "Failed to fsync parent directory of " << path;
    return false;
  }
  // Cleared only after the last sync, so after a failed save a model that was dirty stays dirty
  // and SaveIfDirty tries again.
  modified_ = false;
  const int64_t elapsed = base::GetCurrentTimeNanos() - start;
  const int64_t milliseconds =
      static_cast<int64_t>(static_cast<double>(elapsed) * base::GetCycleClockConstants().ms_per_cycle);
  metrics::GetOrCreateMetricsManager()->AddLongHistogramEvent(
      compact ? metrics::DYNAMIC_LM_FLUSH_TIME : metrics::DYNAMIC_LM_SAVE_TIME, milliseconds);
  return true;
}

bool DynamicLm::SaveIfDirty(const std::string& path) {
  if (!modified_) return true;
  return WriteToPath(path, /*compact=*/false);
}

// Writes even when nothing was modified. A model loaded in the trie map format whose descriptor
// asks for the mutable one is converted on the way; any other model is compacted in its own
// format.
bool DynamicLm::Save(const std::string& path) {
  if (lexicon_ != nullptr && lm_ != nullptr && format_ == kTrieMapFormat &&
      descriptor_.file_format_version() == kMutableFormat) {
    std::unique_ptr<MutableLm> lm = MutableLm::FromLm(lm_.get());
    // The lexicon is not built when the LM conversion has already failed, as the result could not
    // be used.
    std::unique_ptr<MutableLexicon> lexicon =
        lm == nullptr ? nullptr : MutableLexicon::BuildFrom(lexicon_->backend());
    if (lm == nullptr || lexicon == nullptr) {
      // A failed conversion is recorded and then falls through to the ordinary save in the current
      // format, so the data is still written.
      keyboard::lm::RecordLmStatus(keyboard::lm::kStatusConversionFailed);
    } else {
      // A short-lived model with the same settings, used just for the write; this object keeps its
      // own back ends.
      DynamicLm converted(descriptor_, max_order_, prefix_logp_, max_words_);
      converted.SetBackEnds(std::move(lexicon), std::move(lm));
      const bool written = converted.WriteToPath(path, /*compact=*/false);
      if (written) keyboard::lm::RecordLmStatus(keyboard::lm::kStatusConvertedFileWritten);
      // Unlike a failed conversion, a failed write is returned as it is, with no second attempt in
      // the old format.
      return written;
    }
  }
  return WriteToPath(path, /*compact=*/true);
}

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard
