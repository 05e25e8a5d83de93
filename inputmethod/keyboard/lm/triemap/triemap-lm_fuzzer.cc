// Reads arbitrary bytes as the counts block of a dynamic model file in the
// older format: the reader must refuse or accept them without crashing,
// hanging or allocating beyond the input; an LM that passes its
// validation must stay usable: scored, iterated, changed and written again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"

namespace {

using keyboard::lm::testing::AlignedBuffer;
using keyboard::lm::testing::WriteToString;
using keyboard::lm::triemap::NgramRecord;
using keyboard::lm::triemap::TrieMapLm;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AlignedBuffer buffer(std::string(reinterpret_cast<const char*>(data), size));
  size_t position = 0;
  std::unique_ptr<TrieMapLm> lm = TrieMapLm::Read(buffer.data(), buffer.size(), &position);
  if (lm == nullptr || !lm->InitializeAfterRead(15000, 13000)) return 0;
  std::vector<NgramRecord> records;
  lm->GetAllNgrams(&records);
  for (size_t i = 0; i < records.size() && i < 64; ++i) {
    int order = 0;
    lm->LogProbability(records[i].term_ids, &order);
    std::map<int, float> predictions;
    lm->GetPredictions(records[i].term_ids, &predictions);
  }
  int steps = 0;
  for (int id = lm->NextTermId(2, 0); id >= 0 && steps < 256; id = lm->NextTermId(id, 0)) {
    std::vector<NgramRecord> of;
    lm->GetNgramsOfTerm(id, 0, &of);
    ++steps;
  }
  lm->IncrementNgram(4, {5, 6}, 1, 0, 0);
  lm->IncrementNgram(5, {4}, -1, 2, 0);
  lm->SetNgram({6, 4}, 3, 0);
  lm->RemoveTerms({5});
  lm->PruneBelowCount(2);
  lm->PruneOlderThan(1);
  // The walks over every level, on what the changes above left.
  lm->NumNgrams();
  records.clear();
  lm->GetAllNgrams(&records);
  lm->Validate(15000, 13000);
  for (bool compact : {false, true}) {
    WriteToString([&](FILE* file) { return lm->Write(file, compact); });
  }
  return 0;
}
