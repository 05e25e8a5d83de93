/*
 * Checks the typing simulator against its noise model, from the logarithm, random numbers and hit
 * test beneath it up to whole words typed as taps or gestures. The statistical tests simulate many
 * samples under fixed seeds, express each tap relative to its key's centre and size, and compare
 * means, deviations and error rates with the model within sampling tolerances. Other tests switch
 * noise and human errors off, so that single points, key codes and times can be checked. Two
 * digest tests hash simulated samples into pinned constants, which makes a change in the draws or
 * in the produced bytes visible. Since each sample's engine is seeded from the seed and the sample
 * id, the tests can reuse ids to get equal draws.
 */
#include "tools/typing/simulator.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tools/typing/key_table.h"
#include "tools/typing/random.h"
#include "tools/typing/test_layout.h"

namespace typing {
namespace {

using keyboard::decoder::TouchData;

// Removes noise from positions and switches the human errors off, but leaves the random jitter of
// the times. Tests that use it can therefore expect exact keys, yet only bounds on tap times.
NoiseSettings Exact() {
  NoiseSettings settings;
  settings.noise = 0;
  settings.gesture_noise = 0;
  settings.human_errors = false;
  return settings;
}

// The character must have a key: IndexOfCharacter gives -1 for one without, and that would index
// outside the table.
const KeyRect& KeyOf(const KeyTable& keys, char c) {
  return keys.keys()[keys.IndexOfCharacter(c)];
}

// A key's x and y are its centre, hence the half sizes. The borders count as inside, so a point on
// the border of two adjoining keys is inside both.
bool Inside(const KeyRect& key, float x, float y) {
  return std::fabs(x - key.x) <= key.width / 2 && std::fabs(y - key.y) <= key.height / 2;
}

TEST(RandomTest, LogMatchesTheLibraryAndGaussianHasUnitMoments) {
  // The tolerance is relative for large logarithms and absolute below 1, because log(x) goes to 0
  // near x = 1 and a purely relative bound would shrink to nothing there. For 1e300 the logarithm
  // is about 690.8, which allows about 2.8e-13.
  for (double x : {1e-300, 1e-10, 0.1, 0.5, 0.7071, 1.0, 1.5, 2.0, 10.0, 12345.678, 1e300}) {
    EXPECT_NEAR(Log(x), std::log(x), 4e-16 * std::max(1.0, std::fabs(std::log(x)))) << x;
  }
  EXPECT_NEAR(Log2(1024), 10, 1e-14);
  Random random(7, 11);
  const int n = 200000;
  double sum = 0;
  double squares = 0;
  for (int i = 0; i < n; ++i) {
    const double g = random.Gaussian();
    sum += g;
    squares += g * g;
  }
  // With 200,000 draws the mean has a standard error of about 0.0022 and the mean square one of
  // about 0.0032, so 0.01 is more than three standard errors for both. The fixed seed makes the
  // outcome repeatable.
  EXPECT_NEAR(sum / n, 0, 0.01);
  EXPECT_NEAR(squares / n, 1, 0.01);
  // Another stream of the same seed is another sequence.
  Random a(7, 1);
  Random b(7, 2);
  EXPECT_NE(a.Next(), b.Next());
}

TEST(KeyTableTest, HitTestTakesTheHoldingKeyElseTheNearest) {
  const KeyTable keys(QwertyEnLayout());
  // The points 107.9 and 108.1 lie on either side of the border between q and w. Points off the
  // keyboard, such as (-50, -50) and (500, 700), must still give a key, the nearest one.
  struct Case {
    double x, y;
    int code;
  } cases[] = {
      {54, 75, 'q'},    {107.9, 75, 'q'},
      {108.1, 75, 'w'}, {-50, -50, 'q'},
      {1200, 75, 'p'},  {81, 375, 'a'},  // on shift: not a key of the geometry
      {540, 525, ' '},  {270, 540, '\''},
      {500, 700, ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys.keys()[keys.HitTest(c.x, c.y)].code, c.code) << c.x << "," << c.y;
  }
  // Lookup ignores case, and the typographic apostrophe U+2019 shares the key of the plain one.
  EXPECT_EQ(keys.IndexOfCharacter('Q'), keys.IndexOfCharacter('q'));
  EXPECT_EQ(keys.IndexOfCharacter(0x2019), keys.IndexOfCharacter('\''));
  EXPECT_EQ(keys.IndexOfCharacter(0xE9), -1);  // no key for e-acute here
  // Comparing a string pins the order of the neighbours as well as the set: the row above, then
  // the key's own row, then the row below.
  std::string g_neighbours;
  for (int i : keys.Neighbours(keys.IndexOfCharacter('g'))) {
    g_neighbours += static_cast<char>(keys.keys()[i].code);
  }
  EXPECT_EQ(g_neighbours, "tyfhcvb");
}

// Taps on keys far from the keyboard's edges, so that clipping plays no part.
TEST(TapNoiseTest, OffsetsHaveTheModelsMeanAndDeviation) {
  for (double offset : {0.0, 0.25}) {
    NoiseSettings settings = Exact();
    settings.noise = 0.35;
    settings.offset_x = offset;
    TypingSimulator simulator(QwertyEnLayout(), settings, 42);
    const std::string word = "dfghjk";
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    int n = 0;
    // Each sample adds six taps, so the loop ends after 3334 samples with n = 20004. Every id
    // gives fresh draws.
    for (uint64_t id = 0; n < 20000; ++id) {
      SimulatedWord sample;
      ASSERT_TRUE(simulator.Simulate(word, InputKind::kTaps, id, &sample));
      const TouchData& data = sample.touch_data;
      // The points are indexed as DOWN and UP pairs below, one pair per letter. This holds only
      // because Exact() turned human errors off; an omitted or extra tap would shift the pairs
      // against the letters.
      ASSERT_EQ(data.touch_points_size(), 2 * static_cast<int>(word.size()));
      for (size_t i = 0; i < word.size(); ++i) {
        const auto& down = data.touch_points(2 * i);
        const auto& up = data.touch_points(2 * i + 1);
        EXPECT_EQ(down.action(), keyboard::decoder::DOWN);
        EXPECT_EQ(up.action(), keyboard::decoder::UP);
        EXPECT_EQ(up.time(), down.time() + 70);
        EXPECT_EQ(up.x(), down.x());
        const KeyRect& key = KeyOf(simulator.keys(), word[i]);
        // Dividing by the key's size turns pixels into the unit of the settings, so taps on
        // different keys can be pooled in one sum.
        const double dx = (down.x() - key.x) / key.width;
        const double dy = (down.y() - key.y) / key.height;
        sx += dx;
        sy += dy;
        sxx += dx * dx;
        syy += dy * dy;
        ++n;
      }
    }
    const double mx = sx / n;
    const double my = sy / n;
    EXPECT_NEAR(mx, offset, 0.01);
    EXPECT_NEAR(my, 0, 0.01);
    // The mean square less the squared mean is the variance, so the constant offset does not
    // inflate the measured spread. At about 20,000 taps the deviation's relative standard error is
    // about 0.5%, a quarter of the 2% allowed.
    EXPECT_NEAR(std::sqrt(sxx / n - mx * mx), 0.35, 0.02 * 0.35);
    EXPECT_NEAR(std::sqrt(syy / n - my * my), 0.35, 0.02 * 0.35);
  }
}

TEST(TapNoiseTest, ExactTypingReportsTheIntendedKeysAndTimesFollowFitts) {
  TypingSimulator simulator(QwertyEnLayout(), Exact(), 1);
  // The words cover a single key, upper case, an apostrophe, and repeated keys, where the distance
  // between taps is zero.
  for (const char* word : {"a", "hello", "Don't", "zzz", "qp", "mississippi"}) {
    SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(word, InputKind::kTaps, 3, &sample)) << word;
    EXPECT_TRUE(sample.edits.empty());
    EXPECT_EQ(sample.typed_keys, sample.intended_keys);
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(sample.literal, lower);
    // Starting far below zero lets the first DOWN, at time 0, pass the same interval check as the
    // later ones.
    int previous_down = -1000;
    for (int i = 0; i < sample.touch_data.touch_points_size(); i += 2) {
      const auto& down = sample.touch_data.touch_points(i);
      EXPECT_EQ(down.key_code(), lower[i / 2]);
      // The lower limit matters for repeated keys. In "zzz" the distance is 0, so the interval is
      // 80 ms before jitter; with g = -1 it would be 72 ms and is raised to 80, which keeps the UP
      // at 70 ms before the next DOWN.
      EXPECT_GE(down.time() - previous_down, 80);
      previous_down = down.time();
    }
    EXPECT_FALSE(sample.touch_data.is_gesture());
  }
  // Far keys take longer than near ones: q->p against q->w.
  SimulatedWord far, near;
  // Both samples use id 5 and so get the same jitter factor, which leaves distance as the only
  // difference. Nine key widths give 80 + 60 * log2(10), about 279 ms, against 140 ms for one
  // width. Point 2 is the second DOWN.
  ASSERT_TRUE(simulator.Simulate("qp", InputKind::kTaps, 5, &far));
  ASSERT_TRUE(simulator.Simulate("qw", InputKind::kTaps, 5, &near));
  EXPECT_GT(far.touch_data.touch_points(2).time(), near.touch_data.touch_points(2).time() + 80);
}

TEST(SimulatorTest, WordsWithoutKeysCannotBeTyped) {
  TypingSimulator simulator(QwertyEnLayout(), NoiseSettings(), 1);
  SimulatedWord sample;
  // The four rejected inputs are an empty word, a letter without a key, a digit without a key and
  // a byte that is not valid UTF-8.
  EXPECT_FALSE(simulator.Simulate("", InputKind::kTaps, 0, &sample));
  EXPECT_FALSE(simulator.Simulate("caf\xc3\xa9", InputKind::kTaps, 0, &sample));
  EXPECT_FALSE(simulator.Simulate("a1", InputKind::kTaps, 0, &sample));
  EXPECT_FALSE(simulator.Simulate("\xff", InputKind::kTaps, 0, &sample));
  EXPECT_TRUE(simulator.CanType("I", InputKind::kTaps));
  // A gesture needs two waypoints after apostrophes are dropped and repeats collapsed. "o'o"
  // becomes "oo" and then a single o, so it fails like "a".
  for (const char* word : {"a", "aaa", "'", "o'o"}) {
    EXPECT_FALSE(simulator.Simulate(word, InputKind::kGesture, 0, &sample)) << word;
  }
  EXPECT_TRUE(simulator.CanType("an", InputKind::kGesture));
  // The skipped word uses up no id: "one" gets 10 and "two" gets 11, not 12.
  const std::vector<SimulatedWord> stream =
      simulator.SimulateWords({"one", "caf\xc3\xa9", "two"}, InputKind::kTaps, 10);
  ASSERT_EQ(stream.size(), 2u);
  EXPECT_EQ(stream[1].target, "two");
  EXPECT_EQ(stream[1].sample_id, 11u);
}

TEST(EditTest, ApplyEditsReplaysEveryKind) {
  const std::vector<int> intended = {'d', 'o', 'n', '\'', 't'};
  // Positions refer to the intended keys, not to the typed ones, so an earlier edit does not shift
  // a later one. In the last case o and n swap to give "dno'", and position 4 is still the t, now
  // doubled. The case before it puts a transposition on the last position, where there is no
  // partner to swap with, and t is typed once.
  struct Case {
    std::vector<Edit> edits;
    std::string typed;
  } cases[] = {
      {{}, "don't"},
      {{{EditKind::kTransposition, 0, 'd'}}, "odn't"},
      {{{EditKind::kOmission, 4, 't'}}, "don'"},
      {{{EditKind::kExtraTap, 1, 'p'}}, "dopn't"},
      {{{EditKind::kDoubledTap, 2, 'n'}}, "donn't"},
      {{{EditKind::kApostropheDropped, 3, '\''}, {EditKind::kTransposition, 4, 't'}}, "dont"},
      {{{EditKind::kTransposition, 1, 'o'}, {EditKind::kDoubledTap, 4, 't'}}, "dno'tt"},
  };
  for (const Case& c : cases) {
    const std::vector<int> typed = ApplyEdits(intended, c.edits);
    EXPECT_EQ(std::string(typed.begin(), typed.end()), c.typed);
  }
}

// Rates of the human errors over 10,000 words, each within the binomial
// 99.9% interval of its probability; every sample's edit list replays to its
// typed keys.
TEST(EditTest, ErrorRatesMatchTheModel) {
  NoiseSettings settings;
  settings.noise = 0;
  TypingSimulator simulator(QwertyEnLayout(), settings, 2024);
  const std::vector<std::string> words = {"the",   "book",  "don't", "keyboard", "it's",
                                          "apple", "quiz",  "we",    "minimum",  "o'clock"};
  const NoiseSettings& s = simulator.settings();
  // Opportunities and events per kind, counted along the simulator's walk.
  double draws = 0, transposable = 0, with_apostrophe = 0;
  double transpositions = 0, omissions = 0, extras = 0, doubles = 0, drops = 0;
  for (uint64_t id = 0; id < 10000; ++id) {
    SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(words[id % words.size()], InputKind::kTaps, id, &sample));
    ASSERT_EQ(ApplyEdits(sample.intended_keys, sample.edits), sample.typed_keys);
    const std::vector<int>& in = sample.intended_keys;
    const int n = static_cast<int>(in.size());
    // Indexes the edits by position, which works because a position has at most one edit. A
    // transposition is stored only at its first position. The pointers refer to sample.edits and
    // are valid only within this iteration.
    std::vector<const Edit*> at(n, nullptr);
    for (const Edit& e : sample.edits) at[e.position] = &e;
    bool has_apostrophe = false;
    for (int c : in) has_apostrophe |= c == '\'';
    with_apostrophe += has_apostrophe;
    bool dropped_any = false;
    for (int i = 0; i < n; ++i) {
      if (at[i] && at[i]->kind == EditKind::kApostropheDropped) dropped_any = true;
    }
    // One draw decides for all apostrophes of a word, so a drop counts once per word, against the
    // words that have an apostrophe.
    drops += dropped_any;
    for (int i = 0; i < n; ++i) {
      // Apostrophes are dropped before the walk over the remaining positions, so a dropped one
      // takes no draw and is not counted as a trial.
      if (at[i] && at[i]->kind == EditKind::kApostropheDropped) continue;
      ++draws;
      // A swap needs a next key that exists, differs and is not dropped. The first o of "book"
      // fails because the next key is equal, and the n of "don't" fails when the apostrophe is
      // dropped.
      const bool next_ok = i + 1 < n && in[i + 1] != in[i] &&
                           !(at[i + 1] && at[i + 1]->kind == EditKind::kApostropheDropped);
      transposable += next_ok;
      if (!at[i]) continue;
      switch (at[i]->kind) {
        case EditKind::kTransposition:
          ++transpositions;
          // Together with the loop's own increment this steps over the swapped partner, which had
          // no draw. For "the" with t and h swapped, only t and e count as draws.
          ++i;
          break;
        case EditKind::kOmission:
          ++omissions;
          break;
        case EditKind::kExtraTap:
          ++extras;
          break;
        case EditKind::kDoubledTap:
          ++doubles;
          break;
        case EditKind::kApostropheDropped:
          break;
      }
    }
  }
  // A transposition consumes the next position's draw: it was a draw only
  // when no transposition took it.
  auto expect_rate = [](double events, double trials, double p, const char* what) {
    // Half the width of the normal approximation to the 99.9% interval; it narrows as trials grow.
    // Three of the ten words have an apostrophe, giving 3000 trials at p = 0.5 and a half width of
    // about 0.03.
    const double half = 3.29 * std::sqrt(p * (1 - p) / trials);
    EXPECT_NEAR(events / trials, p, half) << what << ": " << events << " of " << trials;
  };
  expect_rate(transpositions, transposable - transpositions, s.transposition_rate,
              "transposition");
  expect_rate(omissions, draws, s.omission_rate, "omission");
  expect_rate(extras, draws, s.extra_tap_rate, "extra tap");
  expect_rate(doubles, draws, s.doubled_tap_rate, "doubled tap");
  expect_rate(drops, with_apostrophe, s.apostrophe_drop_rate, "apostrophe");
}

