// The text the user-model benchmarks replay: the en-50k model builder's
// training text when the `models` target has made it (en-small's
// otherwise), else a seeded Zipf stream over a generated vocabulary.

#ifndef BENCH_USER_LM_TEXT_H_
#define BENCH_USER_LM_TEXT_H_

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/models/model_paths.h"

namespace user_lm_bench {

// Sentences of words: the training text, or a Zipf stream over a
// generated vocabulary.
inline std::vector<std::vector<std::string>> Sentences(std::string* source) {
  std::vector<std::vector<std::string>> sentences;
  for (const char* preset : {"en-50k", "en-small"}) {
    std::ifstream in(nl_models::DataDir(preset) + "/train.txt");
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::vector<std::string> sentence;
      for (std::string word; words >> word;) {
        if (word != "<s>" && word != "</s>") sentence.push_back(word);
      }
      if (!sentence.empty()) sentences.push_back(std::move(sentence));
    }
    *source = preset;
    return sentences;
  }
  *source = "zipf";
  std::mt19937 rng(7);
  std::vector<std::string> vocabulary;
  while (vocabulary.size() < 20000) {
    std::string word;
    for (int n = 2 + static_cast<int>(rng() % 9); n > 0; --n) {
      word.push_back(static_cast<char>('a' + rng() % 26));
    }
    vocabulary.push_back(word);
  }
  std::vector<double> weights;
  for (size_t rank = 1; rank <= vocabulary.size(); ++rank) weights.push_back(1.0 / rank);
  std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
  for (int s = 0; s < 200000; ++s) {
    std::vector<std::string> sentence(4 + rng() % 12);
    for (std::string& word : sentence) word = vocabulary[zipf(rng)];
    sentences.push_back(std::move(sentence));
  }
  return sentences;
}

}  // namespace user_lm_bench

#endif  // BENCH_USER_LM_TEXT_H_
