// Decompression of xz-compressed model files.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_DECOMPRESS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_DECOMPRESS_H_

#include <string>

namespace keyboard {
namespace decoder {

// Decodes the xz file at input_path (one stream or several back to back) into
// output_path, created or truncated, streaming through two 64 KiB buffers so
// that a model of any size needs little memory. True exactly when the input
// was decoded to the end of its last stream and every output byte was
// written. On failure the output file may be left partial or empty: removing
// it is the caller's business.
bool DecompressXzFile(const std::string& input_path, const std::string& output_path);

// Replaces the xz file at path by its plain content: decodes it to path +
// ".tmp", flushes that to disk and renames it over path. On any failure the
// compressed file is left untouched, the ".tmp" file is removed and the
// answer is false.
bool DecompressXzFileInPlace(const std::string& path);
// As above; *decoded tells whether the file was decoded, so that a caller
// can tell a damaged file from a replacement that failed afterwards.
bool DecompressXzFileInPlace(const std::string& path, bool* decoded);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_DECOMPRESS_H_
