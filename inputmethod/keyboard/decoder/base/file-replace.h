// Replacing a file that holds the user's own data (blacklists, learned
// state): the new bytes go to path + ".tmp", opened afresh with mode 0600
// (anything found there, a planted link included, is removed first), are
// flushed, synced and closed, and the ".tmp" is renamed over the path; the
// folder is synced last. A crash, a kill or a full disk at any point leaves
// the old file or the new one, never a torn one. Any failure removes the
// ".tmp", logs the step that failed with the path, and answers false.
//
// Replacements in one process run one at a time: two owners of one file
// (a decoder being torn down and its successor, both flushing) would share
// its ".tmp", and one could rename the other's unfinished file into place.
// The lock is a leaf: nothing else is locked while it is held.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_FILE_REPLACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_FILE_REPLACE_H_

#include <functional>
#include <string>

#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {

// The file operations of a replacement, in the order it makes them.
enum class FileReplaceStep { kOpen, kFdopen, kWrite, kFlush, kFsync, kClose, kRename, kDirectorySync };

// False when any step failed; the path then holds what it held before,
// except after a failed folder sync, where the new file is in place but
// may not survive a power cut.
bool ReplaceFileContents(const std::string& path, StringPiece bytes);

// Test seam: called before each step; a nonzero answer makes that step fail
// with this errno. An empty function restores plain replacements. Not for
// use while replacements run.
void SetFileReplaceHookForTesting(std::function<int(FileReplaceStep)> hook);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_FILE_REPLACE_H_
