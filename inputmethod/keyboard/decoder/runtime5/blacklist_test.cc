#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/file-replace.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist-assembly.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// A blacklist whose clock the test sets.
class ClockedBlacklist : public Blacklist {
 public:
  explicit ClockedBlacklist(int capacity = kDefaultCapacity) : Blacklist(capacity) {}
  int32_t now = 1000;

 protected:
  int32_t Now() override { return now; }
};

bool BlacklistFileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void WriteBlacklistBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The lines logged at `priority` (6 error, 5 warning, 4 info), without
// their file and line.
std::vector<std::string> BlacklistLogLines(const platform::LogCapture& log, int priority) {
  std::vector<std::string> lines;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.priority != priority) continue;
    const size_t start = entry.text.find(' ') + 1;
    lines.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
  }
  return lines;
}

LanguageModelDescriptor BlacklistDescriptor(const std::string& path, const std::string& locale,
                                            LanguageModelType type = BLACKLIST) {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(type);
  descriptor.set_file_path(path);
  descriptor.set_locale(locale);
  return descriptor;
}

class BlacklistTest : public ::testing::Test {
 protected:
  void TearDown() override { SetFileReplaceHookForTesting(nullptr); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  platform::TempDir dir_;
};

TEST_F(BlacklistTest, WordsUpToOneHundredBytesAreBlacklistedOnce) {
  ClockedBlacklist blacklist;
  EXPECT_FALSE(blacklist.AddTerm(std::string(101, 'a')));
  EXPECT_TRUE(blacklist.AddTerm(std::string(100, 'a')));
  EXPECT_FALSE(blacklist.AddTerm(std::string(100, 'a')));
  EXPECT_TRUE(blacklist.ContainsTerm(std::string(100, 'a')));
  EXPECT_FALSE(blacklist.ContainsTerm(std::string(101, 'a')));
  EXPECT_TRUE(blacklist.RemoveTerm(std::string(100, 'a')));
  EXPECT_FALSE(blacklist.RemoveTerm(std::string(100, 'a')));
  EXPECT_TRUE(blacklist.GetTerms().empty());
}

// The 1001st word pushes out the word seen longest ago: adding a word again
// or finding it refreshes it, and times past 2038 (negative as 32 bits)
// count as later.
TEST_F(BlacklistTest, AFullBlacklistDropsTheOldestWord) {
  ClockedBlacklist blacklist;
  for (int i = 0; i < 1000; ++i) {
    blacklist.now = 2000 + i;
    ASSERT_TRUE(blacklist.AddTerm("w" + std::to_string(i)));
  }
  blacklist.now = -5;  // after 2038
  EXPECT_FALSE(blacklist.AddTerm("w0"));
  EXPECT_TRUE(blacklist.ContainsTerm("w1"));
  blacklist.now = 5000;
  ASSERT_TRUE(blacklist.AddTerm("new"));
  const std::set<std::string> terms = blacklist.GetTerms();
  EXPECT_EQ(terms.size(), 1000u);
  EXPECT_EQ(terms.count("w2"), 0u);
  for (const char* kept : {"w0", "w1", "w3", "new"}) EXPECT_EQ(terms.count(kept), 1u) << kept;
}

TEST_F(BlacklistTest, GreylistWeightsRiseFallAndDropOut) {
  ClockedBlacklist blacklist;
  EXPECT_FALSE(blacklist.AddToGreylist("minus", "en", -1.0f));
  EXPECT_FALSE(blacklist.AddToGreylist("zero", "en", 0.0f));
  EXPECT_EQ(blacklist.GetGreylistWeight("minus"), 0.0f);
  EXPECT_TRUE(blacklist.AddToGreylist("word", "en", 2.0f));
  EXPECT_FALSE(blacklist.AddToGreylist("word", "en", 0.5f));
  EXPECT_EQ(blacklist.GetGreylistWeight("word"), 2.5f);
  EXPECT_FALSE(blacklist.AddToGreylist("word", "en", -2.5f));
  EXPECT_EQ(blacklist.GetGreylistWeight("word"), 0.0f);
  EXPECT_TRUE(blacklist.AddToGreylist("word", "en", 1.0f));
  EXPECT_TRUE(blacklist.RemoveFromGreylist("word"));
  EXPECT_FALSE(blacklist.RemoveFromGreylist("word"));
}

// The lightest tenth goes when a full greylist takes a new word; equal
// weights at the cut go together.
TEST_F(BlacklistTest, AFullGreylistIsPrunedToNineTenths) {
  const struct {
    int equal_lightest;  // how many of the 1000 words share the lowest weight
    size_t expected_size;
  } cases[] = {{0, 901}, {150, 851}};
  for (const auto& c : cases) {
    ClockedBlacklist blacklist;
    for (int i = 0; i < 1000; ++i) {
      const float weight = i < c.equal_lightest ? 1.0f : 1.0f + static_cast<float>(i);
      ASSERT_TRUE(blacklist.AddToGreylist("g" + std::to_string(i), "en", weight));
    }
    ASSERT_TRUE(blacklist.AddToGreylist("new", "en", 0.25f));
    int kept = 0;
    for (int i = 0; i < 1000; ++i) {
      if (blacklist.GetGreylistWeight("g" + std::to_string(i)) > 0) ++kept;
    }
    EXPECT_EQ(static_cast<size_t>(kept) + 1, c.expected_size) << c.equal_lightest;
    EXPECT_EQ(blacklist.GetGreylistWeight("g999"), 1000.0f);
    EXPECT_EQ(blacklist.GetGreylistWeight("new"), 0.25f);
  }
}

TEST_F(BlacklistTest, SavedListsLoadBack) {
  const std::string path = Path("en.blacklist");
  ClockedBlacklist saved;
  saved.now = -7;
  saved.AddTerm("gone");
  saved.AddTerm("two words");
  saved.AddToGreylist("grey", "en", 1.5f);
  ASSERT_TRUE(saved.Save(path));
  EXPECT_FALSE(BlacklistFileExists(path + ".tmp"));
  ClockedBlacklist loaded;
  ASSERT_EQ(loaded.Load(path), BlacklistLoad::kLoaded);
  EXPECT_EQ(loaded.GetTerms(), (std::set<std::string>{"gone", "two words"}));
  EXPECT_EQ(loaded.GetGreylistWeight("grey"), 1.5f);
  BlacklistData data;
  ASSERT_TRUE(data.ParseFromString(platform::ReadFileOrEmpty(path)));
  ASSERT_EQ(data.blacklist_record_size(), 2);
  EXPECT_EQ(data.blacklist_record(0).timestamp(), -7);
}

// More words than fit: the newest stay, times compared unsigned, and of
// equal times as many as fit.
TEST_F(BlacklistTest, ALoadedFileKeepsTheNewestWords) {
  BlacklistData data;
  for (int i = 0; i < 1500; ++i) {
    BlacklistRecord* record = data.add_blacklist_record();
    record->set_word("w" + std::to_string(i));
    record->set_timestamp(i < 10 ? -1 - i : i < 700 ? 5 : 1000 + i);
  }
  data.set_checksum(BlacklistChecksum(data));
  WriteBlacklistBytes(Path("many"), data.SerializeAsString());
  ClockedBlacklist blacklist;
  ASSERT_EQ(blacklist.Load(Path("many")), BlacklistLoad::kLoaded);
  const std::set<std::string> terms = blacklist.GetTerms();
  EXPECT_EQ(terms.size(), 1000u);
  int kept_after_2038 = 0, kept_equal = 0;
  for (int i = 0; i < 1500; ++i) {
    const bool kept = terms.count("w" + std::to_string(i)) > 0;
    if (i < 10) {
      kept_after_2038 += kept;
    } else if (i < 700) {
      kept_equal += kept;
    } else {
      EXPECT_TRUE(kept) << i;
    }
  }
  EXPECT_EQ(kept_after_2038, 10);
  EXPECT_EQ(kept_equal, 190);
}

// A file made by hand, its checksum worked out once: files written by
// every earlier build carry checksums of the same form. It holds "teh"
// blacklisted at 1700000000 and "hte" greylisted with weight 2.
TEST_F(BlacklistTest, APinnedFileLoads) {
  const std::string pinned(
      "\x0d\xcf\xee\x82\x51"                                          // checksum 0x5182EECF
      "\x12\x0b\x0a\x03teh\x10\x80\xe2\xcf\xaa\x06"                    // "teh", 1700000000
      "\x1a\x0a\x0a\x03hte\x15\x00\x00\x00\x40",                        // "hte", 2.0f
      30);
  BlacklistData data;
  ASSERT_TRUE(data.ParseFromString(pinned));
  EXPECT_EQ(BlacklistChecksum(data), 0x5182EECFu);
  EXPECT_EQ(BlacklistChecksum(BlacklistData()), 0x151BC5DAu);
  const std::string path = Path("pinned");
  WriteBlacklistBytes(path, pinned);
  ClockedBlacklist blacklist;
  ASSERT_EQ(blacklist.Load(path), BlacklistLoad::kLoaded);
  EXPECT_EQ(blacklist.GetTerms(), std::set<std::string>{"teh"});
  EXPECT_EQ(blacklist.GetGreylistWeight("hte"), 2.0f);
  // Saved again, the same lists give the same bytes.
  ASSERT_TRUE(blacklist.Save(path));
  EXPECT_EQ(platform::ReadFileOrEmpty(path), pinned);
}

TEST_F(BlacklistTest, DamagedFilesLeaveTheListsEmpty) {
  ClockedBlacklist source;
  source.AddTerm("secret");
  source.AddToGreylist("grey", "en", 1.0f);
  const std::string good_path = Path("good");
  ASSERT_TRUE(source.Save(good_path));
  const std::string good = platform::ReadFileOrEmpty(good_path);
  std::string flipped = good;
  flipped[flipped.find("secret")] ^= 0x01;
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  BlacklistData crowded;
  for (int i = 0; i <= 10 * Blacklist::kDefaultCapacity; ++i) {
    crowded.add_blacklist_record()->set_word("w" + std::to_string(i));
  }
  crowded.set_checksum(BlacklistChecksum(crowded));
  // A link to itself cannot be opened at all.
  ASSERT_EQ(symlink(Path("loop").c_str(), Path("loop").c_str()), 0);
  const struct {
    const char* name;
    std::string bytes;  // written unless empty
    BlacklistLoad outcome;
    const char* error;  // the logged line starts with it
  } cases[] = {
      {"flipped", flipped, BlacklistLoad::kDamaged, "Invalid check sum "},
      {"truncated", good.substr(0, good.size() - 3), BlacklistLoad::kDamaged,
       "Failed to parse data from "},
      {"garbage", std::string("\xff\xff\xff\xff", 4), BlacklistLoad::kDamaged,
       "Failed to parse data from "},
      {"folder", "", BlacklistLoad::kDamaged, "Not a blacklist file: "},
      {"crowded", crowded.SerializeAsString(), BlacklistLoad::kDamaged, "Too many records in "},
      {"loop", "", BlacklistLoad::kUnreadable, "Cannot open fd for "},
  };
  for (const auto& c : cases) {
    const std::string path = Path(c.name);
    if (!c.bytes.empty()) WriteBlacklistBytes(path, c.bytes);
    platform::LogCapture log;
    ClockedBlacklist blacklist;
    EXPECT_EQ(blacklist.Load(path), c.outcome) << c.name;
    EXPECT_TRUE(blacklist.GetTerms().empty()) << c.name;
    EXPECT_EQ(blacklist.GetGreylistWeight("grey"), 0.0f) << c.name;
    const std::vector<std::string> errors = BlacklistLogLines(log, 6);
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
  }
  platform::LogCapture log;
  ClockedBlacklist missing;
  EXPECT_EQ(missing.Load(Path("missing")), BlacklistLoad::kNoFile);
  EXPECT_TRUE(BlacklistLogLines(log, 6).empty());
  EXPECT_EQ(BlacklistLogLines(log, 4),
            std::vector<std::string>{"No blacklist file for a language. (This is OK if the "
                                     "language is loaded for the first time.) " +
                                     Path("missing")});
}

TEST_F(BlacklistTest, AFailedSaveKeepsTheOldFile) {
  const std::string path = Path("en.blacklist");
  ClockedBlacklist blacklist;
  blacklist.AddTerm("old");
  ASSERT_TRUE(blacklist.Save(path));
  const std::string old = platform::ReadFileOrEmpty(path);
  blacklist.AddTerm("new");
  SetFileReplaceHookForTesting(
      [](FileReplaceStep step) { return step == FileReplaceStep::kWrite ? ENOSPC : 0; });
  EXPECT_FALSE(blacklist.Save(path));
  EXPECT_EQ(platform::ReadFileOrEmpty(path), old);
  EXPECT_FALSE(BlacklistFileExists(path + ".tmp"));
  SetFileReplaceHookForTesting(nullptr);
  EXPECT_TRUE(blacklist.Save(path));
  ClockedBlacklist reloaded;
  ASSERT_EQ(reloaded.Load(path), BlacklistLoad::kLoaded);
  EXPECT_EQ(reloaded.GetTerms(), (std::set<std::string>{"new", "old"}));
}

TEST_F(BlacklistTest, TheAssemblyLoadsEachFileOnce) {
  ClockedBlacklist source;
  source.AddTerm("first");
  ASSERT_TRUE(source.Save(Path("en")));
  BlacklistAssembly assembly;
  ASSERT_TRUE(assembly.LoadBlacklist(BlacklistDescriptor(Path("en"), "en")));
  EXPECT_TRUE(assembly.AddTerm("added"));
  platform::LogCapture log;
  EXPECT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(Path("en"), "en")));
  EXPECT_EQ(BlacklistLogLines(log, 5), std::vector<std::string>{"Using multiple Blacklist at once."});
  EXPECT_EQ(assembly.GetTerms(), (std::set<std::string>{"added", "first"}));
  // A file that is not there yet gives an empty list, saved on flush.
  EXPECT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(Path("fr"), "fr")));
  EXPECT_TRUE(assembly.AddTerm("mot"));
  ASSERT_TRUE(assembly.SaveAll());
  ClockedBlacklist fr;
  ASSERT_EQ(fr.Load(Path("fr")), BlacklistLoad::kLoaded);
  EXPECT_EQ(fr.GetTerms(), std::set<std::string>{"mot"});
  EXPECT_TRUE(assembly.UnloadBlacklist(BlacklistDescriptor(Path("en"), "en")));
  EXPECT_EQ(assembly.GetTerms(), std::set<std::string>{"mot"});
  EXPECT_TRUE(assembly.RemoveTerm("mot"));
  EXPECT_FALSE(assembly.ContainsTerm("mot"));
}

