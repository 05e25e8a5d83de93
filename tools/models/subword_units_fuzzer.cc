// Words of any bytes through the subword units: the pair merges learnt
// from them, each word's units, the character units. A word that has units
// is spelled by them again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "proto/fst-model-params.pb.h"
#include "tools/models/subword_models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::pair<std::string, long>> words;
  std::vector<std::string> plain;
  for (std::string line; std::getline(in, line) && words.size() < 200;) {
    words.push_back({line, 1 + static_cast<long>(line.size() % 3)});
    plain.push_back(line);
  }
  std::string units, error;
  nl_models::CharacterUnits(plain, &units, &error);
  nl_models::PairMerges merges;
  if (!nl_models::LearnPairMerges(words, 40, &merges, &error)) return 0;
  if (merges.units.size() > 40 && merges.units.size() > merges.characters.size()) std::abort();
  const keyboard::decoder::fst::FstModelParams params;
  for (const auto& [word, count] : words) {
    const std::vector<std::string> spelled = nl_models::ApplyPairMerges(merges, word);
    std::string joined;
    for (const std::string& unit : spelled) joined += unit;
    if (!spelled.empty() && joined != word) std::abort();
    if (nl_models::MarkUnits(spelled, params).size() != spelled.size()) std::abort();
  }
  return 0;
}
