// User words from outside (a user's language model, the application):
// lines of "+word" or "-word" added to and removed from both user-word FSTs.
// Checks every answer against a count of the words added. Words that share
// a path ("Tea" and "tEa", whose capitals have no unit) are still counted
// apart: removing one never removes the other.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <fst/symbol-table.h>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/char-to-word-fst.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"

namespace {

const char* const kCharacters[] = {"a", "b", "c", "d", "e", "o", "s", "t", "'", "-",
                                   "\xC3\xA9", "\xC3\x9F", "\xD0\xB5", "</w>"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ::fst::SymbolTable words;
  ::fst::SymbolTable units;
  words.AddSymbol("<eps>", 0);
  units.AddSymbol("<eps>", 0);
  for (const char* c : kCharacters) {
    words.AddSymbol(keyboard::decoder::MakeCharSymbol(c));
    units.AddSymbol(c);
  }
  words.AddSymbol(keyboard::decoder::MakeCharSymbol("sil"));
  words.AddSymbol(keyboard::decoder::MakeCharSymbol("[[closure]]"));
  const int32_t word_end = static_cast<int32_t>(units.Find("</w>"));
  keyboard::decoder::CharToWordFst by_label(&words, nullptr, 1.5f, {"'", "-"});
  keyboard::decoder::CharToSubwordsFst by_unit(&units, word_end, 0.0f, 3.0f, {"'"});

  std::map<std::string, int> added_by_label;
  std::map<std::string, int> added_by_unit;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int operations = 0;
  while (!input.empty() && operations++ < 500) {
    const size_t newline = input.find('\n');
    const std::string_view line = input.substr(0, newline);
    input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
    if (line.empty()) continue;
    const std::string word(line.substr(1));
    const int64_t key = words.AddSymbol(word);
    int& by_label_count = added_by_label[word];
    int& by_unit_count = added_by_unit[word];
    if (line[0] == '+') {
      if (by_label.AddWord(key)) ++by_label_count;
      if (by_unit.AddWord(word)) ++by_unit_count;
    } else {
      CHECK_EQ(by_label.RemoveWord(key), by_label_count > 0);
      if (by_label_count > 0) --by_label_count;
      CHECK_EQ(by_unit.RemoveWord(word), by_unit_count > 0);
      if (by_unit_count > 0) --by_unit_count;
    }
  }
  int label_paths = 0;
  for (const auto& w : added_by_label) label_paths += w.second;
  int unit_paths = 0;
  for (const auto& w : added_by_unit) unit_paths += w.second;
  CHECK_EQ(by_label.trie().path_count(), label_paths);
  CHECK_EQ(by_unit.trie().path_count(), unit_paths);
  return 0;
}
