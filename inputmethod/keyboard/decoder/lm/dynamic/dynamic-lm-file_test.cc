#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-testing.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/decoder/metrics/metrics_manager.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace {

using ::testing::ElementsAre;
using keyboard::lm::testing::Logged;
using keyboard::lm::testing::TakeLmStatuses;
using keyboard::lm::triemap::kMutableFormat;
using keyboard::lm::triemap::kTrieMapFormat;
using testing::LoadModel;
using testing::ModelDump;
using testing::NewModel;
using testing::Teach;

void WriteBytes(const std::string& path, const std::string& bytes) {
  // A new file each time: truncating one makes some file systems write the
  // old bytes out first, which takes long on a busy machine.
  unlink(path.c_str());
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Clears the seam when a test ends, also on a failed assertion.
struct SaveHookScope {
  explicit SaveHookScope(std::function<int(SaveStep)> hook) {
    SetSaveStepHookForTesting(std::move(hook));
  }
  ~SaveHookScope() { SetSaveStepHookForTesting(nullptr); }
};

// One way of saving model B over the file of model A.
struct SaveCase {
  const char* name;
  int32_t format;          // B's back end
  int32_t wanted_format;   // B's descriptor
  std::function<bool(DynamicLm*, const std::string&)> save;
  bool empty;              // B holds nothing (a cleared model)
};

std::vector<SaveCase> SaveCases() {
  auto if_dirty = [](DynamicLm* lm, const std::string& path) { return lm->SaveIfDirty(path); };
  auto save = [](DynamicLm* lm, const std::string& path) { return lm->Save(path); };
  return {
      {"TrieMap SaveIfDirty", kTrieMapFormat, kTrieMapFormat, if_dirty, false},
      {"TrieMap Save", kTrieMapFormat, kTrieMapFormat, save, false},
      {"mutable SaveIfDirty", kMutableFormat, kMutableFormat, if_dirty, false},
      {"mutable Save", kMutableFormat, kMutableFormat, save, false},
      {"converting Save", kTrieMapFormat, kMutableFormat, save, false},
      {"Clear", kTrieMapFormat, kTrieMapFormat, if_dirty, true},
  };
}

// A child saves B over A's file and kills itself before the k-th file
// operation, for every k: the file then holds A before the rename and B
// after it, and a stale ".tmp" never disturbs the next save.
TEST(DynamicLmFileTest, AKillAtEveryStepOfASaveLeavesTheOldFileOrTheNew) {
  for (const SaveCase& c : SaveCases()) {
    SCOPED_TRACE(c.name);
    platform::TempDir dir;
    const std::string path = dir.path() + "/user.lm";
    auto a = NewModel(path, c.format);
    Teach(a.get(), 1);
    ASSERT_TRUE(a->SaveIfDirty(path));
    const std::string a_dump = ModelDump(LoadModel(path, c.format).get());

    auto make_b = [&] {
      auto b = NewModel(path, c.wanted_format);
      if (c.wanted_format != c.format) {
        // The back end follows the descriptor at construction: read a TrieMap
        // file to get a TrieMap model that wants the mutable format.
        const std::string other = dir.path() + "/b.lm";
        auto source = NewModel(other, kTrieMapFormat);
        Teach(source.get(), 2);
        EXPECT_TRUE(source->SaveIfDirty(other));
        EXPECT_TRUE(b->ReadFromFile(other));
        b->IncrementNgram("fresh", "", 1, 0, 0);  // modified
      } else if (!c.empty) {
        Teach(b.get(), 2);
      }
      return b;
    };
    // The steps of one full save, counted on a scratch copy of the file.
    std::vector<SaveStep> steps;
    {
      const std::string scratch = dir.path() + "/scratch.lm";
      auto b = make_b();
      SaveHookScope hook([&](SaveStep step) {
        steps.push_back(step);
        return 0;
      });
      ASSERT_TRUE(c.save(b.get(), scratch));
    }
    const std::string b_dump = [&] {
      auto b = make_b();
      EXPECT_TRUE(c.save(b.get(), dir.path() + "/expected.lm"));
      return ModelDump(LoadModel(dir.path() + "/expected.lm", c.wanted_format).get());
    }();
    ASSERT_NE(a_dump, b_dump);
    size_t rename_step = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == SaveStep::kRename) rename_step = i;
    }
    ASSERT_GT(rename_step, 0u);

    for (size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE(k);
      {
        auto restore = NewModel(path, c.format);
        Teach(restore.get(), 1);
        ASSERT_TRUE(restore->SaveIfDirty(path));
      }
      auto b = make_b();
      fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        size_t seen = 0;
        SetSaveStepHookForTesting([&](SaveStep) {
          if (seen++ == k) raise(SIGKILL);
          return 0;
        });
        c.save(b.get(), path);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      auto loaded = LoadModel(path, c.wanted_format);
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(ModelDump(loaded.get()), k <= rename_step ? a_dump : b_dump);
      // The next save goes through, stale ".tmp" or not.
      auto again = make_b();
      ASSERT_TRUE(c.save(again.get(), path));
      EXPECT_FALSE(Exists(path + ".tmp"));
      EXPECT_EQ(ModelDump(LoadModel(path, c.wanted_format).get()), b_dump);
    }
  }
  TakeLmStatuses();
}

