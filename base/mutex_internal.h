// Internals of Mutex and CondVar shared with their tests.

#ifndef BASE_MUTEX_INTERNAL_H_
#define BASE_MUTEX_INTERNAL_H_

#include <cstdint>

namespace base {
namespace mutex_internal {

// Modes of MutexDelay: gentle while waiting to acquire, aggressive while an
// unlocker waits for another thread's short queue edit.
constexpr int kGentle = 0;
constexpr int kAggressive = 1;

// One step of backing off while another thread holds a spin bit. `c` counts
// the steps since the last sleep; returns the next count. Below the mode's
// limit (250 gentle, 5000 aggressive; 0 on a single CPU) the caller simply
// retries; at the limit it yields the processor; past it it sleeps 10
// microseconds and the count starts again at 0.
int32_t MutexDelay(int32_t c, int mode);

// Sets the spin and delay limits as for a machine with `num_cpus` CPUs (the
// process sets them from the real count on first use).
void SetCpuCountForTesting(int num_cpus);

// Rounds a Mutex spins before it queues: 1500 with two or more CPUs, else 0.
int32_t MutexSpinLimit();

}  // namespace mutex_internal
}  // namespace base

#endif  // BASE_MUTEX_INTERNAL_H_