TEST(GestureTest, ExactTracesPassThroughEachLetterInOrder) {
  TypingSimulator simulator(QwertyEnLayout(), Exact(), 9);
  // "book" has a repeat that collapses to one waypoint, and "pop" turns back and visits the same
  // key twice.
  for (const char* word : {"at", "book", "pop", "quiz", "minimum"}) {
    SCOPED_TRACE(word);
    SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(word, InputKind::kGesture, 4, &sample));
    const TouchData& data = sample.touch_data;
    EXPECT_TRUE(data.is_gesture());
    ASSERT_GE(data.touch_points_size(), 3);
    const int last = data.touch_points_size() - 1;
    const std::string w = word;
    EXPECT_TRUE(Inside(KeyOf(simulator.keys(), w.front()), data.touch_points(0).x(),
                       data.touch_points(0).y()));
    EXPECT_TRUE(Inside(KeyOf(simulator.keys(), w.back()), data.touch_points(last).x(),
                       data.touch_points(last).y()));
    std::string letters;  // repeats collapsed
    for (char c : w) {
      if (letters.empty() || letters.back() != c) letters += c;
    }
    // Walks the trace once and moves to the next expected letter when a point lies inside its key,
    // at most one letter per point. For "pop" the second p can only be matched by a point after o
    // was reached, so the final count proves order as well as presence.
    size_t letter = 0;
    for (int i = 0; i <= last; ++i) {
      const auto& p = data.touch_points(i);
      EXPECT_EQ(p.action(), i == 0      ? keyboard::decoder::DOWN
                            : i == last ? keyboard::decoder::UP
                                        : keyboard::decoder::MOVE);
      if (i > 0) {
        EXPECT_GT(p.time(), data.touch_points(i - 1).time());
      }
      // The UP is left out because it comes at the rounded total time, which need not be a
      // multiple of 10 ms.
      if (i > 0 && i < last) {
        EXPECT_EQ(p.time(), 10 * i);
      }
      if (letter < letters.size() &&
          Inside(KeyOf(simulator.keys(), letters[letter]), p.x(), p.y())) {
        ++letter;
      }
    }
    EXPECT_EQ(letter, letters.size());
  }
}

