// The model bundle of one keyboard language: so far the operations on a
// model file that need no loaded bundle (reading a packed file's parameters
// and content version, decompressing a file in place).
//
// A packed model file starts with a little-endian header: int32 magic
// 0x07506F06, int32 version 2, uint64 part mask. When bit 6 of the mask is
// set, the first part is the parameters: an int32 byte count (0 or less
// means none) followed by a serialized FstModelParams.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_FST_MODEL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_FST_MODEL_H_

#include <cstdint>
#include <string>

#include "proto/fst-model-params.pb.h"

namespace keyboard {
namespace decoder {
namespace fst {

class FstModel {
 public:
  static constexpr int32_t kPackedMagic = 0x07506F06;
  static constexpr int32_t kPackedVersion = 2;
  static constexpr uint64_t kParamsPart = uint64_t{1} << 6;

  // Replaces the xz-compressed file at `path` by its content under the same
  // name (through `path` + ".tmp" and a rename). A file that does not decode
  // logs "Failed to decompress file " and the path; a failed replacement
  // "Failed to move uncompressed file back to " and the path. Either way the
  // answer is false, `path` is untouched and no ".tmp" file is left.
  static bool DecompressFile(const std::string& path);

  // The content version stored in the packed model file at `path`: the
  // parameters' content_version when set, else that of their LOUDS
  // parameters (0 when absent); -1 when the parameters cannot be read.
  static int32_t ReadContentVersion(const std::string& path);

  // Reads only the header and the parameters part of a packed model file,
  // without the upgrade a full load applies. False when the file cannot be
  // opened ("cannot open " and the path), the header is wrong ("invalid
  // file: id=" magic " version=" version), bit 6 is clear, or the bytes do
  // not parse. A null `params` is a fatal error.
  static bool ReadPackedParams(const std::string& path, FstModelParams* params);
};

}  // namespace fst
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_FST_MODEL_H_