// Every loaded descriptor gives its language a list. A missing file may be
// replaced by it; a file that is there is the user's and is never saved
// over unread.
TEST_F(BlacklistTest, TheAssemblyNeverSavesOverAFileItCouldNotLoad) {
  const std::string damaged = "\x0a\x01";  // a checksum field cut short
  ASSERT_EQ(symlink(Path("loop").c_str(), Path("loop").c_str()), 0);
  WriteBlacklistBytes(Path("stuck"), damaged);
  ASSERT_EQ(mkdir(Path("stuck.bad").c_str(), 0700), 0);
  WriteBlacklistBytes(Path("stuck.bad/x"), "taken");
  // Every name a damaged copy could take is taken.
  WriteBlacklistBytes(Path("crowded"), damaged);
  for (int i = 0; i < kMaxDamagedBlacklistCopies; ++i) {
    const std::string name =
        Path("crowded") + kDamagedBlacklistSuffix + (i == 0 ? "" : "." + std::to_string(i));
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  }
  const struct {
    const char* name;
    bool saved;              // the flush wrote the list to the path
    std::string kept_aside;  // what path + kept_suffix holds
    const char* kept_suffix;
  } cases[] = {
      {"absent", true, "", ".bad"},
      {"damaged", true, damaged, ".bad"},
      {"loop", false, "", ".bad"},
      // ".bad" is taken: the damaged file moves to the next free name.
      {"stuck", true, damaged, ".bad.1"},
      {"crowded", false, "", ".bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (std::string(c.name) == "damaged") WriteBlacklistBytes(path, damaged);
    BlacklistAssembly assembly;
    EXPECT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(path, "en")));
    EXPECT_TRUE(assembly.AddTerm("word"));
    EXPECT_EQ(assembly.SaveAll(), c.saved);
    if (c.saved) {
      ClockedBlacklist saved;
      ASSERT_EQ(saved.Load(path), BlacklistLoad::kLoaded);
      EXPECT_EQ(saved.GetTerms(), std::set<std::string>{"word"});
    }
    if (!c.kept_aside.empty()) {
      EXPECT_EQ(platform::ReadFileOrEmpty(path + c.kept_suffix), c.kept_aside);
    }
  }
  // Damaged again, the file keeps the first copy and takes the next name.
  const std::string again = "\x0a\x02";
  WriteBlacklistBytes(Path("damaged"), again);
  BlacklistAssembly assembly;
  EXPECT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(Path("damaged"), "en")));
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("damaged") + kDamagedBlacklistSuffix), damaged);
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("damaged") + kDamagedBlacklistSuffix + ".1"), again);
  // The link is still a link: nothing was written through or over it; the
  // file that found no free name is where it was.
  char target[256] = {};
  EXPECT_GT(readlink(Path("loop").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("stuck.bad/x")), "taken");
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("crowded")), damaged);
}

