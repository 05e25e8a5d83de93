// Fuzz target: a blacklist file, as bytes. The bytes are loaded as they
// are, then once more with their checksum made right, so that the records
// themselves (any words, times and weights, repeated or missing) reach the
// lists. Whatever was loaded merges into a list that changed meanwhile, and
// saves and loads back to the same lists. Seeds:
// fuzz/blacklist/*.textproto, encoded by the build.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

const std::string& FuzzFolder();

void RemoveFuzzFolder() {
  for (const char* name : {"/blacklist", "/saved", "/saved.tmp"}) {
    unlink((FuzzFolder() + name).c_str());
  }
  rmdir(FuzzFolder().c_str());
}

// In memory where there is such a folder: every round trip syncs its file.
const std::string& FuzzFolder() {
  static const std::string* folder = [] {
    char in_memory[] = "/dev/shm/blacklist_fuzzer.XXXXXX";
    char on_disk[] = "/tmp/blacklist_fuzzer.XXXXXX";
    const char* made = mkdtemp(in_memory);
    if (made == nullptr) made = mkdtemp(on_disk);
    CHECK(made != nullptr);
    auto* path = new std::string(made);
    atexit(RemoveFuzzFolder);
    return path;
  }();
  return *folder;
}

void WriteFuzzFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  CHECK(file != nullptr);
  CHECK_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  CHECK_EQ(fclose(file), 0);
}

void LoadAndRoundTrip(const std::string& bytes) {
  const std::string path = FuzzFolder() + "/blacklist";
  WriteFuzzFile(path, bytes);
  Blacklist blacklist;
  if (blacklist.Load(path) != BlacklistLoad::kLoaded) {
    CHECK(blacklist.GetTerms().empty());
    return;
  }
  // Read late into a list that changed meanwhile: what it removed stays
  // removed, and it keeps to its capacity.
  Blacklist live;
  live.TrackChanges();
  live.AddTerm("new");
  live.RemoveTerm("gone");
  live.RemoveFromGreylist("gone");
  live.AddToGreylist("lower", "en", -1.0f);
  live.MergeOlder(&blacklist);
  CHECK_EQ(live.GetTerms().count("gone"), 0u);
  CHECK_EQ(live.GetGreylistWeight("gone"), 0.0f);
  CHECK(!(live.GetGreylistWeight("lower") > blacklist.GetGreylistWeight("lower")));
  CHECK_LE(live.GetTerms().size(), static_cast<size_t>(Blacklist::kDefaultCapacity));
  blacklist.ContainsTerm("a");
  blacklist.AddTerm("a");
  blacklist.AddToGreylist("b", "en", 1.0f);
  const std::set<std::string> terms = blacklist.GetTerms();
  CHECK_LE(terms.size(), static_cast<size_t>(Blacklist::kDefaultCapacity));
  const std::string saved = FuzzFolder() + "/saved";
  CHECK(blacklist.Save(saved));
  Blacklist reloaded;
  CHECK(reloaded.Load(saved) == BlacklistLoad::kLoaded);
  CHECK(reloaded.GetTerms() == terms);
  CHECK_EQ(reloaded.GetGreylistWeight("b"), blacklist.GetGreylistWeight("b"));
}

void FuzzBlacklistFile(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  LoadAndRoundTrip(bytes);
  BlacklistData parsed;
  if (!parsed.ParseFromString(bytes)) return;
  parsed.set_checksum(BlacklistChecksum(parsed));
  LoadAndRoundTrip(parsed.SerializeAsString());
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keyboard::decoder::runtime5::FuzzBlacklistFile(data, size);
  return 0;
}
