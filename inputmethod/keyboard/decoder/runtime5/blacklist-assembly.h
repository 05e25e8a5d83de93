// All blacklists of a decoder, one per file that a blacklist descriptor
// (type 7) names, each with the language of its descriptor. Term lookups
// and removals reach every blacklist; greylist additions go to the one of
// the given language. Loading reads the file: a missing file starts an
// empty list, which the next save writes; a damaged one is renamed to
// path + ".bad" first, so the save cannot overwrite the user's words; one
// that cannot be read (or renamed) is left alone and not loaded, and a
// later load may try again. Unloading saves the list, then drops it.
//
// Lock order: file_mutex_, the assembly's lock, then a blacklist's.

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
  // blacklist and answers false, and so does a file that was missing or
  // damaged (an empty blacklist is kept all the same) or unreadable (no
  // blacklist is kept).
  bool LoadBlacklist(const LanguageModelDescriptor& descriptor);
  // Saves the descriptor's blacklist and drops it; false when none was
  // loaded from its path, or when the save failed (it is dropped all the
  // same, and its file keeps what the last save wrote).
  bool UnloadBlacklist(const LanguageModelDescriptor& descriptor);
  // Saves every blacklist to its file; true when all saves succeeded.
  bool SaveAll();

 protected:
  // A new blacklist with `path` loaded into it, and whether the load
  // succeeded; no blacklist when the file is there but cannot be read or
  // moved aside.
  virtual std::pair<std::unique_ptr<Blacklist>, bool> CreateBlacklist(const std::string& path);

 private:
  // Taken before mutex_ by loads, unloads and saves: one user of the files
  // at a time, while lookups go on.
  base::Mutex file_mutex_;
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
