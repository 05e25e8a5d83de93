/*
 * Builds the word tables from a parsed vocabulary and hands out language-model costs by word
 * number. The tables are parallel: an accepted entry is appended to each of them and a rejected
 * one to none, so one number reaches a word's text, keys and cost.
 */
#include "tools/typing/eval/lexicon.h"

#include <cmath>

#include "util/unilib.h"
#include "util/utf8.h"

namespace typing {

Lexicon::Lexicon(const std::vector<std::pair<std::string, long>>& words, const KeyTable& keys)
    : key_table_(keys) {
  double total = 0;
  for (const auto& entry : words) total += entry.second > 0 ? entry.second : 1;
  for (const auto& entry : words) {
    if (entry.first.empty() ||
        !UniLib::IsStructurallyValid(entry.first.data(), static_cast<int>(entry.first.size()))) {
      continue;
    }
    const int i = static_cast<int>(words_.size());
    words_.push_back(entry.first);
    folded_.push_back(UTF8ToLowerString(entry.first));
    const long count = entry.second > 0 ? entry.second : 1;
    counts_.push_back(count);
    // total is a double, so the division keeps its fraction: counts 3 and 1 give costs of about
    // 0.288 and 1.386.
    unigram_cost_.push_back(-std::log(count / total));
    std::vector<char32> characters;
    UTF8ToCodepoints(folded_.back().data(), static_cast<int>(folded_.back().size()), &characters);
    std::vector<int> key_indices;
    for (char32 c : characters) {
      const int key = keys.IndexOfCharacter(c);
      if (key < 0) {
        // One character without a key empties the list, so a partly typable word does not pass for
        // a shorter one.
        key_indices.clear();
        break;
      }
      key_indices.push_back(key);
    }
    keys_.push_back(std::move(key_indices));
    // emplace keeps the entry already there, so of "Us" and "us" Find returns the one listed
    // first.
    index_.emplace(folded_.back(), i);
  }
}

std::vector<std::pair<std::string, long>> Lexicon::ParseVocabulary(StringPiece text) {
  std::vector<std::pair<std::string, long>> words;
  const std::string all(text.data(), text.size());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    const size_t space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    if (word.empty()) continue;
    long count = 1;
    if (space != std::string::npos) {
      count = std::strtol(line.c_str() + space, nullptr, 10);
      if (count <= 0) count = 1;
    }
    words.emplace_back(word, count);
  }
  return words;
}

int Lexicon::Find(const std::string& folded) const {
  const auto it = index_.find(folded);
  return it == index_.end() ? -1 : it->second;
}

void UnigramLm::Costs(const WordContext& context, std::vector<double>* costs) const {
  (void)context;
  costs->resize(lexicon_.size());
  for (int i = 0; i < lexicon_.size(); ++i) (*costs)[i] = lexicon_.unigram_cost(i);
}

const std::vector<double>& CachedContextCosts::Get(const WordContext& context) {
  // valid_ covers the first call, when the context asked for could equal the untouched last_. The
  // returned reference stays the same, but its costs are overwritten when the context changes.
  if (!valid_ || context.words != last_.words || context.sentence_start != last_.sentence_start) {
    lm_.Costs(context, &costs_);
    last_ = context;
    valid_ = true;
  }
  return costs_;
}

}  // namespace typing
