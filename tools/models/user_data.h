// The user data every preset carries, made only by the system's own writers
// (user_data_files.h), and the check that reads it back as the system does.
//
//   <preset>/user/user.txt                  the user slice: the second half of
//                                           the held-out sentences, which the
//                                           evaluation (its targets come from
//                                           the start of data/heldout.txt) never
//                                           types; one sentence per line, words
//                                           outside the word list as <unk>
//   <preset>/user/dynamic_lm.triemap        the user's model, format 0x052FAD3D,
//                                           as a flush writes it (SaveIfDirty)
//   <preset>/user/dynamic_lm.triemap.compact  the same after an explicit Save
//   <preset>/user/dynamic_lm.mutable        format 0x097BCA52 as a flush writes
//                                           it: every n-gram in the overlays
//   <preset>/user/dynamic_lm.mutable.compact  after an explicit Save: every
//                                           n-gram in the LOUDS trie
//   <preset>/user/dynamic_lm.<format>.txt   what the model held when it was
//                                           saved: every n-gram "words|count|
//                                           time", sorted, then its statistics
//   <preset>/user/blacklist                 the blacklist file
//   <preset>/user/blacklist.txt             "b <word>" per blacklisted word and
//                                           "g <weight> <word>" per greylisted
//                                           one

#ifndef TOOLS_MODELS_USER_DATA_H_
#define TOOLS_MODELS_USER_DATA_H_

#include <cstdint>
#include <string>

namespace nl_models {

inline constexpr char kUserDataDir[] = "user";
inline constexpr char kUserSliceFile[] = "user.txt";
inline constexpr char kBlacklistFile[] = "blacklist";
inline constexpr char kBlacklistListFile[] = "blacklist.txt";

struct DynamicLmFile {
  const char* file;
  int32_t format;
  bool compact;      // written by Save, else by SaveIfDirty
  const char* dump;  // what the model held, shared by both saves of a format
};
inline constexpr DynamicLmFile kDynamicLmFiles[] = {
    {"dynamic_lm.triemap", 0x052FAD3D, false, "dynamic_lm.triemap.txt"},
    {"dynamic_lm.triemap.compact", 0x052FAD3D, true, "dynamic_lm.triemap.txt"},
    {"dynamic_lm.mutable", 0x097BCA52, false, "dynamic_lm.mutable.txt"},
    {"dynamic_lm.mutable.compact", 0x097BCA52, true, "dynamic_lm.mutable.txt"},
};

// Reads the user data in `dir` as the system does: each dynamic LM file
// opens in its format through the factory with the runtime's default
// limits, is valid and holds exactly its dump (a flushed mutable file in
// overlays, a compacted one in the LOUDS trie alone); the blacklist file
// loads, passes its checksum and holds the listed words and weights. False
// with `failure` naming the first check that failed.
bool CheckUserData(const std::string& dir, std::string* failure);

}  // namespace nl_models

#endif  // TOOLS_MODELS_USER_DATA_H_