// A child saves A and B in turn without end; the parent kills it after a
// seeded random delay, many times: the file always loads as A or B.
TEST(DynamicLmFileTest, RandomKillsDuringSavesLeaveAModel) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  auto a = NewModel(path, kTrieMapFormat);
  auto b = NewModel(path, kTrieMapFormat);
  for (int i = 0; i < 300; ++i) {
    a->IncrementNgram("w" + std::to_string(i), "w" + std::to_string(i / 2), 1, 0, 0);
    b->IncrementNgram("v" + std::to_string(i), "", 2, 0, 0);
  }
  ASSERT_TRUE(a->Save(path));
  const std::string a_dump = ModelDump(LoadModel(path, kTrieMapFormat).get());
  ASSERT_TRUE(b->Save(path));
  const std::string b_dump = ModelDump(LoadModel(path, kTrieMapFormat).get());
  // Fewer rounds under an emulator, where every save is slow.
  const int rounds = getenv("NL_ARM_CPU") != nullptr ? 30 : 200;
  unsigned seed = 7;
  for (int round = 0; round < rounds; ++round) {
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        (i % 2 == 0 ? a : b)->Save(path);
      }
    }
    seed = seed * 1103515245u + 12345u;
    usleep(200 + (seed >> 8) % 5000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    auto loaded = LoadModel(path, kTrieMapFormat);
    ASSERT_NE(loaded, nullptr) << round;
    const std::string dump = ModelDump(loaded.get());
    EXPECT_TRUE(dump == a_dump || dump == b_dump) << round;
  }
}

