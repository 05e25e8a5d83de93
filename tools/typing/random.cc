#include "tools/typing/random.h"

#include <cmath>

#include "base/logging.h"

namespace typing {

namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kSqrtHalf = 0.70710678118654752440;

}  // namespace

double Log(double x) {
  CHECK(x > 0 && std::isfinite(x)) << "Log of " << x;
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // exact: m in [0.5, 1)
  if (m < kSqrtHalf) {
    m *= 2;
    exponent -= 1;
  }
  // log(m) = 2 atanh(f) with |f| <= 0.1716 for m in [sqrt(1/2), sqrt(2)):
  // f^2 <= 0.0295, so 14 terms reach far below one unit in the last place.
  const double f = (m - 1) / (m + 1);
  const double f2 = f * f;
  double power = f;
  double sum = 0;
  for (int k = 0; k < 14; ++k) {
    sum += power / (2 * k + 1);
    power *= f2;
  }
  return 2 * sum + exponent * kLn2;
}

double Log2(double x) { return Log(x) / kLn2; }

Random::Random(uint64_t seed, uint64_t stream) {
  // seed_seq takes 32-bit words; its mixing is fixed by the standard.
  std::seed_seq sequence{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                         static_cast<uint32_t>(stream), static_cast<uint32_t>(stream >> 32)};
  engine_.seed(sequence);
}

double Random::Uniform() {
  const uint64_t bits = engine_() >> 11;
  return static_cast<double>(bits) * (1.0 / 9007199254740992.0);  // 2^-53
}

int Random::UniformInt(int n) {
  CHECK_GT(n, 0);
  const double u = Uniform();
  const int value = static_cast<int>(u * n);
  return value < n ? value : n - 1;
}

double Random::Gaussian() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  double u = 0;
  double v = 0;
  double s = 0;
  do {
    const double a = Uniform();
    const double b = Uniform();
    u = 2 * a - 1;
    v = 2 * b - 1;
    s = u * u + v * v;
  } while (s >= 1 || s == 0);
  const double factor = std::sqrt(-2 * Log(s) / s);
  spare_ = v * factor;
  has_spare_ = true;
  return u * factor;
}

}  // namespace typing
