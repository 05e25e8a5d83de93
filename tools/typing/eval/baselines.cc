/*
 * Turns the touch points of one word into a ranked list of words, by methods that range from
 * spelling out the reported keys to matching whole traces. The constructors do the work that
 * depends only on the lexicon (deletion index, length buckets, trace templates), and each Update
 * scores the whole input so far against it. Costs add up and lower is better; the lexicon-based
 * lists are cut to size by Best. Where a context model is used, Update scores after the context
 * stored by the last Start.
 */
#include "tools/typing/eval/baselines.h"
#include "tools/typing/simulator.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "util/unilib.h"
#include "util/utf8.h"

namespace typing {

namespace {

using keyboard::decoder::TouchData;

constexpr int kTemplatePoints = 32;
// In mean key sizes, like kEndDistance: a trace 0.2 keys off its template at each point has a mean
// square of 0.04 and costs 0.04 / 0.08 = 0.5.
constexpr double kTemplateSigma = 0.2;
constexpr double kEndDistance = 1.5;

struct Point {
  double x;
  double y;
};

// Keeps one point per press and drops moves and releases, so the size of the result can serve as
// the word length in ChannelDecoder.
std::vector<Point> Taps(const TouchData& data) {
  std::vector<Point> taps;
  for (const auto& p : data.touch_points()) {
    if (p.action() == keyboard::decoder::DOWN) taps.push_back({p.x(), p.y()});
  }
  return taps;
}

// Half the key's size serves as the standard deviation on each axis, so a tap at the centre costs
// 0, one on the middle of an edge 0.5 and one on a corner 1. Tap and key must be in the same
// units.
double TapCost(const Point& tap, const KeyRect& key) {
  const double dx = (tap.x - key.x) / (key.width / 2);
  const double dy = (tap.y - key.y) / (key.height / 2);
  return (dx * dx + dy * dy) / 2;
}

std::u32string ToU32(const std::string& text) {
  std::vector<char32> characters;
  UTF8ToCodepoints(text.data(), static_cast<int>(text.size()), &characters);
  return std::u32string(characters.begin(), characters.end());
}

// The best `count` words by cost (ties by lexicon order), without repeats
// of a folded form.
std::vector<std::string> Best(const Lexicon& lexicon, std::vector<std::pair<double, int>> scored,
                              size_t count) {
  // The margin makes up for repeats dropped below: for 10 words the best 28 are sorted, so up to
  // 18 repeats still leave a full list.
  const size_t keep = std::min(scored.size(), count * 2 + 8);
  std::partial_sort(scored.begin(), scored.begin() + keep, scored.end());
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < keep && out.size() < count; ++i) {
    const int w = scored[i].second;
    if (seen.insert(lexicon.folded(w)).second) out.push_back(lexicon.word(w));
  }
  return out;
}

// `count` points equally spaced along the polyline (all at its start when it
// has no length).
std::vector<Point> Resample(const std::vector<Point>& line, int count) {
  // Length of the line from its start to each point. The line must not be empty, which both
  // callers see to, as back() is read below.
  std::vector<double> along(line.size(), 0);
  for (size_t i = 1; i < line.size(); ++i) {
    along[i] = along[i - 1] + std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
  }
  std::vector<Point> out;
  const double total = along.back();
  size_t j = 1;
  for (int k = 0; k < count; ++k) {
    // Dividing by count - 1 puts the first and last results on the line's two ends. For (0,0),
    // (3,0), (3,1) and a count of 5 the distances are 0, 1, 2, 3 and 4, so the fourth point is the
    // corner itself. The distances do not decrease, so j needs no reset.
    const double at = total * k / (count - 1);
    while (j + 1 < line.size() && along[j] < at) ++j;
    if (line.size() == 1 || total == 0) {
      out.push_back(line[0]);
      continue;
    }
    const double span = along[j] - along[j - 1];
    // Two equal points make a segment of length 0; taking its end avoids dividing by zero, and the
    // clamp absorbs rounding.
    const double w = span > 0 ? std::min(1.0, std::max(0.0, (at - along[j - 1]) / span)) : 1.0;
    out.push_back({line[j - 1].x + (line[j].x - line[j - 1].x) * w,
                   line[j - 1].y + (line[j].y - line[j - 1].y) * w});
  }
  return out;
}

void MeanKeySize(const KeyTable& keys, double* width, double* height) {
  double w = 0, h = 0;
  int n = 0;
  for (const KeyRect& key : keys.keys()) {
    if (key.code == ' ') continue;
    w += key.width;
    h += key.height;
    ++n;
  }
  *width = n > 0 ? w / n : 1;
  *height = n > 0 ? h / n : 1;
}

}  // namespace

std::vector<std::string> LiteralDecoder::Update(const TouchData& so_far) {
  if (!so_far.is_gesture()) return {TapLiteral(so_far)};
  // A trace's literal: the keys it passes, repeats collapsed.
  std::string literal;
  int last = 0;
  for (const auto& p : so_far.touch_points()) {
    if (p.key_code() > 0 && p.key_code() != last) {
      char buffer[kMaxUTF8CharBytes];
      literal.append(buffer, EncodeUTF8Codepoint(p.key_code(), buffer));
    }
    // Set for points without a key too, so a key entered again after a gap is written again: codes
    // t, t, h, 0, h, e give "thhe".
    last = p.key_code();
  }
  return {UTF8ToLowerString(literal)};
}

