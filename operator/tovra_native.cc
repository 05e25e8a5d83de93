/*
 * Turns each native call into one driver request. Both display calls go through SetFrame, which
 * shares one descriptor under a mutex; the modem calls pass their request code and log labels to
 * IssueModemRequest and share no state here.
 */
#include "operator/tovra_native.h"

#include <android/log.h>
#include <fcntl.h>
#include <stdint.h>

#include <mutex>

#include "operator/modem_control.h"
#include "operator/operator_devices.h"
#include "platform/device.h"

namespace tovra {
namespace {

constexpr char kNativeTag[] = "TOVRA_NATIVE";

struct Display {
  std::mutex mu;
  int fd = -1;  // guarded by mu
};

Display& TheDisplay() {
  // Never deleted, so a thread still calling while the process exits finds a valid mutex.
  static Display* display = new Display;
  return *display;
}

int SetFrame(int32_t frozen, const char* announcement, const char* failure) {
  // Logged before the attempt, so this line appears even when the call then fails.
  __android_log_write(ANDROID_LOG_INFO, kNativeTag, announcement);
  Display& display = TheDisplay();
  // Held through the request as well as the open, so no other thread can close the descriptor
  // while it is in use.
  std::lock_guard<std::mutex> lock(display.mu);
  if (display.fd < 0) {
    display.fd = platform::DeviceOpen(kDisplayPath, O_RDWR | O_CLOEXEC);
    if (display.fd < 0) {
      __android_log_write(ANDROID_LOG_ERROR, kNativeTag,
                          "[TOVRA] cannot open /dev/ksv_disp_mgr \n");
      return -1;
    }
  }
  if (platform::DeviceIoctl(display.fd, kFreezeFrame, &frozen) < 0) {
    __android_log_write(ANDROID_LOG_ERROR, kNativeTag, failure);
    platform::DeviceClose(display.fd);
    // Back to -1, which makes the next call open the device again.
    display.fd = -1;
    return -1;
  }
  return 0;
}

}  // namespace

int FreezeFrame() {
  return SetFrame(1, "[TOVRA] Screen freezed \n", "[TOVRA] failed to freeze screen \n");
}

int UnfreezeFrame() {
  return SetFrame(0, "[TOVRA] unfreezed screen \n", "[TOVRA] failed to unfreeze screen \n");
}

int qlri_enter_deep_flight() {
  return IssueModemRequest(
      QLRI_IOC_ENTER_DEEP_FLIGHT,
      ModemRequestLog{kNativeTag, ANDROID_LOG_INFO,
                      "jint qlri_enter_deep_flight(JNIEnv *, jobject)",
                      "QLRI_IOC_ENTER_DEEP_FLIGHT"});
}

int qlri_leave_deep_flight() {
  return IssueModemRequest(
      QLRI_IOC_LEAVE_DEEP_FLIGHT,
      ModemRequestLog{kNativeTag, ANDROID_LOG_INFO,
                      "jint qlri_leave_deep_flight(JNIEnv *, jobject)",
                      "QLRI_IOC_LEAVE_DEEP_FLIGHT"});
}

}  // namespace tovra
