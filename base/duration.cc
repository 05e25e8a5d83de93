/*
 * Implements saturating arithmetic on seconds plus quarter-nanosecond ticks, and the conversions
 * to and from units, doubles, timespec and Unix microseconds. Sums work on the two fields directly
 * and scaling goes through doubles. Division tries IDivFastPath first, then divides 128-bit tick
 * counts from AbsTicks and rebuilds the remainder with FromAbsTicks. Ticks stay non-negative even
 * in negative values: -0.25 s is seconds -1 with 3e9 ticks, so code that rounds or changes sign
 * has to carry or borrow a second. Infinities are sorted out before finite arithmetic, because
 * their tick field is a marker and not a count.
 */
#include "base/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace base {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint32_t kTicksPerSecond = Duration::kTicksPerSecond;

Duration MinusInfinity() { return -InfiniteDuration(); }

// Unsigned 128-bit arithmetic on two 64-bit halves: the 32-bit target has no
// native 128-bit integer.
struct U128 {
  uint64_t hi;
  uint64_t lo;
};

bool operator<(U128 a, U128 b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
bool operator>=(U128 a, U128 b) { return !(a < b); }

U128 Sub(U128 a, U128 b) {
  // A low half that is too small borrows one from the high half.
  return U128{a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo};
}

U128 Add64(U128 a, uint64_t b) {
  const uint64_t lo = a.lo + b;
  // An unsigned sum smaller than its operand has wrapped, which is the carry.
  return U128{a.hi + (lo < a.lo ? 1 : 0), lo};
}

U128 ShiftLeft(U128 a, int n) {
  // Handled apart because the general case would shift a.lo right by 64, which is undefined.
  if (n == 0) return a;
  if (n >= 64) return U128{a.lo << (n - 64), 0};
  return U128{(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
}

U128 ShiftRight1(U128 a) { return U128{a.hi >> 1, (a.lo >> 1) | (a.hi << 63)}; }

// The full product of two 64-bit values, from four 32-bit partial products.
U128 Mul64(uint64_t a, uint64_t b) {
  const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
  const uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
  const uint64_t ll = a_lo * b_lo;
  const uint64_t lh = a_lo * b_hi;
  const uint64_t hl = a_hi * b_lo;
  const uint64_t hh = a_hi * b_hi;
  // Three values below 2^32 cannot overflow 64 bits; what exceeds 32 bits carries into the high
  // half.
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return U128{hh + (lh >> 32) + (hl >> 32) + (mid >> 32),
              (mid << 32) | (ll & 0xFFFFFFFFu)};
}

// The low 128 bits of a * b.
U128 Mul(U128 a, U128 b) {
  U128 product = Mul64(a.lo, b.lo);
  // a.hi * b.hi is left out, since it would only affect bits from 128 up.
  product.hi += a.hi * b.lo + a.lo * b.hi;
  return product;
}

int LeadingZeros(U128 a) {
  // __builtin_clzll is undefined for 0, so each half is tested first.
  if (a.hi != 0) return __builtin_clzll(a.hi);
  if (a.lo != 0) return 64 + __builtin_clzll(a.lo);
  return 128;
}

// Long division by shift and subtract; den must not be zero.
U128 Div(U128 num, U128 den) {
  // Also keeps the shift below from being negative.
  if (num < den) return U128{0, 0};
  // Aligns the top bits of both numbers, then takes one quotient bit per step. For 7 / 2 the shift
  // is 1: 7 - 4 leaves 3 and gives bit 1, 3 - 2 leaves 1 and gives bit 1, so the quotient is 3.
  const int shift = LeadingZeros(den) - LeadingZeros(num);
  den = ShiftLeft(den, shift);
  U128 quotient{0, 0};
  for (int i = 0; i <= shift; ++i) {
    quotient = ShiftLeft(quotient, 1);
    if (num >= den) {
      num = Sub(num, den);
      quotient.lo |= 1;
    }
    den = ShiftRight1(den);
  }
  return quotient;
}

// |d| in ticks; d must be finite.
U128 AbsTicks(Duration d) {
  int64_t seconds = d.seconds();
  uint32_t ticks = d.ticks();
  if (seconds < 0) {
    // -(s + t/T) = (-(s + 1)) + (T - t)/T, without overflowing at INT64_MIN.
    seconds = -(seconds + 1);
    ticks = kTicksPerSecond - ticks;
  }
  return Add64(Mul64(static_cast<uint64_t>(seconds), kTicksPerSecond), ticks);
}

// A duration of `ticks` (negated when `negative`), infinite when it does not
// fit.
Duration FromAbsTicks(U128 ticks, bool negative) {
  // The high 64 bits of 2^63 * kTicksPerSecond: the first magnitude that no
  // longer fits (except exactly INT64_MIN seconds when negative).
  constexpr uint64_t kMaxHi = 0x77359400u;
  if (ticks.hi >= kMaxHi) {
    if (negative && ticks.hi == kMaxHi && ticks.lo == 0) {
      return Duration::FromParts(kInt64Min, 0);
    }
    return negative ? MinusInfinity() : InfiniteDuration();
  }
  const U128 seconds = Div(ticks, U128{0, kTicksPerSecond});
  const U128 rest = Sub(ticks, Mul(seconds, U128{0, kTicksPerSecond}));
  const int64_t s = static_cast<int64_t>(seconds.lo);
  const uint32_t t = static_cast<uint32_t>(rest.lo);
  const Duration magnitude = Duration::FromParts(s, t);
  return negative ? -magnitude : magnitude;
}

// Whole-unit fast path of IDivDuration for exact sub-second units.
bool IDivFastPath(Duration num, Duration den, int64_t* quotient, Duration* rem) {
  // On false the outputs are untouched and the caller takes the general path.
  if (num.IsInfinite() || den.IsInfinite() || num.seconds() < 0) return false;
  const int64_t num_s = num.seconds();
  const uint32_t num_t = num.ticks();
  if (den.seconds() == 0) {
    int64_t units_per_second;
    switch (den.ticks()) {
      case 4: units_per_second = 1000000000; break;
      case 400: units_per_second = 10000000; break;
      case 4000: units_per_second = 1000000; break;
      case 4000000: units_per_second = 1000; break;
      default: return false;
    }
    // The margin of kTicksPerSecond leaves room for the sub-second units added below. For 1.5 s in
    // units of 4000000 ticks the result is 1 * 1000 + 2e9 / 4e6 = 1500.
    if (num_s >= (kInt64Max - kTicksPerSecond) / units_per_second) return false;
    *quotient = num_s * units_per_second + num_t / den.ticks();
    *rem = Duration::FromParts(0, num_t % den.ticks());
    return true;
  }
  if (den.seconds() > 0 && den.ticks() == 0) {
    *quotient = num_s / den.seconds();
    *rem = Duration::FromParts(num_s % den.seconds(), num_t);
    return true;
  }
  return false;
}

// Adds two whole-second counts held in doubles; false (and *d infinite) when
// the sum leaves the 64-bit range.
bool SafeAddSeconds(double a, double b, Duration* d) {
  const double sum = a + b;
  // As a double kInt64Max rounds up to 2^63, so >= is needed to reject the first value the cast
  // below cannot hold.
  if (sum >= static_cast<double>(kInt64Max)) {
    *d = InfiniteDuration();
    return false;
  }
  if (sum <= static_cast<double>(kInt64Min)) {
    *d = MinusInfinity();
    return false;
  }
  *d = Duration::FromParts(static_cast<int64_t>(sum), d->ticks());
  return true;
}

// n must be non-negative and below 2^63. Rounding can yield a full 4e9 ticks, for instance from a
// fraction of 1 - 1e-11, and then carries into the next second.
Duration FromPositiveDoubleSeconds(double n) {
  const int64_t whole = static_cast<int64_t>(n);
  const uint32_t ticks =
      static_cast<uint32_t>(std::round((n - static_cast<double>(whole)) * kTicksPerSecond));
  return ticks < kTicksPerSecond
             ? Duration::FromParts(whole, ticks)
             : Duration::FromParts(whole + 1, ticks - kTicksPerSecond);
}

// n units of 1/units_per_second seconds, floored for negative n.
Duration FromUnits(int64_t n, int64_t units_per_second) {
  // C++ division truncates toward zero, so a negative rest borrows a second. For -1 at 1000 units
  // per second, 0 rest -1 becomes -1 rest 999, or 3.996e9 ticks. units_per_second must divide
  // kTicksPerSecond evenly.
  int64_t seconds = n / units_per_second;
  int64_t rest = n % units_per_second;
  if (rest < 0) {
    --seconds;
    rest += units_per_second;
  }
  const uint32_t ticks_per_unit =
      static_cast<uint32_t>(kTicksPerSecond / units_per_second);
  return Duration::FromParts(seconds, static_cast<uint32_t>(rest) * ticks_per_unit);
}

}  // namespace

Duration& Duration::operator+=(Duration rhs) {
  // The left operand wins, so plus infinity plus minus infinity stays plus infinity.
  if (IsInfinite()) return *this;
  if (rhs.IsInfinite()) return *this = rhs;
  const int64_t original = seconds_;
  // Added as unsigned, where wrapping is defined, so that the overflow can be detected afterwards.
  seconds_ = static_cast<int64_t>(static_cast<uint64_t>(seconds_) +
                                  static_cast<uint64_t>(rhs.seconds_));
  // Compares without forming the tick sum, which may not fit 32 bits: 3e9 + 3e9 carries one second
  // and leaves 2e9.
  if (ticks_ >= kTicksPerSecond - rhs.ticks_) {
    seconds_ = static_cast<int64_t>(static_cast<uint64_t>(seconds_) + 1);
    ticks_ -= kTicksPerSecond - rhs.ticks_;
  } else {
    ticks_ += rhs.ticks_;
  }
  // The wrapped sum moved against the sign of rhs: it overflowed.
  if (rhs.seconds_ < 0 ? seconds_ > original : seconds_ < original) {
    return *this = rhs.seconds_ < 0 ? MinusInfinity() : InfiniteDuration();
  }
  return *this;
}

Duration& Duration::operator-=(Duration rhs) {
  if (IsInfinite()) return *this;
  if (rhs.IsInfinite()) return *this = -rhs;
  const int64_t original = seconds_;
  seconds_ = static_cast<int64_t>(static_cast<uint64_t>(seconds_) -
                                  static_cast<uint64_t>(rhs.seconds_));
  // Borrows a second when needed: 1.25 s - 0.5 s becomes 0 seconds and 1e9 + (4e9 - 2e9) = 3e9
  // ticks.
  if (ticks_ < rhs.ticks_) {
    seconds_ = static_cast<int64_t>(static_cast<uint64_t>(seconds_) - 1);
    ticks_ += kTicksPerSecond - rhs.ticks_;
  } else {
    ticks_ -= rhs.ticks_;
  }
  if (rhs.seconds_ < 0 ? seconds_ < original : seconds_ > original) {
    return *this = rhs.seconds_ >= 0 ? MinusInfinity() : InfiniteDuration();
  }
  return *this;
}

Duration& Duration::operator*=(double factor) {
  if (IsInfinite() || !std::isfinite(factor)) {
    const bool negative = std::signbit(factor) != (seconds_ < 0);
    return *this = negative ? MinusInfinity() : InfiniteDuration();
  }
  // Traced for 1.5 s * 2.5: the seconds give 2 and a fraction of 0.5, the ticks give 1.25 s, and
  // together the fractions make 1.75. That adds one whole second and 3e9 ticks, so the result is
  // 3.75 s.
  const double seconds_scaled = static_cast<double>(seconds_) * factor;
  double ticks_scaled = static_cast<double>(ticks_) * factor;
  double seconds_whole = 0;
  const double seconds_fraction = std::modf(seconds_scaled, &seconds_whole);
  // The fractional seconds join the ticks (as seconds).
  ticks_scaled = ticks_scaled / kTicksPerSecond + seconds_fraction;
  double ticks_whole_seconds = 0;
  const double ticks_fraction = std::modf(ticks_scaled, &ticks_whole_seconds);
  // Half away from zero.
  const int64_t ticks = std::llround(ticks_fraction * kTicksPerSecond);

  Duration result;
  if (!SafeAddSeconds(seconds_whole, ticks_whole_seconds, &result)) {
    return *this = result;
  }
  // Rounding may have produced a full second of ticks, which moves over here under the same range
  // check.
  if (!SafeAddSeconds(static_cast<double>(result.seconds_),
                      static_cast<double>(ticks / kTicksPerSecond), &result)) {
    return *this = result;
  }
  int64_t s = result.seconds_;
  int64_t t = ticks % kTicksPerSecond;
  if (t < 0) {
    // Keep the ticks non-negative by borrowing a second.
    if (s == kInt64Min) return *this = MinusInfinity();
    --s;
    t += kTicksPerSecond;
  }
  return *this = Duration(s, static_cast<uint32_t>(t));
}

Duration Nanoseconds(int64_t n) { return FromUnits(n, 1000000000); }
Duration Microseconds(int64_t n) { return FromUnits(n, 1000000); }
Duration Milliseconds(int64_t n) { return FromUnits(n, 1000); }
Duration Seconds(int64_t n) { return Duration::FromParts(n, 0); }

Duration FromDoubleSeconds(double seconds) {
  // NaN fails every comparison below, so it has to be caught first.
  if (std::isnan(seconds)) {
    return std::signbit(seconds) ? MinusInfinity() : InfiniteDuration();
  }
  if (seconds >= 0) {
    if (seconds >= static_cast<double>(kInt64Max)) return InfiniteDuration();
    return FromPositiveDoubleSeconds(seconds);
  }
  if (seconds <= static_cast<double>(kInt64Min)) return MinusInfinity();
  return -FromPositiveDoubleSeconds(-seconds);
}

int64_t IDivDuration(Duration num, Duration den, Duration* rem) {
  int64_t quotient = 0;
  if (IDivFastPath(num, den, &quotient, rem)) return quotient;

  const bool num_negative = num < ZeroDuration();
  const bool den_negative = den < ZeroDuration();
  const bool quotient_negative = num_negative != den_negative;
  // A zero denominator counts as positive, so the numerator's sign alone picks the limit.
  if (num.IsInfinite() || den == ZeroDuration()) {
    *rem = num_negative ? MinusInfinity() : InfiniteDuration();
    return quotient_negative ? kInt64Min : kInt64Max;
  }
  if (den.IsInfinite()) {
    *rem = num;
    return 0;
  }

  const U128 a = AbsTicks(num);
  const U128 b = AbsTicks(den);
  U128 q = Div(a, b);
  const U128 kMaxQuotient{0, static_cast<uint64_t>(kInt64Max)};
  // The remainder is computed after this clamp, so it still matches the quotient actually
  // returned.
  if (kMaxQuotient < q) {
    // A negative quotient may reach 2^63, the magnitude of kInt64Min.
    q = quotient_negative ? U128{0, static_cast<uint64_t>(kInt64Max) + 1}
                          : kMaxQuotient;
  }
  *rem = FromAbsTicks(Sub(a, Mul(q, b)), num_negative);
  if (!quotient_negative) return static_cast<int64_t>(q.lo);
  // Without this exit q.lo - 1 would wrap around.
  if (q.lo == 0) return 0;
  // -q, where q may be 2^63.
  return -static_cast<int64_t>(q.lo - 1) - 1;
}

timespec ToTimespec(Duration d) {
  timespec ts;
  if (!d.IsInfinite()) {
    int64_t seconds = d.seconds();
    uint32_t ticks = d.ticks();
    if (seconds < 0) {
      // Round the ticks up so that dropping sub-nanosecond ticks below
      // truncates toward zero.
      ticks += Duration::kTicksPerNanosecond - 1;
      // The rounding can complete a second: -1 tick is seconds -1 with 3999999999 ticks, and
      // adding 3 carries to 0 seconds and 2 ticks, which gives {0, 0}.
      if (ticks >= kTicksPerSecond) {
        seconds += 1;
        ticks -= kTicksPerSecond;
      }
    }
    // Tested after the carry, which can bring a value just below the range back into it.
    if (seconds >= std::numeric_limits<int32_t>::min() &&
        seconds <= std::numeric_limits<int32_t>::max()) {
      ts.tv_sec = static_cast<time_t>(seconds);
      ts.tv_nsec = static_cast<long>(ticks / Duration::kTicksPerNanosecond);
      return ts;
    }
  }
  // Infinities and finite values out of range both end here, and only the sign matters.
  if (d >= ZeroDuration()) {
    ts.tv_sec = std::numeric_limits<int32_t>::max();
    ts.tv_nsec = 999999999;
  } else {
    ts.tv_sec = std::numeric_limits<int32_t>::min();
    ts.tv_nsec = 0;
  }
  return ts;
}

Time FromUnixMicros(int64_t micros) {
  return Time::SinceEpoch(Microseconds(micros));
}

int64_t ToUnixMicros(Time t) {
  const Duration d = t.SinceEpoch();
  Duration rem;
  int64_t quotient = IDivDuration(d, Microseconds(1), &rem);
  // The infinities also carry an infinite remainder, which must not trigger the floor step.
  if (d.IsInfinite()) return quotient;
  // One nanosecond before the epoch gives quotient 0 and a negative remainder, hence -1.
  if (rem < ZeroDuration()) --quotient;  // floor
  return quotient;
}

timespec ToTimespec(Time t) { return ToTimespec(t.SinceEpoch()); }

}  // namespace base