// A file that could not be read at load is read at the next save: its words
// and the ones added meanwhile are saved together.
TEST_F(BlacklistTest, AFileUnreadAtLoadIsReadBeforeItIsSaved) {
  const std::string path = Path("en");
  ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
  BlacklistAssembly assembly;
  platform::LogCapture log;
  EXPECT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(path, "en")));
  EXPECT_TRUE(assembly.AddTerm("new"));
  EXPECT_TRUE(assembly.AddToGreylist("grey", "en", 1.0f));
  EXPECT_FALSE(assembly.SaveAll());
  EXPECT_EQ(BlacklistLogLines(log, 6).back(), "Not saving over the unread blacklist " + path);
  // The file reads now.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ClockedBlacklist file;
  file.AddTerm("old");
  ASSERT_TRUE(file.Save(path));
  EXPECT_TRUE(assembly.SaveAll());
  EXPECT_EQ(assembly.GetTerms(), (std::set<std::string>{"new", "old"}));
  ClockedBlacklist saved;
  ASSERT_EQ(saved.Load(path), BlacklistLoad::kLoaded);
  EXPECT_EQ(saved.GetTerms(), (std::set<std::string>{"new", "old"}));
  EXPECT_EQ(saved.GetGreylistWeight("grey"), 1.0f);
  // Read once, it is not read again: a word removed now stays removed.
  EXPECT_TRUE(assembly.RemoveTerm("old"));
  EXPECT_TRUE(assembly.SaveAll());
  ClockedBlacklist later;
  ASSERT_EQ(later.Load(path), BlacklistLoad::kLoaded);
  EXPECT_EQ(later.GetTerms(), std::set<std::string>{"new"});
}

