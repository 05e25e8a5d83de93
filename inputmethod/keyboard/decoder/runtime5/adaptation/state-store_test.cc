/*
 * Runs the state store over a real ProtoStore in a temporary directory: states are saved and
 * loaded back, a missing one is asked for, and refused names or an empty directory must leave the
 * disk untouched. The fixture points the store at data/states below a temporary root, but its file
 * listing starts at the root, so a file written beside the data directory shows up too. Captured
 * log entries tell which refusal or miss took place.
 */
#include "inputmethod/keyboard/decoder/runtime5/adaptation/state-store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {
namespace {

using ::testing::HasSubstr;

// Every file below `folder`, as paths relative to it.
void CollectStateStoreFiles(const std::string& folder, const std::string& prefix,
                            std::set<std::string>* files) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // readdir also returns the folder itself and its parent; entering them would walk in circles
    // and out of the folder.
    if (name == "." || name == "..") continue;
    struct stat info;
    const std::string path = folder + "/" + name;
    // lstat does not follow links, so a symbolic link to a directory is listed as an entry, not
    // entered. An entry whose lstat fails is listed as well.
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      CollectStateStoreFiles(path, prefix + name + "/", files);
    } else {
      files->insert(prefix + name);
    }
  }
  closedir(dir);
}

class StateStoreTest : public ::testing::Test {
 protected:
  StateStoreTest() {
    // mkdir creates one level only, so data/ must exist by now: made_data_parent_ creates it
    // during member initialization, before this body runs.
    EXPECT_EQ(mkdir(data_dir().c_str(), 0700), 0);
    store_ = std::make_unique<StateStore>(
        std::make_unique<ProtoStore>(CRC::GetDefault(32, 0), kAdaptationStateMagic), data_dir());
  }

  std::string data_dir() const { return root_.path() + "/data/states"; }
  std::set<std::string> Files() const {
    std::set<std::string> files;
    CollectStateStoreFiles(root_.path(), "", &files);
    return files;
  }

  platform::TempDir root_;
  // Stays below root_, whose path its initializer uses: members are initialized in the order of
  // their declaration.
  const int made_data_parent_ = mkdir((root_.path() + "/data").c_str(), 0700);
  std::unique_ptr<StateStore> store_;
};

TEST_F(StateStoreTest, SavesEachLanguageUnderItsOwnFileAndLoadsItBack) {
  AdaptationState en;
  en.set_decoder_signature("en model");
  en.mutable_autocorrection()->set_penalty(2.5f);
  AdaptationState sr;
  sr.set_decoder_signature("sr model");
  ASSERT_TRUE(store_->Save("en-US", en));
  ASSERT_TRUE(store_->Save("sr_Latn", sr));
  EXPECT_EQ(Files(), (std::set<std::string>{"data/states/adapt_state.en-US.dat",
                                            "data/states/adapt_state.sr_Latn.dat"}));
  EXPECT_EQ(store_->PathFor("en-US"), data_dir() + "/adapt_state.en-US.dat");

  AdaptationState read;
  ASSERT_TRUE(store_->Load("en-US", &read));
  EXPECT_EQ(read.SerializeAsString(), en.SerializeAsString());
  // read still holds the English state with its penalty. sr sets none, so anything left over would
  // make the bytes differ.
  ASSERT_TRUE(store_->Load("sr_Latn", &read));
  EXPECT_EQ(read.SerializeAsString(), sr.SerializeAsString());

  // An empty state is the magic and the checksum alone.
  ASSERT_TRUE(store_->Save("de", AdaptationState()));
  EXPECT_EQ(platform::ReadFileOrEmpty(store_->PathFor("de")).size(), 8u);
}

TEST_F(StateStoreTest, MissingStateIsAnInfoAndFalseWithAnEmptyState) {
  AdaptationState read;
  read.set_decoder_signature("stale");
  platform::LogCapture log;
  EXPECT_FALSE(store_->Load("fr", &read));
  EXPECT_EQ(read.ByteSizeLong(), 0u);
  // The entry comes from below StateStore: for a valid name and a set directory, Load itself logs
  // nothing.
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].priority, 4);
  EXPECT_THAT(log.entries()[0].text, HasSubstr("File not found: '" + store_->PathFor("fr")));
}

TEST_F(StateStoreTest, OnlyPlainLanguageNamesReachTheFileSystem) {
  // 64 bytes is the longest accepted name, 65 the first refused. The explicit length 4 keeps the
  // zero byte in the string; without it the name would end at "en", which is valid.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"en", true},
      {"en-US", true},
      {"sr_Latn", true},
      {"x", true},
      {std::string(64, 'a'), true},
      {"", false},
      {"../x", false},
      {"../../x", false},
      {"..", false},
      {"en/US", false},
      {"en.US", false},
      {"en US", false},
      {std::string(65, 'a'), false},
      {std::string("en\0x", 4), false},
      {"\xC3\xA9", false},
  };
  AdaptationState state;
  state.set_decoder_signature("model");
  for (const auto& c : cases) {
    SCOPED_TRACE("name of " + std::to_string(c.name.size()) + " bytes: " + c.name);
    EXPECT_EQ(StateStore::IsValidLanguageName(c.name), c.valid);
    // Valid names are not saved here, so the file listing after the loop must be empty.
    if (c.valid) continue;
    platform::LogCapture log;
    EXPECT_FALSE(store_->Save(c.name, state));
    // Starts non-empty, so the size of 0 below shows that Load clears the message even when it
    // refuses the name.
    AdaptationState read = state;
    EXPECT_FALSE(store_->Load(c.name, &read));
    EXPECT_EQ(read.ByteSizeLong(), 0u);
    ASSERT_EQ(log.entries().size(), 2u);
    for (const platform::LogEntry& entry : log.entries()) {
      EXPECT_EQ(entry.priority, 6);
      EXPECT_THAT(entry.text, HasSubstr("Refusing a language name"));
    }
  }
  EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
}

TEST_F(StateStoreTest, WithoutADirectoryNothingIsReadOrWritten) {
  StateStore rootless(
      std::make_unique<ProtoStore>(CRC::GetDefault(32, 0), kAdaptationStateMagic), "");
  platform::LogCapture log;
  AdaptationState state;
  state.set_decoder_signature("model");
  // "en" passes the name check, so it is the empty directory that stops both calls.
  EXPECT_FALSE(rootless.Save("en", state));
  EXPECT_FALSE(rootless.Load("en", &state));
  EXPECT_EQ(state.ByteSizeLong(), 0u);
  ASSERT_EQ(log.entries().size(), 2u);
  for (const platform::LogEntry& entry : log.entries()) {
    EXPECT_THAT(entry.text, HasSubstr("No directory for adaptation state files"));
  }
}

}  // namespace
}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
