// The dynamic LM file and its save path.
//
// File (big-endian header):
//   0   magic 0x9BC13AFE
//   4   format 0x052FAD3D: the TrieMap lexicon block, the TrieMap LM block,
//       then 8 bytes: the two blocks' checksums (a file that ends right
//       after the LM block is accepted too)
//       format 0x097BCA52: 8 zero bytes, the mutable lexicon block at 16,
//       the mutable LM block (bytes after it are ignored)
//
// A save writes path + ".tmp" (opened afresh with mode 0600; anything found
// there, a planted link included, is removed first), syncs and closes it,
// renames it over the path and syncs the folder: a crash, kill or full disk
// at any point leaves the old file or the new one. A failed save removes its
// ".tmp" and leaves the model modified. Saves of one path are serialised
// process-wide (innermost lock).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_FILE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_FILE_H_

#include <cstdint>
#include <functional>

namespace keyboard {
namespace decoder {
namespace lm {

constexpr uint32_t kDynamicLmMagic = 0x9BC13AFE;

// The file operations of a save, in the order a save makes them (kWrite
// once per buffer written).
enum class SaveStep { kOpen, kWrite, kFlush, kFsync, kClose, kRename, kDirectorySync };

// Test seam: called before each operation of a save; a nonzero answer makes
// that operation fail with this errno. An empty function restores plain
// saves. Not for use while saves run.
void SetSaveStepHookForTesting(std::function<int(SaveStep)> hook);

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_FILE_H_
