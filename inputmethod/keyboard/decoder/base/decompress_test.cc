/*
 * Runs DecompressXzFile and DecompressXzFileInPlace on real files in a temporary folder and checks
 * the answer, the bytes on disk and the logged errors. Inputs come from XzCompressForTest, fed
 * with generated noise or short text, and are then used whole, joined, cut, altered or given
 * another dictionary size. A log capture has to exist before the call whose lines it is to hold,
 * so the tests open it just ahead of that call.
 */
#include "inputmethod/keyboard/decoder/base/decompress.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/testing/xz.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace {

// Bytes that barely compress, so that the compressed file also spans
// several input buffers.
std::string Noise(size_t size, uint32_t seed) {
  std::string text(size, '\0');
  for (char& c : text) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same bytes in every run.
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat soon: the lowest eight
    // have a period of at most 256, which a compressor would exploit.
    c = static_cast<char>(seed >> 24);
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller reads it.
  std::ofstream(path, std::ios::binary) << content;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> ErrorTexts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) {
    EXPECT_EQ(entry.priority, 6);  // error
    // "file:line text\n"
    const size_t start = entry.text.find(' ') + 1;
    // Drops the prefix and the final newline: for "a.cc:7 Bad\n", 11 characters, start is 7 and
    // the length 11 - 1 - 7 = 3, giving "Bad".
    texts.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
  }
  return texts;
}

class DecompressTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  platform::TempDir dir_;
};

TEST_F(DecompressTest, DecodesWholeFilesAcrossBufferBoundaries) {
  // Must equal kBufferSize in decompress.cc, or the case no longer ends on a buffer boundary.
  const std::string exact(65536, 'k');
  // Fills three output buffers (196608 bytes) and leaves 3392 bytes for a fourth.
  const std::string noise = Noise(200000, 7);
  const struct {
    const char* name;
    std::string plain;
    std::string compressed;
  } cases[] = {
      {"empty content", "", XzCompressForTest("")},
      // The last pass fills the output buffer exactly and writes nothing.
      {"exactly one buffer", exact, XzCompressForTest(exact)},
      {"several input and output buffers", noise, XzCompressForTest(noise)},
      {"concatenated streams", "first" + noise + "second",
       XzCompressForTest("first") + XzCompressForTest(noise) + XzCompressForTest("second")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.xz"), c.compressed);
    WriteFile(Path("out"), "stale content that must go");
    EXPECT_TRUE(DecompressXzFile(Path("in.xz"), Path("out")));
    EXPECT_EQ(platform::ReadFileOrEmpty(Path("out")), c.plain);
  }
}

TEST_F(DecompressTest, DamagedInputFails) {
  const std::string good = XzCompressForTest(Noise(100000, 3));
  std::string corrupt = good;
  // XOR with a nonzero value changes the byte whatever it held.
  corrupt[corrupt.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 9)},
      {"cut to the header", good.substr(0, 12)},
      {"corrupt", corrupt},
      {"not xz", "plain text, no xz stream here"},
      {"empty file", ""},
      {"garbage after a stream", good + "trailing"},
  };
  // Decode accepts nothing but LZMA_STREAM_END. Input that stops early never gets there, and
  // LZMA_CONCATENATED makes the decoder take bytes after a stream for the start of another one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.xz"), c.input);
    platform::LogCapture log;
    EXPECT_FALSE(DecompressXzFile(Path("in.xz"), Path("out")));
    // Decoder errors are reported by the result alone.
    EXPECT_TRUE(log.entries().empty());
  }
}

