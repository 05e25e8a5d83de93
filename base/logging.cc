/*
 * Collects a statement's text in a stream and writes it as one line when the message object is
 * destroyed, then aborts if it was fatal. A failed comparison arrives here as a heap string made
 * by the message builder and becomes the start of a fatal message. The verbosity level is the one
 * piece of mutable state that statements share.
 */
#include "base/logging.h"

#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "base/const_basename.h"

#ifndef __ANDROID__
#include "platform/host_log.h"
#endif

namespace base {
namespace {

constexpr char kLogTag[] = "native";

std::atomic<int32_t> g_vlog_level{0};

// Index = 3 minus the severity clamped to -2..3.
constexpr int kAndroidPriority[] = {
    ANDROID_LOG_FATAL, ANDROID_LOG_ERROR, ANDROID_LOG_WARN,
    ANDROID_LOG_INFO,  ANDROID_LOG_DEBUG, ANDROID_LOG_VERBOSE,
};

// The static local makes the call run once, even when several threads log their first message
// together.
void InitSinkOnce() {
#ifndef __ANDROID__
  // Flush writes its own standard-error copy of every line; the log
  // substitute's echo would print each one twice.
  static const bool initialised = [] {
    platform::SetLogStderrEcho(false);
    return true;
  }();
  (void)initialised;
#endif
}

}  // namespace

int32_t VlogLevel() { return g_vlog_level.load(std::memory_order_relaxed); }

void SetVlogLevel(int32_t level) {
  g_vlog_level.store(level, std::memory_order_relaxed);
}

int AndroidLogPriority(LogSeverity severity) {
  // Keeps the index within 0..5: severity 9 becomes 3 and picks entry 0, severity -7 becomes -2
  // and picks entry 5.
  const int clamped = std::clamp(severity, -2, FATAL);
  return kAndroidPriority[FATAL - clamped];
}

LogMessage::LogMessage(const char* file, int line)
    : LogMessage(file, line, INFO) {}

// file_ has to be initialised before basename_, which is computed from its buffer; the declaration
// order in the class ensures this.
LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : file_(file),
      basename_(ConstBasename(file_.c_str())),
      line_(line),
      severity_(severity) {}

// result must hold a string, since it is dereferenced without a test. The text then reads like
// "Check failed: i < size (5 vs. 3) ".
LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : LogMessage(file, line, FATAL) {
  stream_ << "Check failed: " << *result.str_ << " ";
}

LogMessage::~LogMessage() {
  Flush();
  if (severity_ == FATAL) abort();
}

void LogMessage::Flush() {
  if (flushed_) return;
  // Set before writing, so an explicit Flush followed by the destructor gives one line. Text
  // streamed after the first Flush is not written.
  flushed_ = true;
  InitSinkOnce();

  const std::string text = stream_.str();
  std::string line;
  // The 16 spare bytes cover the colon, up to 11 characters of line number, the space and the
  // newline.
  line.reserve(strlen(basename_) + text.size() + 16);
  line.append(basename_);
  line.push_back(':');
  line.append(std::to_string(line_));
  line.push_back(' ');
  line.append(text);
  line.push_back('\n');

  // Results are ignored: logging has nowhere to report its own failures.
  __android_log_write(AndroidLogPriority(severity_), kLogTag, line.c_str());
  fprintf(stderr, "%s : %s", kLogTag, line.c_str());
  if (severity_ == FATAL) {
    __android_log_write(ANDROID_LOG_FATAL, kLogTag, "terminating.\n");
  }
}

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, FATAL) {}

LogMessageFatal::LogMessageFatal(const char* file, int line,
                                 const CheckOpString& result)
    : LogMessage(file, line, result) {}

LogMessageFatal::~LogMessageFatal() {
  // abort() keeps the base destructor from running, so the line must be written here first.
  Flush();
  abort();
}

void WriteCheckOpChar(std::ostream* os, char c) {
  // Where char is signed, byte 233 would otherwise be -23 and print as a huge number.
  const unsigned char code = static_cast<unsigned char>(c);
  if (code >= 32 && code <= 126) {
    (*os) << "'" << c << "'";
  } else {
    (*os) << "unsigned char value " << static_cast<unsigned>(code);
  }
}

void WriteCheckOpNullptr(std::ostream* os) { (*os) << "nullptr"; }

CheckOpMessageBuilder::CheckOpMessageBuilder(const char* exprtext)
    : stream_(new std::ostringstream) {
  *stream_ << exprtext << " (";
}

CheckOpMessageBuilder::~CheckOpMessageBuilder() { delete stream_; }

std::ostream* CheckOpMessageBuilder::BeginSecondValue() {
  *stream_ << " vs. ";
  return stream_;
}

std::string* CheckOpMessageBuilder::Finish() {
  *stream_ << ")";
  // A copy that outlives the builder, whose destructor deletes the stream; the caller owns it.
  return new std::string(stream_->str());
}

// These match the extern template declarations in the header, which keep other units from
// instantiating them implicitly.
template std::string* MakeCheckOpString<int, int>(const int&, const int&,
                                                  const char*);
template std::string* MakeCheckOpString<int64_t, int>(const int64_t&,
                                                      const int&, const char*);
template std::string* MakeCheckOpString<int, int64_t>(const int&,
                                                      const int64_t&,
                                                      const char*);
template std::string* MakeCheckOpString<std::string, std::string>(
    const std::string&, const std::string&, const char*);

}  // namespace base
