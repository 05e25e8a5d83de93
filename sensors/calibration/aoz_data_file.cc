/*
 * Reads, formats, replaces and removes the one-record calibration file. SaveAOZData writes the
 * text from FormatAOZData to a temporary file and renames it into place; LoadAOZData reads that
 * text back and accepts register values only if RegisterValue finds them to be whole bytes. Paths
 * come in as device-layer paths and are mapped before they go to plain system calls.
 */
#include "sensors/calibration/aoz_data_file.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include "base/write_all.h"
#include "platform/device.h"
#include "sensors/calibration/calibration_log.h"

namespace sensors {
namespace calibration {
namespace {

// The record never exceeds this, terminator included.
constexpr size_t kRecordBuffer = 50;

// The range test is negated as a whole so that NaN fails it too. It also keeps the cast within
// what a byte holds; 12.5 is refused by the floorf comparison.
bool RegisterValue(float value, uint8_t* out) {
  if (!(value >= 0 && value <= 255) || value != floorf(value)) return false;
  *out = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

// `data` is meaningful only with kLoaded: offset_low is stored before the high value is checked.
AozLoad LoadAOZData(const char* path, AozData* data) {
  int fd = platform::DeviceOpen(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogError("tarvaoz %s: fail to open %s\n", "LoadAOZData", path);
    return AozLoad::kOpenFailed;
  }
  char text[kRecordBuffer];
  size_t length = 0;
  // read may return less than asked, so it is repeated until the end of the file or until only the
  // terminator's byte is left.
  while (length < kRecordBuffer - 1) {
    ssize_t n = read(fd, text + length, kRecordBuffer - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  if (length == 0) {
    LogError("tarvaoz %s: data number <=0 \n", "LoadAOZData");
    return AozLoad::kEmpty;
  }
  text[length] = '\0';
  float temperature, low, high;
  // The count is tested first, because the floats are unset when sscanf finds fewer than three.
  if (sscanf(text, "%f %f %f", &temperature, &low, &high) != 3 ||
      !isfinite(temperature) || !RegisterValue(low, &data->offset_low) ||
      !RegisterValue(high, &data->offset_high)) {
    return AozLoad::kMalformed;
  }
  data->temperature = temperature;
  return AozLoad::kLoaded;
}

std::string FormatAOZData(const AozData& data) {
  char text[kRecordBuffer];
  // 25.5 with registers 12 and 1 gives "25.500000 12.000000 1.000000" and the line end, 30
  // characters.
  int length = snprintf(text, sizeof(text), "%f %f %f\r\n",
                        static_cast<double>(data.temperature),
                        static_cast<double>(data.offset_low),
                        static_cast<double>(data.offset_high));
  // snprintf returns the length it needed, so a huge temperature is noticed here; SaveAOZData
  // takes the empty text as a failure.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) return "";
  return text;
}

bool SaveAOZData(const char* path, const AozData& data) {
  std::string target = path;
  std::string temporary = target + ".tmp";
  int fd = platform::DeviceOpen(temporary.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogError("tarvaoz %s: fail to open %s\n", "SaveAOZData", temporary.c_str());
    return false;
  }
  std::string text = FormatAOZData(data);
  // Flushed before the rename, so that the final name does not come to stand for data not yet on
  // the disk.
  bool ok = !text.empty() && base::WriteAll(fd, text.data(), text.size()) &&
            fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  std::string mapped_temporary = platform::DevicePath(temporary.c_str());
  const std::string mapped_path = platform::DevicePath(path);
  if (ok) ok = rename(mapped_temporary.c_str(), mapped_path.c_str()) == 0;
  if (ok) {
    // The rename is durable only once the folder is: a power cut before
    // that could bring back the old record.
    const size_t slash = mapped_path.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : mapped_path.substr(0, slash);
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0 || fsync(folder_fd) != 0) {
      // Only logged: the new record is already in place, so the result stays true.
      LogError("tarvaoz %s: fail to sync the folder of %s\n", "SaveAOZData", path);
    }
    if (folder_fd >= 0) close(folder_fd);
  }
  if (!ok) {
    LogError("tarvaoz %s: fail to write %s\n", "SaveAOZData", path);
    unlink(mapped_temporary.c_str());
  }
  return ok;
}

void RemoveAOZData(const char* path) {
  unlink(platform::DevicePath(path).c_str());
}

}  // namespace calibration
}  // namespace sensors
