// The model bundle on a private copy of the en-tiny preset: the directory
// layout, the packed file written from it and read back, damaged files.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fst/equal.h>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/testing/xz.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "tools/models/model_paths.h"

namespace keyboard {
namespace decoder {
namespace fst {
namespace {

// True for whatever `stat` can reach, directories included, so it also serves for the check on the
// "absent" folder below.
bool PresetFileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Replaces the whole content, never appends. The stream is a temporary, so the bytes are flushed
// and the file closed before the next statement loads it.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Logged(const platform::LogCapture& log, const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Walks `a` and looks each label up in `b`; the count check first is what catches symbols that
// only `b` has. A count mismatch returns from this helper only, and the calling test goes on.
void ExpectSameSymbols(const ::fst::SymbolTable& a, const ::fst::SymbolTable& b) {
  ASSERT_EQ(a.NumSymbols(), b.NumSymbols());
  for (const auto& item : a) {
    EXPECT_EQ(b.Find(item.Label()), item.Symbol()) << item.Label();
  }
}

// Gives each test its own writable copy of the preset in a temporary directory, so a test may
// delete or damage files without affecting another.
class FstModelPresetTest : public ::testing::Test {
 protected:
  // The preset's files without its "lm.acc", so that loads here build
  // their own.
  void SetUp() override {
    // `copy_file` does not create the target folder; the initializer of `made_` has done that by
    // the time SetUp runs.
    for (const auto& entry :
         std::filesystem::directory_iterator(nl_models::ModelDir("en-tiny"))) {
      if (entry.path().filename() == "lm.acc") continue;
      std::filesystem::copy_file(entry.path(),
                                 model_dir() + "/" + entry.path().filename().string());
    }
  }
  std::string model_dir() const { return dir_.path() + "/model"; }
  std::string ModelFile(const std::string& name) const {
    return model_dir() + "/" + name;
  }

