// The typing simulator: the project's one source of synthetic taps and
// gesture traces. It turns a word and a keyboard layout into the TouchData an
// application would send, as a person with a given precision would type it.
//
//   typing::TypingSimulator simulator(layout, typing::NoiseSettings(), seed);
//   typing::SimulatedWord word;
//   if (simulator.Simulate("hello", typing::InputKind::kTaps, id, &word)) {
//     decoder.Decode(word.touch_data);   // word.literal, word.edits, ...
//   }
//
// Noise model (every length below is relative to the key concerned: x to its
// width, y to its height):
//
// Taps. The word is lower-cased and each character mapped to the key that
// types it (KeyTable::IndexOfCharacter); a word with a character that has no
// key cannot be typed. Human errors change the intended keys first (below),
// then each typed key gets one DOWN at its centre moved by Gaussian noise,
// sigma_x = s * key width and sigma_y = s * key height, plus the constant
// offset (offset_x, offset_y), clipped to the keyboard; with a typist
// (NoiseSettings::typist) the typist's offset, spread and tilt instead. An UP follows 70 ms
// later at the same place. key_code of both is the simulator's own hit test
// (KeyTable::HitTest) of the point, never the intended key. The first DOWN is
// at time 0; each further DOWN follows after a + b * log2(1 + D / W) ms
// (a = 80, b = 60; D the distance between the two keys' centres, W the new
// key's width), multiplied by 1 + 0.1 g with g standard normal, and at least
// 80 ms, so every UP comes before the next DOWN. All points have pointer 0.
//
// Human errors (taps only; all switched off by human_errors = false). In a
// word with apostrophes, all of them are dropped with probability 1/2 (one
// draw per word). Then the remaining positions are walked from the left with
// one uniform draw each, which selects at most one error there:
//   transposition 2%: this key and the next are typed in swapped order (only
//     when the next one is not dropped and differs; the walk skips it);
//   omission 1%: the key is not typed (never the last key left when nothing
//     was typed yet, so a sample always has a tap);
//   extra tap 1%: a neighbouring letter key (KeyTable::Neighbours, chosen by a
//     second draw) is typed right after the key;
//   doubled tap 0.5%: the key is typed twice.
// The errors are kept as an edit list: ApplyEdits(intended, edits) == typed.
//
// Gestures. Waypoints are the centres of the word's keys without apostrophes,
// consecutive repeats collapsed; a word needs two or more waypoints. Each
// waypoint moves by Gaussian noise with sigma = gesture_noise (0.2) key, and
// is clipped to the keyboard. The trace is the centripetal Catmull-Rom curve
// through the waypoints (the ends extended by reflection). Each segment
// between two waypoints takes a + b * log2(1 + D / W) ms (a = 30, b = 60,
// D the waypoints' distance, W the target key's width) times 1 + 0.1 g, at
// least 20 ms; inside a segment the time per unit of length grows by up to
// 1 + 3 * sharpness within half a key of each waypoint, where sharpness is
// (1 - cos(turn angle)) / 2 at inner waypoints and 1 at both ends: the finger
// slows down at sharp turns and where it starts and stops. The trace is
// sampled every 10 ms: DOWN at time 0, MOVE ..., UP at the last point and the
// rounded total time, is_gesture set, key codes from the hit test.
//
// Randomness: one Random engine per sample, seeded from (seed, sample id),
// drawn in a fixed order (errors, then per tap interval jitter and x, y
// noise; for gestures per waypoint x, y noise, then per segment the
// jitter), so a sample does not depend on the samples made before it and is
// byte-identical on every target.

#ifndef TOOLS_TYPING_SIMULATOR_H_
#define TOOLS_TYPING_SIMULATOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "proto/keyboard.pb.h"
#include "proto/touch-points.pb.h"
#include "tools/typing/key_table.h"
#include "tools/typing/typist.h"
#include "util/stringpiece.h"

