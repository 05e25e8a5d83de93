// Reads arbitrary bytes as the word block of a dynamic model file in the
// older format: the reader must refuse or accept them without crashing,
// hanging or allocating beyond the input; a lexicon that passes its
// checks must stay usable: looked up, walked, changed and written again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lexicon.h"

namespace {

using keyboard::lm::testing::AlignedBuffer;
using keyboard::lm::testing::WriteToString;
using keyboard::lm::triemap::TrieMapLexicon;

void WalkTrieLexiconNodes(TrieMapLexicon* lexicon, int64_t node, int depth, int* budget) {
  if (depth > 8 || --*budget < 0) return;
  lexicon->NodeIdToTerm(node);
  lexicon->NodeIdToTermId(node);
  std::vector<int64_t> children;
  lexicon->GetChildren(node, &children);
  for (int64_t child : children) WalkTrieLexiconNodes(lexicon, child, depth + 1, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The map is changed in place, as over a private mapping.
  AlignedBuffer buffer(std::string(reinterpret_cast<const char*>(data), size));
  size_t position = 0;
  std::unique_ptr<TrieMapLexicon> lexicon =
      TrieMapLexicon::Read(buffer.data(), buffer.size(), &position);
  if (lexicon == nullptr || !lexicon->InitializeAfterRead(13000)) return 0;
  std::vector<std::string> words;
  for (auto it = lexicon->CreateIterator(); !it->Done() && words.size() < 64; it->Next()) {
    words.push_back(it->Value().second);
  }
  for (const std::string& word : words) lexicon->GetTermId(word);
  int budget = 256;
  WalkTrieLexiconNodes(lexicon.get(), lexicon->GetRootNodeId(), 0, &budget);
  lexicon->AddTerm("fuzz");
  lexicon->AddTerm("fuzzy");
  if (!words.empty()) lexicon->RemoveTerm(words[0]);
  lexicon->RemoveTerm("fuzz");
  lexicon->Validate(13000, nullptr);
  for (bool compact : {false, true}) {
    WriteToString([&](FILE* file) { return lexicon->Write(file, compact); });
  }
  return 0;
}
