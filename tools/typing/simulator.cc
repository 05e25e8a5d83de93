/*
 * Simulates typing a word on a keyboard layout, as taps with slips and scatter or as one gesture,
 * and writes the touch points a decoder would read. Simulate() maps the word to key codes with
 * IntendedKeys() and hands them to SimulateTaps() or SimulateGesture(). Both start their own
 * Random from the seed and the sample id, so a sample can be made again alone. The order and
 * number of draws are part of the result: adding or moving one changes the samples.
 */
#include "tools/typing/simulator.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "tools/typing/random.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace typing {

namespace {

using keyboard::decoder::TouchAction;
using keyboard::decoder::TouchData;
using keyboard::decoder::TouchPoint;

// Tap intervals are A + B * Log2(1 + distance / key width) in milliseconds: 80 + 60 = 140 for a
// move of one key width, 80 for a repeated key, before jitter.
constexpr double kTapA = 80;
constexpr double kTapB = 60;
// Must stay below kMinTapInterval: with 70 against 80, an UP comes at least 10 ms before the next
// DOWN and the touch points stay in time order.
constexpr double kUpDelay = 70;
constexpr double kMinTapInterval = 80;
constexpr double kGestureA = 30;
constexpr double kGestureB = 60;
constexpr double kMinSegment = 20;
constexpr double kJitter = 0.1;
constexpr double kSamplePeriod = 10;
constexpr double kSlowdown = 3;
constexpr int kStepsPerSegment = 24;

struct Point {
  double x = 0;
  double y = 0;
};

// The weights may lie outside [0, 1]: 2 and -1 mirror b across a, which SimulateGesture() uses
// beyond the ends of its path.
Point Lerp(const Point& a, double wa, const Point& b, double wb) {
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb};
}

double Distance(const Point& a, const Point& b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

int RoundMs(double t) { return static_cast<int>(std::floor(t + 0.5)); }

void AppendCode(int code, std::string* text) {
  char buffer[kMaxUTF8CharBytes];
  const int length = EncodeUTF8Codepoint(code, buffer);
  text->append(buffer, length);
}

// Weight of a waypoint's slowdown at distance r (in units of its radius).
double Bump(double r) {
  // Falls from 1 at r = 0 through 0.5625 at r = 0.5 to 0 at r = 1, where the slope is 0 too, so
  // the slowdown sets in without a jump.
  if (r >= 1) return 0;
  const double a = 1 - r * r;
  return a * a;
}

// Centripetal Catmull-Rom (Barry-Goldman form) through p[1] and p[2] with
// the neighbours p[0] and p[3], at parameter u in [0, 1].
class CatmullRomSegment {
 public:
  CatmullRomSegment(const Point& p0, const Point& p1, const Point& p2, const Point& p3)
      : p_{p0, p1, p2, p3} {
    t_[0] = 0;
    for (int i = 1; i < 4; ++i) {
      // Knot spacing is the square root of the distance; coincident points
      // get a tiny spacing so the form stays defined.
      const double step = std::sqrt(Distance(p_[i - 1], p_[i]));
      t_[i] = t_[i - 1] + std::max(step, 1e-6);
    }
  }

  Point At(double u) const {
    const double t = t_[1] + (t_[2] - t_[1]) * u;
    const Point a1 = Blend(p_[0], p_[1], t_[0], t_[1], t);
    const Point a2 = Blend(p_[1], p_[2], t_[1], t_[2], t);
    const Point a3 = Blend(p_[2], p_[3], t_[2], t_[3], t);
    const Point b1 = Blend(a1, a2, t_[0], t_[2], t);
    const Point b2 = Blend(a2, a3, t_[1], t_[3], t);
    return Blend(b1, b2, t_[1], t_[2], t);
  }

 private:
  // Gives a at ta and b at tb. At() also passes t outside that range, where one weight is
  // negative: for ta = 0 and tb = 1, t = 1.5 gives -0.5 and 1.5.
  static Point Blend(const Point& a, const Point& b, double ta, double tb, double t) {
    const double wa = (tb - t) / (tb - ta);
    const double wb = (t - ta) / (tb - ta);
    return Lerp(a, wa, b, wb);
  }

  Point p_[4];
  double t_[4];
};

TouchPoint* AddPoint(TouchAction action, const Point& p, int time, int code, TouchData* data) {
  TouchPoint* point = data->add_touch_points();
  point->set_action(action);
  point->set_pointer_id(0);
  point->set_x(static_cast<float>(p.x));
  point->set_y(static_cast<float>(p.y));
  point->set_time(time);
  point->set_key_code(code);
  return point;
}

}  // namespace

