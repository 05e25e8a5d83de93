#include "inputmethod/keyboard/decoder/fst/fst-model.h"

#include <fstream>
#include <istream>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/decompress.h"
#include "inputmethod/keyboard/decoder/fst/model-file-io.h"
#include "util/stream_read.h"

namespace keyboard {
namespace decoder {
namespace fst {
namespace {

// Reads magic, version and part mask; false (logged) unless the magic and
// version are those of a packed model file.
bool ReadPackedHeader(std::istream* strm, uint64_t* content) {
  CHECK(strm != nullptr);
  CHECK(content != nullptr);
  int32_t magic = 0;
  int32_t version = 0;
  ReadValue(*strm, &magic);
  ReadValue(*strm, &version);
  if (!*strm || magic != FstModel::kPackedMagic ||
      version != FstModel::kPackedVersion) {
    LOG(ERROR) << "invalid file: id=" << magic << " version=" << version;
    return false;
  }
  *content = 0;
  return ReadValue(*strm, content);
}

}  // namespace

bool FstModel::DecompressFile(const std::string& path) {
  bool decoded = false;
  if (DecompressXzFileInPlace(path, &decoded)) return true;
  if (!decoded) {
    LOG(ERROR) << "Failed to decompress file " << path;
  } else {
    LOG(ERROR) << "Failed to move uncompressed file back to " << path;
  }
  return false;
}

int32_t FstModel::ReadContentVersion(const std::string& path) {
  FstModelParams params;
  if (!ReadPackedParams(path, &params)) return -1;
  if (params.has_content_version()) return params.content_version();
  return params.louds_lm_params().content_version();
}

bool FstModel::ReadPackedParams(const std::string& path, FstModelParams* params) {
  CHECK(params != nullptr);
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    LOG(ERROR) << "cannot open " << path;
    return false;
  }
  uint64_t parts = 0;
  if (!ReadPackedHeader(&stream, &parts)) return false;
  if ((parts & kParamsPart) == 0) return false;
  int32_t size = 0;
  if (!ReadValue(stream, &size)) return false;
  std::string bytes;
  if (size > 0 && !ReadStreamBytes(&stream, static_cast<uint64_t>(size), &bytes)) return false;
  return params->ParseFromString(bytes);
}

}  // namespace fst
}  // namespace decoder
}  // namespace keyboard
