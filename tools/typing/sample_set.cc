#include "tools/typing/sample_set.h"

#include <algorithm>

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
    start = end + 1;
    if (!UniLib::IsStructurallyValid(line.data(), static_cast<int>(line.size()))) continue;
    std::vector<std::string> words;
    const size_t length = static_cast<size_t>(line.size());
    size_t i = 0;
    while (i < length) {
      while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < length && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) words.emplace_back(line.data() + i, j - i);
      i = j;
    }
    if (!words.empty()) sentences.push_back(std::move(words));
  }
  return sentences;
}

std::vector<Target> ChooseTargets(const std::vector<std::vector<std::string>>& sentences,
                                  const std::unordered_set<std::string>& vocabulary,
                                  const TypingSimulator& simulator, const TargetOptions& options) {
  std::vector<Target> targets;
  int in_vocabulary = 0;
  for (size_t s = 0; s < sentences.size() && in_vocabulary < options.max_in_vocabulary; ++s) {
    const std::vector<std::string>& words = sentences[s];
    for (size_t w = 0; w < words.size() && in_vocabulary < options.max_in_vocabulary; ++w) {
      if (!simulator.CanType(words[w], InputKind::kTaps)) continue;
      Target target;
      target.sentence = static_cast<int>(s);
      target.word = static_cast<int>(w);
      target.text = words[w];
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
                                const std::vector<double>& tap_levels, bool gestures) {
  const uint64_t variants = tap_levels.size() + 1;
  std::vector<Sample> samples;
  for (size_t v = 0; v < variants; ++v) {
    const bool gesture = v == tap_levels.size();
    if (gesture && !gestures) break;
    NoiseSettings variant = settings;
    if (!gesture) variant.noise = tap_levels[v];
    const TypingSimulator simulator(layout, variant, seed);
    const InputKind kind = gesture ? InputKind::kGesture : InputKind::kTaps;
    for (size_t i = 0; i < targets.size(); ++i) {
      const Target& target = targets[i];
      SimulatedWord word;
      if (!simulator.Simulate(target.text, kind, i * variants + v, &word)) continue;
      Sample sample = ToSample(word);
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
