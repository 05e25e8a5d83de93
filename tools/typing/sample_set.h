// Choosing the targets of an evaluation from held-out text and simulating
// them: every target is typed once per tap noise level and, where it has two
// or more waypoints, once as a gesture.

#ifndef TOOLS_TYPING_SAMPLE_SET_H_
#define TOOLS_TYPING_SAMPLE_SET_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/typing/sample_file.h"
#include "tools/typing/simulator.h"
#include "util/stringpiece.h"

namespace typing {

// One sentence per line, words separated by white space; empty lines and
// lines that are not valid UTF-8 are skipped.
std::vector<std::vector<std::string>> ParseSentences(StringPiece text);

// The parts of a held-out text. Decoders are tuned on the development part
// and reported on the test part, so no reported figure comes from text a
// parameter was chosen on.
//
// A sentence (its words joined by single spaces) belongs to the development
// part when Hash32StringWithSeed of it with seed kPartSeed is even, else to
// the test part: a fixed rule that needs no list, puts repeated sentences in
// one part, and mixes every corpus of the text into both parts. Within a part
// each sentence is kept once, in the order of its hash with seed
// kOrderSeed (ties in text order): the first targets of a part are spread
// over the whole text rather than taken from its first corpus. With
// first_half only the first half of the sentences is split (the model
// builder's user data learned the second half of its held-out text).
// kAll keeps every sentence in text order.
enum class TextPart { kAll, kDevelopment, kTest };
constexpr uint32_t kPartSeed = 0x5EED0072;
constexpr uint32_t kOrderSeed = 0x0DE80072;

bool ParseTextPart(const std::string& name, TextPart* part);
std::string TextPartName(TextPart part);  // "all", "development", "test"

std::vector<std::vector<std::string>> SelectPart(
    const std::vector<std::vector<std::string>>& sentences, TextPart part, bool first_half);

struct Target {
  int sentence = 0;
  int word = 0;
  std::string text;
  std::vector<std::string> context;  // preceding words of the sentence, oldest first
  bool sentence_start = false;
  bool in_vocabulary = false;
};

struct TargetOptions {
  // Stop after this many in-vocabulary targets; out-of-vocabulary ones met
  // on the way are kept (and reported apart).
  int max_in_vocabulary = 2000;
  // The most context words kept before a target.
  int max_context = 8;
};

// The words of the sentences, in order, that `simulator`'s layout can type
// by taps. `vocabulary` holds lower-cased words: a target is in the
// vocabulary when its lower-cased form is there.
std::vector<Target> ChooseTargets(const std::vector<std::vector<std::string>>& sentences,
                                  const std::unordered_set<std::string>& vocabulary,
                                  const TypingSimulator& simulator, const TargetOptions& options);

// Taps of a typist population: target i is typed by typist i % typists of
// the population drawn with `seed` (DrawTypist); no typists, no samples.
struct PopulationOptions {
  int typists = 0;
  uint64_t seed = 0;
};

// Target i's variant v (taps at tap_levels[v], then the gesture, then with a
// population its typist's taps) has the id i * variants + v, variants the
// number of variants (tap_levels.size() + 1, + 1 with a population); samples
// are ordered by variant, then target. A target that cannot be gestured has
// no gesture sample.
std::vector<Sample> MakeSamples(const std::vector<Target>& targets,
                                const keyboard::decoder::KeyboardLayout& layout,
                                const NoiseSettings& settings, uint64_t seed,
                                const std::vector<double>& tap_levels, bool gestures,
                                const PopulationOptions& population = PopulationOptions());

}  // namespace typing

#endif  // TOOLS_TYPING_SAMPLE_SET_H_
