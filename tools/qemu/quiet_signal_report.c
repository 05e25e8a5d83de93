// Preloaded into qemu-arm itself, a host program, by cmake/qemu-arm-run;
// never part of a deliverable.
//
// When the emulated program dies from a signal, qemu-arm first writes
// "qemu: uncaught target signal N (...) - core dumped" to standard error,
// which is the emulated program's own descriptor 2. Death tests compare what
// the dying program wrote to that stream, so the extra line fails tests that
// pass on the target. The signal itself still reaches the parent, so dropping
// the line hides nothing.

#undef _FORTIFY_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args);

static int IsSignalReport(FILE* stream, const char* format) {
  static const char kReport[] = "qemu: uncaught target signal";
  return stream == stderr && strncmp(format, kReport, sizeof(kReport) - 1) == 0;
}

__attribute__((visibility("default"))) int fprintf(FILE* stream,
                                                   const char* format, ...) {
  if (IsSignalReport(stream, format)) return 0;
  va_list args;
  va_start(args, format);
  int written = vfprintf(stream, format, args);
  va_end(args);
  return written;
}

__attribute__((visibility("default"))) int __fprintf_chk(FILE* stream, int flag,
                                                         const char* format, ...) {
  if (IsSignalReport(stream, format)) return 0;
  va_list args;
  va_start(args, format);
  int written = __vfprintf_chk(stream, flag, format, args);
  va_end(args);
  return written;
}
