/*
 * Turns held-out text into the samples of an evaluation. ParseSentences() splits the text into
 * words, SelectPart() can narrow the sentences to one part, ChooseTargets() picks the words to
 * type with their context, and MakeSamples() simulates them in several variants. No state is kept
 * between calls, so the result follows from the text, the options and the seeds. Target::sentence
 * is an index into the list given to ChooseTargets(), not a line number of the text.
 */
#include "tools/typing/sample_set.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "util/hash.h"
#include "util/unilib.h"

namespace typing {

std::vector<std::vector<std::string>> ParseSentences(StringPiece text) {
  std::vector<std::vector<std::string>> sentences;
  const size_t size = static_cast<size_t>(text.size());
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    const StringPiece line(text.data() + start, end - start);
    // Moves on before the validity check, so the continue below cannot meet the same line again.
    start = end + 1;
    if (!UniLib::IsStructurallyValid(line.data(), static_cast<int>(line.size()))) continue;
    std::vector<std::string> words;
    const size_t length = static_cast<size_t>(line.size());
    size_t i = 0;
    while (i < length) {
      while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < length && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      // Copies the word, so the result outlives the caller's text. j equals i only when trailing
      // white space ended the line.
      if (j > i) words.emplace_back(line.data() + i, j - i);
      i = j;
    }
    if (!words.empty()) sentences.push_back(std::move(words));
  }
  return sentences;
}

bool ParseTextPart(const std::string& name, TextPart* part) {
  for (TextPart p : {TextPart::kAll, TextPart::kDevelopment, TextPart::kTest}) {
    // Comparing with TextPartName() keeps both directions in step; an unknown name leaves *part as
    // it was.
    if (name == TextPartName(p)) {
      *part = p;
      return true;
    }
  }
  return false;
}

std::string TextPartName(TextPart part) {
  switch (part) {
    case TextPart::kAll:
      return "all";
    case TextPart::kDevelopment:
      return "development";
    case TextPart::kTest:
      return "test";
  }
  return "";
}

std::vector<std::vector<std::string>> SelectPart(
    const std::vector<std::vector<std::string>>& sentences, TextPart part, bool first_half) {
  // Rounds down: the first half of 5 sentences is 2. The cut comes before hashing, so first_half
  // does not change which part a sentence belongs to.
  const size_t end = first_half ? sentences.size() / 2 : sentences.size();
  if (part == TextPart::kAll) {
    return std::vector<std::vector<std::string>>(sentences.begin(), sentences.begin() + end);
  }
  const uint32_t wanted = part == TextPart::kDevelopment ? 0 : 1;
  std::vector<std::pair<uint32_t, size_t>> order;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < end; ++i) {
    std::string text;
    for (const std::string& word : sentences[i]) {
      if (!text.empty()) text += ' ';
      text += word;
    }
    // Hashes the joined words, so lines differing only in their spacing count as one sentence here
    // and in the check for repeats.
    if (Hash32StringWithSeed(text.data(), text.size(), kPartSeed) % 2 != wanted) continue;
    if (!seen.insert(text).second) continue;
    order.push_back({Hash32StringWithSeed(text.data(), text.size(), kOrderSeed), i});
  }
  std::sort(order.begin(), order.end());
  std::vector<std::vector<std::string>> out;
  out.reserve(order.size());
  for (const auto& entry : order) out.push_back(sentences[entry.second]);
  return out;
}

std::vector<Target> ChooseTargets(const std::vector<std::vector<std::string>>& sentences,
                                  const std::unordered_set<std::string>& vocabulary,
                                  const TypingSimulator& simulator, const TargetOptions& options) {
  std::vector<Target> targets;
  int in_vocabulary = 0;
  // Both loops test the quota, so the choice stops right behind the word that fills it, even in
  // mid-sentence.
  for (size_t s = 0; s < sentences.size() && in_vocabulary < options.max_in_vocabulary; ++s) {
    const std::vector<std::string>& words = sentences[s];
    for (size_t w = 0; w < words.size() && in_vocabulary < options.max_in_vocabulary; ++w) {
      if (!simulator.CanType(words[w], InputKind::kTaps)) continue;
      Target target;
      target.sentence = static_cast<int>(s);
      target.word = static_cast<int>(w);
      target.text = words[w];
      // For w = 4 and max_context = 2 the context is words 2 and 3; for w = 1 it starts at 0.
      // Comparing first keeps the unsigned subtraction from wrapping.
      const size_t first = w > static_cast<size_t>(options.max_context)
                               ? w - options.max_context
                               : 0;
      target.context.assign(words.begin() + first, words.begin() + w);
      target.sentence_start = w == 0;
      target.in_vocabulary = vocabulary.count(UTF8ToLowerString(words[w])) > 0;
      in_vocabulary += target.in_vocabulary;
      targets.push_back(std::move(target));
    }
  }
  return targets;
}

std::vector<Sample> MakeSamples(const std::vector<Target>& targets,
                                const keyboard::decoder::KeyboardLayout& layout,
                                const NoiseSettings& settings, uint64_t seed,
                                const std::vector<double>& tap_levels, bool gestures,
                                const PopulationOptions& population) {
  const bool typists = population.typists > 0;
  // The gesture's slot is counted even when gestures is false, so that flag does not change the
  // ids of the tap samples. With two tap levels and a population, target 5 owns the ids 20 to 23.
  const uint64_t variants = tap_levels.size() + 1 + (typists ? 1 : 0);
  std::vector<Typist> drawn;
  for (int t = 0; t < population.typists; ++t) drawn.push_back(DrawTypist(population.seed, t));
  std::vector<Sample> samples;
  for (size_t v = 0; v < variants; ++v) {
    const bool gesture = v == tap_levels.size();
    // True only with a population, so drawn is not empty where its size is a divisor.
    const bool by_typist = v == tap_levels.size() + 1;
    if (gesture && !gestures) continue;
    NoiseSettings variant = settings;
    if (v < tap_levels.size()) variant.noise = tap_levels[v];
    const InputKind kind = gesture ? InputKind::kGesture : InputKind::kTaps;
    for (size_t i = 0; i < targets.size(); ++i) {
      const Target& target = targets[i];
      if (by_typist) {
        variant.has_typist = true;
        variant.typist = drawn[i % drawn.size()];
      }
      // Built anew for each sample because the typist changes with the target; the random stream
      // starts from seed and id, so nothing carries over.
      const TypingSimulator simulator(layout, variant, seed);
      SimulatedWord word;
      // A failed simulation leaves its id unused, so later ids do not move.
      if (!simulator.Simulate(target.text, kind, i * variants + v, &word)) continue;
      Sample sample = ToSample(word);
      if (by_typist) sample.set_typist(static_cast<int>(i % drawn.size()));
      sample.set_sentence(target.sentence);
      sample.set_word(target.word);
      for (const std::string& context : target.context) sample.add_context(context);
      sample.set_sentence_start(target.sentence_start);
      sample.set_in_vocabulary(target.in_vocabulary);
      samples.push_back(std::move(sample));
    }
  }
  return samples;
}

}  // namespace typing
