// BlacklistAssembly: all blacklists of a decoder, one per file that a
// blacklist descriptor (type 7) names, each with its descriptor's language.
// Term lookups and removals reach every blacklist; greylist additions go to
// the one of the given language. The user's words are never lost to a file
// that is damaged or cannot be read (LoadBlacklist, SaveAll).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_ASSEMBLY_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_ASSEMBLY_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Appended to the path of a damaged blacklist file that was kept aside.
constexpr char kDamagedBlacklistSuffix[] = ".bad";
// Damaged copies kept of one file: path + ".bad", then ".bad.1" ... ".bad.9";
// with all of them taken the file stays where it is, unloaded.
constexpr int kMaxDamagedBlacklistCopies = 10;

class BlacklistAssembly : public BlacklistInterface {
 public:
  BlacklistAssembly();
  ~BlacklistAssembly() override;
  BlacklistAssembly(const BlacklistAssembly&) = delete;
  BlacklistAssembly& operator=(const BlacklistAssembly&) = delete;

  // True when any blacklist added it (a warning when none is loaded).
  bool AddTerm(const std::string& word) override;
  bool RemoveTerm(const std::string& word) override;
  bool ContainsTerm(const std::string& word) override;
  // The union, sorted.
  std::set<std::string> GetTerms() override;
  // The first blacklist (by path) of `language` receives it; true when
  // there is one.
  bool AddToGreylist(const std::string& word, const std::string& language,
                     float delta) override;
  bool RemoveFromGreylist(const std::string& word) override;
  // The largest weight among the blacklists.
  float GetGreylistWeight(const std::string& word) override;

  // A descriptor of another type is refused (logged). True when a new
  // blacklist was loaded from its file; a path already loaded keeps its
  // blacklist and answers false, and so does a file that was missing,
  // damaged or unreadable. Whatever the file holds, the language gets a
  // list: the file's words, or none. A missing file is written by the next
  // save; a damaged one is first kept aside as path + ".bad" (".bad.1" ...
  // when taken), so that the save cannot overwrite the user's words.
  bool LoadBlacklist(const LanguageModelDescriptor& descriptor);
  // Drops the descriptor's blacklist without saving it: lists reach their
  // files only through SaveAll. False when none was loaded from its path.
  bool UnloadBlacklist(const LanguageModelDescriptor& descriptor);
  // Saves every blacklist to its file; true when all saves succeeded. A
  // file that is there but cannot be read, or a damaged one that could not
  // be moved aside, is never saved over unread: the save reads it again
  // first, adds to the list those of its words the session neither holds
  // nor removed meanwhile (Blacklist::MergeOlder) and only then replaces
  // it; while it still cannot be read, the save of that list fails and the
  // file stays as it is.
  bool SaveAll();

 protected:
  // What became of a blacklist's file when it was read.
  enum class FileState {
    kRead,         // its words are in the list
    kReplaceable,  // there was none, or a damaged one now kept aside
    kUnread,       // it is there but could not be read or moved aside
  };
  // A new blacklist with the file at `path` read into it.
  virtual std::pair<std::unique_ptr<Blacklist>, FileState> CreateBlacklist(
      const std::string& path);

 private:
  // Adds the file's words to `blacklist`, moving a damaged file aside.
  FileState ReadFile(Blacklist* blacklist, const std::string& path);

  // Lock order: file_mutex_, mutex_, then a blacklist's. file_mutex_ is
  // taken by loads, unloads and saves: one user of the files at a time,
  // while lookups go on.
  base::Mutex file_mutex_;
  // The paths of loaded lists whose files are there but unread.
  std::set<std::string> unread_files_;  // guarded by file_mutex_
  base::Mutex mutex_;
  // By file path; ordered, so that the first blacklist of a language is
  // the same every run.
  std::map<std::string, std::unique_ptr<Blacklist>> blacklists_;  // guarded by mutex_
  std::map<std::string, std::string> languages_;                  // guarded by mutex_
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_BLACKLIST_ASSEMBLY_H_
