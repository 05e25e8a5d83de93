// Request records whose layout is the driver's binary interface and which
// carry pointers, so that the device layer must know them to carry a request
// to a simulated driver (see device_wire.h).

#ifndef PLATFORM_DEVICE_RECORDS_H_
#define PLATFORM_DEVICE_RECORDS_H_

#include <stdint.h>

namespace platform {

// A named text value handed to a driver: each size counts the terminator.
// Four 32-bit fields on the 32-bit target (pointer, size, pointer, size).
struct DeviceNamedValue {
  const char* name;
  int32_t name_size;
  const char* value;
  int32_t value_size;
};

}  // namespace platform

#endif  // PLATFORM_DEVICE_RECORDS_H_
