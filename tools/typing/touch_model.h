// The bigram-key model's tap key costs fitted to touch data: the touches of
// a training population of simulated typists (typist.h), never the
// population or the seeds the evaluation reports with.
//
// The model scores a tap at distance d from a key (in reference key widths
// w) with cost_scale * (d / (w sigma))^2, plus cost_scale * -n when the key is
// not the one nearest to the tap (n = non_nearest_key_score), capped at
// tap_key_cost_cap: one isotropic spread around the key's centre. With
// alpha = cost_scale / sigma^2 and beta = -cost_scale * n, a tap's cost for
// key k is c_k = min(alpha t_k^2 + beta [k not nearest], cap). The fit
// chooses alpha, beta and the cap that maximise the likelihood of the key
// each tap was meant for, P(k | tap) = exp(-c_k) / sum_j exp(-c_j) over the
// keys that type characters: the costs the search adds to the LM's are
// then calibrated log-likelihood ratios, up to a constant per tap. The
// search is a deterministic grid search (coarse, then refined around the
// best point), so the same touches give the same parameters everywhere.
//
// What the formula cannot express (typists' offsets toward their thumb and
// downward, spreads that differ across x and y, keys 1.4 widths high) shows
// in the report beside the fit: the same likelihood under each typist's own
// touch model, the bound no setting of the formula reaches.

#ifndef TOOLS_TYPING_TOUCH_MODEL_H_
#define TOOLS_TYPING_TOUCH_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "proto/keyboard.pb.h"

namespace typing {

struct TouchFitOptions {
  uint64_t population_seed = 201;
  int typists = 200;
  int words_per_typist = 25;
  uint64_t sample_seed = 202;
  double cost_scale = 2;  // the model's cost scale, shared with gestures
  // The cap to keep, or 0 to fit it too. Taps meant for a key never land
  // far from it, so a fit on such taps alone raises the cap, which is what
  // a tap typed by mistake (an extra tap, a transposition) costs.
  double fixed_cap = 0;
  // Keep the non-nearest score's cost (beta) at this value when set: clean
  // centre taps of a rare word beside a frequent one need it.
  bool fix_beta = false;
  double fixed_beta = 0;
};

struct TapCostParams {
  double alpha = 0;
  double beta = 0;
  double cap = 8;
  // The same in the parameter file's terms.
  double key_distance_scale = 0;
  double non_nearest_key_score = 0;
};

struct TouchFitReport {
  TapCostParams fitted;
  long taps = 0;
  // Mean log-likelihood of the meant key per tap (nats) and the share of
  // taps whose cheapest key is the meant one, under the fitted parameters,
  // under `reference` (the parameters the preset had), and under each
  // typist's own touch model (Gaussian with its offset, spread and tilt,
  // over the same keys).
  double fitted_log_likelihood = 0;
  double fitted_accuracy = 0;
  double reference_log_likelihood = 0;
  double reference_accuracy = 0;
  double typist_log_likelihood = 0;
  double typist_accuracy = 0;
  // The share of taps that land on another key than the meant one.
  double wrong_key_share = 0;
};

// Fits the tap key costs to the taps of the training population typing
// `words` (cycled; the typeable ones), without human errors. `reference`
// gives the alpha, beta and cap to compare with.
TouchFitReport FitTapCosts(const keyboard::decoder::KeyboardLayout& layout,
                           const std::vector<std::string>& words, const TouchFitOptions& options,
                           const TapCostParams& reference);

// alpha, beta from the parameter file's spread and non-nearest score.
TapCostParams FromKeySpread(double key_distance_scale, double non_nearest_key_score, double cap,
                            double cost_scale);

std::string FormatReport(const TouchFitReport& report);

}  // namespace typing

#endif  // TOOLS_TYPING_TOUCH_MODEL_H_
