// The neural spatial model's bundle for a layout, computed instead of
// trained: a fixture with known answers that runs the neural model end to
// end and compares it with the bigram-key model on the same touches.
//
// One fully connected SOFTMAX layer over the touch frames (time and gesture
// features off, one frame per touch point). Each key character's output is
// an isotropic Gaussian of the touch around the key's centre, sigma = 0.5
// key in the key widths and heights the frames' offsets are measured in;
// the space output is a key-sized Gaussian at the space bar's centre. A
// linear layer computes this exactly: the squared distance's quadratic term
// is the same for every Gaussian output and cancels in the softmax, and the
// touch position is linear in the offsets (their mean over the character
// keys is the position relative to the keys' centroid). The model keeps one
// key per base letter (NeuralSpatialModel::NormalizeLayout: ä folds onto a)
// and gives the others no offsets, so only the kept keys are inputs and
// make the centroid; every key character stays an output.
//
// The rows are scaled by kGaussianTapScale: costs of a Gaussian of
// sigma = 0.5 / sqrt(2), about the 0.35 key the typing simulator's noisy taps
// deviate by, while the network itself stays the sigma = 0.5 model.
//
// The blank output is a constant logit per touch action: very high on the
// lift (its frame is the blank), 0 on gesture moves, and on a touch-down low
// but finite, so that a tap the word has no letter for (an extra or doubled
// tap) can be read as no key at a price instead of forcing a wrong word. A
// linear layer cannot give that price the Gaussians' shared quadratic term,
// so it grows with the touch's distance from the keys' centroid: scaled by
// kGaussianTapBlankScale it is about 8 to 10 on the middle keys (g, h, t,
// v), 12 to 25 further out and 29 to 35 on the corner keys (q, p, a and
// German's umlaut keys),
// under the bundle's blank floor kGaussianMaxTapBlankCost (beyond the keys
// the blank stays forbidden). Development part (600 held-out words, seeds
// 1 / 101, in process without | with the preceding words, taps with human
// errors, top-1): en-20k s = 0.2 86.0 | 86.5 -> 88.8 | 89.5, 0.35 83.7 |
// 85.5 -> 87.0 | 89.3, typists 80.3 | 81.7 -> 83.8 | 85.3; de-20k s = 0.2
// 82.3 | 83.0 -> 87.2 | 88.0, typists 76.2 | 77.7 -> 79.7 | 81.3. Taps
// without a human error and exact words keep their figures but at s = 0.5
// (en-20k 85.2 | 90.6 -> 84.4 | 89.8, de-20k 84.1 | 87.1 -> 83.5 | 86.6).
// Half as dear (blank scale 0.25) it skipped noisy taps that were meant:
// en-20k s = 0.5 without a human error 77.6 | 84.6. A floor of 30 instead
// of 36 (the corner keys' blank forbidden) gave a tenth of a point less.
// Context labels weigh like plain ones: the decoder-ready lexicon's
// word-start and literal labels fall on them, and the reported key of a
// noisy tap is not the key meant.

#ifndef TOOLS_MODELS_GAUSSIAN_SPATIAL_BUNDLE_H_
#define TOOLS_MODELS_GAUSSIAN_SPATIAL_BUNDLE_H_

#include <memory>
#include <string>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"
#include "proto/keyboard.pb.h"

namespace nl_models {

// The Gaussian's deviation in keys.
constexpr double kGaussianKeySigma = 0.5;
// The options' factor on tap rows.
constexpr float kGaussianTapScale = 2.0f;
// The blank's logit on a lift (and, negated, on touch actions other than
// the three the frames know).
constexpr double kGaussianBlankLogit = 200.0;
// The blank's logit on a touch-down.
constexpr double kGaussianDownBlankLogit = -16.0;
// The options' factor on a tap row's blank, and the blank cost above which a
// tap row's blank is forbidden.
constexpr float kGaussianTapBlankScale = 0.5f;
constexpr float kGaussianMaxTapBlankCost = 36.0f;

// What the lexicon's reserved label 1 costs in a tap frame and in a gesture
// frame: the bundle must price it as the preset's key model does (a doubled
// letter drawn once in a trace, forbidden in taps), or a decoder switched
// to the bundle would read taps through arcs the presets forbid.
struct Label1Costs {
  float tap = 0;
  float gesture = 0;
};

// The bundle over `layout`'s character keys and space bar, with
// `key_symbols` as the decoder's key symbols, named "gauss-<layout_name>".
// Null with `error` set when the layout has no space bar, no character key,
// or character keys of unequal size.
std::unique_ptr<keyboard::lm::neural::NeuralSpatialModelData> GaussianSpatialBundle(
    const keyboard::decoder::KeyboardLayout& layout, const std::string& layout_name,
    const ::fst::SymbolTable& key_symbols, const Label1Costs& label1, std::string* error);

}  // namespace nl_models

#endif  // TOOLS_MODELS_GAUSSIAN_SPATIAL_BUNDLE_H_
