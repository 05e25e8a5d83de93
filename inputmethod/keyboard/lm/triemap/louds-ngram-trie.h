// The static part of the mutable n-gram trie: a LOUDS key set over 16-bit
// term ids (node x stands for the n-gram of the labels on its path; node 0,
// the root, for the empty one) and, per n-gram, a count and a last-use day
// in two compressed arrays. Read in place from a dynamic model file.
//
// Serialized form, every field in whole 16-byte units (block-framing.h):
//   key set  uint64 length; the LOUDS key-set image (louds-trie.h)
//   counts   ShrunkCountArray record
//   days     ShrunkCountArray record
// ShrunkCountArray record:
//   0   uint64 number of values        48  last 8 header bytes
//   16  int32 minimum                  64  uint64 data byte count d
//   32  first 8 bytes of the 16-byte   80  d bytes of ShrunkArray data
//       ShrunkArray header
// The arrays store value - minimum (util/shrunk_array.h, complexity 3).

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LOUDS_NGRAM_TRIE_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LOUDS_NGRAM_TRIE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "inputmethod/keyboard/lm/louds/louds-trie.h"
#include "inputmethod/keyboard/lm/triemap/block-framing.h"
#include "inputmethod/keyboard/lm/triemap/ngram-records.h"
#include "util/shrunk_array.h"

namespace keyboard {
namespace lm {
namespace triemap {

// One n-gram to build a trie from.
struct NgramTrieRecord {
  std::vector<uint16_t> term_ids;  // oldest first
  int32_t count = 0;
  uint16_t day = 0;
};

// A compressed array of int32 values.
class ShrunkCountArray {
 public:
  ShrunkCountArray() = default;
  ShrunkCountArray(const ShrunkCountArray&) = delete;
  ShrunkCountArray& operator=(const ShrunkCountArray&) = delete;

  void Build(const std::vector<int32_t>& values);
  void Write(BlockBodyWriter* writer) const;
  // Binds the array to a record at the reader's position, data in place
  // (copied only when it is not 8-byte aligned in memory). False, with an
  // error logged, for a record that is cut short or whose data does not
  // hold its values.
  bool Read(BlockBodyReader* reader);

  uint64_t size() const { return size_; }
  // Value i, i below size(); values beyond int32 saturate.
  int32_t Get(uint64_t i) const;

 private:
  uint64_t size_ = 0;
  int32_t minimum_ = 0;
  ShrunkArray::Header header_ = {};
  std::vector<uint64_t> owned_;
  const uint64_t* data_ = nullptr;
  size_t num_words_ = 0;
  std::unique_ptr<ShrunkArray::Reader> reader_;
};

class LoudsNgramTrie {
 public:
  using KeySet = louds::LoudsKeySet<uint16_t>;

  virtual ~LoudsNgramTrie() = default;
  LoudsNgramTrie(const LoudsNgramTrie&) = delete;
  LoudsNgramTrie& operator=(const LoudsNgramTrie&) = delete;

  // A trie of the records (in any order); every prefix of a record's ids
  // must be a record too, and no ids may repeat. Null (an error logged)
  // otherwise. No records give the root alone.
  static std::unique_ptr<LoudsNgramTrie> Build(
      const std::vector<NgramTrieRecord>& records);
  // Binds a trie to its serialized form at the reader's position, in place:
  // the bytes must stay alive and unchanged while it is used. Null (an error
  // logged) for bytes that are no such trie.
  static std::unique_ptr<LoudsNgramTrie> Read(BlockBodyReader* reader);
  void Write(BlockBodyWriter* writer) const;

  const KeySet& key_set() const { return key_set_; }
  int NumNodes() const { return key_set_.NumNodes(); }
  // The stored value of a node; {0, 0} with an error logged for the root.
  NgramValue GetValue(int node_id) const;

 private:
  LoudsNgramTrie() = default;

  KeySet key_set_;
  ShrunkCountArray counts_;
  ShrunkCountArray days_;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LOUDS_NGRAM_TRIE_H_