// A file read only at a later save brings the words the session lacks: the
// session's own blacklist entries are newer and stay, what it removed stays
// removed, and its greylist steps apply on top of the file's weights.
TEST_F(BlacklistTest, AFileReadLateCannotUndoTheSessionsChanges) {
  const std::string path = Path("en");
  ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
  BlacklistAssembly assembly;
  EXPECT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(path, "en")));
  const int64_t start = time(nullptr);
  assembly.AddTerm("both");
  assembly.RemoveTerm("removed");
  assembly.RemoveTerm("back");
  assembly.AddTerm("back");
  assembly.AddToGreylist("grey", "en", 1.0f);
  assembly.RemoveFromGreylist("ungrey");
  assembly.AddToGreylist("lowered", "en", -1.0f);
  assembly.AddToGreylist("dropped", "en", 1.0f);
  assembly.AddToGreylist("dropped", "en", -1.0f);
  // The file reads now; its entries are from long ago.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ClockedBlacklist file;
  file.now = 5;
  for (const char* word : {"both", "removed", "back", "kept"}) file.AddTerm(word);
  const struct {
    const char* word;
    float in_file;
    float merged;
  } greylist[] = {
      // A weight counts the user's steps: the session's add to the file's.
      {"grey", 7.0f, 8.0f},  {"ungrey", 2.0f, 0.0f},   {"lowered", 3.0f, 2.0f},
      {"dropped", 4.0f, 4.0f}, {"file only", 2.0f, 2.0f},
  };
  for (const auto& g : greylist) file.AddToGreylist(g.word, "en", g.in_file);
  ASSERT_TRUE(file.Save(path));
  ASSERT_TRUE(assembly.SaveAll());
  EXPECT_EQ(assembly.GetTerms(), (std::set<std::string>{"back", "both", "kept"}));
  for (const auto& g : greylist) EXPECT_EQ(assembly.GetGreylistWeight(g.word), g.merged) << g.word;
  BlacklistData saved;
  ASSERT_TRUE(saved.ParseFromString(platform::ReadFileOrEmpty(path)));
  std::map<std::string, int64_t> times;
  for (const BlacklistRecord& record : saved.blacklist_record()) {
    times[record.word()] = record.timestamp();
  }
  EXPECT_EQ(times.size(), 3u);
  EXPECT_EQ(times["kept"], 5);
  EXPECT_GE(times["both"], start);
  EXPECT_GE(times["back"], start);
  ClockedBlacklist reloaded;
  ASSERT_EQ(reloaded.Load(path), BlacklistLoad::kLoaded);
  for (const auto& g : greylist) EXPECT_EQ(reloaded.GetGreylistWeight(g.word), g.merged) << g.word;
}

