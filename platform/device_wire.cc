/*
 * Builds and reads the frames that carry device requests and replies over a stream socket, and
 * holds the table of requests the device layer accepts. The calling side looks a code up with
 * FindRequest, sends it with WriteRequest and waits in ReadReply; the driver side feeds received
 * bytes to a RequestParser and answers with WriteReply. Both directions build their frames in
 * WriteFrame. Payload sizes are checked against kMaxPayload when sending and again when receiving,
 * before any memory is set aside for them.
 */
#include "platform/device_wire.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/write_all.h"

namespace platform {
namespace device_wire {
namespace {

// Every request of the drivers this system talks to.
constexpr RequestSpec kRequests[] = {
    // Accelerometer ("/dev/gsensor").
    {0x80048502u, Direction::kOut, RecordKind::kPlain, 20},  // chip information
    {0x80048511u, Direction::kOut, RecordKind::kPlain, 2},   // status word
    {0x800c8512u, Direction::kOut, RecordKind::kPlain, 12},  // raw x, y, z
    {0x400c8513u, Direction::kIn, RecordKind::kPlain, 12},   // set data
    {0x80048514u, Direction::kOut, RecordKind::kPlain, 4},   // temperature
    {0x80048519u, Direction::kInOut, RecordKind::kPlain, 4},  // read register
    {0x4004851au, Direction::kIn, RecordKind::kPlain, 4},    // write register
    {0x80048521u, Direction::kOut, RecordKind::kPlain, 4},   // layout
    // Bootloader environment ("/proc/lk_env").
    {0x40046502u, Direction::kIn, RecordKind::kNamedValue, 0},
    // Modem control ("/dev/qlri_ioctl4").
    {0x00004300u, Direction::kNone, RecordKind::kPlain, 0},  // reset
    {0x0000430eu, Direction::kNone, RecordKind::kPlain, 0},  // enter deep flight
    {0x0000430fu, Direction::kNone, RecordKind::kPlain, 0},  // leave deep flight
    // Display manager ("/dev/ksv_disp_mgr").
    {0x40044fdfu, Direction::kIn, RecordKind::kPlain, 4},  // freeze or unfreeze
};

// Loops because a stream read may return less than asked: a 12-byte header can arrive as 5 bytes
// and then 7.
bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection, which is a failure even between two parts of a
    // frame.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFrame(int fd, const uint32_t* header, size_t fields,
                const std::vector<uint8_t>& payload) {
  // Refused before a byte is sent, so the stream stays at a frame boundary.
  if (payload.size() > kMaxPayload) return false;
  // One write per frame, so a frame is never interleaved or split by us.
  std::vector<uint8_t> frame(fields * 4 + payload.size());
  for (size_t i = 0; i < fields; ++i) PutLE32(header[i], &frame[i * 4]);
  if (!payload.empty()) {
    memcpy(&frame[fields * 4], payload.data(), payload.size());
  }
  return base::SendAll(fd, frame.data(), frame.size());
}

}  // namespace

// The result points into a constant table, so it stays valid and is not the caller's to free.
const RequestSpec* FindRequest(uint32_t request) {
  for (const RequestSpec& spec : kRequests) {
    if (spec.request == request) return &spec;
  }
  return nullptr;
}

// Shifts give the same bytes on any processor: 0x40046502 is stored as 02 65 04 40.
void PutLE32(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLE32(const uint8_t* in) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would run into the sign bit.
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

bool EncodeNamedValue(const DeviceNamedValue& record,
                      std::vector<uint8_t>* out) {
  int32_t sizes[2] = {record.name_size, record.value_size};
  const char* texts[2] = {record.name, record.value};
  // Both texts are checked before the output is touched, so a failure leaves it unchanged.
  for (int i = 0; i < 2; ++i) {
    if (sizes[i] < 0 || sizes[i] > kMaxNamedValueText) return false;
    if (sizes[i] > 0 && texts[i] == nullptr) return false;
  }
  // Sizes 19 and 6 give 8 + 19 + 6 = 33 bytes. The largest result, 8 + 1024 + 1024 = 2056, stays
  // below kMaxPayload.
  out->assign(8, 0);
  PutLE32(static_cast<uint32_t>(sizes[0]), &(*out)[0]);
  PutLE32(static_cast<uint32_t>(sizes[1]), &(*out)[4]);
  for (int i = 0; i < 2; ++i) {
    out->insert(out->end(), texts[i], texts[i] + sizes[i]);
  }
  return true;
}

bool DecodeNamedValue(const std::vector<uint8_t>& payload, std::string* name,
                      int32_t* name_size, std::string* value,
                      int32_t* value_size) {
  if (payload.size() < 8) return false;
  uint32_t sizes[2] = {GetLE32(&payload[0]), GetLE32(&payload[4])};
  // A negative size reads as a huge unsigned number and fails here. Once both are within bounds
  // their sum cannot overflow, and the total must match exactly, so trailing bytes are refused
  // too.
  if (sizes[0] > static_cast<uint32_t>(kMaxNamedValueText) ||
      sizes[1] > static_cast<uint32_t>(kMaxNamedValueText) ||
      payload.size() != 8 + static_cast<size_t>(sizes[0]) + sizes[1]) {
    return false;
  }
  const char* text = reinterpret_cast<const char*>(payload.data()) + 8;
  *name_size = static_cast<int32_t>(sizes[0]);
  *value_size = static_cast<int32_t>(sizes[1]);
  // Bounded by the size because the text may lack a terminator. A size of 19 can thus give 18
  // characters while name_size stays 19.
  name->assign(text, strnlen(text, sizes[0]));
  text += sizes[0];
  value->assign(text, strnlen(text, sizes[1]));
  return true;
}

bool WriteRequest(int fd, uint32_t request,
                  const std::vector<uint8_t>& payload) {
  uint32_t header[2] = {request, static_cast<uint32_t>(payload.size())};
  return WriteFrame(fd, header, 2, payload);
}

bool WriteReply(int fd, int32_t result, int32_t error,
                const std::vector<uint8_t>& payload) {
  // Negative results travel as their unsigned bit pattern: -1 is sent as 0xFFFFFFFF and ReadReply
  // casts it back.
  uint32_t header[3] = {static_cast<uint32_t>(result),
                        static_cast<uint32_t>(error),
                        static_cast<uint32_t>(payload.size())};
  return WriteFrame(fd, header, 3, payload);
}

bool ReadReply(int fd, int32_t* result, int32_t* error,
               std::vector<uint8_t>* payload) {
  uint8_t header[12];
  if (!ReadAll(fd, header, sizeof(header))) return false;
  uint32_t size = GetLE32(header + 8);
  // Checked before the resize, so an announced size cannot force a large allocation.
  if (size > kMaxPayload) return false;
  *result = static_cast<int32_t>(GetLE32(header));
  *error = static_cast<int32_t>(GetLE32(header + 4));
  payload->resize(size);
  // The result and error are already stored if this read fails, so callers may use them only after
  // true.
  return size == 0 || ReadAll(fd, payload->data(), size);
}

void RequestParser::Append(const uint8_t* data, size_t size) {
  // Bytes may arrive cut at any point; Next finds the frame boundaries.
  buffer_.insert(buffer_.end(), data, data + size);
}

bool RequestParser::Next(uint32_t* request, std::vector<uint8_t>* payload,
                         bool* malformed) {
  *malformed = false;
  if (buffer_.size() < 8) return false;
  uint32_t size = GetLE32(&buffer_[4]);
  // The buffer is kept as it is, so every later call reports the same malformed frame.
  if (size > kMaxPayload) {
    *malformed = true;
    return false;
  }
  // A header announcing 4 bytes needs 12 in all; with 10 buffered, nothing is taken and a later
  // call tries again.
  if (buffer_.size() < 8 + static_cast<size_t>(size)) return false;
  *request = GetLE32(&buffer_[0]);
  payload->assign(buffer_.begin() + 8, buffer_.begin() + 8 + size);
  // Bytes of following frames move to the front, so a caller repeats Next until it returns false.
  buffer_.erase(buffer_.begin(), buffer_.begin() + 8 + size);
  return true;
}

}  // namespace device_wire
}  // namespace platform
