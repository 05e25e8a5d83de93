// Decoder results: what one decode of one language model proposes, and the
// candidate list in which the runtime merges the proposals of all loaded
// languages, one entry per text, the better-scored duplicate kept.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_FST_DECODER_RESULT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_FST_DECODER_RESULT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "absl/container/flat_hash_map.h"
#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/result-transform.h"
#include "inputmethod/keyboard/decoder/fst/result-word-generator.h"
#include "speech/decoder2/fst_search_result.h"

namespace keyboard {
namespace decoder {

// A key typed for the composing word, with its cost.
struct KeyString {
  std::string text;
  float cost = 0;
};

// A live path of the search, as steps.
struct IntermediatePath {
  std::vector<speech_decoder::ResultSegment> segments;
  float cost = 0;
  float secondary_cost = 0;
};

// The best key label of a frame.
struct IntermediateKey {
  int32_t ilabel = 0;
  float cost = 0;
  float secondary_cost = 0;
};

struct IntermediateResults {
  std::vector<IntermediatePath> paths;
  std::vector<IntermediateKey> keys;
};

// A candidate with the words it was spelled from.
struct FstDecoderHypothesis : DecoderResult {
  std::vector<ResultWord> words;
};

// The candidate of `words`: their texts joined by single spaces, except
// between two words that both hold a Chinese or Japanese letter.
FstDecoderHypothesis MakeCandidate(std::vector<ResultWord> words,
                                   float first_score, float second_score);

// The bytes of the candidate's text that were typed: its first k code
// points, k the code points of its words' input texts joined as its text
// is (without trailing spaces); at most the text's length and 255.
uint8_t TypedPrefixBytes(const FstDecoderHypothesis& candidate);

class CandidateList {
 public:
  CandidateList();

  // The candidate's position, or -1 when an entry of the same text stays.
  // An intermediate candidate (a live path, not a finished word) gets the
  // zero-width space after its text and its last word; it is indexed
  // without. A duplicate replaces the entry only with a higher total, and
  // an intermediate one replaces an intermediate or very short entry only
  // when both come from the same decoder. Fatal after Finalize.
  int AddCandidate(FstDecoderHypothesis candidate, bool intermediate);
  // Best total first.
  void Finalize();

  const std::vector<FstDecoderHypothesis>& candidates() const {
    return candidates_;
  }
  // Only once finalized, when the index is gone: a reader may then take the
  // entries' texts and words over rather than copy them.
  std::vector<FstDecoderHypothesis>* mutable_candidates() { return &candidates_; }
  bool finalized() const { return finalized_; }

 private:
  std::vector<FstDecoderHypothesis> candidates_;
  // Open addressing: a list is made per request and takes a few dozen
  // texts, and a node per text cost an allocation and a free each.
  absl::flat_hash_map<std::string, int> index_;
  bool finalized_ = false;
};

// Adds the one- and two-word prefixes of the list's phrases as candidates of
// their own, where `touch_points` (of a prefix's end frame) is positive.
void AddPartialPhraseCandidates(
    const std::function<int(int32_t end_frame)>& touch_points,
    CandidateList* list);

class FstDecoderResultInterface {
 public:
  virtual ~FstDecoderResultInterface() = default;
  virtual void SetDecoderId(int id) = 0;
  virtual void AddCandidates(int max_new_candidates, int max_paths,
                             float cost_offset, CandidateList* list) = 0;
  virtual std::vector<int32_t> GetBestPathInputLabels() const = 0;
  virtual void AddIntermediateResults(
      const std::vector<IntermediatePath>& paths, float penalty) = 0;
  virtual void SetKeyStrings(std::vector<KeyString> key_strings) = 0;
  virtual const std::vector<KeyString>& key_strings() const = 0;
};

// The candidates of one decode: the best paths of the search lattice, and
// live paths of the search (intermediate: the word is still being typed).
class FstDecoderResult : public FstDecoderResultInterface {
 public:
  // Copies the word symbols; the others must outlive the result.
  // `transform` may be null.
  FstDecoderResult(const ::fst::SymbolTable& word_symbols,
                   ResultWordGenerator* word_generator,
                   const LiteralSymbols* literals,
                   const BiseResultTransform* transform);

  // The search lattice (through the transform when there is one).
  void SetLattice(const ::fst::Fst<LatticeArc>& lattice);
  // The same, taking over `lattice`'s states when there is no transform.
  void SetLattice(::fst::VectorFst<LatticeArc>&& lattice);

  void SetDecoderId(int id) override { decoder_id_ = id; }
  // Up to `max_new_candidates` new entries from at most `max_paths` lattice
  // paths, best first, then the intermediate hypotheses; `cost_offset` is
  // taken off every second score.
  void AddCandidates(int max_new_candidates, int max_paths, float cost_offset,
                     CandidateList* list) override;
  std::vector<int32_t> GetBestPathInputLabels() const override {
    return best_path_input_labels_;
  }
  // `penalty` is added to each path's first cost.
  void AddIntermediateResults(const std::vector<IntermediatePath>& paths,
                              float penalty) override;
  void SetKeyStrings(std::vector<KeyString> key_strings) override {
    key_strings_ = std::move(key_strings);
  }
  const std::vector<KeyString>& key_strings() const override {
    return key_strings_;
  }

  const ::fst::VectorFst<LatticeArc>& lattice() const { return lattice_; }
  const std::vector<FstDecoderHypothesis>& intermediate_hypotheses() const {
    return intermediate_;
  }

 private:
  std::unique_ptr<::fst::SymbolTable> word_symbols_;
  ResultWordGenerator* word_generator_;
  const LiteralSymbols* literals_;
  const BiseResultTransform* transform_;
  int32_t decoder_id_ = 0;
  ::fst::VectorFst<LatticeArc> lattice_;
  std::vector<FstDecoderHypothesis> intermediate_;
  std::vector<int32_t> best_path_input_labels_;
  std::vector<KeyString> key_strings_;
};

// Next-word predictions as a result: no words, never intermediate.
class NextWordPredictionResult : public FstDecoderResultInterface {
 public:
  void SetDecoderId(int id) override { decoder_id_ = id; }
  void AddCandidates(int max_new_candidates, int max_paths, float cost_offset,
                     CandidateList* list) override;
  std::vector<int32_t> GetBestPathInputLabels() const override { return {}; }
  void AddIntermediateResults(const std::vector<IntermediatePath>&,
                              float) override {}
  void SetKeyStrings(std::vector<KeyString> key_strings) override {
    key_strings_ = std::move(key_strings);
  }
  const std::vector<KeyString>& key_strings() const override {
    return key_strings_;
  }

  std::vector<DecoderResult>* mutable_predictions() { return &predictions_; }
  const std::vector<DecoderResult>& predictions() const { return predictions_; }

 private:
  std::vector<DecoderResult> predictions_;
  std::vector<KeyString> key_strings_;
  int32_t decoder_id_ = 0;
};

// One prediction per (text, cost), scored (0, -cost).
void AppendDecoderHypotheses(
    NextWordPredictionResult* result,
    const std::vector<std::pair<std::string, float>>& predictions);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_FST_DECODER_RESULT_H_
