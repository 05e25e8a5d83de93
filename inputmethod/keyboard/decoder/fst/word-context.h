// Word contexts: the text before the cursor as the history of the loaded
// language model.
//
// One implementation per kind of LM: word labels for word LMs, character
// labels closed by the word-boundary unit for character-unit LMs, and for
// BISE subword LMs a lattice of the ways the context words split into units,
// whose best path under the LM gives the labels. The runtime calls SetText on
// every change of the text before the cursor; an unchanged text costs a
// string comparison, and the BISE best path is only searched when labels are
// asked for.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_WORD_CONTEXT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_WORD_CONTEXT_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/matcher.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "inputmethod/keyboard/decoder/base/caser_interface.h"
#include "proto/fst-model-params.pb.h"
#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {

class WordContextInterface {
 public:
  virtual ~WordContextInterface() = default;

  virtual void SetText(const std::string& text) = 0;
  virtual const std::vector<int32_t>& GetLmLabels() = 0;
  // Only BISE contexts have a lattice; asking the others is fatal.
  virtual const ::fst::StdVectorFst& GetContextLattice() const = 0;
  // The history begins at a sentence start ("<S>" in the text, and no
  // unknown word after it).
  virtual bool AtSentenceStart() const = 0;
  virtual const std::string& GetText() const = 0;
};

// The context words: the text after the last "<S>" split at single spaces,
// empty pieces dropped. `*sentence_start` tells whether the text holds "<S>".
std::vector<std::string> TokenizeContext(const std::string& text,
                                         bool* sentence_start);

// The unigram state of a back-off LM: the target of the first epsilon arc
// of `state` whose input label equals its output label; -1 when `state` has
// no epsilon arc (`*found_epsilon` false) or none of them is such an arc.
int32_t FindBackoffState(const ::fst::Fst<::fst::StdArc>& lm, int32_t state,
                         bool* found_epsilon);

// The context for the model's kind of LM (`params.lm_type()`): an
// LmWordContext for word LMs, a CharLmWordContext closed by
// `params.word_terminator_symbol()` for character-unit LMs, a
// BiseSubwordContext for BISE LMs; each with language-independent casing.
// Null (logged) when a character-unit model has no terminator symbol or the
// type is unknown. `word_symbols` and `lm` must outlive the context.
std::unique_ptr<WordContextInterface> CreateWordContext(
    const fst::FstModelParams& params, const ::fst::SymbolTable* word_symbols,
    const ::fst::Fst<::fst::StdArc>& lm);

// Word LMs: one label per context word; the first word is looked up
// lower-cased too and that form is taken when its unigram cost is strictly
// lower. An unknown word restarts the history after it.
class LmWordContext : public WordContextInterface {
 public:
  // `caser` may be null (language-independent casing).
  LmWordContext(const ::fst::SymbolTable* word_symbols,
                const ::fst::Fst<::fst::StdArc>& lm,
                std::unique_ptr<CaserInterface> caser);

  void SetText(const std::string& text) override;
  const std::vector<int32_t>& GetLmLabels() override { return labels_; }
  const ::fst::StdVectorFst& GetContextLattice() const override;
  bool AtSentenceStart() const override { return sentence_start_; }
  const std::string& GetText() const override { return text_; }

 private:
  // The weight of `label`'s arc out of the LM start state; infinity without.
  float UnigramCost(int64_t label);

  std::vector<int32_t> labels_;
  bool sentence_start_ = false;
  std::string text_;
  const ::fst::SymbolTable* word_symbols_;
  std::unique_ptr<::fst::Fst<::fst::StdArc>> lm_;
  ::fst::SortedMatcher<::fst::Fst<::fst::StdArc>> matcher_;
  int32_t start_state_;
  std::unique_ptr<CaserInterface> caser_;
};

// Character-unit LMs: each context word spelled by its characters' labels
// and closed by the word-boundary label.
class CharLmWordContext : public WordContextInterface {
 public:
  // Fatal when the LM has no unigram state.
  CharLmWordContext(const ::fst::SymbolTable* word_symbols,
                    const ::fst::Fst<::fst::StdArc>& lm,
                    int32_t word_boundary_label,
                    std::unique_ptr<CaserInterface> caser);

  void SetText(const std::string& text) override;
  const std::vector<int32_t>& GetLmLabels() override { return labels_; }
  const ::fst::StdVectorFst& GetContextLattice() const override;
  bool AtSentenceStart() const override { return sentence_start_; }
  const std::string& GetText() const override { return text_; }

