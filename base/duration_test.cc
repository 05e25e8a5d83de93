/*
 * Checks a time span held as whole seconds plus quarter-nanosecond ticks, 4000000000 to the
 * second. The tests build values from raw parts or unit helpers, then compare the stored parts or
 * the values themselves, covering borrowing below zero, saturation, ordering, scaling and division
 * with remainder. The last two convert spans to timespec and time points to Unix microseconds. The
 * tests share just the constants and two helpers, so they can run in any order.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <random>

#include "gtest/gtest.h"

namespace base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr uint32_t kLastTick = Duration::kTicksPerSecond - 1;

// The value is seconds + ticks / 4e9, with ticks counting upwards even below zero, so -0.25 ns is
// written D(-1, kLastTick).
Duration D(int64_t seconds, uint32_t ticks) {
  return Duration::FromParts(seconds, ticks);
}

void ExpectParts(Duration d, int64_t seconds, uint32_t ticks) {
  EXPECT_EQ(d.seconds(), seconds);
  EXPECT_EQ(d.ticks(), ticks);
}

TEST(DurationTest, NegativeValuesBorrowFromTheSeconds) {
  ExpectParts(FromDoubleSeconds(-0.25e-9), -1, kLastTick);
  ExpectParts(-D(0, 1), -1, kLastTick);
  // One nanosecond is 4 ticks, so -1 ns becomes -1 s plus 3999999996 ticks.
  ExpectParts(Nanoseconds(-1), -1, Duration::kTicksPerSecond - 4);
  // -1.5 s is floored to -2 s, and the half second added back is 2000000000 ticks.
  ExpectParts(Milliseconds(-1500), -2, 2000000000u);
  ExpectParts(Microseconds(2500001), 2, 2000004000u);
  ExpectParts(-Seconds(3), -3, 0);
  ExpectParts(FromDoubleSeconds(1.5), 1, 2000000000u);
}

TEST(DurationTest, AdditionSaturatesAtTheInfinities) {
  const Duration inf = InfiniteDuration();
  const Duration largest = D(kMax, kLastTick);
  const Duration smallest = D(kMin, 0);
  EXPECT_EQ(largest + D(0, 1), inf);
  EXPECT_EQ(largest - (-D(0, 1)), inf);
  EXPECT_EQ(smallest - D(0, 1), -inf);
  EXPECT_EQ(smallest + (-D(0, 1)), -inf);
  // A wrapped 64-bit sum would be -2 s, a plausible finite value, so the overflow itself has to be
  // noticed.
  EXPECT_EQ(Seconds(kMax) + Seconds(kMax), inf);
  EXPECT_EQ(Seconds(kMin) - Seconds(1), -inf);
  // -largest is D(kMin, 1), which still fits, so the sum cancels exactly.
  EXPECT_EQ(largest + (-largest), ZeroDuration());
  // Subtraction cannot simply add the negated operand: -smallest saturates to infinity, as checked
  // below, and the zero would be lost.
  EXPECT_EQ(smallest - smallest, ZeroDuration());
  ExpectParts(largest + Seconds(-1), kMax - 1, kLastTick);

  // An infinite operand makes the result infinite.
  EXPECT_EQ(inf + Seconds(-5), inf);
  // With two infinite operands the left one decides the sign.
  EXPECT_EQ(inf - inf, inf);
  EXPECT_EQ(-inf + inf, -inf);
  EXPECT_EQ(Seconds(5) + inf, inf);
  EXPECT_EQ(Seconds(5) - inf, -inf);
  EXPECT_EQ(Seconds(5) + -inf, -inf);
  EXPECT_EQ(-(-inf), inf);
  EXPECT_EQ(-smallest, inf);  // |INT64_MIN| seconds does not fit
}

TEST(DurationTest, OrderingPutsTheInfinitiesOutside) {
  // Listed in strictly ascending order, so comparing the indices gives the expected answer for
  // each pair. D(kMin, 0) sits next to minus infinity and must still differ from it.
  const Duration ordered[] = {-InfiniteDuration(), D(kMin, 0),   D(kMin, 1),
                              Seconds(-1),         -D(0, 1),     ZeroDuration(),
                              D(0, 1),             Seconds(1),   D(kMax, kLastTick),
                              InfiniteDuration()};
  for (size_t i = 0; i < std::size(ordered); ++i) {
    for (size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
      EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
    }
  }
}

TEST(DurationTest, MultiplicationByADouble) {
  EXPECT_EQ(Milliseconds(3) * 0.5, Microseconds(1500));
  EXPECT_EQ(Seconds(3) * -1.5, Milliseconds(-4500));
  EXPECT_EQ(Milliseconds(1500) * 4.0, Seconds(6));
  // Ticks round half away from zero.
  EXPECT_EQ(D(0, 1) * 0.5, D(0, 1));
  EXPECT_EQ(D(0, 1) * -0.5, -D(0, 1));
  EXPECT_EQ(D(0, 1) * 0.49, ZeroDuration());
  // Beyond the second range, and infinite operands.
  const Duration inf = InfiniteDuration();
  EXPECT_EQ(Seconds(kMax / 2) * 4.0, inf);
  EXPECT_EQ(Seconds(kMax / 2) * -4.0, -inf);
  EXPECT_EQ(inf * -1.0, -inf);
  EXPECT_EQ(-inf * -2.0, inf);
  EXPECT_EQ(Seconds(-1) * std::numeric_limits<double>::infinity(), -inf);
  EXPECT_EQ(Seconds(1) * std::numeric_limits<double>::quiet_NaN(), inf);
}

TEST(DurationTest, FromDoubleSecondsSaturates) {
  EXPECT_EQ(FromDoubleSeconds(1e19), InfiniteDuration());
  EXPECT_EQ(FromDoubleSeconds(-1e19), -InfiniteDuration());
  EXPECT_EQ(FromDoubleSeconds(std::numeric_limits<double>::quiet_NaN()),
            InfiniteDuration());
  EXPECT_EQ(FromDoubleSeconds(600.0), Seconds(600));
}

TEST(IDivDurationTest, UnitsAndSpecialValues) {
  struct Case {
    Duration num, den;
    // Truncated toward zero and limited to kMin..kMax; a zero denominator gives the limit with the
    // numerator's sign.
    int64_t quotient;
    // What is left of num after quotient * den, with the sign of num: 10500 us / -1 ms gives -10
    // and +500 us.
    Duration rem;
  };
  const Duration inf = InfiniteDuration();
  const Case cases[] = {
      {Microseconds(10500), Milliseconds(1), 10, Microseconds(500)},
      {Microseconds(10500), Milliseconds(-1), -10, Microseconds(500)},
      {Microseconds(-10500), Milliseconds(1), -10, Microseconds(-500)},
      {Microseconds(-10500), Milliseconds(-1), 10, Microseconds(-500)},
      {Seconds(7), Seconds(2), 3, Seconds(1)},
      {Seconds(5) + Nanoseconds(1), Seconds(1), 5, Nanoseconds(1)},
      {Nanoseconds(1000000007), Nanoseconds(3), 333333335, Nanoseconds(2)},
      {Nanoseconds(12345), Nanoseconds(100), 123, Nanoseconds(45)},
      {Nanoseconds(12345), Microseconds(1), 12, Nanoseconds(345)},
      {Nanoseconds(12345), Nanoseconds(1), 12345, ZeroDuration()},
      {Seconds(kMax), Nanoseconds(1), kMax, ZeroDuration()},  // saturates
      {inf, Seconds(1), kMax, inf},
      {-inf, Seconds(1), kMin, -inf},
      {inf, Seconds(-1), kMin, inf},
      {Seconds(1), ZeroDuration(), kMax, inf},
      {Seconds(-1), ZeroDuration(), kMin, -inf},
      {Seconds(1), inf, 0, Seconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num.seconds() << "s+" << c.num.ticks()
                                    << " / " << c.den.seconds() << "s+"
                                    << c.den.ticks());
    Duration rem;
    EXPECT_EQ(IDivDuration(c.num, c.den, &rem), c.quotient);
    // The row whose quotient is capped at kMax is left out, so its rem column is not compared.
    if (c.num != Seconds(kMax)) {
      EXPECT_EQ(rem, c.rem);
    }
  }
}

#ifdef __SIZEOF_INT128__
// The portable 128-bit division against the compiler's 128-bit integers.
TEST(IDivDurationTest, MatchesWideIntegerArithmetic) {
  std::mt19937_64 random(42);
  // Ticks count up from the floored second, so one formula serves both signs: (-1 s, 3999999999
  // ticks) gives -1.
  auto ticks_of = [](Duration d) {
    return static_cast<__int128>(d.seconds()) * Duration::kTicksPerSecond +
           d.ticks();
  };
  auto random_duration = [&] {
    // The shift of 2 to 63 leaves at most 62 bits, so small and huge magnitudes both turn up and
    // the sign can be applied without overflow.
    const int bits = static_cast<int>(random() % 62);
    const int64_t seconds = static_cast<int64_t>(random() >> (63 - bits)) *
                            (random() % 2 ? 1 : -1);
    return D(seconds, static_cast<uint32_t>(random() % Duration::kTicksPerSecond));
  };
  for (int i = 0; i < 20000; ++i) {
    const Duration num = random_duration();
    const Duration den = random_duration();
    // The a / b below is undefined for zero; the table above has the zero denominators.
    if (den == ZeroDuration()) continue;
    const __int128 a = ticks_of(num), b = ticks_of(den);
    const __int128 q = a / b;  // truncates toward zero, as IDivDuration
    Duration rem;
    const int64_t quotient = IDivDuration(num, den, &rem);
    if (q > kMax || q < kMin) continue;  // saturation is covered above
    ASSERT_EQ(quotient, static_cast<int64_t>(q)) << i;
    ASSERT_TRUE(ticks_of(rem) == a - q * b) << i;
  }
}
#endif

TEST(DurationTest, ToTimespec) {
  struct Case {
    Duration d;
    int64_t sec;
    // Stays in 0..999999999 even for negative spans, so -1.5 s is -2 s plus 500000000 ns.
    long nsec;
  };
  // Held in 64 bits because i32max + 1 and i32min - 1 in the table would overflow 32.
  const int64_t i32max = std::numeric_limits<int32_t>::max();
  const int64_t i32min = std::numeric_limits<int32_t>::min();
  const Case cases[] = {
      {InfiniteDuration(), i32max, 999999999},
      {-InfiniteDuration(), i32min, 0},
      {Seconds(i32max + 1), i32max, 999999999},
      {Seconds(i32min - 1), i32min, 0},
      {Seconds(i32max) + Nanoseconds(5), i32max, 5},
      {Milliseconds(-1500), -2, 500000000},
      {D(0, 7), 0, 1},      // 1.75 ns
      {-D(0, 7), -1, 999999999},  // -1.75 ns truncates to -1 ns
      {-D(0, 1), 0, 0},
  };
  for (const Case& c : cases) {
    const timespec ts = ToTimespec(c.d);
    EXPECT_EQ(static_cast<int64_t>(ts.tv_sec), c.sec) << c.d.seconds();
    EXPECT_EQ(ts.tv_nsec, c.nsec) << c.d.seconds();
  }
}

TEST(TimeTest, UnixMicros) {
  for (int64_t micros : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1700000000123456},
                         int64_t{-1700000000123456}}) {
    EXPECT_EQ(ToUnixMicros(FromUnixMicros(micros)), micros);
  }
  // -0.5 us goes down to -1, where truncation would give 0.
  EXPECT_EQ(ToUnixMicros(UnixEpoch() - Nanoseconds(500)), -1);  // floor
  EXPECT_EQ(ToUnixMicros(UnixEpoch() + Nanoseconds(1500)), 1);
  EXPECT_EQ(ToUnixMicros(InfiniteFuture()), kMax);
  EXPECT_EQ(ToUnixMicros(InfinitePast()), kMin);
  EXPECT_EQ(FromUnixMicros(2500000) - UnixEpoch(), Milliseconds(2500));
  EXPECT_LT(InfinitePast(), UnixEpoch());
  // kMax microseconds are about 9.2e12 s, well inside the range of the seconds, so the time stays
  // finite.
  EXPECT_LT(FromUnixMicros(kMax), InfiniteFuture());
}

}  // namespace
}  // namespace base
