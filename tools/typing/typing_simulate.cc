// Writes a sample file: the typeable words of held-out text, simulated as
// taps at each noise level, as gestures, and as taps of a typist population.
//
//   typing_simulate --layout qwerty-en.pb --text heldout.txt --out samples.bin
//       [--vocabulary words.txt] [--words 2000] [--levels 0,0.2,0.35,0.5]
//       [--seed 1] [--no-gestures] [--no-errors] [--layout-name N] [--model-id M]
//       [--part all|development|test] [--first-half] [--text-name NAME]
//       [--typists N] [--population-seed S]
//
// --layout: a serialized KeyboardLayout. --text: one sentence per line.
// --vocabulary: one word per line (anything after white space is ignored);
// without it every target counts as in the vocabulary. --words: in-vocabulary
// targets to take. --part: the part of the text the targets come from
// (sample_set.h; --first-half splits only the text's first half), all of it
// in order by default. --typists: taps of that many typists of the
// population drawn with --population-seed, beside the fixed levels.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/typing/sample_file.h"
#include "tools/typing/sample_set.h"
#include "util/unilib.h"

namespace {

// Reads the whole file in binary mode, so the bytes of a serialized layout arrive unchanged.
// *bytes is left alone when the file can't be opened.
bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *bytes = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

// Returns 2 so that main can report and exit in one statement. Bad arguments thus exit with 2,
// while files that can't be read or written exit with 1.
int Usage(const char* message) {
  std::fprintf(stderr,
               "typing_simulate: %s\nusage: typing_simulate --layout FILE --text FILE --out FILE "
               "[--vocabulary FILE] [--words N] [--levels a,b,...] [--seed N] [--no-gestures] "
               "[--no-errors] [--layout-name NAME] [--model-id ID] [--part all|development|test] "
               "[--first-half] [--text-name NAME] [--typists N] [--population-seed S]\n",
               message);
  return 2;
}

// Replaces the contents of *levels, so a --levels flag overrides the defaults instead of adding to
// them. On failure the vector may hold the items parsed so far; main exits in that case.
bool ParseLevels(const std::string& text, std::vector<double>* levels) {
  levels->clear();
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const double value = std::strtod(item.c_str(), &end);
    // "0,0.2" gives two levels. "0,,1" fails on the empty item, "0.2x" on the leftover character
    // and "6" on the range. Writing the range test as a negated conjunction also rejects NaN, for
    // which both comparisons are false.
    if (item.empty() || *end != 0 || !(value >= 0 && value <= 5)) return false;
    levels->push_back(value);
  }
  // Empty text yields no items and so counts as an error.
  return !levels->empty();
}

}  // namespace

