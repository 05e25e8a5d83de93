// A word vocabulary over a subword LM: which words the LM can spell and at
// what cost (character-unit LMs), and the best unit sequence of a word
// (BISE LMs), so that the runtime can look words up and add user words as if
// the LM had a word list.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_VOCABULARY_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_VOCABULARY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/matcher.h>
#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/base/caser_interface.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "proto/fst-model-params.pb.h"

namespace keyboard {
namespace decoder {

// The position `count` code points after `start` in the first `length`
// bytes of `text` (a negative length: up to the first zero byte). `start` is
// clamped to the length; with fewer bytes left than `count`, the end. A lead
// byte takes as many following bytes as its form says (up to five) while
// they are continuation bytes within the length.
const char* Utf8AdvanceCodepoints(const char* text, int length, int start,
                                  int count);

// Character-unit LMs: a word is in the vocabulary when its characters,
// then the word-boundary unit, have arcs from the unigram state.
class SubwordVocabulary {
 public:
  // `discounter` may be null; `lm` and `unit_symbols` must outlive this.
  SubwordVocabulary(const ::fst::Fst<::fst::StdArc>* lm,
                    const ::fst::SymbolTable* unit_symbols,
                    const WeightDiscounter* discounter, int32_t boundary_key);

  bool MatchString(const std::string& word);
  // The cost of the word's arcs and boundary, each with the discount of the
  // units walked so far; `cost` is left alone when the answer is false.
  bool MatchStringWithDiscount(const std::string& word, float* cost);

  int32_t unigram_state() const { return unigram_state_; }

 private:
  // One piece per UTF-8 character.
  static std::vector<std::string> CharacterPieces(const std::string& word);

  ::fst::SortedMatcher<::fst::Fst<::fst::StdArc>> matcher_;
  const ::fst::SymbolTable* unit_symbols_;
  int32_t boundary_key_;
  int32_t unigram_state_;
  const WeightDiscounter* discounter_;
};

class SubwordSegmenter {
 public:
  virtual ~SubwordSegmenter() = default;
  // Whether the word splits into units; `cost`, when given, receives the
  // best split's cost (the largest float when there is none).
  virtual bool CanSegment(const std::string& word, float* cost) = 0;
  // The units of the best split; empty when there is none.
  virtual std::vector<int32_t> Segment(const std::string& word) = 0;
};

// BISE LMs: a word's units are the best path, under the LM, of the lattice
// of its segmentations into units that cover it whole.
class BiseSubwordSegmenter : public SubwordSegmenter {
 public:
  BiseSubwordSegmenter(const ::fst::SymbolTable* lm_symbols,
                       const ::fst::Fst<::fst::StdArc>* lm,
                       const fst::FstModelParams& params,
                       std::unique_ptr<CaserInterface> caser = nullptr);

  bool CanSegment(const std::string& word, float* cost) override;
  std::vector<int32_t> Segment(const std::string& word) override;

 private:
  BiseSubwordContext context_;
};

// The units of `word` followed by `extra_label`: how the runtime turns a
// user word into labels of a BISE LM.
std::vector<int32_t> SegmentWordToLabels(SubwordSegmenter* segmenter,
                                         const std::string& word,
                                         const ::fst::SymbolTable* symbols,
                                         int32_t extra_label);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_VOCABULARY_H_
