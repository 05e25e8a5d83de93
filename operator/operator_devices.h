// The drivers behind the operator tools: their device files, request codes
// and records.

#ifndef OPERATOR_OPERATOR_DEVICES_H_
#define OPERATOR_OPERATOR_DEVICES_H_

#include <stddef.h>
#include <stdint.h>

namespace tovra {

// Bootloader environment: one named value per request
// (platform::DeviceNamedValue; each size counts the terminator).
constexpr char kEnvironmentPath[] = "/proc/lk_env";
constexpr uint32_t kSetEnvironmentValue = 0x40046502;
// The name and value buffers of the request hold 20 bytes each.
constexpr size_t kEnvironmentTextSize = 20;
constexpr char kOperatorVariable[] = "ksv_tovra_operator";

// Modem control: requests without argument.
constexpr char kModemPath[] = "/dev/qlri_ioctl4";
constexpr uint32_t QLRI_IOC_MD_RESET = 0x4300;
constexpr uint32_t QLRI_IOC_ENTER_DEEP_FLIGHT = 0x430e;
constexpr uint32_t QLRI_IOC_LEAVE_DEEP_FLIGHT = 0x430f;

// Display manager: freezes (int32 1) or unfreezes (int32 0) the screen.
constexpr char kDisplayPath[] = "/dev/ksv_disp_mgr";
constexpr uint32_t kFreezeFrame = 0x40044fdf;

}  // namespace tovra

#endif  // OPERATOR_OPERATOR_DEVICES_H_
