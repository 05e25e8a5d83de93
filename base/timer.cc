/*
 * Computes the cycle clock's conversion constants once, through CallOnce, and hands out a
 * reference to the single shared copy.
 */
#include "base/timer.h"

#include <cmath>

#include "base/call_once.h"
#include "base/clock.h"
#include "base/logging.h"

namespace base {
namespace {

OnceControl g_constants_once;
CycleClockConstants g_constants;

void InitConstants() {
  CycleClockConstants& c = g_constants;
  c.frequency = CycleClockFrequency();
  c.seconds_per_cycle = 1.0 / c.frequency;
  c.cycles_per_ms = static_cast<int32_t>(c.frequency / 1000.0);
  c.ms_per_cycle = SafeReciprocal(c.cycles_per_ms);
  // The cast truncates, so a frequency below 1 MHz would give 0 here and stop at SafeReciprocal's
  // check.
  c.cycles_per_us = static_cast<int32_t>(c.frequency / 1000000.0);
  c.us_per_cycle = SafeReciprocal(c.cycles_per_us);
}

}  // namespace

const CycleClockConstants& GetCycleClockConstants() {
  CallOnce(&g_constants_once, InitConstants);
  return g_constants;
}

double SafeReciprocal(int32_t x) {
  CHECK_GE(x, 1);
  // For x = 49 the product x * r rounds to just under 1 and truncates to 0, hence the nudging.
  double r = 1.0 / x;
  while (static_cast<int32_t>(x * r) < 1) r = std::nextafter(r, 1.0);
  return r;
}

}  // namespace base