TEST(GestureTest, NoisyTracesStayOnTheKeyboardWithSlowerEnds) {
  TypingSimulator simulator(QwertyEnLayout(), NoiseSettings(), 9);
  double end_speed = 0, middle_speed = 0;
  int words = 0;
  for (uint64_t id = 0; id < 200; ++id) {
    SimulatedWord sample;
    // The keys q and p lie at the two sides, their centres half a key from the edge. That is 2.5
    // deviations at the default gesture noise of 0.2, so some waypoints may need clipping to stay
    // within the bounds checked below.
    ASSERT_TRUE(simulator.Simulate("qp", InputKind::kGesture, id, &sample));
    const TouchData& data = sample.touch_data;
    for (const auto& p : data.touch_points()) {
      EXPECT_GE(p.x(), 0);
      EXPECT_LE(p.x(), 1080);
      EXPECT_GE(p.y(), 0);
      EXPECT_LE(p.y(), 600);
    }
    const int n = data.touch_points_size();
    // With eight points the steps compared below are 0 and 5 at the ends and 3 and 4 in the
    // middle. A much shorter trace would use the same step for both.
    ASSERT_GE(n, 8);
    auto step = [&](int i) {
      const auto& a = data.touch_points(i);
      const auto& b = data.touch_points(i + 1);
      return std::hypot(b.x() - a.x(), b.y() - a.y());
    };
    // The steps cover equal times of 10 ms, so their lengths compare as speeds. The last step, n -
    // 2, is left out because it ends at the UP and may be shorter in time.
    end_speed += step(0) + step(n - 3);
    middle_speed += step(n / 2 - 1) + step(n / 2);
    ++words;
  }
  EXPECT_LT(end_speed, 0.7 * middle_speed);
}

