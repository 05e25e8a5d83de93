// Conversion constants of the cycle clock (base/clock.h).

#ifndef BASE_TIMER_H_
#define BASE_TIMER_H_

#include <cstdint>

namespace base {

struct CycleClockConstants {
  double frequency;           // cycles per second: 1e9
  double seconds_per_cycle;   // 1e-9
  int32_t cycles_per_ms;      // 1,000,000
  double ms_per_cycle;        // SafeReciprocal(cycles_per_ms)
  int32_t cycles_per_us;      // 1,000
  double us_per_cycle;        // SafeReciprocal(cycles_per_us)
};

// Computed once on first use; read-only afterwards.
const CycleClockConstants& GetCycleClockConstants();

// 1.0 / x, nudged up until (int)(x * r) reaches 1, so that x cycles always
// convert to at least one whole unit. x must be at least 1 (fatal check).
double SafeReciprocal(int32_t x);

}  // namespace base

#endif  // BASE_TIMER_H_
