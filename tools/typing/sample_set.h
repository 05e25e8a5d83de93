// Choosing the targets of an evaluation from held-out text and simulating
// them: every target is typed once per tap noise level and, where it has two
// or more waypoints, once as a gesture.

#ifndef TOOLS_TYPING_SAMPLE_SET_H_
#define TOOLS_TYPING_SAMPLE_SET_H_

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

// Target i's variant v (taps at tap_levels[v], then the gesture) has the id
// i * (tap_levels.size() + 1) + v; samples are ordered by variant, then
// target. A target that cannot be gestured has no gesture sample.
std::vector<Sample> MakeSamples(const std::vector<Target>& targets,
                                const keyboard::decoder::KeyboardLayout& layout,
                                const NoiseSettings& settings, uint64_t seed,
                                const std::vector<double>& tap_levels, bool gestures);

}  // namespace typing

#endif  // TOOLS_TYPING_SAMPLE_SET_H_
