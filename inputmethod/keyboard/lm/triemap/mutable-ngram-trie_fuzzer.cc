// Reads arbitrary bytes as an n-gram block of a dynamic model file: the
// reader must refuse or accept them without crashing, hanging or
// allocating beyond the input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/mutable-ngram-trie.h"

namespace {

using keyboard::lm::testing::AlignedBuffer;
using keyboard::lm::triemap::MutableNgramTrie;
using keyboard::lm::triemap::NgramTrieRecord;

void ReadAndWalkNgramBlock(const std::string& bytes) {
  // The trie is read in place and expects the alignment of a mapped file.
  AlignedBuffer buffer(bytes);
  size_t position = 0;
  std::unique_ptr<MutableNgramTrie> trie =
      MutableNgramTrie::ReadBlock(buffer.data(), buffer.size(), &position);
  if (trie == nullptr) return;
  std::vector<uint16_t> path;
  std::vector<NgramTrieRecord> records;
  trie->CollectRecords(trie->Root(), &path, &records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAndWalkNgramBlock(std::string(reinterpret_cast<const char*>(data), size));
  ReadAndWalkNgramBlock(keyboard::lm::testing::FramedWithChecksum(data, size));
  return 0;
}
