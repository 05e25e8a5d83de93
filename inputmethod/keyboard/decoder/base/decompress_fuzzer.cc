// A packed model's xz copy comes from outside: any bytes, decompressed in
// place as the per-language decoder does before loading it. A file that
// does not decode must stay exactly as it was, with no ".tmp" left beside
// it; one that decodes must hold what liblzma's one-shot decoder makes of
// the same bytes.

#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/decompress.h"

namespace {

// A folder of its own, so that the ".tmp" beside the file is ours to check.
const std::string& DecompressFuzzPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/nl-xz-fuzz-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) std::abort();
    return folder + "/model.dict";
  }();
  return path;
}

std::string ReadDecompressFuzzFile(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = DecompressFuzzPath();
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    CHECK(file != nullptr);
    CHECK_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fclose(file);
  }
  const bool ok = keyboard::decoder::DecompressXzFileInPlace(path);
  struct stat info;
  CHECK_NE(stat((path + ".tmp").c_str(), &info), 0) << "a .tmp file was left";
  const std::string result = ReadDecompressFuzzFile(path);
  if (!ok) {
    CHECK(result == input) << "a failed decompression changed the file";
  } else {
    // One byte of room more than the file holds: the oracle must end the
    // stream within exactly the bytes the file got.
    std::string expected(result.size() + 1, '\0');
    uint64_t memory_limit = UINT64_MAX;
    size_t in_position = 0, out_position = 0;
    const lzma_ret ret = lzma_stream_buffer_decode(
        &memory_limit, LZMA_CONCATENATED, nullptr, data, &in_position, size,
        reinterpret_cast<uint8_t*>(&expected[0]), &out_position, expected.size());
    CHECK_EQ(ret, LZMA_OK);
    expected.resize(out_position);
    CHECK(result == expected) << "the file does not hold the decoded bytes";
  }
  unlink(path.c_str());
  return 0;
}