// Replays the edits in one pass without randomness. Edits must come in increasing positions, one
// per key at most; another at a position already handled is passed over. For the keys t, h, e a
// transposition at 0 gives h, t, e, an omission at 1 gives t, e, and a doubled tap at 2 gives t,
// h, e, e.
std::vector<int> ApplyEdits(const std::vector<int>& intended, const std::vector<Edit>& edits) {
  std::vector<int> typed;
  size_t e = 0;
  for (size_t i = 0; i < intended.size(); ++i) {
    while (e < edits.size() && edits[e].position < static_cast<int>(i)) ++e;
    if (e == edits.size() || edits[e].position != static_cast<int>(i)) {
      typed.push_back(intended[i]);
      continue;
    }
    const Edit& edit = edits[e];
    switch (edit.kind) {
      case EditKind::kTransposition:
        if (i + 1 < intended.size()) {
          typed.push_back(intended[i + 1]);
          typed.push_back(intended[i]);
          ++i;
        } else {
          typed.push_back(intended[i]);
        }
        break;
      case EditKind::kOmission:
      case EditKind::kApostropheDropped:
        break;
      case EditKind::kExtraTap:
        typed.push_back(intended[i]);
        typed.push_back(edit.key_code);
        break;
      case EditKind::kDoubledTap:
        typed.push_back(intended[i]);
        typed.push_back(intended[i]);
        break;
    }
  }
  return typed;
}

TypingSimulator::TypingSimulator(const keyboard::decoder::KeyboardLayout& layout,
                                 const NoiseSettings& settings, uint64_t seed)
    : keys_(layout), settings_(settings), seed_(seed) {}

// Lower-cases first, so "The" and "the" give the same keys. One character without a key fails the
// word, and codes may then hold the keys before it.
bool TypingSimulator::IntendedKeys(StringPiece word, std::vector<int>* codes) const {
  codes->clear();
  if (word.empty() || !UniLib::IsStructurallyValid(word.data(), static_cast<int>(word.size()))) {
    return false;
  }
  const std::string lower = UTF8ToLowerString(word);
  std::vector<char32> characters;
  UTF8ToCodepoints(lower.data(), static_cast<int>(lower.size()), &characters);
  for (char32 c : characters) {
    const int index = keys_.IndexOfCharacter(c);
    if (index < 0) return false;
    codes->push_back(keys_.keys()[index].code);
  }
  return true;
}

bool TypingSimulator::CanType(StringPiece word, InputKind kind) const {
  std::vector<int> codes;
  if (!IntendedKeys(word, &codes)) return false;
  if (kind == InputKind::kTaps) return true;
  int waypoints = 0;
  int last = 0;
  for (int code : codes) {
    // Has to agree with the waypoint rule in SimulateGesture(): apostrophes are passed over
    // without resetting last, and a repeated key adds nothing. "all" has two waypoints, "a'a" has
    // one.
    if (code == '\'' || (waypoints > 0 && code == last)) continue;
    ++waypoints;
    last = code;
  }
  return waypoints >= 2;
}

bool TypingSimulator::Simulate(StringPiece word, InputKind kind, uint64_t sample_id,
                               SimulatedWord* out) const {
  std::vector<int> intended;
  // An untypeable word leaves *out untouched, but a gesture with too few waypoints fails after the
  // fields below are set, so callers must go by the return value.
  if (!IntendedKeys(word, &intended)) return false;
  *out = SimulatedWord();
  out->sample_id = sample_id;
  out->target = std::string(word.data(), word.size());
  out->kind = kind;
  out->intended_keys = intended;
  return kind == InputKind::kTaps ? SimulateTaps(intended, sample_id, out)
                                  : SimulateGesture(intended, sample_id, out);
}

std::vector<SimulatedWord> TypingSimulator::SimulateWords(const std::vector<std::string>& words,
                                                          InputKind kind,
                                                          uint64_t first_id) const {
  std::vector<SimulatedWord> samples;
  uint64_t id = first_id;
  for (const std::string& word : words) {
    SimulatedWord sample;
    if (!Simulate(word, kind, id, &sample)) continue;
    samples.push_back(std::move(sample));
    // Advances only on success: starting from 5, with the second of three words skipped, the other
    // two get the ids 5 and 6.
    ++id;
  }
  return samples;
}