// Each list remembers up to ten times its capacity of changes (later ones
// are logged once and forgotten); merging ends the remembering. Words taken
// off that the list did not hold are remembered apart, so the routine
// removals of learning never crowd out a word the session itself took off.
TEST_F(BlacklistTest, RememberedChangesAreBounded) {
  ClockedBlacklist live(3);
  live.TrackChanges();
  platform::LogCapture log;
  for (int i = 0; i < 30; ++i) live.RemoveFromGreylist("g" + std::to_string(i));
  // Held, then taken off: the exact log.
  for (int i = 0; i < 30; ++i) {
    live.AddTerm("w" + std::to_string(i));
    live.RemoveTerm("w" + std::to_string(i));
  }
  // Never held (learning's routine removals), up to 64 times the capacity.
  for (int i = 0; i < 3 * Blacklist::kMaxTrackedAbsentRemovalsPerCapacity; ++i) {
    live.RemoveTerm("r" + std::to_string(i));
  }
  // Longer than any file's word: nothing to remember.
  live.RemoveTerm(std::string(Blacklist::kMaxWordBytes + 1, 'x'));
  EXPECT_TRUE(BlacklistLogLines(log, 5).empty());
  live.AddTerm("late");
  live.RemoveTerm("late");
  live.RemoveFromGreylist("later");
  live.RemoveTerm("routine late");
  EXPECT_EQ(BlacklistLogLines(log, 5),
            (std::vector<std::string>{
                "Too many changes to a blacklist whose file is unread: later "
                "ones may be undone when it is read",
                "Too many words taken off a blacklist whose file is unread: the file keeps later "
                "ones"}));
  ClockedBlacklist older(3);
  for (const char* word : {"w29", "r191", "late"}) older.AddTerm(word);
  for (const char* word : {"g0", "g29", "later"}) older.AddToGreylist(word, "en", 1.0f);
  live.MergeOlder(&older);
  EXPECT_EQ(live.GetTerms(), std::set<std::string>{"late"});
  EXPECT_EQ(live.GetGreylistWeight("g0"), 0.0f);
  EXPECT_EQ(live.GetGreylistWeight("g29"), 0.0f);
  EXPECT_EQ(live.GetGreylistWeight("later"), 1.0f);
  live.RemoveTerm("w29");
  live.MergeOlder(&older);
  EXPECT_EQ(live.GetTerms(), (std::set<std::string>{"late", "r191", "w29"}));
}

