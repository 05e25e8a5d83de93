#include "base/raw_logging.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/const_basename.h"

namespace base {
namespace {

constexpr char kTruncated[] = " ... (message truncated)\n";

}  // namespace

void RawLogVA(LogSeverity severity, const char* file, int line,
              const char* format, va_list ap) {
  char buffer[kRawLogBufferSize];
  int used = snprintf(buffer, sizeof(buffer), "[%s : %d] RAW: ",
                      ConstBasename(file), line);
  if (used < 0) used = 0;
  if (used > kRawLogBufferSize - 1) used = kRawLogBufferSize - 1;
  char* out = buffer + used;
  const int remaining = kRawLogBufferSize - used;

  const int n = vsnprintf(out, static_cast<size_t>(remaining), format, ap);
  // The message fits only when its line feed and NUL fit behind it too;
  // otherwise its head is kept and the truncation mark ends the line, which is
  // then exactly kRawLogBufferSize - 1 bytes long.
  if (n >= 0 && n + 2 <= remaining) {
    out[n] = '\n';
    out[n + 1] = '\0';
  } else {
    const int mark = static_cast<int>(sizeof(kTruncated));  // with its NUL
    const int keep = remaining > mark ? remaining - mark : 0;
    snprintf(out + keep, static_cast<size_t>(remaining - keep), "%s",
             kTruncated);
  }

  // One write keeps the line whole among other threads' lines; a failure has
  // nowhere to be reported.
  ssize_t ignored = write(STDERR_FILENO, buffer, strlen(buffer));
  (void)ignored;

  if (severity == FATAL) abort();
}

void RawLog(LogSeverity severity, const char* file, int line,
            const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  RawLogVA(severity, file, line, format, ap);
  va_end(ap);
}

}  // namespace base
