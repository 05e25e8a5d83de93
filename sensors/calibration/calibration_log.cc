/*
 * Formats printf-style arguments through a va_list and hands them to the Android log, closing the
 * list before returning.
 */
#include "sensors/calibration/calibration_log.h"

#include <android/log.h>
#include <stdarg.h>

namespace sensors {
namespace calibration {

void LogError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  __android_log_vprint(ANDROID_LOG_ERROR, "", format, arguments);
  va_end(arguments);
}

}  // namespace calibration
}  // namespace sensors