TEST(DynamicLmFileTest, TheOrderOfASavesOperationsAndTheTemporaryFile) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  auto lm = NewModel(path, kTrieMapFormat);
  Teach(lm.get(), 3);
  std::string order;
  {
    SaveHookScope hook([&](SaveStep step) {
      const char* names = "OWFSCRD";
      if (order.empty() || order.back() != names[static_cast<int>(step)] ||
          step != SaveStep::kWrite) {
        order += names[static_cast<int>(step)];
      }
      return 0;
    });
    ASSERT_TRUE(lm->SaveIfDirty(path));
  }
  // Open, writes (the last ones when flushed), fsync, close, rename, folder.
  EXPECT_THAT(order, ::testing::MatchesRegex("OW*FW*SCRD"));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(Exists(path + ".tmp"));

  // A link planted at ".tmp" is replaced, its target left alone.
  const std::string victim = dir.path() + "/victim";
  WriteBytes(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  lm->IncrementNgram("more", "", 1, 0, 0);
  ASSERT_TRUE(lm->SaveIfDirty(path));
  EXPECT_EQ(platform::ReadFileOrEmpty(victim), "keep");
  EXPECT_NE(LoadModel(path, kTrieMapFormat), nullptr);

  // A full disk: false, the old file byte for byte, no ".tmp", still modified;
  // the next flush succeeds.
  const std::string before = platform::ReadFileOrEmpty(path);
  lm->IncrementNgram("again", "", 1, 0, 0);
  {
    platform::LogCapture log;
    SaveHookScope hook([](SaveStep step) { return step == SaveStep::kWrite ? ENOSPC : 0; });
    EXPECT_FALSE(lm->SaveIfDirty(path));
    EXPECT_TRUE(keyboard::lm::testing::Logged(log, "Cannot write DynamicLm to " + path + ".tmp"));
  }
  EXPECT_EQ(platform::ReadFileOrEmpty(path), before);
  EXPECT_FALSE(Exists(path + ".tmp"));
  EXPECT_TRUE(lm->modified());
  EXPECT_TRUE(lm->SaveIfDirty(path));
  EXPECT_FALSE(lm->modified());
  EXPECT_TRUE(LoadModel(path, kTrieMapFormat)->ContainsWord("again"));

  // Each failing step: false, the file unchanged, no ".tmp" left.
  for (SaveStep failing : {SaveStep::kOpen, SaveStep::kFlush, SaveStep::kFsync, SaveStep::kClose,
                           SaveStep::kRename, SaveStep::kDirectorySync}) {
    lm->IncrementNgram("x", "", 1, 0, 0);
    const std::string old = platform::ReadFileOrEmpty(path);
    platform::LogCapture log;
    SaveHookScope hook([failing](SaveStep step) { return step == failing ? EIO : 0; });
    EXPECT_FALSE(lm->SaveIfDirty(path)) << static_cast<int>(failing);
    EXPECT_TRUE(lm->modified());
    EXPECT_FALSE(Exists(path + ".tmp"));
    if (failing != SaveStep::kDirectorySync) {
      EXPECT_EQ(platform::ReadFileOrEmpty(path), old);
    }
  }
  EXPECT_TRUE(DynamicLm::FsyncParentDirectory("no-folder"));
  EXPECT_TRUE(DynamicLm::FsyncParentDirectory("/at-the-root"));
}

struct DamageCase {
  const char* name;
  std::function<std::string(const std::string& triemap, const std::string& mutable_file)> bytes;
  int32_t format;
  const char* message;  // null: loads
  std::vector<int> statuses;
};

