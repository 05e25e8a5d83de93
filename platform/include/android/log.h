// The Android log library's C interface, as the deliverables call it.
//
// On Android this header's functions come from the system's log library. In
// every other build they come from platform/log.cc, which writes each entry
// to standard error as "P/tag: text" and lets tests capture entries
// (platform/host_log.h).

#ifndef PLATFORM_INCLUDE_ANDROID_LOG_H_
#define PLATFORM_INCLUDE_ANDROID_LOG_H_

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
} android_LogPriority;

// Each returns a positive number when the entry was written, or a negative
// errno value.
int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_INCLUDE_ANDROID_LOG_H_