 private:
  // The cost of `labels` and then the boundary from `state`, by exact arcs
  // (no back-off); infinity when an arc is missing.
  float WeightOfLabels(int32_t state, const std::vector<int32_t>& labels);

  std::vector<int32_t> labels_;
  int32_t word_boundary_label_;
  bool sentence_start_ = false;
  std::string text_;
  const ::fst::SymbolTable* word_symbols_;
  std::unique_ptr<::fst::Fst<::fst::StdArc>> lm_;
  ::fst::SortedMatcher<::fst::Fst<::fst::StdArc>> matcher_;
  std::unique_ptr<CaserInterface> caser_;
  int32_t start_state_;
  int32_t unigram_state_;
};

// BISE subword LMs: the context words as a lattice of unit segmentations
// (acceptor arcs labelled with marked units, weight One); the labels are the
// best path of the lattice under the LM. In segmenter mode (1) a word must
// be covered by units whole; in word-context mode (0) characters no unit
// covers are skipped.
class BiseSubwordContext : public WordContextInterface {
 public:
  // The LM must outlive the context. Fatal when the LM has a start state but
  // no unigram state.
  BiseSubwordContext(const ::fst::SymbolTable* word_symbols,
                     const ::fst::Fst<::fst::StdArc>* lm,
                     const fst::FstModelParams& params,
                     std::unique_ptr<CaserInterface> caser, int32_t mode = 0);

  void SetText(const std::string& text) override;
  const std::vector<int32_t>& GetLmLabels() override;
  const ::fst::StdVectorFst& GetContextLattice() const override {
    return lattice_;
  }
  bool AtSentenceStart() const override { return sentence_start_; }
  const std::string& GetText() const override { return text_; }

  void BuildSegmentationLattice(const std::vector<std::string>& words,
                                ::fst::StdVectorFst* lattice) const;
  // The output labels of the lattice's best path through the LM, entered at
  // its start at a sentence start and at the unigram state otherwise.
  // `cost`, when given, receives the path's cost when a path was searched.
  void BestPathLabels(const ::fst::StdVectorFst& lattice,
                      std::vector<int32_t>* labels,
                      float* cost = nullptr) const;
  // The output labels of the lattice path with the fewest units.
  void FewestUnitsLabels(const ::fst::StdVectorFst& lattice,
                         std::vector<int32_t>* labels) const;

  // The longest unit spelling of the word symbols, in bytes: no window of
  // more characters can be a unit.
  size_t max_unit_bytes() const { return max_unit_bytes_; }

 private:
  // Arcs of `unit` (and for the first word its lower-cased form, unless the
  // caller knows it is `unit` itself) from `from` (or, in mode 0, from
  // `last_reached` when `from` was not reached) to `to`. `key` is scratch
  // space for the looked-up symbols.
  bool AddUnitArcs(size_t word_index, int marker_kind,
                   StringPiece unit, bool lower_is_same, int32_t from,
                   int32_t last_reached, int32_t to, bool from_reached,
                   std::string* key, ::fst::StdVectorFst* lattice) const;

  enum MarkerKind { kBegin, kInside, kEnd, kSingle, kMarkerKinds };
  const std::string* MarkerOfKind(int kind) const {
    switch (kind) {
      case kBegin:
        return &begin_marker_;
      case kInside:
        return &inside_marker_;
      case kEnd:
        return &end_marker_;
      default:
        return &single_marker_;
    }
  }

  int32_t mode_;
  std::string begin_marker_;
  std::string inside_marker_;
  std::string end_marker_;
  std::string single_marker_;
  int32_t max_unit_length_;
  std::vector<int32_t> labels_;
  bool labels_valid_ = false;
  ::fst::StdVectorFst lattice_;
  bool sentence_start_ = false;
  std::string text_;
  const ::fst::SymbolTable* word_symbols_;
  const ::fst::Fst<::fst::StdArc>* lm_;
  std::unique_ptr<CaserInterface> caser_;
  int32_t unigram_state_ = -1;
  size_t max_unit_bytes_ = 0;
  // Per marker kind and first byte after the marker: the most bytes a unit
  // spelled by a symbol has (0: none).
  std::array<std::array<size_t, 256>, kMarkerKinds> unit_bytes_bound_;
};

// The labels along the FST's single path from its start: the first arc of
// each state, input or output side, epsilons skipped unless kept; the walk
// stops at a state with more than one arc or a self-loop.
void SinglePathLabels(const ::fst::StdFst& fst, bool use_input,
                      bool keep_epsilons, std::vector<int32_t>* labels);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_WORD_CONTEXT_H_
