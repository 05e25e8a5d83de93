// Random numbers that are the same on every processor and standard library.
//
// The typing simulator's samples must be byte-identical on the host and on
// the ARM target, so nothing here uses a library distribution
// (std::normal_distribution, std::uniform_real_distribution and
// std::generate_canonical differ between implementations) or a libm
// transcendental (log and friends may differ in the last bit between
// processors and glibc's per-CPU variants). Only std::mt19937_64 and
// std::seed_seq, whose outputs the C++ standard fixes, and IEEE-exact
// arithmetic (+, -, *, /, sqrt) are used; the library is compiled with
// -ffp-contract=off so no fused multiply-add changes a rounding.
//
// Callers must make each draw in its own statement: the order in which a
// compiler evaluates function arguments differs between targets.

#ifndef TOOLS_TYPING_RANDOM_H_
#define TOOLS_TYPING_RANDOM_H_

#include <cstdint>
#include <random>

namespace typing {

// The natural and base-2 logarithm of x > 0 (finite), to about 1e-16
// relative, from frexp and an atanh series: identical results everywhere.
double Log(double x);
double Log2(double x);

class Random {
 public:
  // One engine per (seed, stream): a sample draws from its own engine, seeded
  // from the run's seed and the sample's id, so it never depends on the
  // samples made before it.
  Random(uint64_t seed, uint64_t stream);

  uint64_t Next() { return engine_(); }
  // Uniform in [0, 1) with 53 random bits.
  double Uniform();
  // Uniform in {0, ..., n - 1}; n > 0.
  int UniformInt(int n);
  // Standard normal (mean 0, deviation 1): Marsaglia's polar method over
  // Uniform() and Log(), the second value of each pair kept for the next
  // call.
  double Gaussian();

 private:
  std::mt19937_64 engine_;
  bool has_spare_ = false;
  double spare_ = 0;
};

}  // namespace typing

#endif  // TOOLS_TYPING_RANDOM_H_