// Passing the previous result as h chains several strings into one digest that depends on their
// order. Reading the bytes as unsigned char matters: plain char is signed on some targets, and
// bytes from 0x80 up would then be sign-extended and change the hash. The multiplication wraps
// modulo 2^64.
uint64_t Fnv1a(const std::string& bytes, uint64_t h) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Each typist's taps over a few thousand touches of keys far from the
// edges: the mean offset, the deviation along each axis and the covariance
// the header states.
TEST(TypistTest, TouchesHaveTheTypistsOffsetSpreadAndTilt) {
  std::vector<Typist> typists;
  for (int i = 0; i < 6; ++i) typists.push_back(DrawTypist(3, i));
  Typist tilted;  // a hand-made one, strongly tilted and elongated
  tilted.hands = Hands::kLeftThumb;
  tilted.noise_x = 0.45;
  tilted.noise_y = 0.15;
  // The pair must be a unit vector, here 0.64 + 0.36 = 1, or the tilt would also scale the spread.
  tilted.tilt_cos = 0.8;
  tilted.tilt_sin = 0.6;
  tilted.offset_x = 0.2;
  tilted.offset_y = 0.25;
  typists.push_back(tilted);
  for (const Typist& typist : typists) {
    SCOPED_TRACE(HandsName(typist.hands) + " level " + std::to_string(typist.level));
    NoiseSettings settings = Exact();
    settings.has_typist = true;
    settings.typist = typist;
    const TypingSimulator simulator(QwertyEnLayout(), settings, 5);
    const std::string word = "dfghjk";
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int n = 0;
    for (uint64_t id = 0; n < 6000; ++id) {
      SimulatedWord sample;
      ASSERT_TRUE(simulator.Simulate(word, InputKind::kTaps, id, &sample));
      EXPECT_EQ(sample.noise, typist.level);
      for (size_t i = 0; i < word.size(); ++i) {
        const auto& down = sample.touch_data.touch_points(2 * i);
        const KeyRect& key = KeyOf(simulator.keys(), word[i]);
        const int side = ThumbSide(typist, key.x, simulator.keys().width());
        // Seen from the thumb's side, so both thumbs' taps share one mean.
        const double dx = side * (down.x() - key.x) / key.width;
        const double dy = (down.y() - key.y) / key.height;
        sx += dx;
        sy += dy;
        sxx += dx * dx;
        syy += dy * dy;
        // With side as +1 or -1, the second factor undoes the mirroring of dx. The covariance is
        // thus taken in the keyboard's own directions, where the tilt is expected to be the same
        // for both thumbs.
        sxy += side * (dx - typist.offset_x) * (dy - typist.offset_y);
        ++n;
      }
    }
    const double mx = sx / n;
    const double my = sy / n;
    const double deviation_x = DeviationX(typist);
    const double deviation_y = DeviationY(typist);
    // The bounds scale with each typist's own deviation, so precise and sloppy typists are held to
    // the same standard. With 6000 taps the mean's standard error is about 0.013 deviations,
    // against the 0.05 allowed.
    EXPECT_NEAR(mx, typist.offset_x, 0.05 * deviation_x);
    EXPECT_NEAR(my, typist.offset_y, 0.05 * deviation_y);
    EXPECT_NEAR(std::sqrt(sxx / n - mx * mx), deviation_x, 0.04 * deviation_x);
    EXPECT_NEAR(std::sqrt(syy / n - my * my), deviation_y, 0.04 * deviation_y);
    // The tilt shows as the covariance c s (noise_x^2 - noise_y^2) of the
    // taps around the typist's offset.
    const double covariance = typist.tilt_cos * typist.tilt_sin *
                              (typist.noise_x * typist.noise_x - typist.noise_y * typist.noise_y);
    // For the hand-made typist the expected value is 0.8 * 0.6 * (0.45^2 - 0.15^2) = 0.0864. Wrong
    // signs or swapped axes in the tilt would show here even if both deviations were right.
    EXPECT_NEAR(sxy / n, covariance, 0.05 * deviation_x * deviation_y);
  }
}

