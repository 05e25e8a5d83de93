// The lexicon of the older back end (format 0x052FAD3D): words as paths of
// code points in one TrieMap, read and changed in place over the model
// file's private mapping.
//
// The entry of code point c_k on the path c_1 ... c_k holds the term id of
// that word, or 2 when no word ends there. Every level other than the top
// also holds a parent link under key -2: the bitmap entry of the parent
// level in the low 32 bits, the code point leading here in the high 32.
// Node ids of the character-trie walk pair a level (low 32 bits) with a code
// point in it (high 32 bits); the root is (0, -1).
//
// Block: a big-endian uint32 n and n bytes of TrieMap (what TrieMap::Save
// writes). The stored bytes are not trusted: damage found in them taints
// the map or marks the lexicon corrupt, never ends the process. Not
// thread-safe.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_TRIEMAP_LEXICON_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_TRIEMAP_LEXICON_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/mutable-lexicon-interface.h"
#include "lexorim/utils/trie_map.h"
#include "util/utf8.h"

namespace keyboard {
namespace lm {
namespace triemap {

class TrieMapLexicon : public MutableLexiconInterface {
 public:
  // Words of more code points are refused.
  static constexpr int kMaxCodepoints = 100;
  static constexpr int32_t kParentLinkKey = -2;
  // Ids above max words + kIdSlack are damage in a read lexicon.
  static constexpr int kIdSlack = 2000;
  static constexpr int kMaxEntries = 1000000;

  // Empty: no words, highest id 3.
  TrieMapLexicon();
  ~TrieMapLexicon() override;

  // Reads a block at *position (advancing it), the map used in place over
  // `buffer`, which must outlive the lexicon and stay writable. Null (an
  // error logged) when the block's length passes the end.
  // InitializeAfterRead completes it.
  static std::unique_ptr<TrieMapLexicon> Read(uint8_t* buffer, size_t size,
                                              size_t* position);

  int AddTerm(StringPiece word) override;
  int RemoveTerm(StringPiece word) override;
  int GetTermId(StringPiece word) override;
  std::string GetTerm(int term_id) override;
  bool InitializeAfterRead(int max_words) override;
  bool Validate(int max_words, MutableLmInterface* lm) override;
  bool Write(FILE* file, bool compact) override;
  uint32_t ComputeChecksum() const override;
  uint32_t StoredChecksum() const override { return stored_checksum_; }
  bool IsCorrupt() const override;
  int NumTerms() const override { return static_cast<int>(words_.size()); }
  int MaxTermId() const override { return highest_id_; }
  std::unique_ptr<LexiconIterator> CreateIterator() override;

  void GetChildren(int64_t node_id, std::vector<int64_t>* children) override;
  std::string NodeIdToTerm(int64_t node_id) override;
  int64_t GetRootNodeId() override;
  int NodeIdToTermId(int64_t node_id) override;

  // Whether a new word could get an id without passing `max_id`.
  bool HasIdUpTo(int max_id) const {
    return !free_ids_.empty() || highest_id_ < max_id;
  }
  lexorim::TrieMap* trie() { return trie_.get(); }

 private:
  class Iterator;
  struct Entry {
    int level = -1;
    int32_t codepoint = 0;
  };

  explicit TrieMapLexicon(std::unique_ptr<lexorim::TrieMap> trie);

  // The entry of the word's last code point; level -1 when absent.
  Entry FindEntry(const std::vector<char32>& codepoints);
  int CreateEntryForCodes(const std::vector<char32>& codepoints,
                          const std::string& word);
  int TakeId();
  // Counts the level's keys other than its parent link, up to 1.
  bool LevelHasKeys(int level);
  bool ValidateLevel(int level, int parent_level, int32_t parent_codepoint,
                     int depth, int64_t limit, int* entries);
  bool CollectTerms(int level, int64_t limit, std::vector<char32>* path);
  // Rewrites every level's parent link below `level` of `trie`; false when
  // the map cannot take them.
  static bool AddParentLinks(lexorim::TrieMap* trie, int level, int depth);
  void MarkCorrupt() { corrupt_ = true; }

  std::unique_ptr<lexorim::TrieMap> trie_;
  std::vector<int> free_ids_;
  int highest_id_ = 3;
  std::unordered_map<int, std::string> words_;
  bool corrupt_ = false;
  uint32_t stored_checksum_ = 0;
};

// The word's code points; none for text that is not valid UTF-8.
std::vector<char32> WordCodepoints(StringPiece word);

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_TRIEMAP_LEXICON_H_