TEST(DynamicLmFileTest, DamagedFilesAreRefusedWithTheirMessage) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  std::string triemap_file, mutable_file;
  for (int32_t format : {kTrieMapFormat, kMutableFormat}) {
    auto lm = NewModel(path, format);
    Teach(lm.get(), 4);
    ASSERT_TRUE(lm->SaveIfDirty(path));
    (format == kTrieMapFormat ? triemap_file : mutable_file) = platform::ReadFileOrEmpty(path);
  }
  // The TrieMap file's LM block ends 8 bytes before the end.
  const std::string no_trailer = triemap_file.substr(0, triemap_file.size() - 8);
  auto with_version = [](std::string bytes, uint32_t version) {
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(version >> (24 - 8 * i));
    return bytes;
  };
  const std::vector<DamageCase> cases = {
      {"empty", [](auto&, auto&) { return std::string(); }, kTrieMapFormat,
       "Cannot read DynamicLm, buffer too small.", {}},
      {"header only", [](auto& t, auto&) { return t.substr(0, 8); }, kTrieMapFormat,
       "Cannot read DynamicLm, buffer too small.", {}},
      {"wrong magic", [](auto& t, auto&) { return "XXXX" + t.substr(4); }, kTrieMapFormat,
       ", invalid magic number: 1482184792", {}},
      {"unknown version", [&](auto& t, auto&) { return with_version(t, 0x12345678); },
       kTrieMapFormat, ", unsupported version code: 305419896", {}},
      {"no trailer", [&](auto&, auto&) { return no_trailer; }, kTrieMapFormat, nullptr, {}},
      {"1 trailing byte", [&](auto&, auto&) { return no_trailer + "x"; }, kTrieMapFormat,
       "Invalid size.", {}},
      {"7 trailing bytes", [&](auto&, auto&) { return no_trailer + "1234567"; }, kTrieMapFormat,
       "Invalid size.", {}},
      {"wrong trailer", [&](auto&, auto&) { return no_trailer + "12345678"; }, kTrieMapFormat,
       "Invalid checksum.", {3}},
      {"lexicon block past the end",
       [&](auto& t, auto&) {
         std::string bytes = t;
         bytes[8] = '\x7F';
         return bytes;
       },
       kTrieMapFormat, "Cannot read TrieMapLexicon, buffer too small.", {}},
      {"mutable block with a wrong checksum",
       [](auto&, auto& m) {
         std::string bytes = m;
         bytes[16] = static_cast<char>(bytes[16] ^ 1);
         return bytes;
       },
       kMutableFormat, "Cannot load dynamic lm from ", {}},
      {"mutable file as written", [](auto&, auto& m) { return m; }, kMutableFormat, nullptr, {}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.bytes(triemap_file, mutable_file));
    const std::string before = platform::ReadFileOrEmpty(path);
    TakeLmStatuses();
    platform::LogCapture log;
    auto lm = LoadModel(path, c.format);
    EXPECT_EQ(lm == nullptr, c.message != nullptr);
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(log, c.message));
      std::vector<int> statuses = TakeLmStatuses();
      if (!c.statuses.empty()) {
        EXPECT_EQ(statuses, c.statuses);
      }
    } else {
      EXPECT_EQ(lm->modified(), c.format == kMutableFormat);
    }
    EXPECT_EQ(platform::ReadFileOrEmpty(path), before);  // a read never writes
  }
}

// Every truncation and every single-byte change of a small file of each
// format is refused, or (only in the mutable format's zero and padding
// bytes) gives the identical model; never another model, never a crash.
TEST(DynamicLmFileTest, EveryTruncationAndByteChangeIsRefusedOrHarmless) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  for (int32_t format : {kTrieMapFormat, kMutableFormat}) {
    SCOPED_TRACE(format);
    {
      auto lm = NewModel(path, format);
      lm->IncrementNgram("ab", "a", 2, 0, 86400 * 3);
      lm->IncrementNgram("b", "ab", 1, 0, 86400 * 4);
      ASSERT_TRUE(lm->SaveIfDirty(path));
    }
    const std::string file = platform::ReadFileOrEmpty(path);
    const std::string dump = ModelDump(LoadModel(path, format).get());
    platform::LogCapture quiet;
    int harmless = 0;
    for (size_t cut = 0; cut < file.size(); ++cut) {
      WriteBytes(path, file.substr(0, cut));
      auto lm = LoadModel(path, format);
      // Only the trailer may go: a TrieMap file without it is whole.
      if (lm != nullptr) {
        EXPECT_TRUE(format == kTrieMapFormat && cut == file.size() - 8) << cut;
        EXPECT_EQ(ModelDump(lm.get()), dump);
      }
    }
    for (size_t i = 0; i < file.size(); ++i) {
      for (uint8_t flip : {0x01, 0x80}) {
        std::string damaged = file;
        damaged[i] = static_cast<char>(damaged[i] ^ flip);
        WriteBytes(path, damaged);
        auto lm = LoadModel(path, format);
        if (lm == nullptr) continue;
        ++harmless;
        EXPECT_EQ(format, kMutableFormat) << i;
        EXPECT_EQ(ModelDump(lm.get()), dump) << i;
      }
    }
    if (format == kMutableFormat) {
      EXPECT_GT(harmless, 0);
    }
    TakeLmStatuses();
  }
}

