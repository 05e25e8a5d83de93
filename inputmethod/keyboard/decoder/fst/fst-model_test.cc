/*
 * Tests the packed-model readers and the in-place xz decompression on files built byte by byte in
 * a temporary directory. Params() serializes a parameters message, PackedFile() puts a header
 * before it and can falsify single fields, and Write() stores the bytes where the FstModel
 * function under test opens them by path. Failures are judged by the return value and, where the
 * reason matters, by captured log text.
 */
#include "inputmethod/keyboard/decoder/fst/fst-model.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/testing/xz.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace fst {
namespace {

template <typename T>
std::string Bytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A packed model file's header and, when `params` is not null, its
// parameters part (with the given byte count unless one is forced).
std::string PackedFile(const std::string* params, int32_t magic = FstModel::kPackedMagic,
                       int32_t version = FstModel::kPackedVersion,
                       int32_t forced_count = INT32_MIN) {
  // Bit 10 is set in every file, so the mask is not 0 even when the parameters part is left out.
  uint64_t mask = uint64_t{1} << 10;
  if (params != nullptr) mask |= FstModel::kParamsPart;
  std::string file = Bytes(magic) + Bytes(version) + Bytes(mask);
  if (params != nullptr) {
    // INT32_MIN stands for "not forced", which leaves 0 and negative counts such as -5 free to be
    // written. The bytes of `params` follow in full whatever count is stored.
    const int32_t count =
        forced_count == INT32_MIN ? static_cast<int32_t>(params->size()) : forced_count;
    file += Bytes(count) + *params;
  }
  // Predictions follow; the readers here never look at them.
  file += Bytes(int32_t{0});
  return file;
}

// A negative argument leaves its field unset, while 0 is stored as a set field; the version cases
// depend on that difference.
std::string Params(int32_t content_version, int32_t louds_version) {
  FstModelParams params;
  if (content_version >= 0) params.set_content_version(content_version);
  if (louds_version >= 0) params.mutable_louds_lm_params()->set_content_version(louds_version);
  return params.SerializeAsString();
}

class FstModelTest : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before a reader opens the path. A file already there under that name is overwritten.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  bool Exists(const std::string& name) {
    struct stat info;
    return stat((dir_.path() + "/" + name).c_str(), &info) == 0;
  }
  platform::TempDir dir_;
};

TEST_F(FstModelTest, ContentVersionOfPackedFiles) {
  const std::string both = Params(20170516, 7);
  const std::string louds_only = Params(-1, 7);
  const std::string neither = Params(-1, -1);
  const std::string zero = Params(0, 7);
  const std::string garbage = "\xff\xff";
  struct Case {
    const char* name;
    std::string content;
    int32_t version;
  };
  // The fixed fields take 4 + 4 + 8 = 16 bytes and the count 4 more, so a cut at 20 keeps the
  // count but no parameters, and a cut at 10 ends inside the mask.
  const std::vector<Case> cases = {
      {"params version", PackedFile(&both), 20170516},
      {"louds version when the params have none", PackedFile(&louds_only), 7},
      {"a present 0 wins over the louds version", PackedFile(&zero), 0},
      {"neither", PackedFile(&neither), 0},
      {"empty params part", PackedFile(&neither, FstModel::kPackedMagic, 2, 0), 0},
      {"negative count reads as empty", PackedFile(&neither, FstModel::kPackedMagic, 2, -5), 0},
      {"no params part", PackedFile(nullptr), -1},
      {"wrong magic", PackedFile(&both, 0x07506F07), -1},
      {"wrong version", PackedFile(&both, FstModel::kPackedMagic, 3), -1},
      {"params that do not parse", PackedFile(&garbage), -1},
      {"params cut short", PackedFile(&both).substr(0, 20), -1},
      {"count beyond the file", PackedFile(&both, FstModel::kPackedMagic, 2, 1 << 30), -1},
      {"header cut short", PackedFile(&both).substr(0, 10), -1},
      {"empty file", "", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FstModel::ReadContentVersion(Write("model.dict", c.content)), c.version) << c.name;
  }
  // An absent path and a directory must give the same -1 as malformed content.
  EXPECT_EQ(FstModel::ReadContentVersion(dir_.path() + "/absent"), -1);
  EXPECT_EQ(FstModel::ReadContentVersion(dir_.path()), -1);
}

TEST_F(FstModelTest, ReadPackedParamsReportsWhyItFails) {
  FstModelParams params;
  {
    platform::LogCapture log;
    EXPECT_FALSE(FstModel::ReadPackedParams(dir_.path() + "/absent", &params));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find("cannot open " + dir_.path() + "/absent"),
              std::string::npos);
  }
  {
    const std::string both = Params(1, 2);
    platform::LogCapture log;
    // Version 2 is accepted in the cases above, so the id 17 alone makes this header invalid.
    EXPECT_FALSE(FstModel::ReadPackedParams(Write("bad", PackedFile(&both, 17, 2)), &params));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find("invalid file: id=17 version=2"), std::string::npos);
  }
  // No upgrade: the string list stays empty as stored.
  const std::string stored = Params(3, -1);
  ASSERT_TRUE(FstModel::ReadPackedParams(Write("good", PackedFile(&stored)), &params));
  EXPECT_EQ(params.content_version(), 3);
  EXPECT_EQ(params.oov_optional_characters_size(), 0);
}

TEST_F(FstModelTest, DecompressFileReplacesTheFileOrSaysWhy) {
  // The 16 header bytes, a 4-byte 0 and 5000 more make 5020 bytes that are not xz data, so a
  // second call on the decompressed file has to fail.
  const std::string plain = PackedFile(nullptr) + std::string(5000, 'x');
  const std::string path = Write("model.dict", XzCompressForTest(plain));
  EXPECT_TRUE(FstModel::DecompressFile(path));
  EXPECT_EQ(platform::ReadFileOrEmpty(path), plain);
  EXPECT_FALSE(Exists("model.dict.tmp"));

  // Not xz any more: nothing changes.
  platform::LogCapture log;
  EXPECT_FALSE(FstModel::DecompressFile(path));
  EXPECT_EQ(platform::ReadFileOrEmpty(path), plain);
  EXPECT_FALSE(Exists("model.dict.tmp"));
  bool logged = false;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find("Failed to decompress file " + path) != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST(FstModelDeathTest, ReadPackedParamsNeedsAMessage) {
  // The statement runs in a child process, so the abort does not end the test program. The
  // expected text names the pointer, not the path: the null check must come before any failure to
  // open the file.
  EXPECT_DEATH(FstModel::ReadPackedParams("/nonexistent", nullptr),
               "Check failed: params != nullptr");
}

}  // namespace
}  // namespace fst
}  // namespace decoder
}  // namespace keyboard
