// Host substitute for the Android log library.

#include <android/log.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/write_all.h"
#include "platform/host_log.h"

namespace platform {
namespace {

// Entries longer than this are cut, as the device's log buffer does.
constexpr size_t kMaxFormattedLength = 1023;

// Allocated once and never freed, so code that logs while static objects are being destroyed still
// finds a live mutex. The list below is kept the same way.
std::mutex& CapturesMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::vector<LogCapture*>& Captures() {
  static auto* captures = new std::vector<LogCapture*>;
  return *captures;
}

std::atomic<bool> g_stderr_echo{true};

char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    case ANDROID_LOG_SILENT: return 'S';
    default: return '?';
  }
}

}  // namespace

// Lock order is CapturesMutex first, then this mu. entries() and Clear() take mu alone; taking the
// two in reverse could deadlock with RecordLogEntry.
struct LogCapture::State {
  mutable std::mutex mu;
  std::vector<LogEntry> entries;
};

LogCapture::LogCapture() : state_(new State) {
  std::lock_guard<std::mutex> lock(CapturesMutex());
  Captures().push_back(this);
}

LogCapture::~LogCapture() {
  {
    // RecordLogEntry holds this mutex for its whole walk, so once the block ends no thread can
    // still reach state_ through the list and it may be freed.
    std::lock_guard<std::mutex> lock(CapturesMutex());
    auto& captures = Captures();
    captures.erase(std::remove(captures.begin(), captures.end(), this),
                   captures.end());
  }
  delete state_;
}

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->entries;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->entries.clear();
}

void SetLogStderrEcho(bool echo) { g_stderr_echo.store(echo); }

void RecordLogEntry(int priority, const char* tag, const char* text) {
  std::lock_guard<std::mutex> lock(CapturesMutex());
  for (LogCapture* capture : Captures()) {
    std::lock_guard<std::mutex> entries_lock(capture->state_->mu);
    capture->state_->entries.push_back(LogEntry{priority, tag, text});
  }
}

}  // namespace platform

extern "C" int __android_log_write(int prio, const char* tag,
                                   const char* text) {
  // Nulls become empty strings here because both the stored LogEntry and strlen below need real
  // ones.
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  platform::RecordLogEntry(prio, tag, text);
  // Captures have been filled by now, whether or not the echo is on.
  if (platform::g_stderr_echo.load()) {
    // One write per entry keeps lines from different threads whole.
    std::string line;
    line.reserve(strlen(tag) + strlen(text) + 4);
    line += platform::PriorityLetter(prio);
    line += '/';
    line += tag;
    line += ": ";
    line += text;
    // Text that brings its own newline gets no second one, so "n=3\n" still takes one line.
    if (line.empty() || line.back() != '\n') line += '\n';
    // Logging has nowhere to report its own failure.
    base::WriteAll(STDERR_FILENO, line.data(), line.size());
  }
  // Counts the text and one more, not what went to stderr: "hello" gives 6.
  return static_cast<int>(strlen(text)) + 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt,
                                    va_list ap) {
  char buffer[platform::kMaxFormattedLength + 1];
  // Cuts to 1023 characters plus the terminator. The result of vsnprintf is ignored, so 5000
  // formatted characters are logged as 1023 and the caller gets 1024.
  vsnprintf(buffer, sizeof(buffer), fmt, ap);
  return __android_log_write(prio, tag, buffer);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt,
                                   ...) {
  va_list ap;
  va_start(ap, fmt);
  int result = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}