bool TypingSimulator::SimulateTaps(const std::vector<int>& intended, uint64_t sample_id,
                                   SimulatedWord* out) const {
  Random random(seed_, sample_id);
  const NoiseSettings& s = settings_;
  out->noise = s.has_typist ? s.typist.level : s.noise;
  const int n = static_cast<int>(intended.size());

  if (s.human_errors) {
    std::vector<bool> dropped(n, false);
    int apostrophes = 0;
    for (int code : intended) apostrophes += code == '\'';
    // A word of apostrophes alone is left out, since dropping them would leave nothing to type.
    // One draw decides for all apostrophes of a word.
    if (apostrophes > 0 && apostrophes < n) {
      const double u = random.Uniform();
      if (u < s.apostrophe_drop_rate) {
        for (int i = 0; i < n; ++i) dropped[i] = intended[i] == '\'';
      }
    }
    int remaining = 0;
    for (int i = 0; i < n; ++i) remaining += !dropped[i];
    int typed = 0;
    for (int i = 0; i < n; ++i) {
      if (dropped[i]) {
        out->edits.push_back({EditKind::kApostropheDropped, i, intended[i]});
        continue;
      }
      --remaining;  // keys still to come after this one
      // One draw picks at most one slip, as the rates are laid end to end. With a transposition
      // rate of 0.01 and an omission rate of 0.02, u = 0.015 is an omission; a draw past the last
      // threshold is a clean tap.
      const double u = random.Uniform();
      double threshold = s.transposition_rate;
      if (u < threshold) {
        // Swapping equal keys would change nothing, and a dropped apostrophe already has its own
        // edit. In such cases the key is typed normally, without trying another slip.
        if (i + 1 < n && !dropped[i + 1] && intended[i + 1] != intended[i]) {
          out->edits.push_back({EditKind::kTransposition, i, intended[i]});
          typed += 2;
          --remaining;
          ++i;
        } else {
          ++typed;
        }
        continue;
      }
      threshold += s.omission_rate;
      if (u < threshold) {
        // Keeps at least one key typed. In "ab" the a may be omitted because b is still to come;
        // if b draws an omission too, typed and remaining are both 0 and b is typed.
        if (typed > 0 || remaining > 0) {
          out->edits.push_back({EditKind::kOmission, i, intended[i]});
        } else {
          ++typed;
        }
        continue;
      }
      threshold += s.extra_tap_rate;
      if (u < threshold) {
        const int key = keys_.IndexOfCharacter(intended[i]);
        const std::vector<int>& neighbours = keys_.Neighbours(key);
        if (!neighbours.empty()) {
          const int pick = random.UniformInt(static_cast<int>(neighbours.size()));
          out->edits.push_back({EditKind::kExtraTap, i, keys_.keys()[neighbours[pick]].code});
          typed += 2;
        } else {
          ++typed;
        }
        continue;
      }
      threshold += s.doubled_tap_rate;
      if (u < threshold) {
        out->edits.push_back({EditKind::kDoubledTap, i, intended[i]});
        typed += 2;
        continue;
      }
      ++typed;
    }
  }
  out->typed_keys = ApplyEdits(intended, out->edits);

  double time = 0;
  int previous = -1;
  for (int code : out->typed_keys) {
    // Looks up the key code as if it were a character, so the layout must find its own codes this
    // way; otherwise the CHECK ends the program.
    const int index = keys_.IndexOfCharacter(code);
    CHECK_GE(index, 0);
    const KeyRect& key = keys_.keys()[index];
    if (previous >= 0) {
      const KeyRect& from = keys_.keys()[previous];
      const double d = Distance({from.x, from.y}, {key.x, key.y});
      const double g = random.Gaussian();
      double interval = (kTapA + kTapB * Log2(1 + d / key.width)) * (1 + kJitter * g);
      // Jitter can undercut the minimum: a repeated key with g = -1 comes to 80 * 0.9 = 72 ms and
      // is raised to 80.
      interval = std::max(interval, kMinTapInterval);
      time += interval;
    }
    previous = index;
    const double gx = random.Gaussian();
    const double gy = random.Gaussian();
    Point p;
    if (s.has_typist) {
      const Typist& t = s.typist;
      // The scatter is an ellipse: the draws are scaled along its two axes, then turned by the
      // tilt. The results are fractions of the key's width and height.
      const double u = t.noise_x * gx;
      const double v = t.noise_y * gy;
      const double dx = t.tilt_cos * u - t.tilt_sin * v;
      const double dy = t.tilt_sin * u + t.tilt_cos * v;
      const double side = ThumbSide(t, key.x, keys_.width());
      p.x = keys_.ClampX(key.x + (side * t.offset_x + dx) * key.width);
      p.y = keys_.ClampY(key.y + (t.offset_y + dy) * key.height);
    } else {
      p.x = keys_.ClampX(key.x + (s.offset_x + s.noise * gx) * key.width);
      p.y = keys_.ClampY(key.y + (s.offset_y + s.noise * gy) * key.height);
    }
    // The touch point carries floats: hit-test what the decoder will see.
    const float fx = static_cast<float>(p.x);
    const float fy = static_cast<float>(p.y);
    // Scatter can land on another key than the one aimed at: literal records the keys hit,
    // typed_keys the keys aimed at.
    const int hit = keys_.keys()[keys_.HitTest(fx, fy)].code;
    const int down = RoundMs(time);
    AddPoint(keyboard::decoder::DOWN, p, down, hit, &out->touch_data);
    AddPoint(keyboard::decoder::UP, p, down + RoundMs(kUpDelay), hit, &out->touch_data);
    AppendCode(hit, &out->literal);
  }
  return true;
}

