// The lexicon of the mutable back end (format 0x097BCA52): words to 16-bit
// term ids and back.
//
// Its bulk is a read-only MARISA trie mapped from the model file plus two
// 2-byte tables tying the trie's key ids to term ids; words added or
// removed since the trie was built live in two hash maps on top of it.
// Removed ids are handed out again last-in first-out; ids run from 4 to
// 65534. A compacting write rebuilds the trie from all current words,
// keeping every id.
//
// Block (framing in block-framing.h), four parts in whole 16-byte units:
//   trie           uint64 size, the trie in MARISA's serialization
//   id-to-key      uint64 length, a serialized MarisaIntVector
//   key-to-id      uint64 length, a serialized MarisaIntVector
//   metadata       uint64 length, a serialized MutableLexiconMetadata
//
// A read lexicon points into the caller's buffer, which must outlive it
// and stay unchanged. Not thread-safe; the queries only read and may run
// concurrently with each other.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LEXICON_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LEXICON_H_

#include <marisa/trie.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inputmethod/keyboard/lm/louds/marisa-int-vector.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon-interface.h"

namespace keyboard {
namespace lm {
namespace triemap {

class MutableLexicon : public MutableLexiconInterface {
 public:
  static constexpr int kMaxWordBytes = 400;
  static constexpr int kMaxTermId = 0xFFFE;

  // Empty: no words, next id 3.
  MutableLexicon();
  ~MutableLexicon() override;

  // Reads a lexicon block at *position (advancing it); null (an error
  // logged, a status recorded) for a damaged block. InitializeAfterRead
  // completes it.
  static std::unique_ptr<MutableLexicon> ReadBlock(const uint8_t* buffer,
                                                   size_t size,
                                                   size_t* position);
  // Every word of another lexicon with its id, in a new trie, no overlays.
  // Words whose id passes 65534 are left out (status 24). Null when the
  // trie cannot be built.
  static std::unique_ptr<MutableLexicon> BuildFrom(MutableLexiconInterface* source);

  int AddTerm(StringPiece word) override;
  int RemoveTerm(StringPiece word) override;
  int GetTermId(StringPiece word) override;
  std::string GetTerm(int term_id) override;
  bool InitializeAfterRead(int max_words) override;
  bool Validate(int /*max_words*/, MutableLmInterface* /*lm*/) override {
    return true;
  }
  bool Write(FILE* file, bool compact) override;
  uint32_t ComputeChecksum() const override { return 0; }
  uint32_t StoredChecksum() const override { return 0; }
  bool IsCorrupt() const override { return false; }
  int NumTerms() const override;
  int MaxTermId() const override { return next_id_; }
  std::unique_ptr<LexiconIterator> CreateIterator() override;

  // No character trie here: each of these ends the process.
  void GetChildren(int64_t node_id, std::vector<int64_t>* children) override;
  std::string NodeIdToTerm(int64_t node_id) override;
  int64_t GetRootNodeId() override;
  int NodeIdToTermId(int64_t node_id) override;

  size_t num_static_terms() const { return trie_->num_keys(); }
  size_t num_added_terms() const { return added_terms_.size(); }

 private:
  class Iterator;

  int AllocateTermId();
  int LookupTermId(StringPiece word) const;
  int LookupStaticTermId(StringPiece word) const;
  std::string GetStaticTerm(int term_id) const;
  bool WriteBlock(FILE* file) const;

  uint16_t next_id_ = 3;
  std::vector<uint16_t> free_ids_;
  std::unordered_map<std::string, uint16_t> added_terms_;
  std::unordered_map<uint16_t, std::string> added_words_;
  std::unique_ptr<marisa::Trie> trie_;
  louds::MarisaIntVector id_to_key_{2};
  louds::MarisaIntVector key_to_id_{2};
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LEXICON_H_
