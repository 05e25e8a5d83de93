// The counts LM of the older back end (format 0x052FAD3D): n-grams of term
// ids as key paths in one TrieMap (oldest id first), each entry holding its
// count (bits 32..55) and last-use time in seconds (bits 0..31), scored with
// MutableLm::ComputeLogProbability.
//
// Counts saturate at kMaxCount, so that no put is ever refused for its
// value and every count stays at least the sum of its continuations. Every
// prefix of a stored n-gram is stored too.
//
// Block: a big-endian uint32 n and n bytes of TrieMap. The stored bytes are
// not trusted: damage taints the map or marks the LM corrupt, never ends
// the process. Not thread-safe.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_TRIEMAP_LM_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_TRIEMAP_LM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/mutable-lm-interface.h"
#include "inputmethod/keyboard/lm/triemap/unigram-index.h"
#include "lexorim/utils/trie_map.h"

namespace keyboard {
namespace lm {
namespace triemap {

class TrieMapLm : public MutableLmInterface {
 public:
  static constexpr int kMaxCount = 0xFFFFFF;
  static constexpr int kMaxEntries = 1000000;

  // Over an empty map.
  TrieMapLm();
  ~TrieMapLm() override;

  // Reads a block at *position (advancing it), the map used in place over
  // `buffer`, which must outlive the LM and stay writable. Null (an error
  // logged) when the block's length passes the end.
  static std::unique_ptr<TrieMapLm> Read(uint8_t* buffer, size_t size,
                                         size_t* position);

  void RemoveTerms(const std::vector<int>& term_ids) override;
  int IncrementNgram(int term_id, const std::vector<int>& preceding,
                     int increment, int cap, uint32_t time) override;
  void SetNgram(const std::vector<int>& term_ids, int count,
                uint32_t time) override;
  int GetCount(const std::vector<int>& term_ids) override;
  std::pair<int, int> GetUnigram(int term_id) override;
  float LogProbability(const std::vector<int>& term_ids,
                       int* matched_order) override;
  void GetPredictions(const std::vector<int>& context,
                      std::map<int, float>* predictions) override;
  bool Write(FILE* file, bool compact) override;
  int NextTermId(int term_id, uint32_t time) override;
  int NumNgrams() override;
  void GetNgramsOfTerm(int term_id, uint32_t time,
                       std::vector<NgramRecord>* records) override;
  void GetAllNgrams(std::vector<NgramRecord>* records) override;
  std::vector<std::pair<int, int>> GetUnigramCounts() override;
  std::vector<int> PruneOlderThan(uint32_t time) override;
  std::vector<int> PruneBelowCount(int min_count) override;
  float BackoffPenalty() const override { return backoff_penalty_; }
  void SetMinUnigramDenominator(int min_denominator) override;
  void SetMinNgramDenominator(int min_denominator) override;
  int TotalCount() const override;
  bool InitializeAfterRead(int max_term_id, int max_words) override;
  bool Validate(int max_term_id, int max_words) override;
  bool IsCorrupt() const override;
  uint32_t ComputeChecksum() const override;
  uint32_t StoredChecksum() const override { return stored_checksum_; }
  int StorageSize() const override;

  int min_unigram_denominator() const { return min_unigram_denominator_; }
  int min_ngram_denominator() const { return min_ngram_denominator_; }
  lexorim::TrieMap* trie() { return trie_.get(); }

 private:
  struct Value {
    int count = 0;
    uint32_t time = 0;
  };
  static Value Decode(uint64_t value) {
    return Value{static_cast<int>((value >> 32) & kMaxCount), static_cast<uint32_t>(value)};
  }
  static uint64_t Encode(int64_t count, uint32_t time);

  explicit TrieMapLm(std::unique_ptr<lexorim::TrieMap> trie);

  // The level holding ids[to] reached through ids[from, to), -1 when the
  // path breaks; *last receives the value of ids[to - 1] (zero when
  // from == to).
  int FindPath(const std::vector<int>& ids, size_t from, size_t to, Value* last);
  // The same, putting missing ids with (count, time) on the way.
  int EnsurePath(const std::vector<int>& ids, size_t from, size_t to, int64_t count,
                 uint32_t time);
  int64_t SumChildCounts(int level);
  void RaisePrefixCounts(const std::vector<int>& ids, size_t from, size_t to);
  int IncrementSuffix(const std::vector<int>& ids, size_t start, int increment, int cap,
                      uint32_t time);
  void SetNgramFrom(const std::vector<int>& ids, size_t start, int count, uint32_t time);
  float NgramLogProbability(const std::vector<int>& ids, size_t start);
  void RecomputeTotalCount();
  // The unigram counts of the distinct ids, summed.
  int64_t UnigramSum(const std::vector<int>& ids);
  // After a change that can touch only the unigrams of `ids`, whose counts
  // summed to `before`: the total follows by their difference (a walk of
  // the whole top level per update made learning quadratic in the words).
  void UpdateTotalCount(const std::vector<int>& ids, int64_t before);
  // Whether the level map exists and holds a key: every entry with a
  // large value reports a next level, most of them empty.
  bool HasEntries(int level);
  // Counts one more entry of a walk over the levels. A damaged map can share
  // tables between levels, which makes a walk exponential: past kMaxEntries
  // entries the model is marked corrupt and the walk must stop (false).
  bool WithinWalkBudget(int* visited);
  int CountEntries(int level, int depth, int* visited);
  void CollectNgrams(int level, uint32_t time, int depth, std::vector<int>* path,
                     std::vector<NgramRecord>* records, int* visited);
  // Removes every entry of `level` that `doomed` picks (with everything
  // below it) and descends into the others; the removed keys of `level` go
  // to `removed` (may be null); false when the walk's budget ran out
  // (WithinWalkBudget).
  template <typename Doomed>
  bool PruneLevel(int level, int depth, const Doomed& doomed, int* visited,
                  std::vector<int>* removed);
  bool RemoveTermsInLevel(int level, int depth, const std::unordered_set<int>& ids,
                          int* visited);
  bool ValidateLevel(int level, int depth, int parent_count, int max_term_id, int* entries);
  float Score(int count, int denominator, int order) const;

  std::unique_ptr<lexorim::TrieMap> trie_;
  int min_unigram_denominator_ = 10000;
  int min_ngram_denominator_ = 100;
  float backoff_penalty_ = -1.0f;
  // The exact sum of the unigram counts; TotalCount saturates it.
  int64_t total_count_ = 0;
  bool corrupt_ = false;
  uint32_t stored_checksum_ = 0;
  UnigramIndex unigram_index_;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_TRIEMAP_LM_H_
