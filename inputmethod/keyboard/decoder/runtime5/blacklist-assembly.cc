#include "inputmethod/keyboard/decoder/runtime5/blacklist-assembly.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <string>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

BlacklistAssembly::BlacklistAssembly() = default;

BlacklistAssembly::~BlacklistAssembly() = default;

std::pair<std::unique_ptr<Blacklist>, BlacklistAssembly::FileState>
BlacklistAssembly::CreateBlacklist(const std::string& path) {
  auto blacklist = std::make_unique<Blacklist>(Blacklist::kDefaultCapacity);
  const FileState state = ReadFile(blacklist.get(), path);
  return {std::move(blacklist), state};
}

BlacklistAssembly::FileState BlacklistAssembly::ReadFile(Blacklist* blacklist,
                                                         const std::string& path) {
  switch (blacklist->Load(path)) {
    case BlacklistLoad::kLoaded:
      return FileState::kRead;
    case BlacklistLoad::kNoFile:
      return FileState::kReplaceable;
    case BlacklistLoad::kUnreadable:
      // It may read fine next time (a full file table, a passing I/O
      // error): a list saved over it now would cost the user's words.
      return FileState::kUnread;
    case BlacklistLoad::kDamaged:
      break;
  }
  // The damaged file may still hold words the user removed: it moves aside
  // before the list can be saved in its place, never over a copy kept
  // earlier (a link fails on an existing name where a rename would replace).
  int error = 0;
  for (int i = 0; i < kMaxDamagedBlacklistCopies; ++i) {
    const std::string kept =
        path + kDamagedBlacklistSuffix + (i == 0 ? std::string() : "." + std::to_string(i));
    if (link(path.c_str(), kept.c_str()) == 0) {
      unlink(path.c_str());
      LOG(ERROR) << "Kept the damaged blacklist as " << kept;
      return FileState::kReplaceable;
    }
    error = errno;
    if (error == EEXIST) continue;
    // A file system without hard links: a rename, to a name still free.
    struct stat info;
    if (lstat(kept.c_str(), &info) != 0 && errno == ENOENT &&
        rename(path.c_str(), kept.c_str()) == 0) {
      LOG(ERROR) << "Kept the damaged blacklist as " << kept;
      return FileState::kReplaceable;
    }
    error = errno;
    break;
  }
  LOG(ERROR) << "Cannot keep the damaged blacklist " << path << " aside (" << error << ")";
  return FileState::kUnread;
}

bool BlacklistAssembly::LoadBlacklist(const LanguageModelDescriptor& descriptor) {
  if (descriptor.type() != BLACKLIST) {
    LOG(ERROR) << "Loading wrong descriptor type. " << descriptor.type();
    return false;
  }
  LOG(INFO) << "LoadBlacklist " << descriptor.locale();
  const std::string& path = descriptor.file_path();
  // Only file work changes the maps, and it holds file_mutex_: the path
  // cannot be loaded meanwhile.
  base::MutexLock files(&file_mutex_);
  {
    base::ReaderMutexLock lock(&mutex_);
    if (!blacklists_.empty()) LOG(WARNING) << "Using multiple Blacklist at once.";
    if (blacklists_.count(path) > 0) return false;
  }
  // The file is read outside mutex_: lookups of the loaded lists go on.
  auto [blacklist, state] = CreateBlacklist(path);
  if (state == FileState::kUnread) {
    // What the user changes until the file reads must outlast its words.
    blacklist->TrackChanges();
    unread_files_.insert(path);
  }
  base::MutexLock lock(&mutex_);
  blacklists_.emplace(path, std::move(blacklist));
  languages_[path] = descriptor.locale();
  return state == FileState::kRead;
}

bool BlacklistAssembly::UnloadBlacklist(const LanguageModelDescriptor& descriptor) {
  if (descriptor.type() != BLACKLIST) {
    LOG(ERROR) << "Unloading wrong descriptor type. " << descriptor.type();
    return false;
  }
  base::MutexLock files(&file_mutex_);
  base::MutexLock lock(&mutex_);
  auto found = blacklists_.find(descriptor.file_path());
  if (found == blacklists_.end()) {
    LOG(WARNING) << "No language mapping for unloaded blacklist: " << descriptor.file_path();
    return false;
  }
  blacklists_.erase(found);
  languages_.erase(descriptor.file_path());
  unread_files_.erase(descriptor.file_path());
  return true;
}

bool BlacklistAssembly::SaveAll() {
  // Under file_mutex_, so that a load or unload of a file never runs in the
  // middle of its save.
  base::MutexLock files(&file_mutex_);
  base::ReaderMutexLock lock(&mutex_);
  bool saved = true;
  for (const auto& [path, blacklist] : blacklists_) {
    if (unread_files_.count(path) > 0) {
      // Read apart: the file's words are older than the session's changes.
      Blacklist older(blacklist->capacity());
      if (ReadFile(&older, path) == FileState::kUnread) {
        LOG(ERROR) << "Not saving over the unread blacklist " << path;
        saved = false;
        continue;
      }
      blacklist->MergeOlder(&older);
      unread_files_.erase(path);
    }
    if (!blacklist->Save(path)) saved = false;
  }
  return saved;
}

bool BlacklistAssembly::AddTerm(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  if (blacklists_.empty()) LOG(WARNING) << "Adding term with no Blacklists loaded.";
  bool added = false;
  for (const auto& entry : blacklists_) {
    if (entry.second->AddTerm(word)) added = true;
  }
  return added;
}

bool BlacklistAssembly::RemoveTerm(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  bool removed = false;
  for (const auto& entry : blacklists_) {
    if (entry.second->RemoveTerm(word)) removed = true;
  }
  return removed;
}

bool BlacklistAssembly::ContainsTerm(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  bool contained = false;
  // Every list is asked, so that each refreshes its own copy of the word.
  for (const auto& entry : blacklists_) {
    if (entry.second->ContainsTerm(word)) contained = true;
  }
  return contained;
}

std::set<std::string> BlacklistAssembly::GetTerms() {
  base::ReaderMutexLock lock(&mutex_);
  std::set<std::string> terms;
  for (const auto& entry : blacklists_) {
    std::set<std::string> some = entry.second->GetTerms();
    terms.insert(some.begin(), some.end());
  }
  return terms;
}

bool BlacklistAssembly::AddToGreylist(const std::string& word, const std::string& language,
                                      float delta) {
  base::ReaderMutexLock lock(&mutex_);
  if (blacklists_.empty()) LOG(WARNING) << "Adding to Greylist with no Blacklists loaded.";
  for (const auto& [path, blacklist] : blacklists_) {
    auto found = languages_.find(path);
    if (found == languages_.end() || found->second != language) continue;
    blacklist->AddToGreylist(word, language, delta);
    return true;
  }
  return false;
}

bool BlacklistAssembly::RemoveFromGreylist(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  bool removed = false;
  for (const auto& entry : blacklists_) {
    if (entry.second->RemoveFromGreylist(word)) removed = true;
  }
  return removed;
}

float BlacklistAssembly::GetGreylistWeight(const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  float weight = 0;
  for (const auto& entry : blacklists_) {
    weight = std::max(weight, entry.second->GetGreylistWeight(word));
  }
  return weight;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