bool TypingSimulator::SimulateGesture(const std::vector<int>& intended, uint64_t sample_id,
                                      SimulatedWord* out) const {
  // For "hello" these are the keys h, e, l, o. They also become typed_keys, which can thus be
  // shorter than intended_keys with no edit recorded.
  std::vector<int> waypoint_keys;
  for (int code : intended) {
    if (code == '\'') continue;
    const int index = keys_.IndexOfCharacter(code);
    if (!waypoint_keys.empty() && waypoint_keys.back() == index) continue;
    waypoint_keys.push_back(index);
  }
  if (waypoint_keys.size() < 2) return false;

  Random random(seed_, sample_id);
  const double sigma = settings_.gesture_noise;
  out->noise = sigma;
  const int n = static_cast<int>(waypoint_keys.size());
  std::vector<Point> waypoints(n);
  for (int i = 0; i < n; ++i) {
    const KeyRect& key = keys_.keys()[waypoint_keys[i]];
    out->typed_keys.push_back(key.code);
    const double gx = random.Gaussian();
    const double gy = random.Gaussian();
    waypoints[i].x = keys_.ClampX(key.x + sigma * gx * key.width);
    waypoints[i].y = keys_.ClampY(key.y + sigma * gy * key.height);
  }

  // Sharpness of the turn at each waypoint: 0 straight on, 1 reversing; the
  // ends count as full stops.
  std::vector<double> sharpness(n, 1.0);
  for (int i = 1; i + 1 < n; ++i) {
    const double ax = waypoints[i].x - waypoints[i - 1].x;
    const double ay = waypoints[i].y - waypoints[i - 1].y;
    const double bx = waypoints[i + 1].x - waypoints[i].x;
    const double by = waypoints[i + 1].y - waypoints[i].y;
    const double norms = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
    // A right angle gives 0.5. Where neighbouring waypoints coincide there is no direction, and
    // the initial 1 stays.
    if (norms > 0) sharpness[i] = (1 - (ax * bx + ay * by) / norms) / 2;
  }

  // The curve as a dense polyline with a time for each point.
  std::vector<Point> path;
  std::vector<double> times;
  path.push_back(waypoints[0]);
  times.push_back(0);
  // The spline needs a neighbour on both sides of each segment, so the ends are extended by
  // mirroring: first waypoints (10, 0) and (30, 0) give (-10, 0).
  auto control = [&](int i) -> Point {
    if (i < 0) return Lerp(waypoints[0], 2, waypoints[1], -1);
    if (i >= n) return Lerp(waypoints[n - 1], 2, waypoints[n - 2], -1);
    return waypoints[i];
  };
  double clock = 0;
  for (int j = 0; j + 1 < n; ++j) {
    const CatmullRomSegment segment(control(j - 1), waypoints[j], waypoints[j + 1], control(j + 2));
    const KeyRect& from = keys_.keys()[waypoint_keys[j]];
    const KeyRect& to = keys_.keys()[waypoint_keys[j + 1]];
    const double d = Distance(waypoints[j], waypoints[j + 1]);
    const double g = random.Gaussian();
    double duration = (kGestureA + kGestureB * Log2(1 + d / to.width)) * (1 + kJitter * g);
    duration = std::max(duration, kMinSegment);

    Point steps[kStepsPerSegment + 1];
    double cost[kStepsPerSegment];
    double total = 0;
    steps[0] = waypoints[j];
    for (int k = 1; k <= kStepsPerSegment; ++k) {
      steps[k] = k == kStepsPerSegment
                     ? waypoints[j + 1]
                     : segment.At(static_cast<double>(k) / kStepsPerSegment);
    }
    // A piece costs its length times a weight that rises within half a key width of a waypoint,
    // more so at sharp turns. The duration is shared out by cost: close to a right-angled turn the
    // weight nears 1 + 3 * 0.5 = 2.5, so the finger moves about 2.5 times slower there.
    for (int k = 0; k < kStepsPerSegment; ++k) {
      const Point middle = Lerp(steps[k], 0.5, steps[k + 1], 0.5);
      const double weight =
          1 + kSlowdown * (sharpness[j] * Bump(Distance(middle, waypoints[j]) / (from.width / 2)) +
                           sharpness[j + 1] *
                               Bump(Distance(middle, waypoints[j + 1]) / (to.width / 2)));
      cost[k] = Distance(steps[k], steps[k + 1]) * weight;
      total += cost[k];
    }
    for (int k = 0; k < kStepsPerSegment; ++k) {
      // If all costs are 0, equal shares avoid a division by zero and still use up the full
      // duration.
      const double share = total > 0 ? cost[k] / total : 1.0 / kStepsPerSegment;
      clock += duration * share;
      path.push_back(steps[k + 1]);
      times.push_back(clock);
    }
  }

  const int end = std::max(RoundMs(clock), 1);
  int last_hit = 0;
  auto emit = [&](TouchAction action, const Point& raw, int time) {
    // Clamps again, because the curve can bulge past the edge between waypoints that lie inside
    // it.
    const Point p{keys_.ClampX(raw.x), keys_.ClampY(raw.y)};
    const float fx = static_cast<float>(p.x);
    const float fy = static_cast<float>(p.y);
    const int hit = keys_.keys()[keys_.HitTest(fx, fy)].code;
    AddPoint(action, p, time, hit, &out->touch_data);
    // Consecutive points on one key add its character once.
    if (hit != last_hit) AppendCode(hit, &out->literal);
    last_hit = hit;
  };
  emit(keyboard::decoder::DOWN, path[0], 0);
  size_t k = 1;
  // Resamples the path every 10 ms and stops short of end, so UP has the latest time. k only moves
  // forward because times never decreases. Between path times 8 and 14, t = 10 gives w = 2 / 6, a
  // third of the way.
  for (int t = static_cast<int>(kSamplePeriod); t < end; t += static_cast<int>(kSamplePeriod)) {
    while (k + 1 < path.size() && times[k] < t) ++k;
    const double span = times[k] - times[k - 1];
    const double w = span > 0 ? std::min(1.0, (t - times[k - 1]) / span) : 1.0;
    emit(keyboard::decoder::MOVE, Lerp(path[k - 1], 1 - w, path[k], w), t);
  }
  emit(keyboard::decoder::UP, path.back(), end);
  out->touch_data.set_is_gesture(true);
  return true;
}

std::string TapLiteral(const keyboard::decoder::TouchData& touch_data) {
  std::string literal;
  for (const auto& point : touch_data.touch_points()) {
    // Counts each tap once by its DOWN point. A gesture from SimulateGesture() has a single DOWN
    // and so yields just its first key.
    if (point.action() != keyboard::decoder::DOWN || point.key_code() <= 0) continue;
    char buffer[kMaxUTF8CharBytes];
    literal.append(buffer, EncodeUTF8Codepoint(point.key_code(), buffer));
  }
  return UTF8ToLowerString(literal);
}

}  // namespace typing
