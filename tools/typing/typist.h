// Simulated typists: the touch model of one person, and a population of them.
//
// A fixed noise level types every key with the same round spread around its
// centre. People do not: each has a constant offset (touches land low, and
// toward the side of the thumb that typed them), a spread that differs
// across x and y and is often tilted, and a precision of their own. A
// Typist is that touch model; DrawTypist draws one of a population, so a
// sample set can be typed by many typists, and a population drawn with one
// seed (training a touch model) shares no typist with one drawn with another
// (testing it).
//
// Touch model of a typist (lengths relative to the key concerned: x to its
// width, y to its height). Each tap's DOWN lies at the key's centre plus
//   (side * offset_x, offset_y) + R * (noise_x * gx, noise_y * gy),
// gx, gy standard normal, R the rotation by the tilt (cosine tilt_cos, sine
// tilt_sin; a positive sine turns x toward y, which grows downward on the
// screen), side -1 for a key typed by the left thumb and +1 for the right
// thumb. A one-thumb typist types every key with that thumb; a two-thumb
// typist types the keys whose centre lies left of the keyboard's middle with
// the left thumb. So over many taps of one key the mean offset is
// (side * offset_x, offset_y) and the deviations along x and y are
//   sqrt(c^2 noise_x^2 + s^2 noise_y^2) and sqrt(s^2 noise_x^2 + c^2 noise_y^2)
// with c = tilt_cos, s = tilt_sin (before clipping to the keyboard).
//
// A population's typists (DrawTypist(seed, i), independent of each other):
//   hands: two thumbs 60%, right thumb 30%, left thumb 10%;
//   level l = 0.3 * (1 + 0.3 g), kept within [0.12, 0.6];
//   noise_x = l * (1 + 0.15 g), noise_y = l * 0.85 * (1 + 0.15 g), each
//     within [0.08, 0.8] (keys are higher than wide, so the same spread in
//     millimetres is a smaller share of a key's height);
//   tilt: t = 0.15 g within [-0.4, 0.4], cosine (1 - t^2) / (1 + t^2) and
//     sine 2t / (1 + t^2) (t is the tangent of half the angle: rational, so
//     byte-identical everywhere; |angle| up to 44 degrees, deviation ~17);
//   offset_y = 0.12 + 0.06 g within [0, 0.3];
//   offset_x = 0.08 + 0.05 g within [0, 0.25].
// Each g is a fresh standard normal of the typist's own stream, drawn in the
// order listed. The draws use tools/typing/random.h only, so a typist is the
// same on every target.

#ifndef TOOLS_TYPING_TYPIST_H_
#define TOOLS_TYPING_TYPIST_H_

#include <cstdint>
#include <string>

namespace typing {

enum class Hands { kTwoThumbs = 0, kRightThumb = 1, kLeftThumb = 2 };

struct Typist {
  Hands hands = Hands::kTwoThumbs;
  double level = 0.3;  // the typist's overall precision, before the per-axis factors
  double noise_x = 0.3;
  double noise_y = 0.3;
  double tilt_cos = 1;
  double tilt_sin = 0;
  double offset_x = 0;  // toward the typing thumb's side
  double offset_y = 0;  // downward
};

// Typist `index` of the population drawn with `population_seed`.
Typist DrawTypist(uint64_t population_seed, int index);

// -1 when the key whose centre is at key_x is typed by the left thumb, +1
// for the right thumb, on a keyboard keyboard_width wide.
int ThumbSide(const Typist& typist, double key_x, double keyboard_width);

// The typist's deviations along x and y over many taps (before clipping).
double DeviationX(const Typist& typist);
double DeviationY(const Typist& typist);

// "two thumbs" etc., for reports.
std::string HandsName(Hands hands);

}  // namespace typing

#endif  // TOOLS_TYPING_TYPIST_H_