// A valid stream whose block header asks for a dictionary of `dict_size`
// bytes: the data is compressed with a small one, which any larger
// dictionary also decodes.
std::string XzWithDictionary(const std::string& plain, uint32_t dict_size) {
  std::string xz = XzCompressForTest(plain, 0);
  constexpr size_t kStreamHeader = 12;
  if (xz.size() <= kStreamHeader) return std::string();
  uint8_t* header = reinterpret_cast<uint8_t*>(&xz[kStreamHeader]);
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block = {};
  block.version = 0;
  block.check = LZMA_CHECK_CRC64;
  block.filters = filters;
  // The first header byte stores the size as size / 4 - 1, so 2 means 12 bytes. The decode call
  // below needs header_size, version, check and filters set beforehand.
  block.header_size = lzma_block_header_size_decode(header[0]);
  if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) return std::string();
  static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dict_size;
  // Rewriting in place works because LZMA2 stores the dictionary size in one byte, so the header
  // keeps its length. Encoding also renews the header's CRC32, without which the decoder would
  // reject the edit as corruption.
  const lzma_ret encoded = lzma_block_header_encode(&block, header);
  // With a null allocator liblzma took the options from malloc, so they are released with free.
  for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
  return encoded == LZMA_OK ? xz : std::string();
}

TEST_F(DecompressTest, ADictionaryBeyondTheMemoryLimitIsRefused) {
  const std::string plain = Noise(5000, 11);
  // 64 MiB (what the largest standard level uses) decodes; 1 GiB does not,
  // although the data itself is sound.
  WriteFile(Path("in.xz"), XzWithDictionary(plain, uint32_t{64} << 20));
  EXPECT_TRUE(DecompressXzFile(Path("in.xz"), Path("out")));
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("out")), plain);
  // 1 GiB is four times kMemoryLimit, so lzma_code stops with LZMA_MEMLIMIT_ERROR and Decode
  // returns false.
  WriteFile(Path("in.xz"), XzWithDictionary(plain, uint32_t{1} << 30));
  EXPECT_FALSE(DecompressXzFile(Path("in.xz"), Path("out")));
}

TEST_F(DecompressTest, UnopenableFilesAreLogged) {
  WriteFile(Path("in.xz"), XzCompressForTest("text"));
  {
    platform::LogCapture log;
    EXPECT_FALSE(DecompressXzFile(Path("missing.xz"), Path("out")));
    EXPECT_EQ(ErrorTexts(log),
              (std::vector<std::string>{
                  "Cannot read " + Path("missing.xz"),
                  "Frequently, this error will happen because you're trying to make "
                  "portable code read from non-local files."}));
    // The input is opened first, so a missing one leaves no output file behind.
    EXPECT_FALSE(Exists(Path("out")));
  }
  {
    platform::LogCapture log;
    const std::string out = Path("no/such/folder/out");
    EXPECT_FALSE(DecompressXzFile(Path("in.xz"), out));
    EXPECT_EQ(ErrorTexts(log), (std::vector<std::string>{"Cannot write to " + out}));
  }
}

TEST_F(DecompressTest, InPlaceReplacesTheFileOnlyOnSuccess) {
  const std::string plain = Noise(70000, 11);
  WriteFile(Path("model"), XzCompressForTest(plain));
  EXPECT_TRUE(DecompressXzFileInPlace(Path("model")));
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("model")), plain);
  EXPECT_FALSE(Exists(Path("model.tmp")));

  // A damaged file stays as it was, and no partial output is left behind.
  std::string damaged = XzCompressForTest(plain);
  // The cut takes the 12-byte stream footer and 8 bytes before it. As the content exceeds one
  // 65536-byte buffer, part of it has already gone to the ".tmp" file when decoding fails.
  damaged.resize(damaged.size() - 20);
  WriteFile(Path("damaged"), damaged);
  EXPECT_FALSE(DecompressXzFileInPlace(Path("damaged")));
  EXPECT_EQ(platform::ReadFileOrEmpty(Path("damaged")), damaged);
  EXPECT_FALSE(Exists(Path("damaged.tmp")));

  EXPECT_FALSE(DecompressXzFileInPlace(Path("absent")));
  EXPECT_FALSE(Exists(Path("absent.tmp")));

  // The second form tells a file that did not decode from one that did.
  bool decoded = true;
  // The flag goes in true here and false in the next call, so each expected value must have been
  // written by the call itself.
  EXPECT_FALSE(DecompressXzFileInPlace(Path("damaged"), &decoded));
  EXPECT_FALSE(decoded);
  WriteFile(Path("model"), XzCompressForTest(plain));
  EXPECT_TRUE(DecompressXzFileInPlace(Path("model"), &decoded));
  EXPECT_TRUE(decoded);
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
