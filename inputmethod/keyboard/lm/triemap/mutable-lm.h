// The counts LM of the mutable back end (format 0x097BCA52): n-gram counts
// with last-use days in a MutableNgramTrie, relative-frequency probabilities
// with floored denominators and a fixed additive back-off penalty.
//
// Term ids are at most 65534; an operation given a larger (or negative) id
// does nothing and answers its empty result. Times are kept as days
// (seconds / 86400, truncated) and reported as day * 86400.
//
// Counts never wrap: sums are taken in 64 bits and saturate at the int32
// maximum. Every count is at least the sum of its continuations, and every
// suffix of an n-gram counts at least as much as the n-gram.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LM_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LM_H_

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/mutable-lm-interface.h"
#include "inputmethod/keyboard/lm/triemap/mutable-ngram-trie.h"
#include "inputmethod/keyboard/lm/triemap/unigram-index.h"

namespace keyboard {
namespace lm {
namespace triemap {

class MutableLm : public MutableLmInterface {
 public:
  static constexpr int kDefaultMinUnigramDenominator = 10000;
  static constexpr int kDefaultMinNgramDenominator = 100;
  static constexpr float kDefaultBackoffPenalty = -1.0f;

  // Over an empty trie.
  MutableLm();
  explicit MutableLm(std::unique_ptr<MutableNgramTrie> trie);
  ~MutableLm() override = default;

  // ln(count / max(denominator, floor)), the floor being the smallest
  // unigram denominator for order 1 and the smallest higher-order one
  // otherwise; the quotient in float, the logarithm in double, the result
  // rounded to float. Both back ends score with it.
  static float ComputeLogProbability(int count, int denominator, int order,
                                     int min_unigram_denominator,
                                     int min_ngram_denominator);

  // Reads an LM block at *position (advancing it); null for a damaged block.
  static std::unique_ptr<MutableLm> Read(const uint8_t* buffer, size_t size,
                                         size_t* position);
  // Every n-gram of another LM; records with an id above 65534 are skipped
  // (status 27). Null when no trie can be built from them.
  static std::unique_ptr<MutableLm> FromLm(MutableLmInterface* source);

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
  bool IsCorrupt() const override { return corrupt_; }
  uint32_t ComputeChecksum() const override { return 0; }
  uint32_t StoredChecksum() const override { return 0; }
  int StorageSize() const override { return 0; }

  MutableNgramTrie* trie() { return trie_.get(); }
  int min_unigram_denominator() const { return min_unigram_denominator_; }
  int min_ngram_denominator() const { return min_ngram_denominator_; }

 private:
  using Ids = std::vector<uint16_t>;

  // The ids as 16-bit ids; false when one is outside 0..65534.
  static bool ToIds(const std::vector<int>& term_ids, Ids* ids);
  // The node of ids[begin, end) walked from the root; invalid when the path
  // breaks.
  NgramNode Walk(const Ids& ids, size_t begin, size_t end) const;
  int64_t SumOfChildren(const NgramNode& node);
  int IncrementSuffix(const Ids& ids, size_t start, int increment, int cap,
                      uint16_t day);
  void FixAncestors(const Ids& ids, size_t start, size_t end);
  void SetNgramIds(const Ids& ids, int count, uint16_t day);
  float LogProbabilityOfSuffix(const Ids& ids, size_t start) const;
  float Score(int count, int denominator, int order) const {
    return ComputeLogProbability(count, denominator, order,
                                 min_unigram_denominator_,
                                 min_ngram_denominator_);
  }
  // The unigram counts of the distinct ids, summed.
  int64_t UnigramSum(const Ids& ids) const;
  void RecomputeTotalCount();
  void CollectNgrams(const NgramNode& node, uint16_t min_day, Ids* path,
                     std::vector<NgramRecord>* records);
  // Deletes, below `node`, every node matching `doomed` (with its subtree)
  // and returns the term ids of the deleted children of `node` itself.
  template <typename Doomed>
  std::vector<int> PruneBelow(const NgramNode& node, const Doomed& doomed);
  // False when a guard stopped the walk (the level's deletions are then not
  // applied).
  bool RemoveTermsBelow(const NgramNode& node, int order,
                        const std::unordered_set<int>& ids, int* visited);
  bool ValidateBelow(const NgramNode& node, int order, int64_t parent_count,
                     int max_term_id, int* visited);
  void Fail(int status);

  std::unique_ptr<MutableNgramTrie> trie_;
  int min_unigram_denominator_ = kDefaultMinUnigramDenominator;
  int min_ngram_denominator_ = kDefaultMinNgramDenominator;
  float backoff_penalty_ = kDefaultBackoffPenalty;
  // The exact sum of the unigram counts; TotalCount saturates it.
  int64_t total_count_ = 0;
  bool corrupt_ = false;
  UnigramIndex unigram_index_;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LM_H_