  platform::TempDir dir_;
  // Must stay declared after `dir_`: members are initialized in declaration order and this
  // initializer uses the directory's path.
  const bool made_ = std::filesystem::create_directory(dir_.path() + "/model");
};

TEST_F(FstModelPresetTest, DirectoryPartsAndTheAccumulatorCache) {
  ASSERT_FALSE(PresetFileExists(ModelFile("lm.acc")));
  std::unique_ptr<FstModel> model = FstModel::LoadFromDirectory(model_dir());
  ASSERT_NE(model, nullptr);
  EXPECT_NE(model->lexicon_fst(), nullptr);
  EXPECT_NE(model->lm_fst(), nullptr);
  EXPECT_NE(model->key_symbols(), nullptr);
  // The directory holds both "lm.csym" and "lm.sym" here, so the class of the table shows that the
  // compact one wins.
  EXPECT_NE(dynamic_cast<const CompactSymbolTable*>(model->word_symbols()), nullptr);
  EXPECT_NE(model->literal_symbols(), nullptr);
  EXPECT_NE(model->prefix_search_table(), nullptr);
  EXPECT_NE(model->phrases(), nullptr);
  // The preset has no files for these parts. They stay null and the load still succeeds.
  EXPECT_EQ(model->literals_fst(), nullptr);
  EXPECT_EQ(model->weight_discounter(), nullptr);
  EXPECT_EQ(model->word_filter(), nullptr);
  EXPECT_EQ(model->bise_symbols(), nullptr);
  EXPECT_GT(model->precomputed_predictions().ByteSizeLong(), 0u);
  // The first load builds the cache, the next one reads it.
  EXPECT_NE(model->lm_accumulator_data(), nullptr);
  EXPECT_TRUE(PresetFileExists(ModelFile("lm.acc")));
  // Taken between the two loads, so that the comparison after the second one shows the cache bytes
  // unchanged.
  const std::string cache = platform::ReadFileOrEmpty(ModelFile("lm.acc"));
  model = FstModel::LoadFromDirectory(model_dir());
  ASSERT_NE(model, nullptr);
  EXPECT_NE(model->lm_accumulator_data(), nullptr);
  EXPECT_EQ(platform::ReadFileOrEmpty(ModelFile("lm.acc")), cache);

  // Without the compact table the text one is read; without either, nothing.
  std::filesystem::remove(ModelFile("lm.csym"));
  // Both removals are checked by one load: word symbols fall back to the text table, while the
  // prefix search table just becomes null.
  std::filesystem::remove(ModelFile("emoji_prefix_search_table.bin"));
  {
    // An optional file that does not exist must pass silently, unlike one that exists and cannot
    // be read, which logs and rejects the bundle.
    platform::LogCapture log;
    model = FstModel::LoadFromDirectory(model_dir());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(log.entries().empty());
  }
  EXPECT_EQ(dynamic_cast<const CompactSymbolTable*>(model->word_symbols()), nullptr);
  EXPECT_NE(model->word_symbols()->Find("the"), ::fst::kNoSymbol);
  EXPECT_EQ(model->prefix_search_table(), nullptr);
  // This was the last source of word symbols, a part `Create` requires, so the load now gives
  // null.
  std::filesystem::remove(ModelFile("lm.sym"));
  EXPECT_EQ(FstModel::LoadFromDirectory(model_dir()), nullptr);
}

// Damages one file at a time, loads, then puts the directory back, so every case starts from a
// loadable model and its failure comes from its own file alone.
TEST_F(FstModelPresetTest, DamagedDirectoryPartsRejectTheBundle) {
  const std::string keys = platform::ReadFileOrEmpty(ModelFile("keys.sym"));
  struct Case {
    const char* file;
    std::string content;
    const char* message;
  };
  // The first rows show that even an optional part rejects the bundle once its file exists but is
  // unreadable. The two "keys.sym" rows parse well and fail later, on the soundness checks: one
  // table lacks "sil", the other keeps the preset's keys and adds label 50000, too large for pair
  // labels.
  const std::vector<Case> cases = {
      {"literals.fst", "not an fst", "Can't read from file"},
      {"result_transform.fst", "not an fst", "Can't read from file"},
      {"word_prefix_filter.sym", "one\ttwo\tthree\n", "Can't read SymbolTable from file"},
      {"lm.wd", "garbage", "Can't read from file"},
      {"emoji_prefix_search_table.bin", "garbage", ""},
      {"lm.acc", "garbage", "Can't read from file"},
      {"lexicon.fst", "", "Can't read from file"},
      {"keys.sym", "<epsilon>\t0\na\t11\n", "without \"sil\""},
      {"keys.sym", keys + "far\t50000\n", "exceed the key pair labels"},
      {"lm.csym", "garbage", "Can't read CompactSymbolTable from file"},
  };
  for (const Case& c : cases) {
    const std::string path = ModelFile(c.file);
    // Kept apart from the content, because `ReadFileOrEmpty` gives the same result for an absent
    // file and an empty one. It decides whether the cleanup rewrites the file or removes it.
    const bool existed = PresetFileExists(path);
    const std::string saved = existed ? platform::ReadFileOrEmpty(path) : "";
    WriteBytes(path, c.content);
    // A new capture per round, so a message logged by an earlier case cannot satisfy this one.
    platform::LogCapture log;
    EXPECT_EQ(FstModel::LoadFromDirectory(model_dir()), nullptr) << c.file;
    EXPECT_TRUE(Logged(log, c.message)) << c.file;
    if (existed) {
      WriteBytes(path, saved);
    } else {
      std::filesystem::remove(path);
    }
  }
  // Restored, the directory loads again.
  EXPECT_NE(FstModel::LoadFromDirectory(model_dir()), nullptr);
}

// Unlike the parts above, unreadable parameters or predictions do not reject the bundle: the error
// is logged, defaults are used, and the upgrade still runs on them.
TEST_F(FstModelPresetTest, ParamsFilesAreBestEffortAndUpgraded) {
  struct Case {
    const char* name;
    std::string params;
    std::string predictor;
    double result_weight;  // -1: field unset
    float bikey_penalty;
    std::vector<std::string> oov_characters;
    const char* message;
  };
  // Only the bigram-key penalty is set, which triggers the upgrade: 3.0 is halved to 1.5, and 1.5
  // is also stored as the result weight that was unset.
  FstModelParams bikey;
  bikey.mutable_bikey_model_params()->set_autocorrection_penalty(3.0f);
  // Starts from the same 3.0 but has its own result weight, so nothing is halved: 7.0 and 3.0 both
  // stay. Its own "_" likewise keeps the default "'" and "-" from being added.
  FstModelParams explicit_weight = bikey;
  explicit_weight.set_autocorrection_penalty(7.0);
  explicit_weight.add_oov_optional_characters("_");
  const std::vector<Case> cases = {
      {"empty params", "", "", -1, 0, {"'", "-"}, nullptr},
      {"bigram-key penalty halved", bikey.SerializeAsString(), "", 1.5, 1.5f, {"'", "-"},
       nullptr},
      {"set fields stay", explicit_weight.SerializeAsString(), "", 7.0, 3.0f, {"_"}, nullptr},
      {"corrupt params", "\xff\xff\xff", "", -1, 0, {"'", "-"},
       "Cannot read or parse model params from: "},
      {"corrupt predictions", "", "\xff\xff\xff", -1, 0, {"'", "-"},
       "Cannot read or parse predictor data from: "},
  };
  for (const Case& c : cases) {
    // Both files are rewritten in every round, so nothing carries over from the previous case and
    // no restoring is needed.
    WriteBytes(ModelFile("params.pb"), c.params);
    WriteBytes(ModelFile("predictor.pb"), c.predictor);
    platform::LogCapture log;
    std::unique_ptr<FstModel> model = FstModel::LoadFromDirectory(model_dir());
    ASSERT_NE(model, nullptr) << c.name;
    const FstModelParams& params = model->params();
    // Presence is tested separately because reading an unset field returns its default, which
    // would not show whether the upgrade had set it.
    EXPECT_EQ(params.has_autocorrection_penalty(), c.result_weight >= 0) << c.name;
    if (c.result_weight >= 0) {
      // Exact comparison is fine here: 1.5, 3.0 and 7.0 have exact binary representations.
      EXPECT_EQ(params.autocorrection_penalty(), c.result_weight) << c.name;
    }
    EXPECT_EQ(params.bikey_model_params().autocorrection_penalty(), c.bikey_penalty)
        << c.name;
    EXPECT_EQ(std::vector<std::string>(params.oov_optional_characters().begin(),
                                       params.oov_optional_characters().end()),
              c.oov_characters)
        << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(log, std::string(c.message) + model_dir())) << c.name;
    }
  }
}

// Adds a packed file written from the directory bundle: `source_` is the bundle, `packed_` the
// path and `bytes_` the content that tests compare with or cut up.
class FstModelPackedTest : public FstModelPresetTest {
 protected:
  void SetUp() override {
    FstModelPresetTest::SetUp();
    FstModelParams params;
    // The value reappears in the accumulator cache's file name and as the answer of
    // `ReadContentVersion`.
    params.set_content_version(20261214);
    // The phrases are {5, 6}, {7} and {7} again; the phrase set holds the repeated one once,
    // leaving two entries.
    params.add_phrase()->add_label(5);
    params.mutable_phrase(0)->add_label(6);
    params.add_phrase()->add_label(7);
    params.add_phrase()->add_label(7);
    WriteBytes(ModelFile("params.pb"), params.SerializeAsString());
    // Forces the source onto the text symbol table, so a compact table after loading must come
    // from the packed format.
    std::filesystem::remove(ModelFile("lm.csym"));
    source_ = FstModel::LoadFromDirectory(model_dir());
    // A fatal failure in SetUp keeps the test body from running, so tests may use `source_`
    // without checking it.
    ASSERT_NE(source_, nullptr);
    packed_ = dir_.path() + "/en.dict";
    ASSERT_TRUE(source_->Write(packed_));
    bytes_ = platform::ReadFileOrEmpty(packed_);
  }
  std::unique_ptr<FstModel> source_;
  std::string packed_;
  std::string bytes_;
};

TEST_F(FstModelPackedTest, WriteThenLoadGivesEqualParts) {
  EXPECT_FALSE(PresetFileExists(packed_ + ".tmp"));
  std::unique_ptr<FstModel> loaded = FstModel::LoadFromFile(packed_);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(::fst::Equal(*loaded->lexicon_fst(), *source_->lexicon_fst()));
  EXPECT_TRUE(::fst::Equal(*loaded->lm_fst(), *source_->lm_fst()));
  EXPECT_EQ(loaded->literals_fst(), nullptr);
  ExpectSameSymbols(*loaded->key_symbols(), *source_->key_symbols());
  ASSERT_NE(dynamic_cast<const CompactSymbolTable*>(loaded->word_symbols()), nullptr);
  // The text table is the one walked; the compact table only answers lookups by label.
  ExpectSameSymbols(*source_->word_symbols(), *loaded->word_symbols());
  // The source was already upgraded when written, so equality also shows that upgrading again on
  // load changes nothing, such as adding the optional characters twice.
  EXPECT_EQ(loaded->params().SerializeAsString(), source_->params().SerializeAsString());
  EXPECT_EQ(loaded->precomputed_predictions().SerializeAsString(),
            source_->precomputed_predictions().SerializeAsString());
  std::vector<std::string> found;
  std::vector<std::string> expected;
  loaded->prefix_search_table()->Search("s", &found);
  source_->prefix_search_table()->Search("s", &expected);
  EXPECT_EQ(found, expected);
  ASSERT_NE(loaded->phrases(), nullptr);
  EXPECT_EQ(*loaded->phrases(), (PhraseSet{{5, 6}, {7}}));
  EXPECT_NE(loaded->literal_symbols(), nullptr);
  // The accumulator cache lies beside the packed file, named by the version.
  EXPECT_NE(loaded->lm_accumulator_data(), nullptr);
  EXPECT_TRUE(PresetFileExists(packed_ + ".20261214.lm.acc"));
  EXPECT_EQ(FstModel::ReadContentVersion(packed_), 20261214);
  // A directory is not a readable packed file, hence -1 and not a version.
  EXPECT_EQ(FstModel::ReadContentVersion(model_dir()), -1);

  // Written again, the loaded bundle gives the same bytes.
  const std::string again = dir_.path() + "/again.dict";
  // The loaded bundle holds a compact word table and the source a text one, yet both must be
  // written as identical bytes.
  ASSERT_TRUE(loaded->Write(again));
  EXPECT_EQ(platform::ReadFileOrEmpty(again), bytes_);

  // A target that cannot be written leaves nothing behind.
  EXPECT_FALSE(source_->Write(dir_.path() + "/absent/en.dict"));
  EXPECT_FALSE(PresetFileExists(dir_.path() + "/absent"));
}

TEST_F(FstModelPackedTest, CompressedCopyLoadsAfterDecompression) {
  const std::string path = dir_.path() + "/xz.dict";
  WriteBytes(path, XzCompressForTest(bytes_, 1));
  // Loading does not decompress by itself; the same path loads only after `DecompressFile` has
  // replaced the content.
  EXPECT_EQ(FstModel::LoadFromFile(path), nullptr);
  ASSERT_TRUE(FstModel::DecompressFile(path));
  EXPECT_FALSE(PresetFileExists(path + ".tmp"));
  EXPECT_NE(FstModel::LoadFromFile(path), nullptr);
}

// Copies the value's bytes in host order, which matches the file's layout on a little-endian
// machine. The width follows the argument's type, so callers spell out `int32_t` or `int64_t`.
template <typename T>
std::string PresetBytesOf(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

TEST_F(FstModelPackedTest, DamagedFilesFailToLoad) {
  const size_t size = bytes_.size();
  // The last 8 bytes are the trailer, whose value is the number of bytes before it.
  const std::string body = bytes_.substr(0, size - 8);
  const int64_t trailer = static_cast<int64_t>(size - 8);
  const char* const kTrailerMessage =
      "File contains more data than LoadFromFile read from stream";
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The splices follow the header: magic at bytes 0 to 3, version 4 to 7, part mask 8 to 15,
  // parameters count 16 to 19. In "bytes before the trailer" the trailer does match the longer
  // file, but the parts end 3 bytes earlier, so it must be compared with what was really read.
  std::vector<Case> cases = {
      {"wrong magic", PresetBytesOf(int32_t{0x07506F07}) + bytes_.substr(4),
       "invalid file: id=122711815 version=2"},
      {"wrong version", bytes_.substr(0, 4) + PresetBytesOf(int32_t{3}) + bytes_.substr(8),
       "invalid file: id=122711814 version=3"},
      {"trailer off by one", body + PresetBytesOf(trailer + 1), kTrailerMessage},
      {"bytes before the trailer", body + "xyz" + PresetBytesOf(trailer + 3), kTrailerMessage},
      {"params count past the end",
       bytes_.substr(0, 16) + PresetBytesOf(int32_t{1} << 30) + bytes_.substr(20),
       "runs past the end of "},
      {"no trailer", body, kTrailerMessage},
      {"empty", "", "invalid file"},
  };
  // 12 ends inside the part mask and 18 inside the parameters count; `size - 9` drops the trailer
  // and one byte of the last part. The message depends on where reading stops, so none is
  // expected.
  for (size_t cut : {size_t{12}, size_t{18}, size_t{40}, size / 4, size / 2, size - 9}) {
    cases.push_back({"truncated", bytes_.substr(0, cut), nullptr});
  }
  const std::string path = dir_.path() + "/damaged.dict";
  for (const Case& c : cases) {
    WriteBytes(path, c.bytes);
    platform::LogCapture log;
    // The size is printed because the truncated cases share one name.
    EXPECT_EQ(FstModel::LoadFromFile(path), nullptr) << c.name << " " << c.bytes.size();
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(log, c.message)) << c.name;
    }
  }
  {
    platform::LogCapture log;
    EXPECT_EQ(FstModel::LoadFromFile(dir_.path() + "/absent.dict"), nullptr);
    EXPECT_TRUE(Logged(log, "cannot open " + dir_.path() + "/absent.dict"));
  }

  // Without a params part: default params, no upgrade, no phrase set.
  const uint64_t predictions_only = uint64_t{1} << 10;
  // The smallest loadable file: 4 + 4 + 8 header bytes and a 4-byte count of 0, so the trailer
  // says 20. The packed loader accepts it without lexicon or LM, which a directory load would
  // refuse.
  const std::string minimal = PresetBytesOf(FstModel::kPackedMagic) +
                              PresetBytesOf(FstModel::kPackedVersion) +
                              PresetBytesOf(predictions_only) + PresetBytesOf(int32_t{0});
  WriteBytes(path, minimal + PresetBytesOf(static_cast<int64_t>(minimal.size())));
  std::unique_ptr<FstModel> model = FstModel::LoadFromFile(path);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->phrases(), nullptr);
  EXPECT_EQ(model->params().oov_optional_characters_size(), 0);
  EXPECT_EQ(model->lexicon_fst(), nullptr);
  EXPECT_EQ(model->lm_accumulator_data(), nullptr);
  // The mask has bit 6 clear, so there are no parameters to take a version from.
  EXPECT_EQ(FstModel::ReadContentVersion(path), -1);
}

}  // namespace
}  // namespace fst
}  // namespace decoder
}  // namespace keyboard
