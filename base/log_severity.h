// Severities shared by the stream logger (base/logging.h) and the
// allocation-free raw logger (base/raw_logging.h).

#ifndef BASE_LOG_SEVERITY_H_
#define BASE_LOG_SEVERITY_H_

namespace base {

// Negative severities are verbose levels. Every message of every severity is
// written; there is no threshold.
using LogSeverity = int;

constexpr LogSeverity INFO = 0;
constexpr LogSeverity WARNING = 1;
constexpr LogSeverity ERROR = 2;
constexpr LogSeverity FATAL = 3;

// For severities computed at run time: below 0 gives INFO, 0..3 are kept,
// anything above FATAL gives ERROR (so a stray large value never aborts).
constexpr LogSeverity NormalizeLogSeverity(LogSeverity severity) {
  return severity < INFO ? INFO : (severity > FATAL ? ERROR : severity);
}

// The Android log priority of a severity: FATAL 7, ERROR 6, WARNING 5,
// INFO 4, -1 debug (3), -2 and below verbose (2). Severities above FATAL
// take the fatal priority without aborting.
int AndroidLogPriority(LogSeverity severity);

}  // namespace base

#endif  // BASE_LOG_SEVERITY_H_
