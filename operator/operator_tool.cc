/*
 * Works in one pass: RunOperatorTool reads both properties first, hands the text after the prefix
 * to set_optr_via_ioctl, has do_reset_modem reset the modem, and last rewrites the configuration
 * state. The environment is written before the reset because the modem is to come up with the new
 * operator. No step's failure stops a later one; failures show only in the log.
 */
#include "operator/operator_tool.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "operator/modem_control.h"
#include "operator/operator_devices.h"
#include "platform/device.h"
#include "platform/device_records.h"

namespace tovra {
namespace {

constexpr char kTag[] = "TOVRA";
constexpr char kOperatorProperty[] = "persist.operator.optr";
constexpr char kConfigStateProperty[] = "persist.ksv_tovra_cfg_ctrl";
// The operator string starts with a two-character prefix; the code follows.
constexpr size_t kOperatorPrefix = 2;
// Bit of the configuration state that applying the operator clears.
constexpr int kConfigStateApplyBit = 1 << 2;

}  // namespace

int set_optr_via_ioctl(const char* code) {
  size_t length = strlen(code);
  // One of the 20 bytes is kept for the terminator: 19 characters pass, 20 are refused before the
  // device is opened.
  if (length > kEnvironmentTextSize - 1) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "[TOVRA][%s]ERROR operator code of %d characters, at most %d fit\n",
                        "set_optr_via_ioctl", static_cast<int>(length),
                        static_cast<int>(kEnvironmentTextSize - 1));
    return -1;
  }
  int fd = platform::DeviceOpen(kEnvironmentPath, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "[TOVRA][%s]ERROR open fail %d\n",
                        "set_optr_via_ioctl", fd);
    return -1;
  }
  char name[kEnvironmentTextSize];
  char value[kEnvironmentTextSize];
  memset(name, 0, sizeof(name));
  memset(value, 0, sizeof(value));
  // Only the characters are copied; the zeroed buffers supply the terminators.
  memcpy(name, kOperatorVariable, strlen(kOperatorVariable));
  memcpy(value, code, length);
  platform::DeviceNamedValue record;
  record.name = name;
  // The name has 18 characters, so its size is 19 and still fits the 20-byte buffer.
  record.name_size = static_cast<int32_t>(strlen(name) + 1);
  record.value = value;
  record.value_size = static_cast<int32_t>(length + 1);
  errno = 0;
  int result = platform::DeviceIoctl(fd, kSetEnvironmentValue, &record);
  // Saved at once, since the log call and the close may change errno. It was cleared before the
  // request so that no leftover from an earlier call is logged.
  int error = errno;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "[TOVRA][%s]write ret value: %d, error=%d\n",
                      "set_optr_via_ioctl", result, error);
  platform::DeviceClose(fd);
  return result;
}

void do_reset_modem() {
  IssueModemRequest(QLRI_IOC_MD_RESET,
                    ModemRequestLog{kTag, ANDROID_LOG_ERROR, "do_reset_modem",
                                    "QLRI_IOC_MD_RESET"});
}

int ParseConfigState(const char* text) {
  long value = strtol(text, nullptr, 10);
  // strtol already saturates at the range of long. These checks matter where long is wider than
  // int: there 5000000000 becomes INT_MAX.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int RunOperatorTool() {
  char operator_text[PROPERTY_VALUE_MAX];
  char config_state[PROPERTY_VALUE_MAX];
  property_get(kOperatorProperty, operator_text, "");
  property_get(kConfigStateProperty, config_state, "");
  __android_log_print(ANDROID_LOG_ERROR, kTag, "[TOVRA] main , optr %s", operator_text);

  // "XX123" passes on "123"; a text of two characters or fewer skips both the write and the reset.
  if (strlen(operator_text) > kOperatorPrefix) {
    // A code that cannot be written still gets the modem reset, as when the
    // environment is missing.
    set_optr_via_ioctl(operator_text + kOperatorPrefix);
    do_reset_modem();
  }

  // An unset property reads as empty and is left unset.
  if (config_state[0] != '\0') {
    char text[16];
    // Clears only the bit worth 4: 7 becomes 3, and 3 stays 3. Text without a leading number is
    // rewritten as 0.
    snprintf(text, sizeof(text), "%d",
             ParseConfigState(config_state) & ~kConfigStateApplyBit);
    if (property_set(kConfigStateProperty, text) == 0) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "[TOVRA][%s]config state prop set",
                          "main");
    } else {
      __android_log_print(ANDROID_LOG_ERROR, kTag,
                          "[TOVRA][%s]config state prop set failed", "main");
    }
  }
  return 0;
}

}  // namespace tovra
