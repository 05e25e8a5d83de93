/*
 * Opens the modem device for a single request, so no descriptor outlives the call, and reports the
 * outcome twice: as one log line under the caller's names and as 0 or -1.
 */
#include "operator/modem_control.h"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>

#include "operator/operator_devices.h"
#include "platform/device.h"

namespace tovra {

int IssueModemRequest(uint32_t request, const ModemRequestLog& log) {
  int fd = platform::DeviceOpen(kModemPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    __android_log_print(ANDROID_LOG_ERROR, log.tag,
                        "[TOVRA][%s]ERROR open fail %d, error=%d\n", log.function,
                        fd, error);
    return -1;
  }
  int result = platform::DeviceIoctl(fd, request, nullptr);
  // Saved at once, because the logging and close calls below may change errno before it is used.
  int error = errno;
  if (result == 0) {
    __android_log_print(log.ok_priority, log.tag, "[TOVRA][%s]%s OK %d\n",
                        log.function, log.request, result);
  } else {
    __android_log_print(ANDROID_LOG_ERROR, log.tag,
                        "[TOVRA][%s]%s failed %d, error=%d\n", log.function,
                        log.request, result, error);
  }
  platform::DeviceClose(fd);
  return result == 0 ? 0 : -1;
}

}  // namespace tovra
