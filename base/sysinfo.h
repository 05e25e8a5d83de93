// Facts about the processor, read once per process.

#ifndef BASE_SYSINFO_H_
#define BASE_SYSINFO_H_

namespace base {

// Online processors (sysconf; a negative answer counts as 0).
int NumCPUs();

// The nominal CPU frequency in Hz from
// "/sys/devices/system/cpu/cpu0/tsc_freq_khz", else
// "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", else 1.0.
double NominalCPUFrequency();

// Makes NumCPUs answer `num_cpus` from now on, so single-CPU rules can be
// tested on any machine; a negative value returns to the real count.
void SetNumCPUsForTesting(int num_cpus);

namespace sysinfo_internal {

// The frequency rule of NominalCPUFrequency over the two given files (kHz).
double ReadNominalCPUFrequency(const char* tsc_khz_path,
                               const char* max_freq_khz_path);

// Reads one decimal number, followed by a line feed or the end of the text,
// from the first 1023 bytes of a file.
bool ReadLongFromFile(const char* path, long* value);

}  // namespace sysinfo_internal
}  // namespace base

#endif  // BASE_SYSINFO_H_
