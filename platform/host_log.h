// Host side of the Android log substitute: capturing entries in tests and
// turning off the standard-error echo for code that writes its own copy there.
// Not available in Android builds, where the system log takes the entries.

#ifndef PLATFORM_HOST_LOG_H_
#define PLATFORM_HOST_LOG_H_

#include <string>
#include <vector>

namespace platform {

struct LogEntry {
  int priority;
  std::string tag;
  std::string text;

  bool operator==(const LogEntry& other) const {
    return priority == other.priority && tag == other.tag && text == other.text;
  }
};

// Records every entry logged by any thread while the capture is alive.
// Captures may nest; each sees the entries logged during its own lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  void Clear();

 private:
  friend void RecordLogEntry(int, const char*, const char*);
  struct State;
  State* state_;
};

// By default every entry is also written to standard error as
// "P/tag: text\n", so a person running a deliverable sees its log once. A
// library that already mirrors its lines to standard error turns this off
// for its own copy of the log layer.
void SetLogStderrEcho(bool echo);

}  // namespace platform

#endif  // PLATFORM_HOST_LOG_H_
