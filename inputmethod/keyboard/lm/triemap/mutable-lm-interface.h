// Storage back end of a dynamic language model's counts: term-id n-grams
// (oldest id first) with counts and last-use times, and the probabilities
// computed from them.
//
// Absence is answered with count 0, time 0, id -1 and negative infinity;
// damage is reported through IsCorrupt, Validate and InitializeAfterRead.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LM_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LM_INTERFACE_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/lm/triemap/ngram-records.h"

namespace keyboard {
namespace lm {
namespace triemap {

class MutableLmInterface {
 public:
  virtual ~MutableLmInterface();

  // Removes every n-gram in which one of the ids occurs.
  virtual void RemoveTerms(const std::vector<int>& term_ids) = 0;
  // Adds `increment` (which may be negative) to the n-gram `preceding` +
  // `term_id` and to each of its shorter suffixes, stamps them with `time`
  // and removes counts below 1; a cap of 1 or more bounds the counts. The
  // unigram count of term_id afterwards (0: gone or refused).
  virtual int IncrementNgram(int term_id, const std::vector<int>& preceding,
                             int increment, int cap, uint32_t time) = 0;
  // Makes the n-gram exist with exactly this count and time; its suffixes
  // count at least as much and every count covers its continuations.
  virtual void SetNgram(const std::vector<int>& term_ids, int count,
                        uint32_t time) = 0;
  virtual int GetCount(const std::vector<int>& term_ids) = 0;
  // (count, time) of the unigram, (0, 0) when absent.
  virtual std::pair<int, int> GetUnigram(int term_id) = 0;
  // Natural log probability of the last id after the others, backing off
  // with BackoffPenalty per step; *matched_order receives the length of the
  // n-gram that matched (0 and negative infinity when none did).
  virtual float LogProbability(const std::vector<int>& term_ids,
                               int* matched_order) = 0;
  // For every id seen after the context or a shorter non-empty suffix of it,
  // its best backed-off log probability; ids already in the map keep the
  // larger value.
  virtual void GetPredictions(const std::vector<int>& context,
                              std::map<int, float>* predictions) = 0;
  virtual bool Write(FILE* file, bool compact) = 0;
  // The smallest unigram id above term_id last used at or after `time`;
  // -1 when there is none.
  virtual int NextTermId(int term_id, uint32_t time) = 0;
  virtual int NumNgrams() = 0;
  virtual void GetNgramsOfTerm(int term_id, uint32_t time,
                               std::vector<NgramRecord>* records) = 0;
  virtual void GetAllNgrams(std::vector<NgramRecord>* records) = 0;
  // (term id, count) of every unigram.
  virtual std::vector<std::pair<int, int>> GetUnigramCounts() = 0;
  // Both return the ids of the removed unigrams.
  virtual std::vector<int> PruneOlderThan(uint32_t time) = 0;
  virtual std::vector<int> PruneBelowCount(int min_count) = 0;
  virtual float BackoffPenalty() const = 0;
  virtual void SetMinUnigramDenominator(int min_denominator) = 0;
  virtual void SetMinNgramDenominator(int min_denominator) = 0;
  // Sum of the unigram counts.
  virtual int TotalCount() const = 0;
  // Validates and then recomputes the total count; false when unusable.
  virtual bool InitializeAfterRead(int max_term_id, int max_words) = 0;
  // A failure also marks the LM corrupt.
  virtual bool Validate(int max_term_id, int max_words) = 0;
  virtual bool IsCorrupt() const = 0;
  virtual uint32_t ComputeChecksum() const = 0;
  virtual uint32_t StoredChecksum() const = 0;
  // Bytes of the back end's buffer.
  virtual int StorageSize() const = 0;
};

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_MUTABLE_LM_INTERFACE_H_