// Parses all flags before reading any file, then loads the layout, text and vocabulary, chooses
// the target words, simulates them and writes one sample file. When a flag that takes a value is
// repeated, the last value wins.
int main(int argc, char** argv) {
  std::string layout_path, text_path, vocabulary_path, out_path, layout_name, model_id;
  std::vector<double> levels = {0, 0.2, 0.35, 0.5};
  uint64_t seed = 1;
  int words = 2000;
  bool gestures = true;
  typing::NoiseSettings settings;
  typing::TextPart part = typing::TextPart::kAll;
  bool first_half = false;
  std::string text_name;
  typing::PopulationOptions population;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Captures i by reference and advances it past the value, so the loop's own ++i lands on the
    // next flag. The next argument is taken as the value even if it starts with dashes. At the end
    // of the list it returns false and leaves i alone.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (flag == "--layout") {
      if (!value(&layout_path)) return Usage("--layout needs a file");
    } else if (flag == "--text") {
      if (!value(&text_path)) return Usage("--text needs a file");
    } else if (flag == "--vocabulary") {
      if (!value(&vocabulary_path)) return Usage("--vocabulary needs a file");
    } else if (flag == "--out") {
      if (!value(&out_path)) return Usage("--out needs a file");
    } else if (flag == "--layout-name") {
      if (!value(&layout_name)) return Usage("--layout-name needs a name");
    } else if (flag == "--model-id") {
      if (!value(&model_id)) return Usage("--model-id needs a name");
    } else if (flag == "--levels") {
      // The order matters: v is filled by value() before ParseLevels reads it.
      if (!value(&v) || !ParseLevels(v, &levels)) return Usage("bad --levels");
    } else if (flag == "--seed") {
      if (!value(&v)) return Usage("--seed needs a number");
      char* end = nullptr;
      seed = std::strtoull(v.c_str(), &end, 10);
      // strtoull stops at the first character it can't use, so "12a" leaves end at 'a' and is
      // refused. Empty input would leave end on the terminator and pass that test, hence the
      // separate check.
      if (v.empty() || *end != 0) return Usage("bad --seed");
    } else if (flag == "--words") {
      if (!value(&v)) return Usage("--words needs a number");
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // The upper bound keeps n within int for the cast below. It also refuses input too long for
      // a long, since strtol then returns the largest long.
      if (v.empty() || *end != 0 || n <= 0 || n > 10000000) return Usage("bad --words");
      words = static_cast<int>(n);
    } else if (flag == "--population-seed") {
      if (!value(&v)) return Usage("--population-seed needs a number");
      char* end = nullptr;
      population.seed = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || *end != 0) return Usage("bad --population-seed");
    } else if (flag == "--typists") {
      if (!value(&v)) return Usage("--typists needs a number");
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // Zero is accepted here, unlike for --words, and asks for no typists.
      if (v.empty() || *end != 0 || n < 0 || n > 100000) return Usage("bad --typists");
      population.typists = static_cast<int>(n);
    } else if (flag == "--part") {
      if (!value(&v) || !typing::ParseTextPart(v, &part)) return Usage("bad --part");
    } else if (flag == "--first-half") {
      first_half = true;
    } else if (flag == "--text-name") {
      if (!value(&text_name)) return Usage("--text-name needs a name");
    } else if (flag == "--no-gestures") {
      gestures = false;
    } else if (flag == "--no-errors") {
      // Changes settings, which the simulator, MakeSamples and the header all receive, so parsing
      // has to finish before any of them is used.
      settings.human_errors = false;
    } else {
      return Usage(("unknown argument " + flag).c_str());
    }
  }
  if (layout_path.empty() || text_path.empty() || out_path.empty()) {
    return Usage("--layout, --text and --out are required");
  }

  std::string bytes;
  keyboard::decoder::KeyboardLayout layout;
  if (!ReadFile(layout_path, &bytes) || !layout.ParseFromString(bytes)) {
    std::fprintf(stderr, "typing_simulate: %s is not a readable keyboard layout\n",
                 layout_path.c_str());
    return 1;
  }
  std::string text;
  if (!ReadFile(text_path, &text)) {
    std::fprintf(stderr, "typing_simulate: cannot read %s\n", text_path.c_str());
    return 1;
  }
  // The part is selected before targets are chosen, so the --words limit applies within the part
  // and not to the whole text.
  const auto sentences = typing::SelectPart(typing::ParseSentences(text), part, first_half);

  std::unordered_set<std::string> vocabulary;
  if (!vocabulary_path.empty()) {
    std::string list;
    if (!ReadFile(vocabulary_path, &list)) {
      std::fprintf(stderr, "typing_simulate: cannot read %s\n", vocabulary_path.c_str());
      return 1;
    }
    // Reuses the sentence parser on the word list and keeps the first word of each line, which is
    // how a count after the word gets ignored.
    for (const auto& line : typing::ParseSentences(list)) {
      // Lowercased in the same way as the set built from the text below, so both branches hand
      // ChooseTargets the same kind of set.
      vocabulary.insert(UTF8ToLowerString(line[0]));
    }
  }

  // Used for choosing the targets. MakeSamples is given the same layout, settings and seed, so
  // both steps work from one configuration.
  const typing::TypingSimulator simulator(layout, settings, seed);
  typing::TargetOptions options;
  options.max_in_vocabulary = words;
  std::vector<typing::Target> targets;
  if (vocabulary_path.empty()) {
    // Every typeable word counts: collect them all as in the vocabulary.
    std::unordered_set<std::string> all;
    // Built from the selected part only, since the targets come from the same sentences.
    for (const auto& sentence : sentences) {
      for (const auto& word : sentence) all.insert(UTF8ToLowerString(word));
    }
    targets = typing::ChooseTargets(sentences, all, simulator, options);
  } else {
    targets = typing::ChooseTargets(sentences, vocabulary, simulator, options);
  }
  int oov = 0;
  for (const auto& target : targets) oov += !target.in_vocabulary;

  const std::vector<typing::Sample> samples =
      typing::MakeSamples(targets, layout, settings, seed, levels, gestures, population);
  // The header records what the samples were made with: the settings and seed here, then the
  // levels, gesture switch, population and text part. A new option that changes the samples needs
  // an entry here too, or the file won't tell such runs apart.
  typing::SampleFileHeader header = typing::MakeHeader(layout, settings, seed);
  header.set_layout_name(layout_name);
  header.set_model_id(model_id);
  for (double level : levels) header.add_tap_noise_levels(level);
  header.set_gestures(gestures);
  header.set_typists(population.typists);
  header.set_population_seed(population.seed);
  // For example "development (first half)" when TextPartName gives "development" and --first-half
  // is set.
  header.set_text_part(typing::TextPartName(part) + (first_half ? " (first half)" : ""));
  // Without --text-name, or with an empty one, the path is stored exactly as given on the command
  // line.
  header.set_text_name(text_name.empty() ? text_path : text_name);
  std::string error;
  if (!typing::WriteSampleFile(out_path, header, samples, &error)) {
    std::fprintf(stderr, "typing_simulate: %s\n", error.c_str());
    return 1;
  }
  // Reached only after the write succeeded, so this line on stdout means that the file was
  // written.
  std::printf("typing_simulate: %zu targets (%d out of vocabulary), %zu samples -> %s\n",
              targets.size(), oov, samples.size(), out_path.c_str());
  return 0;
}
