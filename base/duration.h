// Exact durations and points in time.
//
// A Duration is seconds (signed 64-bit) plus ticks of a quarter nanosecond
// (0 <= ticks < 4e9). Arithmetic saturates to the two infinities instead of
// overflowing, and an infinite operand gives an infinite result. A Time is a
// Duration since the Unix epoch.

#ifndef BASE_DURATION_H_
#define BASE_DURATION_H_

#include <time.h>

#include <cstdint>
#include <limits>

namespace base {

class Duration {
 public:
  static constexpr uint32_t kTicksPerSecond = 4000000000u;
  static constexpr uint32_t kTicksPerNanosecond = 4;
  // The tick field of both infinities.
  static constexpr uint32_t kInfiniteTicks = 0xFFFFFFFFu;

  constexpr Duration() : seconds_(0), ticks_(0) {}

  // The value seconds + ticks / 4e9; ticks must be below kTicksPerSecond
  // (or kInfiniteTicks with an extreme seconds value for an infinity).
  static constexpr Duration FromParts(int64_t seconds, uint32_t ticks) {
    return Duration(seconds, ticks);
  }
  static constexpr Duration Infinite() {
    return Duration(std::numeric_limits<int64_t>::max(), kInfiniteTicks);
  }

  constexpr int64_t seconds() const { return seconds_; }
  constexpr uint32_t ticks() const { return ticks_; }
  constexpr bool IsInfinite() const { return ticks_ == kInfiniteTicks; }

  constexpr Duration operator-() const {
    if (ticks_ == 0) {
      return seconds_ == std::numeric_limits<int64_t>::min()
                 ? Infinite()
                 : Duration(-seconds_, 0);
    }
    if (IsInfinite()) {
      return seconds_ < 0 ? Infinite()
                          : Duration(std::numeric_limits<int64_t>::min(),
                                     kInfiniteTicks);
    }
    // -(s + t) = (-s - 1) + (1 - t); never overflows for finite values.
    return Duration(-1 - seconds_, kTicksPerSecond - ticks_);
  }

  Duration& operator+=(Duration rhs);
  Duration& operator-=(Duration rhs);
  // Scales the whole seconds and the ticks separately and rounds the ticks
  // half away from zero; infinite when either operand is infinite or NaN,
  // with the sign of the product.
  Duration& operator*=(double factor);

 private:
  constexpr Duration(int64_t seconds, uint32_t ticks)
      : seconds_(seconds), ticks_(ticks) {}

  int64_t seconds_;
  uint32_t ticks_;
};

constexpr Duration ZeroDuration() { return Duration(); }
constexpr Duration InfiniteDuration() { return Duration::Infinite(); }

constexpr bool operator<(Duration a, Duration b) {
  if (a.seconds() != b.seconds()) return a.seconds() < b.seconds();
  // Minus infinity shares its seconds with finite values: its tick field
  // (all ones) wraps to 0 here, below any finite tick count + 1.
  if (a.seconds() == std::numeric_limits<int64_t>::min()) {
    return a.ticks() + 1u < b.ticks() + 1u;
  }
  return a.ticks() < b.ticks();
}
constexpr bool operator==(Duration a, Duration b) {
  return a.seconds() == b.seconds() && a.ticks() == b.ticks();
}
constexpr bool operator!=(Duration a, Duration b) { return !(a == b); }
constexpr bool operator>(Duration a, Duration b) { return b < a; }
constexpr bool operator<=(Duration a, Duration b) { return !(b < a); }
constexpr bool operator>=(Duration a, Duration b) { return !(a < b); }

inline Duration operator+(Duration a, Duration b) { return a += b; }
inline Duration operator-(Duration a, Duration b) { return a -= b; }
inline Duration operator*(Duration a, double factor) { return a *= factor; }
inline Duration operator*(double factor, Duration a) { return a *= factor; }

// Whole units (floor for negative counts of sub-second units).
Duration Nanoseconds(int64_t n);
Duration Microseconds(int64_t n);
Duration Milliseconds(int64_t n);
Duration Seconds(int64_t n);
// Rounded to the nearest tick; beyond the 64-bit second range (and NaN)
// infinite with the value's sign.
Duration FromDoubleSeconds(double seconds);

// The quotient of num / den truncated toward zero, with *rem = num - q * den
// (same sign as num). An infinite numerator or a zero denominator gives the
// largest or smallest quotient by the signs and an infinite remainder; a
// quotient beyond 64 bits saturates likewise.
int64_t IDivDuration(Duration num, Duration den, Duration* rem);

// A POSIX time specification (tv_nsec in 0..999999999), sub-nanosecond
// ticks truncated toward zero. Values outside the
// 32-bit second range, infinities included, become {INT32_MAX, 999999999} or
// {INT32_MIN, 0}.
timespec ToTimespec(Duration d);

class Time {
 public:
  constexpr Time() = default;  // the Unix epoch

  static constexpr Time SinceEpoch(Duration d) { return Time(d); }
  constexpr Duration SinceEpoch() const { return since_epoch_; }

  Time& operator+=(Duration d) {
    since_epoch_ += d;
    return *this;
  }
  Time& operator-=(Duration d) {
    since_epoch_ -= d;
    return *this;
  }

 private:
  constexpr explicit Time(Duration d) : since_epoch_(d) {}
  Duration since_epoch_;
};

constexpr Time UnixEpoch() { return Time(); }
constexpr Time InfiniteFuture() { return Time::SinceEpoch(InfiniteDuration()); }
constexpr Time InfinitePast() { return Time::SinceEpoch(-InfiniteDuration()); }

constexpr bool operator<(Time a, Time b) { return a.SinceEpoch() < b.SinceEpoch(); }
constexpr bool operator==(Time a, Time b) { return a.SinceEpoch() == b.SinceEpoch(); }
constexpr bool operator!=(Time a, Time b) { return !(a == b); }
constexpr bool operator>(Time a, Time b) { return b < a; }
constexpr bool operator<=(Time a, Time b) { return !(b < a); }
constexpr bool operator>=(Time a, Time b) { return !(a < b); }

inline Time operator+(Time t, Duration d) { return t += d; }
inline Time operator-(Time t, Duration d) { return t -= d; }
inline Duration operator-(Time a, Time b) {
  return a.SinceEpoch() - b.SinceEpoch();
}

Time FromUnixMicros(int64_t micros);
// Rounded toward minus infinity; the infinities give the int64 limits.
int64_t ToUnixMicros(Time t);
// As ToTimespec(Duration) of the time since the epoch.
timespec ToTimespec(Time t);

}  // namespace base

#endif  // BASE_DURATION_H_
