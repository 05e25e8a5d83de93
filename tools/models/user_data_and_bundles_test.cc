// What the presets carry beside the model, read as every build reads the
// host's files: the user data through the system's own readers, and both
// neural bundles in the packed model files and their xz copies.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"
#include "inputmethod/keyboard/lm/neural/neural-model-data.h"
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"
#include "platform/testing/child_process.h"
#include "proto/fst-model-params.pb.h"
#include "tools/micro_data/network_config_writer.h"
#include "tools/models/model_paths.h"
#include "tools/models/user_data.h"
#include "util/utf8.h"

namespace nl_models {
namespace {

const char* const kUserDataPresets[] = {"en-tiny", "de-tiny", "en-small", "de-small",
                                        "en-small-filter"};

std::vector<std::string> UserDataLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

uint32_t BigEndianWord(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  }
  return value;
}

// The larger presets' user data is read back by the validator on the host
// (ctest check_model_<preset>); under the emulator the smaller ones show
// that the readers of another processor read the host's files.
TEST(UserDataTest, EveryFileReadsBackAsItsWriterLeftIt) {
  for (const char* preset : {"en-tiny", "de-tiny", "de-small"}) {
    const std::string dir = UserDataDir(preset);
    std::string failure;
    EXPECT_TRUE(CheckUserData(dir, &failure)) << preset << ": " << failure;
    for (const DynamicLmFile& file : kDynamicLmFiles) {
      const std::string bytes = platform::ReadFileOrEmpty(dir + "/" + file.file);
      ASSERT_GE(bytes.size(), 8u) << preset << " " << file.file;
      EXPECT_EQ(BigEndianWord(bytes, 0), 0x9BC13AFEu) << preset << " " << file.file;
      EXPECT_EQ(BigEndianWord(bytes, 4), static_cast<uint32_t>(file.format))
          << preset << " " << file.file;
    }
  }
}

// The user slice is the held-out text's second half, so the evaluation,
// which types the held-out text from its start, never meets a sentence the
// user's model learned.
TEST(UserDataTest, TheUserSliceIsTheHeldOutTextsSecondHalf) {
  for (const char* preset : {"en-small", "de-small"}) {
    const std::vector<std::string> held_out =
        UserDataLines(platform::ReadFileOrEmpty(DataDir(preset) + "/heldout.txt"));
    const std::vector<std::string> user =
        UserDataLines(platform::ReadFileOrEmpty(UserDataDir(preset) + "/" + kUserSliceFile));
    std::map<std::string, bool> vocabulary;
    for (const std::string& line :
         UserDataLines(platform::ReadFileOrEmpty(DataDir(preset) + "/vocabulary.txt"))) {
      vocabulary[line.substr(0, line.find('\t'))] = true;
    }
    ASSERT_GT(user.size(), 100u) << preset;
    ASSERT_EQ(user.size(), held_out.size() - held_out.size() / 2) << preset;
    for (size_t i = 0; i < user.size(); ++i) {
      // heldout.txt names words outside the vocabulary <unk>.
      std::string line = "<s>";
      std::istringstream words(user[i]);
      for (std::string word; words >> word;) line += " " + (vocabulary[word] ? word : "<unk>");
      ASSERT_EQ(line + " </s>", held_out[held_out.size() / 2 + i]) << preset << " line " << i;
    }
  }
}

// The check finds each kind of damage, so that its passing means something.
TEST(UserDataTest, TheCheckRefusesDamagedOrMisplacedFiles) {
  const struct {
    const char* name;
    void (*damage)(const std::string& dir);
    const char* failure;
  } cases[] = {
      {"a flipped byte in the blacklist",
       [](const std::string& dir) {
         std::string bytes = platform::ReadFileOrEmpty(dir + "/blacklist");
         bytes[bytes.size() / 2] ^= 0x20;
         std::ofstream(dir + "/blacklist", std::ios::binary) << bytes;
       },
       "blacklist does not pass its checksum"},
      {"a word missing from the blacklist's list",
       [](const std::string& dir) {
         std::string list = platform::ReadFileOrEmpty(dir + "/blacklist.txt");
         std::ofstream(dir + "/blacklist.txt") << list.substr(list.find('\n') + 1);
       },
       "blacklist holds other words than blacklist.txt"},
      {"a count changed in the dump",
       [](const std::string& dir) {
         std::string dump = platform::ReadFileOrEmpty(dir + "/dynamic_lm.triemap.txt");
         const size_t bar = dump.find('|');
         dump.insert(bar + 1, "1");
         std::ofstream(dir + "/dynamic_lm.triemap.txt") << dump;
       },
       "dynamic_lm.triemap holds other n-grams than dynamic_lm.triemap.txt"},
      {"the flushed mutable file in the compacted one's place",
       [](const std::string& dir) {
         std::filesystem::copy_file(dir + "/dynamic_lm.mutable", dir + "/dynamic_lm.mutable.compact",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "dynamic_lm.mutable.compact keeps overlays beside its LOUDS trie"},
      {"a TrieMap file in the mutable one's place",
       [](const std::string& dir) {
         std::filesystem::copy_file(dir + "/dynamic_lm.triemap", dir + "/dynamic_lm.mutable",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "dynamic_lm.mutable does not open as a valid model of its format"},
  };
  for (const auto& c : cases) {
    platform::TempDir temp;
    const std::string dir = temp.path() + "/user";
    std::filesystem::copy(UserDataDir("en-tiny"), dir);
    c.damage(dir);
    std::string failure;
    EXPECT_FALSE(CheckUserData(dir, &failure)) << c.name;
    EXPECT_EQ(failure, c.failure) << c.name;
  }
}

// The part mask of a packed model file (bytes 8-15, little-endian).
uint64_t PackedParts(const std::string& bytes) {
  uint64_t parts = 0;
  for (int i = 7; i >= 0; --i) parts = parts << 8 | static_cast<uint8_t>(bytes[8 + i]);
  return parts;
}

void ExpectBundlesRun(const keyboard::decoder::fst::FstModel& model, const std::string& what) {
  ASSERT_NE(model.neural_spatial_model_data(), nullptr) << what;
  ASSERT_NE(model.neural_char_model_data(), nullptr) << what;
  EXPECT_NE(keyboard::spatial_model::NeuralSpatialModel::Create(
                model.neural_spatial_model_data(), keyboard::spatial_model::SkipSilenceOverride()),
            nullptr)
      << what;
  EXPECT_NE(keyboard::lm::NeuralCharPredictionModel::Create(model.neural_char_model_data()),
            nullptr)
      << what;
}

TEST(PackedBundlesTest, PackedFilesAndTheirXzCopiesCarryBothBundles) {
  namespace kf = keyboard::decoder::fst;
  for (const char* preset : kUserDataPresets) {
    const std::string packed = platform::ReadFileOrEmpty(PackedModelPath(preset));
    ASSERT_GE(packed.size(), 16u) << preset;
    EXPECT_EQ(PackedParts(packed) & 0x280, 0x280u) << preset;
    std::unique_ptr<kf::FstModel> model = kf::FstModel::LoadFromFile(PackedModelPath(preset));
    ASSERT_NE(model, nullptr) << preset;
    ExpectBundlesRun(*model, std::string(preset) + " packed");
    // Each part writes the standalone bundle's bytes (the packed image
    // itself aligns to its place in the file).
    keyboard::lm::neural::SetNetworkConfigWriter(&nevo_tools::WriteNetworkConfig);
    std::ostringstream spatial, characters;
    ASSERT_TRUE(model->neural_spatial_model_data()->Write(spatial)) << preset;
    ASSERT_TRUE(model->neural_char_model_data()->Write(characters)) << preset;
    EXPECT_EQ(spatial.str(), platform::ReadFileOrEmpty(DecoderModelDir(preset) + "/" +
                                                       kNeuralSpatialBundleFile))
        << preset;
    EXPECT_EQ(characters.str(), platform::ReadFileOrEmpty(DecoderModelDir(preset) + "/" +
                                                          kNeuralCharBundleFile))
        << preset;

    // The xz copy is decompressed in place, as the runtime does before
    // loading: a copy of our own.
    platform::TempDir temp;
    const std::string copy = temp.path() + "/model.dict";
    std::filesystem::copy_file(PackedDictPath(preset), copy);
    ASSERT_TRUE(kf::FstModel::DecompressFile(copy)) << preset;
    std::unique_ptr<kf::FstModel> from_dict = kf::FstModel::LoadFromFile(copy);
    ASSERT_NE(from_dict, nullptr) << preset;
    ExpectBundlesRun(*from_dict, std::string(preset) + " dict");
  }
}

// Through the neural spatial model over each preset's bundle, a tap on a
// key's centre is that key's best output: also for the keys the model folds
// onto another (ä onto a), whose frames carry no offsets of their own.
TEST(PackedBundlesTest, AKeysCentreIsItsOwnBestOutput) {
  for (const char* preset : kUserDataPresets) {
    SCOPED_TRACE(preset);
    keyboard::decoder::KeyboardLayout layout;
    ASSERT_TRUE(layout.ParseFromString(platform::ReadFileOrEmpty(
        LayoutPath(std::string(preset).rfind("de-", 0) == 0 ? "qwertz-de" : "qwerty-en"))));
    const std::string path = DecoderModelDir(preset) + "/" + kNeuralSpatialBundleFile;
    std::ifstream in(path, std::ios::binary);
    auto bundle = keyboard::lm::neural::NeuralSpatialModelData::Read(in, path);
    ASSERT_NE(bundle, nullptr);
    // The lexicon's label 1 costs what the preset's key model makes it cost:
    // a doubled letter may be drawn once in a trace, never tapped once.
    keyboard::decoder::fst::FstModelParams params;
    ASSERT_TRUE(params.ParseFromString(
        platform::ReadFileOrEmpty(DecoderModelDir(preset) + "/params.pb")));
    const auto& bikey = params.bikey_model_params();
    EXPECT_EQ(bundle->options().gesture_label1_cost(), bikey.gesture_label1_cost());
    if (std::isinf(bikey.tap_label1_cost())) {
      EXPECT_GE(bundle->options().tap_label1_cost(), 1e20f);
    } else {
      EXPECT_EQ(bundle->options().tap_label1_cost(), bikey.tap_label1_cost());
    }
    auto model = keyboard::spatial_model::NeuralSpatialModel::Create(
        bundle.get(), keyboard::spatial_model::SkipSilenceOverride());
    ASSERT_NE(model, nullptr);
    model->SetKeyboardLayout(layout);
    const ::fst::SymbolTable& outputs = bundle->model_data().output_syms();
    int keys = 0;
    for (const auto& key : layout.key()) {
      if (key.code() <= 0 || key.excluded()) continue;
      char buffer[4];
      const std::string text = key.code() == 32 ? "<space>"
                                                : std::string(buffer, EncodeUTF8Codepoint(
                                                                          key.code(), buffer));
      const int64_t output = outputs.Find(text);
      if (output <= 0) continue;
      keyboard::decoder::TouchData tap;
      for (auto action : {keyboard::decoder::DOWN, keyboard::decoder::UP}) {
        auto* point = tap.add_touch_points();
        point->set_action(action);
        point->set_x(key.x());
        point->set_y(key.y());
        point->set_time(action == keyboard::decoder::DOWN ? 0 : 70);
      }
      model->Reset();
      model->UpdateTouchData(keyboard::decoder::TouchPointRange(&tap), false);
      ASSERT_FALSE(model->rows().empty()) << text;
      const std::vector<float>& down = model->rows().front();
      ASSERT_EQ(down.size(), static_cast<size_t>(outputs.NumSymbols())) << text;
      EXPECT_EQ(std::max_element(down.begin() + 1, down.end()) - down.begin(), output) << text;
      ++keys;
    }
    EXPECT_GE(keys, 27);
  }
}

}  // namespace
}  // namespace nl_models
