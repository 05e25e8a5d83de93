/*
 * Draws simulated typists reproducibly from a seed and an index, and derives from a typist which
 * thumb hits a key and how widely the taps spread. DrawTypist fills the struct; the other
 * functions only read it and keep no state. All draws for one typist come from one sequential
 * generator, so their order is part of the result.
 */
#include "tools/typing/typist.h"

#include <algorithm>
#include <cmath>

#include "tools/typing/random.h"

namespace typing {

namespace {

// Typists draw from streams far above any sample id, so a typist's draws
// never coincide with a sample's engine of the same seed.
constexpr uint64_t kTypistStream = 1ull << 62;

double Within(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

Typist DrawTypist(uint64_t population_seed, int index) {
  // Built afresh from seed and index, so typist 7 is the same whether or not typists 0 to 6 were
  // drawn.
  Random random(population_seed, kTypistStream + static_cast<uint64_t>(index));
  Typist t;
  const double u = random.Uniform();
  t.hands = u < 0.6 ? Hands::kTwoThumbs : u < 0.9 ? Hands::kRightThumb : Hands::kLeftThumb;
  const double g_level = random.Gaussian();
  t.level = Within(0.3 * (1 + 0.3 * g_level), 0.12, 0.6);
  const double g_x = random.Gaussian();
  t.noise_x = Within(t.level * (1 + 0.15 * g_x), 0.08, 0.8);
  const double g_y = random.Gaussian();
  t.noise_y = Within(t.level * 0.85 * (1 + 0.15 * g_y), 0.08, 0.8);
  const double g_tilt = random.Gaussian();
  const double half = Within(0.15 * g_tilt, -0.4, 0.4);
  const double square = half * half;
  // With half = 0.2, square is 0.04, the cosine 0.96 / 1.04 = 0.923 and the sine 0.4 / 1.04 =
  // 0.385.
  t.tilt_cos = (1 - square) / (1 + square);
  t.tilt_sin = 2 * half / (1 + square);
  const double g_offset_y = random.Gaussian();
  t.offset_y = Within(0.12 + 0.06 * g_offset_y, 0, 0.3);
  const double g_offset_x = random.Gaussian();
  t.offset_x = Within(0.08 + 0.05 * g_offset_x, 0, 0.25);
  return t;
}

int ThumbSide(const Typist& typist, double key_x, double keyboard_width) {
  switch (typist.hands) {
    case Hands::kRightThumb:
      return 1;
    case Hands::kLeftThumb:
      return -1;
    case Hands::kTwoThumbs:
      break;
  }
  // A key exactly in the middle goes to the right thumb: 5 < 10 / 2 is false.
  return key_x < keyboard_width / 2 ? -1 : 1;
}

double DeviationX(const Typist& t) {
  const double a = t.tilt_cos * t.noise_x;
  const double b = t.tilt_sin * t.noise_y;
  // The rotated components are independent, so their variances add.
  return std::sqrt(a * a + b * b);
}

double DeviationY(const Typist& t) {
  const double a = t.tilt_sin * t.noise_x;
  const double b = t.tilt_cos * t.noise_y;
  return std::sqrt(a * a + b * b);
}

std::string HandsName(Hands hands) {
  switch (hands) {
    case Hands::kTwoThumbs:
      return "two thumbs";
    case Hands::kRightThumb:
      return "right thumb";
    case Hands::kLeftThumb:
      return "left thumb";
  }
  return "unknown";
}

}  // namespace typing
