// Reading a whole file that holds the user's own data (blacklists, learned
// state) from a path the application chose: a FIFO, a device or a folder
// planted under the name is refused without blocking, and the file's size
// is checked against the caller's bound before any byte is read, so a
// damaged or hostile file cannot decide how much memory a read takes.
// Nothing is logged: each caller words its own lines.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_BASE_FILE_READ_H_
#define INPUTMETHOD_KEYBOARD_DECODER_BASE_FILE_READ_H_

#include <cstdint>
#include <string>

namespace keyboard {
namespace decoder {

struct BoundedFileRead {
  enum Outcome {
    kRead,            // `bytes` holds the whole file
    kAbsent,          // nothing under the path (ENOENT)
    kCannotOpen,      // any other open failure; `error` holds its errno
    kCannotStat,      // fstat failed on the open file; `error` holds its errno
    kNotRegularFile,  // a folder, FIFO, device or socket
    kTooLarge,        // `size` is above the bound
    kCannotStream,    // fdopen failed
    kShortRead,       // fewer bytes than the size could be read
  };
  Outcome outcome = kAbsent;
  int error = 0;
  // The size fstat reported; 0 before it was known.
  int64_t size = 0;
  std::string bytes;
};

// Reads the regular file at `path` when it holds at most `max_bytes` bytes.
BoundedFileRead ReadBoundedRegularFile(const std::string& path, int64_t max_bytes);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_BASE_FILE_READ_H_
