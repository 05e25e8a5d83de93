// Helpers of the dynamic model's tests: descriptors in a scratch folder,
// models built from a few n-grams, and a dump of everything a model holds,
// by words, to compare models across back ends and trips through files.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_TESTING_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_TESTING_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace testing {

inline LanguageModelDescriptor DescriptorAt(const std::string& path, int32_t format) {
  LanguageModelDescriptor descriptor;
  descriptor.set_file_path(path);
  descriptor.set_file_format_version(static_cast<DynamicLmFormatVersion>(format));
  return descriptor;
}

inline std::unique_ptr<DynamicLm> NewModel(const std::string& path, int32_t format,
                                           int max_words = 13000, int max_order = 3) {
  return std::make_unique<DynamicLm>(DescriptorAt(path, format), max_order, -10.0f, max_words);
}

inline std::unique_ptr<DynamicLm> LoadModel(const std::string& path, int32_t format,
                                            int max_words = 13000) {
  DynamicLmFactory factory;
  return factory.LoadFromFile(DescriptorAt(path, format), 3, -10.0f, max_words);
}

// Every stored n-gram as "words|count|time", sorted, then the statistics.
inline std::string ModelDump(DynamicLm* lm) {
  std::set<std::string> lines;
  for (std::string word = lm->NextWord("", 0); !word.empty(); word = lm->NextWord(word, 0)) {
    std::vector<WordNgram> ngrams;
    lm->GetNgramsOfWord(word, 0, &ngrams);
    for (const WordNgram& ngram : ngrams) {
      lines.insert(ngram.ngram + "|" + std::to_string(ngram.count) + "|" +
                   std::to_string(ngram.time));
    }
  }
  std::string dump;
  for (const std::string& line : lines) dump += line + "\n";
  dump += "words " + std::to_string(lm->NumWords()) + " total " +
          std::to_string(lm->TotalCount()) + " ngrams " + std::to_string(lm->NumStoredNgrams());
  return dump;
}

// A few words and n-grams, the same for every model given the same seed.
inline void Teach(DynamicLm* lm, int seed) {
  const char* words[] = {"the", "cat", "sat", "on", "mat", "über", "dog"};
  for (int i = 0; i < 12; ++i) {
    const int a = (i * 3 + seed) % 7, b = (i * 5 + seed * 2) % 7;
    lm->IncrementNgram(words[b], words[a], 1 + i % 3, 0, 86400 * (10 + i % 4));
  }
}

}  // namespace testing
}  // namespace lm
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_TESTING_H_
