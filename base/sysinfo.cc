/*
 * Answers queries about processor count and nominal frequency from plain globals that one CallOnce
 * fills on first need. A forced count lives in a separate atomic that NumCPUs checks before that
 * step, so it applies whether or not the real values have been read. The frequency comes from text
 * files in kHz, tried in order.
 */
#include "base/sysinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "base/call_once.h"

namespace base {
namespace {

OnceControl g_cpu_info_once;
int g_num_cpus = 0;
double g_nominal_frequency = 1.0;
// -1 means no override; 0 is a valid forced count.
std::atomic<int> g_num_cpus_override{-1};

void InitCpuInfo() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  g_num_cpus = online < 0 ? 0 : static_cast<int>(online);
  g_nominal_frequency = sysinfo_internal::ReadNominalCPUFrequency(
      "/sys/devices/system/cpu/cpu0/tsc_freq_khz",
      "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
}

}  // namespace

namespace sysinfo_internal {

bool ReadLongFromFile(const char* path, long* value) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;

  char buffer[1024];
  size_t length = 0;
  // A read may return fewer bytes than asked for, so reading goes on until end of file, an error
  // or a full buffer.
  while (length < sizeof(buffer) - 1) {
    const ssize_t n = read(fd, buffer + length, sizeof(buffer) - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  buffer[length] = '\0';

  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success.
  errno = 0;
  const long parsed = strtol(buffer, &end, 10);
  // "12ab" stops at 'a' and fails; "2400000\n" passes.
  if (end == buffer || errno != 0 || (*end != '\n' && *end != '\0')) {
    return false;
  }
  *value = parsed;
  return true;
}

double ReadNominalCPUFrequency(const char* tsc_khz_path,
                               const char* max_freq_khz_path) {
  long khz = 0;
  if (ReadLongFromFile(tsc_khz_path, &khz) ||
      ReadLongFromFile(max_freq_khz_path, &khz)) {
    return static_cast<double>(khz) * 1000.0;
  }
  return 1.0;
}

}  // namespace sysinfo_internal

int NumCPUs() {
  const int override_count = g_num_cpus_override.load(std::memory_order_relaxed);
  if (override_count >= 0) return override_count;
  CallOnce(&g_cpu_info_once, InitCpuInfo);
  return g_num_cpus;
}

double NominalCPUFrequency() {
  CallOnce(&g_cpu_info_once, InitCpuInfo);
  return g_nominal_frequency;
}

void SetNumCPUsForTesting(int num_cpus) {
  g_num_cpus_override.store(num_cpus < 0 ? -1 : num_cpus,
                            std::memory_order_relaxed);
}

}  // namespace base