TEST(DynamicLmFileTest, LayoutAndWhenSavesWrite) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  auto lm = NewModel(path, kMutableFormat);
  Teach(lm.get(), 5);
  ASSERT_TRUE(lm->Save(path));
  const std::string file = platform::ReadFileOrEmpty(path);
  EXPECT_EQ(file.substr(0, 8), std::string("\x9B\xC1\x3A\xFE\x09\x7B\xCA\x52", 8));
  EXPECT_EQ(file.substr(8, 8), std::string(8, '\0'));
  // Right after a save nothing is written; right after loading the mutable
  // format the first flush writes.
  std::vector<SaveStep> steps;
  SaveHookScope hook([&](SaveStep step) {
    steps.push_back(step);
    return 0;
  });
  EXPECT_TRUE(lm->SaveIfDirty(path));
  EXPECT_TRUE(steps.empty());
  auto loaded = LoadModel(path, kMutableFormat);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->SaveIfDirty(path));
  EXPECT_FALSE(steps.empty());
}

TEST(DynamicLmFileTest, AConvertingSaveKeepsEveryWordIdAndCount) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/user.lm";
  {
    auto lm = NewModel(path, kTrieMapFormat);
    Teach(lm.get(), 6);
    lm->DeleteWord("cat");
    ASSERT_TRUE(lm->SaveIfDirty(path));
  }
  auto lm = std::make_unique<DynamicLm>(testing::DescriptorAt(path, kMutableFormat), 3, -10.0f,
                                        13000);
  ASSERT_TRUE(lm->ReadFromFile(path));
  ASSERT_EQ(lm->format(), kTrieMapFormat);
  lm->IncrementNgram("new", "the", 1, 0, 86400 * 20 + 5);
  const std::string dump = ModelDump(lm.get());
  std::map<std::string, int> ids;
  for (auto it = lm->lexicon_backend()->CreateIterator(); !it->Done(); it->Next()) {
    ids[it->Value().second] = it->Value().first;
  }
  TakeLmStatuses();
  ASSERT_TRUE(lm->Save(path));
  metrics::MetricsManager* metrics = metrics::GetOrCreateMetricsManager();
  metrics->AddIntegerHistogramEvent(metrics::METRIC_UNKNOWN, 0);  // never waits
  const metrics::MetricsInfo info = metrics->TakeMetricsInfo();
  std::vector<int> statuses;
  for (const auto& event : info.integer_histogram_event()) {
    if (event.metric() == metrics::DYNAMIC_LM_ERROR) statuses.push_back(event.value());
  }
  EXPECT_THAT(statuses, ElementsAre(38));
  std::vector<int> long_events;
  for (const auto& event : info.long_histogram_event()) long_events.push_back(event.metric());
  EXPECT_THAT(long_events, ElementsAre(metrics::DYNAMIC_LM_SAVE_TIME));
  EXPECT_EQ(lm->format(), kTrieMapFormat);
  EXPECT_TRUE(lm->modified());
  EXPECT_EQ(ModelDump(lm.get()), dump);

  auto converted = LoadModel(path, kMutableFormat);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->format(), kMutableFormat);
  for (const auto& [word, id] : ids) EXPECT_EQ(converted->lexicon_backend()->GetTermId(word), id);
  EXPECT_EQ(converted->NumWords(), lm->NumWords());
  // The mutable back end keeps days: the one time with seconds reads back
  // as its day.
  std::string by_day = dump;
  const std::string seconds = std::to_string(86400 * 20 + 5);
  for (size_t at = by_day.find(seconds); at != std::string::npos; at = by_day.find(seconds)) {
    by_day.replace(at, seconds.size(), std::to_string(86400 * 20));
  }
  EXPECT_EQ(ModelDump(converted.get()), by_day);

  // A later SaveIfDirty writes the TrieMap format again.
  ASSERT_TRUE(lm->SaveIfDirty(path));
  auto again = LoadModel(path, kMutableFormat);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->format(), kTrieMapFormat);
}

}  // namespace
}  // namespace lm
}  // namespace decoder
}  // namespace keyboard