namespace typing {

enum class InputKind { kTaps = 0, kGesture = 1 };

// A human error; the numbers are those of the sample file.
enum class EditKind {
  kTransposition = 1,      // positions p and p + 1 typed in swapped order
  kOmission = 2,           // position p not typed
  kExtraTap = 3,           // key_code typed right after position p
  kDoubledTap = 4,         // position p typed twice
  kApostropheDropped = 5,  // the apostrophe at position p not typed
};

struct Edit {
  EditKind kind = EditKind::kOmission;
  int position = 0;  // index into the intended keys
  int key_code = 0;  // kExtraTap: the extra key's code; else the code at position
};

// The typed key codes: `intended` with the edits applied (at most one edit
// per position, sorted by position; a transposition covers p and p + 1).
std::vector<int> ApplyEdits(const std::vector<int>& intended, const std::vector<Edit>& edits);

struct NoiseSettings {
  // Taps: s, the deviation of each tap in key sizes (0, 0.2, 0.35, 0.5 in
  // the evaluation), and a constant offset in key sizes.
  double noise = 0.35;
  double offset_x = 0;
  double offset_y = 0;
  // Taps of one typist (typist.h): its touch model replaces noise and the
  // offsets above; the draws are the same two Gaussians per tap.
  bool has_typist = false;
  Typist typist;
  bool human_errors = true;
  // Per-letter probabilities of the human errors, and of dropping the
  // apostrophes of a word.
  double transposition_rate = 0.02;
  double omission_rate = 0.01;
  double extra_tap_rate = 0.01;
  double doubled_tap_rate = 0.005;
  double apostrophe_drop_rate = 0.5;
  // Gestures: the waypoints' deviation in key sizes.
  double gesture_noise = 0.2;
};

struct SimulatedWord {
  uint64_t sample_id = 0;
  std::string target;
  InputKind kind = InputKind::kTaps;
  // The deviation used: noise (a typist's level) for taps, gesture_noise for
  // gestures.
  double noise = 0;
  std::vector<int> intended_keys;  // one code per character of the lower-cased target
  std::vector<int> typed_keys;     // taps: after the errors; gestures: the waypoints' keys
  std::vector<Edit> edits;
  // The reported key codes as text: of each DOWN for taps; of every point,
  // consecutive repeats collapsed, for gestures.
  std::string literal;
  keyboard::decoder::TouchData touch_data;
};

class TypingSimulator {
 public:
  TypingSimulator(const keyboard::decoder::KeyboardLayout& layout, const NoiseSettings& settings,
                  uint64_t seed);

  const KeyTable& keys() const { return keys_; }
  const NoiseSettings& settings() const { return settings_; }
  uint64_t seed() const { return seed_; }

  // The key codes of the lower-cased word, or false when a character has no
  // key (or the word is empty or not valid UTF-8).
  bool IntendedKeys(StringPiece word, std::vector<int>* codes) const;
  bool CanType(StringPiece word, InputKind kind) const;

  // Simulates one sample; false (and *out unspecified) when the word cannot
  // be typed in that way.
  bool Simulate(StringPiece word, InputKind kind, uint64_t sample_id, SimulatedWord* out) const;

  // For tests of other components: the samples of the words that can be
  // typed, with ids first_id, first_id + 1, ... in the order of `words`
  // (a word that cannot be typed is skipped and uses no id).
  std::vector<SimulatedWord> SimulateWords(const std::vector<std::string>& words, InputKind kind,
                                           uint64_t first_id = 0) const;

 private:
  bool SimulateTaps(const std::vector<int>& intended, uint64_t sample_id,
                    SimulatedWord* out) const;
  bool SimulateGesture(const std::vector<int>& intended, uint64_t sample_id,
                       SimulatedWord* out) const;

  KeyTable keys_;
  NoiseSettings settings_;
  uint64_t seed_;
};

// The key codes of the DOWN points as text (the decoder-independent
// "literal" of taps), lower-cased.
std::string TapLiteral(const keyboard::decoder::TouchData& touch_data);

}  // namespace typing

#endif  // TOOLS_TYPING_SIMULATOR_H_
