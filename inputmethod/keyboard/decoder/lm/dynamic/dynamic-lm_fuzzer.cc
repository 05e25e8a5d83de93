// The user's model file as it comes back after a crash, an upgrade or a bad
// disk: any bytes, loaded as the holders load it (either back end, picked
// by the file). A model that loads is read in every way the decoder reads
// it, taught one more n-gram and saved; what it saves must load again.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-testing.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "tools/fuzzing/scratch_file.h"

namespace {

using keyboard::decoder::lm::DynamicLm;

// Words visited per model: the file's count may be anything.
constexpr int kDynamicLmFuzzWords = 300;

void ReadDynamicLmFuzzModel(DynamicLm* lm) {
  lm->IsValid();
  lm->NumWords();
  lm->TotalCount();
  lm->NumStoredNgrams();
  std::vector<std::string> previous;
  std::string word = lm->NextWord("", 0);
  for (int i = 0; i < kDynamicLmFuzzWords && !word.empty(); ++i) {
    lm->ContainsWord(word);
    std::vector<keyboard::decoder::WordNgram> ngrams;
    lm->GetNgramsOfWord(word, 0, &ngrams);
    std::vector<std::string> context = previous;
    context.push_back(word);
    int order = 0;
    lm->LogProbability(context, &order);
    std::map<std::string, float> predictions;
    lm->AddNextWordPredictions(previous, &predictions);
    lm->GetNgramCount(word, previous.empty() ? "" : previous.back());
    previous.push_back(word);
    if (previous.size() > 2) previous.erase(previous.begin());
    word = lm->NextWord(word, 0);
  }
  // The character trie is walked only over the TrieMap back end.
  if (lm->format() == keyboard::lm::triemap::kTrieMapFormat && lm->lexicon() != nullptr &&
      !lm->IsCorrupt()) {
    std::vector<keyboard::decoder::LexiconNode> pending = {lm->lexicon()->GetRootNode()};
    for (int visited = 0; !pending.empty() && visited < 4 * kDynamicLmFuzzWords; ++visited) {
      const keyboard::decoder::LexiconNode node = pending.back();
      pending.pop_back();
      float weight = 0;
      lm->lexicon()->GetFinalWeight(node, &weight);
      lm->lexicon()->GetPrefixWeight(node, &weight);
      if (lm->lexicon()->IsTermNode(node)) lm->lexicon()->GetNodeTerm(node);
      lm->lexicon()->GetChildren(node, &pending);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = nl_fuzzing::WriteScratchFile(data, size);
  for (const int32_t format :
       {keyboard::lm::triemap::kTrieMapFormat, keyboard::lm::triemap::kMutableFormat}) {
    std::unique_ptr<DynamicLm> lm =
        keyboard::decoder::lm::testing::LoadModel(path, format, /*max_words=*/1000);
    if (lm == nullptr) continue;
    ReadDynamicLmFuzzModel(lm.get());
    lm->IncrementNgram("fuzz", "the", 1, 0, 86400);
    lm->PruneToMaxWords(100);
    const std::string saved = path + ".saved";
    if (lm->Save(saved)) {
      std::unique_ptr<DynamicLm> again =
          keyboard::decoder::lm::testing::LoadModel(saved, format, /*max_words=*/1000);
      CHECK(again != nullptr) << "a saved model does not load";
      ReadDynamicLmFuzzModel(again.get());
    }
    unlink(saved.c_str());
  }
  return 0;
}
