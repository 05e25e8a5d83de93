/*
 * Simulates typists tapping words, reduces each touch to a scaled distance and a log-density per
 * candidate key, and searches for the tap costs that make the meant keys most likely. FitTapCosts
 * gathers the Tap records first; the search and the report then work from those records alone.
 * Evaluate averages LogLikelihood over the taps for one parameter setting. It scores the grid
 * points, the winner and the reference alike, so their figures can be compared directly.
 */
#include "tools/typing/touch_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/internal/keyboard.h"
#include "tools/typing/simulator.h"
#include "tools/typing/typist.h"

namespace typing {

namespace {

// The three vectors run parallel: position i in each belongs to candidates[i] in FitTapCosts, and
// meant is such a position, not a keyboard key index.
struct Tap {
  int meant = 0;                   // index into the candidate keys
  std::vector<float> distance2;    // per candidate key: (d / w)^2
  std::vector<bool> non_nearest;   // per candidate key
  std::vector<double> typist_log;  // per candidate key: log-density under the typist's model
};

// log sum exp of -costs, and the cost of the meant key.
double LogLikelihood(const Tap& tap, double alpha, double beta, double cap, bool* best) {
  const size_t n = tap.distance2.size();
  double lowest = std::numeric_limits<double>::infinity();
  double meant = 0;
  std::vector<double> costs(n);
  for (size_t k = 0; k < n; ++k) {
    // The cap applies after beta is added. With alpha 2, beta 1 and cap 8, a non-nearest key at
    // distance2 0.25 costs 0.5 + 1 = 1.5, and one at distance2 9 costs 8 instead of 19.
    costs[k] = std::min(alpha * tap.distance2[k] + (tap.non_nearest[k] ? beta : 0.0), cap);
    lowest = std::min(lowest, costs[k]);
  }
  meant = costs[tap.meant];
  double sum = 0;
  // Costs are taken relative to the lowest, so the largest term is exp(0) = 1 and the sum can't
  // underflow to zero before the log. Costs 0.5 (meant) and 1.5 give -log(1 + exp(-1)), about
  // -0.313.
  for (double c : costs) sum += std::exp(lowest - c);
  *best = meant <= lowest;
  return -(meant - lowest) - std::log(sum);
}

struct Score {
  double log_likelihood = 0;
  double accuracy = 0;
};

// Returns means per tap, so taps must not be empty. A tie for the cheapest key counts as accurate.
Score Evaluate(const std::vector<Tap>& taps, double alpha, double beta, double cap) {
  Score s;
  for (const Tap& tap : taps) {
    bool best = false;
    s.log_likelihood += LogLikelihood(tap, alpha, beta, cap, &best);
    s.accuracy += best;
  }
  s.log_likelihood /= taps.size();
  s.accuracy /= taps.size();
  return s;
}

}  // namespace

// Spread 1.1, non-nearest score -1 and cost scale 2 give alpha = 2 / 1.21, about 1.653, and beta =
// 2. The spread must not be zero. The cap is passed through unscaled.
TapCostParams FromKeySpread(double key_distance_scale, double non_nearest_key_score, double cap,
                            double cost_scale) {
  TapCostParams p;
  p.alpha = cost_scale / (key_distance_scale * key_distance_scale);
  p.beta = -cost_scale * non_nearest_key_score;
  p.cap = cap;
  p.key_distance_scale = key_distance_scale;
  p.non_nearest_key_score = non_nearest_key_score;
  return p;
}

TouchFitReport FitTapCosts(const keyboard::decoder::KeyboardLayout& layout,
                           const std::vector<std::string>& words, const TouchFitOptions& options,
                           const TapCostParams& reference) {
  TouchFitReport report;
  const std::unique_ptr<keyboard::decoder::Keyboard> keyboard =
      keyboard::decoder::Keyboard::Create(layout);
  CHECK(keyboard != nullptr);
  const float w = keyboard->key_width();
  // The keys a word's letters can be typed on: every key but the space bar.
  std::vector<int> candidates;
  for (int k = 0; k < keyboard->num_keys(); ++k) {
    if (keyboard->codes()[k] != ' ') candidates.push_back(k);
  }
  // Maps a keyboard key index back to its position in candidates; -1 marks the space bar.
  std::vector<int> candidate_of(keyboard->num_keys(), -1);
  for (size_t i = 0; i < candidates.size(); ++i) candidate_of[candidates[i]] = static_cast<int>(i);

  std::vector<Tap> taps;
  long wrong = 0;
  size_t next_word = 0;
  // The test for empty words also guards the modulo below against division by zero.
  for (int t = 0; t < options.typists && !words.empty(); ++t) {
    NoiseSettings settings;
    settings.human_errors = false;
    settings.has_typist = true;
    settings.typist = DrawTypist(options.population_seed, t);
    const Typist& typist = settings.typist;
    const TypingSimulator simulator(layout, settings, options.sample_seed);
    for (int i = 0; i < options.words_per_typist; ++i) {
      // next_word runs on across typists, so a new typist continues the list where the last one
      // stopped. It advances even when the simulation fails, in which case the word simply yields
      // no taps.
      const std::string& word = words[next_word++ % words.size()];
      SimulatedWord sample;
      // Gives each typist and word slot its own id: typist 3, slot 4 at 25 words per typist is 79.
      const uint64_t id = static_cast<uint64_t>(t) * options.words_per_typist + i;
      if (!simulator.Simulate(word, InputKind::kTaps, id, &sample)) continue;
      for (size_t j = 0; j < sample.typed_keys.size(); ++j) {
        // There are two touch points per typed key, and the even one is the touch used here.
        const auto& down = sample.touch_data.touch_points(2 * static_cast<int>(j));
        const int key = keyboard->GetKeyIndex(sample.typed_keys[j]);
        if (key < 0 || candidate_of[key] < 0) continue;
        Tap tap;
        tap.meant = candidate_of[key];
        const int nearest = keyboard->NearestKeyCode(down.x(), down.y());
        wrong += nearest != sample.typed_keys[j];
        for (int k : candidates) {
          const double d = keyboard->DistanceToKey(down.x(), down.y(), k) / w;
          tap.distance2.push_back(static_cast<float>(d * d));
          // When the space bar is nearest, no candidate matches, so all of them are charged beta.
          tap.non_nearest.push_back(keyboard->codes()[k] != nearest);
          // The typist's own density of this touch for key k.
          const double kw = keyboard->widths()[k];
          const double kh = keyboard->heights()[k];
          const int side = ThumbSide(typist, keyboard->centre_x()[k], keyboard->keyboard_width());
          // The touch is measured in key k's own widths and heights from its centre, less the
          // typist's offset, then rotated by the tilt so that the noise is independent along u and
          // v.
          const double dx = (down.x() - keyboard->centre_x()[k]) / kw - side * typist.offset_x;
          const double dy = (down.y() - keyboard->centre_y()[k]) / kh - typist.offset_y;
          const double u = typist.tilt_cos * dx + typist.tilt_sin * dy;
          const double v = -typist.tilt_sin * dx + typist.tilt_cos * dy;
          // The Gaussian's normalising constant is left out because it is equal for all keys and
          // cancels in the comparison. log(kw * kh) differs between keys and must stay, or larger
          // keys would score too high.
          tap.typist_log.push_back(-(u * u) / (2 * typist.noise_x * typist.noise_x) -
                                   (v * v) / (2 * typist.noise_y * typist.noise_y) -
                                   std::log(kw * kh));
        }
        taps.push_back(std::move(tap));
      }
    }
  }
  report.taps = static_cast<long>(taps.size());
  // Returning here keeps the divisions by taps.size() below, and in Evaluate, from dividing by
  // zero.
  if (taps.empty()) return report;
  report.wrong_key_share = static_cast<double>(wrong) / taps.size();

  // Coarse grid, then two refinements around the best point.
  std::vector<double> caps = {6, 8, 10, 12};
  if (options.fixed_cap > 0) caps = {options.fixed_cap};
  double best_alpha = 0, best_beta = 0, best_cap = 8;
  double best = -std::numeric_limits<double>::infinity();
  double alpha_low = 0.25, alpha_high = 8, beta_low = 0, beta_high = 4;
  for (int round = 0; round < 3; ++round) {
    const int steps = 12;
    for (double cap : caps) {
      for (int a = 0; a <= steps; ++a) {
        // Alpha moves in equal ratios, beta in equal differences. The first round multiplies alpha
        // by 32^(1/12), about 1.335, per step from 0.25 to 8.
        const double alpha = alpha_low * std::pow(alpha_high / alpha_low, double(a) / steps);
        for (int b = 0; b <= (options.fix_beta ? 0 : steps); ++b) {
          const double beta =
              options.fix_beta ? options.fixed_beta : beta_low + (beta_high - beta_low) * b / steps;
          const double ll = Evaluate(taps, alpha, beta, cap).log_likelihood;
          // best carries over between rounds, so refining can't end on a worse point. The strict
          // comparison keeps the first of equal points.
          if (ll > best) {
            best = ll;
            best_alpha = alpha;
            best_beta = beta;
            best_cap = cap;
          }
        }
      }
    }
    // The next round spans one grid step either side of the best point: after the first, beta 2
    // gives the range 1.667 to 2.333. The 12 here must match steps above. Beta is held at zero or
    // more, while alpha may move outside its starting range.
    const double ratio = std::pow(alpha_high / alpha_low, 1.0 / 12);
    alpha_low = best_alpha / ratio;
    alpha_high = best_alpha * ratio;
    const double step = (beta_high - beta_low) / 12;
    beta_low = std::max(0.0, best_beta - step);
    beta_high = best_beta + step;
  }
  report.fitted.alpha = best_alpha;
  report.fitted.beta = best_beta;
  report.fitted.cap = best_cap;
  // Inverts FromKeySpread: alpha 2 at cost scale 2 is a spread of 1.
  report.fitted.key_distance_scale = std::sqrt(options.cost_scale / best_alpha);
  report.fitted.non_nearest_key_score = -best_beta / options.cost_scale;
  const Score fitted = Evaluate(taps, best_alpha, best_beta, best_cap);
  report.fitted_log_likelihood = fitted.log_likelihood;
  report.fitted_accuracy = fitted.accuracy;
  const Score old = Evaluate(taps, reference.alpha, reference.beta, reference.cap);
  report.reference_log_likelihood = old.log_likelihood;
  report.reference_accuracy = old.accuracy;
  double ll = 0, accuracy = 0;
  // The same normalised likelihood as in LogLikelihood, but on log-densities, so the signs are
  // reversed and no cap applies.
  for (const Tap& tap : taps) {
    double top = -std::numeric_limits<double>::infinity();
    for (double l : tap.typist_log) top = std::max(top, l);
    double sum = 0;
    for (double l : tap.typist_log) sum += std::exp(l - top);
    ll += tap.typist_log[tap.meant] - top - std::log(sum);
    accuracy += tap.typist_log[tap.meant] >= top;
  }
  report.typist_log_likelihood = ll / taps.size();
  report.typist_accuracy = accuracy / taps.size();
  return report;
}

std::string FormatReport(const TouchFitReport& r) {
  char buffer[1024];
  std::snprintf(buffer, sizeof(buffer),
                "taps: %ld (%.1f%% on another key than the meant one)\n"
                "fitted: key_distance_scale %.4f non_nearest_key_score %.4f tap_key_cost_cap %.0f"
                " (alpha %.4f beta %.4f)\n"
                "log-likelihood of the meant key per tap / cheapest key is the meant one:\n"
                "  fitted                 %.4f / %.2f%%\n"
                "  preset's parameters    %.4f / %.2f%%\n"
                "  each typist's own model %.4f / %.2f%%\n",
                r.taps, 100 * r.wrong_key_share, r.fitted.key_distance_scale,
                r.fitted.non_nearest_key_score, r.fitted.cap, r.fitted.alpha, r.fitted.beta,
                r.fitted_log_likelihood, 100 * r.fitted_accuracy, r.reference_log_likelihood,
                100 * r.reference_accuracy, r.typist_log_likelihood, 100 * r.typist_accuracy);
  return buffer;
}

}  // namespace typing