// Lists reach their files through SaveAll only: an unloaded list is gone,
// and a file the application removed stays removed.
TEST_F(BlacklistTest, UnloadingDropsTheListUnsaved) {
  const std::string path = Path("en");
  BlacklistAssembly assembly;
  ASSERT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(path, "en")));
  ASSERT_TRUE(assembly.AddTerm("saved"));
  ASSERT_TRUE(assembly.SaveAll());
  ASSERT_TRUE(assembly.AddTerm("unsaved"));
  EXPECT_TRUE(assembly.UnloadBlacklist(BlacklistDescriptor(path, "en")));
  EXPECT_TRUE(assembly.GetTerms().empty());
  ClockedBlacklist file;
  ASSERT_EQ(file.Load(path), BlacklistLoad::kLoaded);
  EXPECT_EQ(file.GetTerms(), std::set<std::string>{"saved"});
  ASSERT_TRUE(assembly.LoadBlacklist(BlacklistDescriptor(path, "en")));
  EXPECT_EQ(assembly.GetTerms(), std::set<std::string>{"saved"});
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(assembly.UnloadBlacklist(BlacklistDescriptor(path, "en")));
  EXPECT_FALSE(BlacklistFileExists(path));
}

TEST_F(BlacklistTest, TheAssemblyGreylistsPerLanguage) {
  BlacklistAssembly assembly;
  platform::LogCapture log;
  EXPECT_FALSE(assembly.AddToGreylist("word", "en", 1.0f));
  EXPECT_FALSE(assembly.AddTerm("word"));
  EXPECT_EQ(BlacklistLogLines(log, 5),
            (std::vector<std::string>{"Adding to Greylist with no Blacklists loaded.",
                                      "Adding term with no Blacklists loaded."}));
  assembly.LoadBlacklist(BlacklistDescriptor(Path("en"), "en"));
  assembly.LoadBlacklist(BlacklistDescriptor(Path("de"), "de"));
  EXPECT_TRUE(assembly.AddToGreylist("word", "en", 1.0f));
  EXPECT_TRUE(assembly.AddToGreylist("word", "de", 3.0f));
  EXPECT_TRUE(assembly.AddToGreylist("word", "de", -1.0f));
  EXPECT_FALSE(assembly.AddToGreylist("word", "fr", 5.0f));
  EXPECT_EQ(assembly.GetGreylistWeight("word"), 2.0f);
  ASSERT_TRUE(assembly.SaveAll());
  ClockedBlacklist en;
  ASSERT_EQ(en.Load(Path("en")), BlacklistLoad::kLoaded);
  EXPECT_EQ(en.GetGreylistWeight("word"), 1.0f);
  EXPECT_TRUE(assembly.RemoveFromGreylist("word"));
  EXPECT_EQ(assembly.GetGreylistWeight("word"), 0.0f);
}

TEST_F(BlacklistTest, TheAssemblyRefusesOtherDescriptors) {
  BlacklistAssembly assembly;
  platform::LogCapture log;
  EXPECT_FALSE(assembly.LoadBlacklist(BlacklistDescriptor(Path("en"), "en", USER_HISTORY)));
  EXPECT_FALSE(assembly.UnloadBlacklist(BlacklistDescriptor(Path("en"), "en", MAIN)));
  EXPECT_FALSE(assembly.UnloadBlacklist(BlacklistDescriptor(Path("en"), "en")));
  EXPECT_EQ(BlacklistLogLines(log, 6),
            (std::vector<std::string>{"Loading wrong descriptor type. 3",
                                      "Unloading wrong descriptor type. 1"}));
  EXPECT_EQ(BlacklistLogLines(log, 5),
            std::vector<std::string>{"No language mapping for unloaded blacklist: " + Path("en")});
  EXPECT_TRUE(assembly.SaveAll());
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
