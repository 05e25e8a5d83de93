// Reads arbitrary bytes as the counts LM block of a dynamic model file: the
// reader must refuse or accept them without crashing, hanging or
// allocating beyond the input; an LM that passes its validation must stay
// usable: scored, iterated, changed and written again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"

namespace {

using keyboard::lm::testing::AlignedBuffer;
using keyboard::lm::testing::WriteToString;
using keyboard::lm::triemap::MutableLm;
using keyboard::lm::triemap::NgramRecord;

void ReadAndUseLmBlock(const std::string& bytes) {
  // The trie is read in place and expects the alignment of a mapped file.
  AlignedBuffer buffer(bytes);
  size_t position = 0;
  std::unique_ptr<MutableLm> lm = MutableLm::Read(buffer.data(), buffer.size(), &position);
  if (lm == nullptr || !lm->InitializeAfterRead(0xFFFE, 0)) return;
  std::vector<NgramRecord> records;
  lm->GetAllNgrams(&records);
  for (size_t i = 0; i < records.size() && i < 64; ++i) {
    int order = 0;
    lm->LogProbability(records[i].term_ids, &order);
    std::map<int, float> predictions;
    lm->GetPredictions(records[i].term_ids, &predictions);
  }
  for (int id = lm->NextTermId(2, 0); id >= 0; id = lm->NextTermId(id, 0)) {
    lm->GetUnigram(id);
  }
  lm->IncrementNgram(4, {5, 6}, 1, 0, 0);
  lm->PruneBelowCount(2);
  for (bool compact : {false, true}) {
    WriteToString([&](FILE* file) { return lm->Write(file, compact); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAndUseLmBlock(std::string(reinterpret_cast<const char*>(data), size));
  ReadAndUseLmBlock(keyboard::lm::testing::FramedWithChecksum(data, size));
  return 0;
}
