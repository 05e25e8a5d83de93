// Reads arbitrary bytes as a lexicon block of a dynamic model file: the
// reader must refuse or accept them without crashing, hanging or
// allocating beyond the input, and an accepted lexicon must stay usable:
// looked up both ways, changed and written again, compacted or not.
//
// Most damaged blocks stop at the checksum, so the bytes are read again
// re-framed with a matching one: the word trie's image then meets its own
// check before MARISA maps it. A third reading puts what follows the trie
// part behind a trie that MARISA built (the words of the seeds) and a
// matching checksum: the framing, the lookup tables, the metadata and their
// agreement with the trie meet damaged bytes there.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "inputmethod/keyboard/lm/triemap/block-framing.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon.h"

namespace {

using keyboard::lm::testing::AlignedBuffer;
using keyboard::lm::testing::FramedWithChecksum;
using keyboard::lm::testing::WriteToString;
using keyboard::lm::triemap::BlockBodyReader;
using keyboard::lm::triemap::kBlockHeaderSize;
using keyboard::lm::triemap::MutableLexicon;

// Where the trie part of a block's body ends; 0 when `bytes` hold no
// whole one.
size_t TriePartEnd(const std::string& bytes) {
  if (bytes.size() < kBlockHeaderSize) return 0;
  BlockBodyReader reader(reinterpret_cast<const uint8_t*>(bytes.data()) + kBlockHeaderSize,
                         bytes.size() - kBlockHeaderSize);
  uint64_t trie_size = 0;
  if (!reader.TakeUint64(&trie_size) || reader.TakePadded(trie_size) == nullptr) return 0;
  return kBlockHeaderSize + reader.position();
}

void ReadAndUseLexiconBlock(const std::string& bytes) {
  // The trie and tables are mapped in place, at a mapped file's alignment.
  AlignedBuffer buffer(bytes);
  size_t position = 0;
  std::unique_ptr<MutableLexicon> lexicon =
      MutableLexicon::ReadBlock(buffer.data(), buffer.size(), &position);
  if (lexicon == nullptr) return;
  lexicon->InitializeAfterRead(0);
  for (auto it = lexicon->CreateIterator(); !it->Done(); it->Next()) {
    lexicon->GetTermId(it->Value().second);
  }
  for (int id = 0; id < 64; ++id) lexicon->GetTerm(id);
  lexicon->GetTerm(lexicon->MaxTermId());
  lexicon->AddTerm("fuzz");
  lexicon->RemoveTerm("fuzz");
  for (bool compact : {false, true}) {
    WriteToString([&](FILE* file) { return lexicon->Write(file, compact); });
  }
}

// The first part (length unit and padded trie) of the body of a compacted
// block of the seeds' words.
const std::string& SoundTriePart() {
  static const std::string* part = [] {
    MutableLexicon lexicon;
    for (const char* word : {"red", "green", "blue", "yellow"}) lexicon.AddTerm(word);
    const std::string block =
        WriteToString([&](FILE* file) { return lexicon.Write(file, true); });
    return new std::string(block, kBlockHeaderSize,
                           TriePartEnd(block) - kBlockHeaderSize);
  }();
  return *part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadAndUseLexiconBlock(bytes);
  ReadAndUseLexiconBlock(FramedWithChecksum(data, size));

  // What follows the trie part of the bytes, behind a sound trie, in a
  // block with a header to be replaced.
  std::string block(kBlockHeaderSize, '\0');
  block += SoundTriePart();
  block.append(bytes, TriePartEnd(bytes), std::string::npos);
  ReadAndUseLexiconBlock(FramedWithChecksum(
      reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  return 0;
}
