// How a request on a simulated device travels between the device layer
// (platform/device.cc, in the program under test) and the simulated driver
// (platform/testing/simulated_driver.h, in the test). Host builds only.
//
// One stream connection is one open descriptor. The caller sends a request
// frame and waits for its reply frame. Every header field is a 32-bit
// little-endian integer, so a program running under an emulator and a test
// built for another processor understand each other:
//
//   request: request code, payload size, payload
//   reply:   result, error number, payload size, payload
//
// The payload of a request is its record: what the caller passed for a
// request that carries data in, zeroes of the record's size for one that
// carries data out. The reply's payload is the record as the driver left it;
// the caller copies it back when the request carries data out. A negative
// result fails the call with the error number in errno. Records are the
// drivers' own layouts of 32-bit and smaller fields, the same on every
// processor this project runs on (all little-endian); records that carry
// pointers travel flattened (EncodeNamedValue).

#ifndef PLATFORM_DEVICE_WIRE_H_
#define PLATFORM_DEVICE_WIRE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/device_records.h"

namespace platform {
namespace device_wire {

enum class Direction : uint8_t { kNone, kIn, kOut, kInOut };
enum class RecordKind : uint8_t { kPlain, kNamedValue };

// How one request code moves its record. The size and direction bits of a
// code cannot be trusted for this: several drivers declare a record smaller
// than the one they use, declare "out" for a record whose first byte goes in,
// or pass pointers inside the record.
struct RequestSpec {
  uint32_t request;
  Direction direction;
  RecordKind kind;
  uint32_t size;  // bytes of a plain record
};

// The spec of `request`, or null when the device layer does not know it.
const RequestSpec* FindRequest(uint32_t request);

// Upper bound of any payload; a frame announcing more is malformed.
constexpr uint32_t kMaxPayload = 4096;
// Upper bound of each text of a named value, terminator included.
constexpr int32_t kMaxNamedValueText = 1024;

// Flattened named value: name size, value size (32-bit each), the name's
// bytes, the value's bytes. Fails on negative or oversized sizes and on a
// null text with a non-zero size.
bool EncodeNamedValue(const DeviceNamedValue& record, std::vector<uint8_t>* out);
// The two texts as the driver would read them: each up to its first zero
// byte within its size. Fails on a malformed payload.
bool DecodeNamedValue(const std::vector<uint8_t>& payload, std::string* name,
                      int32_t* name_size, std::string* value,
                      int32_t* value_size);

void PutLE32(uint32_t value, uint8_t* out);
uint32_t GetLE32(const uint8_t* in);

// Whole-frame writes and reads on a blocking socket. Writes never raise
// SIGPIPE. Each returns false when the peer has gone or the frame is
// malformed.
bool WriteRequest(int fd, uint32_t request, const std::vector<uint8_t>& payload);
bool ReadReply(int fd, int32_t* result, int32_t* error,
               std::vector<uint8_t>* payload);
bool WriteReply(int fd, int32_t result, int32_t error,
                const std::vector<uint8_t>& payload);

// Incremental reader of request frames, for a driver that serves many
// connections from one thread.
class RequestParser {
 public:
  void Append(const uint8_t* data, size_t size);
  // Takes the next whole frame out of the buffer. Returns false when none is
  // complete yet; sets *malformed when the buffer can never become a frame.
  bool Next(uint32_t* request, std::vector<uint8_t>* payload, bool* malformed);

 private:
  std::vector<uint8_t> buffer_;
};

// Requests of the simulated clock (platform/clock.h): "now" answers the
// time of day in microseconds as a 64-bit little-endian record; "sleep" takes
// the microseconds to sleep in the same form.
constexpr uint32_t kClockNow = 1;
constexpr uint32_t kClockSleep = 2;

}  // namespace device_wire
}  // namespace platform

#endif  // PLATFORM_DEVICE_WIRE_H_
