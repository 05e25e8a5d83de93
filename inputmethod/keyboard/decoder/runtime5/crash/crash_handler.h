// The crash handler: records which native operations are in flight and, when
// the process dies of a fatal signal (SIGSEGV, SIGABRT, SIGFPE, SIGILL,
// SIGBUS, SIGTRAP), writes them as a serialized CrashInfo to "crash_info" in
// the directory the application chose, then lets the signal take the course
// it had before the handler was installed. The application reads the file on
// its next start; this library only writes it.
//
// The signal handlers are process-wide and installed with the first
// CrashHandler; the thread that creates it also gets a 16 KiB alternate
// signal stack unless it already has one at least that large, so that a
// stack overflow on that thread is recorded too. A signal is handled once:
// afterwards the previous actions are back in place.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_CRASH_CRASH_HANDLER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_CRASH_CRASH_HANDLER_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace crash {

class CrashHandler {
 public:
  // Operation numbers are the NativeOperation values (0 to 42); the set has
  // room for 64 and a larger number is a fatal error.
  static constexpr uint32_t kMaxOperations = 64;

  // crash_directory holds the bytes the application passed; the crash file
  // is crash_directory + "/crash_info". Installs the signal handlers (and
  // the alternate stack) when this is the only live handler.
  explicit CrashHandler(const std::string& crash_directory);
  // The last handler to go restores the previous signal actions and stack.
  virtual ~CrashHandler();

  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // Marks an operation as in flight, or no longer. The in-flight operations
  // are a set, not a count: concurrent calls of one operation share a mark,
  // and the first to leave clears it. Safe from any thread; lock-free, so a
  // signal arriving in the middle never waits for it.
  void EnterNativeCall(uint32_t operation);
  void LeaveNativeCall(uint32_t operation);

  const std::string& crash_file_path() const { return crash_file_path_; }

  // Writes the crash record for `signal` to the crash file. Async-signal-
  // safe: called from the signal handler, it neither allocates nor locks.
  // False when the file could not be opened or nothing could be written.
  bool WriteCrashRecord(int signal) const;

 private:
  const std::string crash_file_path_;
  // Bit n of word n / 32 stands for operation n.
  std::atomic<uint32_t> in_flight_[2];
};

// Marks one native call as in flight for its scope. A null handler (before
// the library's initialisation) records nothing.
class NativeCaller {
 public:
  NativeCaller(CrashHandler* handler, uint32_t operation);
  virtual ~NativeCaller();

  NativeCaller(const NativeCaller&) = delete;
  NativeCaller& operator=(const NativeCaller&) = delete;

 private:
  CrashHandler* const handler_;
  const uint32_t operation_;
};

}  // namespace crash
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_CRASH_CRASH_HANDLER_H_