// The population's draws have the header's shares and means; different
// seeds give different typists; taps of a population are pinned by a digest
// that the ARM suites check too.
TEST(TypistTest, PopulationMatchesTheHeaderAndIsTheSameEverywhere) {
  const int n = 4000;
  int hands[3] = {0, 0, 0};
  double level = 0, offset_x = 0, offset_y = 0, ratio = 0;
  for (int i = 0; i < n; ++i) {
    const Typist t = DrawTypist(17, i);
    // Uses the enum value as an index, so the values of Hands that are drawn must stay within 0 to
    // 2.
    ++hands[static_cast<int>(t.hands)];
    level += t.level;
    offset_x += t.offset_x;
    offset_y += t.offset_y;
    ratio += t.noise_y / t.noise_x;
    EXPECT_NEAR(t.tilt_cos * t.tilt_cos + t.tilt_sin * t.tilt_sin, 1, 1e-12);
    EXPECT_GE(t.level, 0.12);
    EXPECT_LE(t.level, 0.6);
  }
  // With 4000 typists a share of 0.6 has a standard error of about 0.008, so 0.03 is nearly four
  // of them.
  EXPECT_NEAR(hands[0] / double(n), 0.6, 0.03);
  EXPECT_NEAR(hands[1] / double(n), 0.3, 0.03);
  EXPECT_NEAR(hands[2] / double(n), 0.1, 0.02);
  EXPECT_NEAR(level / n, 0.3, 0.01);
  EXPECT_NEAR(offset_x / n, 0.08, 0.01);
  EXPECT_NEAR(offset_y / n, 0.12, 0.01);
  EXPECT_NEAR(ratio / n, 0.85, 0.03);
  EXPECT_NE(DrawTypist(17, 0).level, DrawTypist(18, 0).level);

  uint64_t digest = 14695981039346656037ull;
  const std::vector<std::string> words = {"hello", "world", "typing", "keyboard", "quiz"};
  for (int typist = 0; typist < 20; ++typist) {
    NoiseSettings settings;
    settings.has_typist = true;
    settings.typist = DrawTypist(20240601, typist);
    const TypingSimulator simulator(QwertyEnLayout(), settings, 7);
    // Steps of 100 keep the ids of the typists apart, as the five words take at most five ids
    // each.
    for (const SimulatedWord& sample : simulator.SimulateWords(words, InputKind::kTaps,
                                                               100 * typist)) {
      digest = Fnv1a(sample.touch_data.SerializeAsString(), digest);
      digest = Fnv1a(sample.literal, digest);
    }
  }
  // The value covers the typists' draws, the default human errors, the layout and the serialized
  // form of the touch data, so a deliberate change to one of these can call for a new constant. It
  // must then be the same on every target.
  EXPECT_EQ(digest, 7703959871321482886ull);
}

