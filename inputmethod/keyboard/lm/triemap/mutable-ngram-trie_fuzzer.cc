// Reads arbitrary bytes as an n-gram block of a dynamic model file: the
// reader must refuse or accept them without crashing, hanging or
// allocating beyond the input. Most damaged blocks stop at the checksum, so
// the same bytes are also framed with a matching checksum, which takes the
// body's parts to their own checks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/block-framing.h"
#include "inputmethod/keyboard/lm/triemap/mutable-ngram-trie.h"

namespace {

using keyboard::lm::triemap::BlockChecksum;
using keyboard::lm::triemap::MutableNgramTrie;
using keyboard::lm::triemap::NgramTrieRecord;

struct alignas(16) Unit {
  uint8_t bytes[16];
};

void ReadAndWalk(const std::string& bytes) {
  // The trie is read in place and expects the alignment of a mapped file.
  std::vector<Unit> units(bytes.size() / sizeof(Unit) + 1);
  std::memcpy(units.data(), bytes.data(), bytes.size());
  size_t position = 0;
  std::unique_ptr<MutableNgramTrie> trie = MutableNgramTrie::ReadBlock(
      reinterpret_cast<const uint8_t*>(units.data()), bytes.size(), &position);
  if (trie == nullptr) return;
  std::vector<uint16_t> path;
  std::vector<NgramTrieRecord> records;
  trie->CollectRecords(trie->Root(), &path, &records);
}

void PutUint64(uint64_t value, std::string* out) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadAndWalk(bytes);

  // The bytes after a block header, as the body of a freshly framed block.
  const size_t skip = size >= 32 ? 32 : 0;
  std::string framed;
  PutUint64(BlockChecksum(data + skip, size - skip), &framed);
  PutUint64(0, &framed);
  PutUint64(size - skip, &framed);
  PutUint64(0, &framed);
  framed.append(bytes, skip, std::string::npos);
  ReadAndWalk(framed);
  return 0;
}