int OsaDistance(const std::u32string& a, const std::u32string& b, int limit) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  if (std::abs(n - m) > limit) return limit + 1;
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (int i = 0; i <= n; ++i) d[i][0] = i;
  for (int j = 0; j <= m; ++j) d[0][j] = j;
  for (int i = 1; i <= n; ++i) {
    int row_best = limit + 1;
    for (int j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours count as one edit, but the pair cannot be edited again: "ca" to
      // "abc" is 3, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, d[i - 2][j - 2] + 1);
      }
      d[i][j] = v;
      row_best = std::min(row_best, v);
    }
    if (row_best > limit) return limit + 1;
  }
  return std::min(d[n][m], limit + 1);
}

namespace {

// Adds s and what is left after up to depth deletions. The same string can come up once per order
// of deletion: "tea" at depth 2 gives 10 entries, 7 of them different, so callers have to cope
// with repeats.
void AddDeletions(const std::u32string& s, int depth, std::vector<std::u32string>* out) {
  out->push_back(s);
  if (depth == 0) return;
  for (size_t i = 0; i < s.size(); ++i) {
    std::u32string shorter = s;
    shorter.erase(i, 1);
    AddDeletions(shorter, depth - 1, out);
  }
}

}  // namespace

EditDistanceDecoder::EditDistanceDecoder(const Lexicon& lexicon) : lexicon_(lexicon) {
  for (int w = 0; w < lexicon.size(); ++w) {
    folded_.push_back(ToU32(lexicon.folded(w)));
    std::vector<std::u32string> variants;
    AddDeletions(folded_.back(), 2, &variants);
    std::sort(variants.begin(), variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    for (auto& v : variants) deletions_[v].push_back(w);
  }
}

std::vector<std::string> EditDistanceDecoder::Update(const TouchData& so_far) {
  // Two words within distance 2 share a string reached by at most two
  // deletions from each (a transposition is two substitutions' worth of
  // deletions), so the candidates come from the literal's deletions.
  const std::u32string literal = ToU32(TapLiteral(so_far));
  std::vector<std::u32string> variants;
  AddDeletions(literal, 2, &variants);
  std::unordered_set<int> candidates;
  for (const auto& v : variants) {
    const auto it = deletions_.find(v);
    if (it == deletions_.end()) continue;
    candidates.insert(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<double, int>> scored;
  for (int w : candidates) {
    // Sharing a string is not enough: "abcd" and "cdxy" share "cd" but are 4 edits apart.
    const int d = OsaDistance(literal, folded_[w], 2);
    if (d > 2) continue;
    // The step of 1000 per edit ranks distance first as long as unigram costs differ by less than
    // that.
    scored.push_back({d * 1000.0 + lexicon_.unigram_cost(w), w});
  }
  return Best(lexicon_, std::move(scored), kCandidates);
}

// With a null lm, costs_ stays empty and Update tests lm_ before reading it. The buckets end at
// the longest word, so by_length_.size() is one more than its number of keys.
ChannelDecoder::ChannelDecoder(const Lexicon& lexicon, const ContextLmInterface* lm)
    : lexicon_(lexicon), lm_(lm) {
  if (lm_) costs_ = std::make_unique<CachedContextCosts>(*lm_);
  for (int w = 0; w < lexicon.size(); ++w) {
    const size_t length = lexicon.keys(w).size();
    if (length == 0) continue;
    if (by_length_.size() <= length) by_length_.resize(length + 1);
    by_length_[length].push_back(w);
  }
}

std::vector<std::string> ChannelDecoder::Update(const TouchData& so_far) {
  const std::vector<Point> taps = Taps(so_far);
  // The upper bound keeps the bucket index in range: more taps than the longest word has keys
  // match nothing.
  if (taps.empty() || taps.size() >= by_length_.size()) return {};
  const KeyTable& keys = lexicon_.key_table();
  // Each tap's cost for every key, looked up per word.
  std::vector<std::vector<double>> tap_costs(taps.size(), std::vector<double>(keys.keys().size()));
  for (size_t t = 0; t < taps.size(); ++t) {
    for (size_t k = 0; k < keys.keys().size(); ++k) tap_costs[t][k] = TapCost(taps[t], keys.keys()[k]);
  }
  const std::vector<double>* context = lm_ ? &costs_->Get(context_) : nullptr;
  std::vector<std::pair<double, int>> scored;
  for (int w : by_length_[taps.size()]) {
    const std::vector<int>& word_keys = lexicon_.keys(w);
    double cost = context ? (*context)[w] : lexicon_.unigram_cost(w);
    for (size_t t = 0; t < taps.size(); ++t) cost += tap_costs[t][word_keys[t]];
    scored.push_back({cost, w});
  }
  return Best(lexicon_, std::move(scored), kCandidates);
}

TemplateDecoder::TemplateDecoder(const Lexicon& lexicon, const ContextLmInterface* lm)
    : lexicon_(lexicon), lm_(lm) {
  if (lm_) costs_ = std::make_unique<CachedContextCosts>(*lm_);
  const KeyTable& keys = lexicon.key_table();
  double unit_x = 1, unit_y = 1;
  MeanKeySize(keys, &unit_x, &unit_y);
  templates_.resize(lexicon.size());
  for (int w = 0; w < lexicon.size(); ++w) {
    std::vector<Point> line;
    int last = -1;
    for (int k : lexicon.keys(w)) {
      // A doubled letter adds no length to a trace, so "keep" becomes k, e, p; the apostrophe is
      // left out and does not reset last.
      if (keys.keys()[k].code == '\'' || k == last) continue;
      line.push_back({keys.keys()[k].x / unit_x, keys.keys()[k].y / unit_y});
      last = k;
    }
    // A word with fewer than two waypoints has no shape; its template stays empty and Update
    // passes over it.
    if (line.size() < 2) continue;
    for (const Point& p : Resample(line, kTemplatePoints)) {
      templates_[w].push_back(p.x);
      templates_[w].push_back(p.y);
    }
  }
}

std::vector<std::string> TemplateDecoder::Update(const TouchData& so_far) {
  if (so_far.touch_points_size() == 0) return {};
  double unit_x = 1, unit_y = 1;
  MeanKeySize(lexicon_.key_table(), &unit_x, &unit_y);
  std::vector<Point> trace;
  for (const auto& p : so_far.touch_points()) trace.push_back({p.x() / unit_x, p.y() / unit_y});
  const std::vector<Point> points = Resample(trace, kTemplatePoints);
  const Point& start = points.front();
  const Point& end = points.back();
  const std::vector<double>* context = lm_ ? &costs_->Get(context_) : nullptr;
  std::vector<std::pair<double, int>> scored;
  for (int w = 0; w < lexicon_.size(); ++w) {
    const std::vector<double>& t = templates_[w];
    if (t.empty()) continue;
    if (std::hypot(t[0] - start.x, t[1] - start.y) > kEndDistance ||
        std::hypot(t[t.size() - 2] - end.x, t[t.size() - 1] - end.y) > kEndDistance) {
      continue;
    }
    double squares = 0;
    for (int k = 0; k < kTemplatePoints; ++k) {
      const double dx = t[2 * k] - points[k].x;
      const double dy = t[2 * k + 1] - points[k].y;
      squares += dx * dx + dy * dy;
    }
    const double shape = squares / kTemplatePoints / (2 * kTemplateSigma * kTemplateSigma);
    scored.push_back({shape + (context ? (*context)[w] : lexicon_.unigram_cost(w)), w});
  }
  return Best(lexicon_, std::move(scored), kCandidates);
}

FakeDecoder::FakeDecoder(const Lexicon& lexicon, const ContextLmInterface& lm)
    : lexicon_(lexicon), costs_(lm), gestures_(lexicon, &lm) {}

// Both contexts are set together; otherwise a gesture would be scored after an earlier word's
// context.
void FakeDecoder::Start(const WordContext& context) {
  context_ = context;
  gestures_.Start(context);
}

std::vector<std::string> FakeDecoder::Update(const TouchData& so_far) {
  if (so_far.is_gesture()) return gestures_.Update(so_far);
  const std::vector<Point> taps = Taps(so_far);
  if (taps.empty()) return Predict(context_);
  const KeyTable& keys = lexicon_.key_table();
  std::vector<std::vector<double>> tap_costs(taps.size(), std::vector<double>(keys.keys().size()));
  for (size_t t = 0; t < taps.size(); ++t) {
    for (size_t k = 0; k < keys.keys().size(); ++k) tap_costs[t][k] = TapCost(taps[t], keys.keys()[k]);
  }
  const std::vector<double>& context = costs_.Get(context_);
  std::vector<std::pair<double, int>> scored;
  for (int w = 0; w < lexicon_.size(); ++w) {
    const std::vector<int>& word_keys = lexicon_.keys(w);
    // Longer words stay in, scored on their first letters with no charge for the rest, so after
    // taps on t and h "the" and "they" differ only in context cost.
    if (word_keys.size() < taps.size()) continue;
    double cost = context[w];
    for (size_t t = 0; t < taps.size(); ++t) cost += tap_costs[t][word_keys[t]];
    scored.push_back({cost, w});
  }
  return Best(lexicon_, std::move(scored), kCandidates);
}

// Ranks by the context given here rather than the one stored by Start, so it can be called on its
// own.
std::vector<std::string> FakeDecoder::Predict(const WordContext& context) {
  const std::vector<double>& costs = costs_.Get(context);
  std::vector<std::pair<double, int>> scored;
  for (int w = 0; w < lexicon_.size(); ++w) scored.push_back({costs[w], w});
  return Best(lexicon_, std::move(scored), kCandidates);
}

}  // namespace typing