// A digest of 100 fixed samples: equal on every target (the ARM suites run
// this test too), so synthetic input never depends on the processor.
TEST(DeterminismTest, PinnedDigestAndSamplesIndependentOfTheirNeighbours) {
  TypingSimulator simulator(QwertyEnLayout(), NoiseSettings(), 20240601);
  const std::vector<std::string> words = {"hello", "world", "don't", "typing", "keyboard",
                                          "quiz",  "a",     "minimum", "it's", "the"};
  uint64_t digest = 14695981039346656037ull;
  for (uint64_t id = 0; id < 100; ++id) {
    // Every third id is a gesture. As 3 and 10 have no common factor, each word comes up as both
    // kinds within the 100 ids.
    const InputKind kind = id % 3 == 2 ? InputKind::kGesture : InputKind::kTaps;
    SimulatedWord sample;
    // "a" cannot be typed as a gesture, so ids 26, 56 and 86 add nothing to the digest.
    if (!simulator.Simulate(words[id % words.size()], kind, id, &sample)) continue;
    std::string bytes;
    ASSERT_TRUE(sample.touch_data.SerializeToString(&bytes));
    digest = Fnv1a(bytes, digest);
    digest = Fnv1a(sample.literal, digest);
    for (const Edit& e : sample.edits) {
      // Hashes the edit list itself, since the touch data holds only its effect. An omitted t at
      // position 4 enters as "2:4:116".
      digest = Fnv1a(std::to_string(static_cast<int>(e.kind)) + ":" +
                         std::to_string(e.position) + ":" + std::to_string(e.key_code),
                     digest);
    }
  }
  EXPECT_EQ(digest, 12577350509222053222ull);

  // All ten words can be typed as taps, so none is skipped and stream[i] has id 500 + i. That
  // makes stream[7] the counterpart of id 507; an untypable word earlier in the list would break
  // the match.
  const std::vector<SimulatedWord> stream = simulator.SimulateWords(words, InputKind::kTaps, 500);
  SimulatedWord alone;
  ASSERT_TRUE(simulator.Simulate(words[7], InputKind::kTaps, 507, &alone));
  EXPECT_EQ(alone.touch_data.SerializeAsString(), stream[7].touch_data.SerializeAsString());
  EXPECT_EQ(alone.literal, stream[7].literal);
}

}  // namespace
}  // namespace typing
