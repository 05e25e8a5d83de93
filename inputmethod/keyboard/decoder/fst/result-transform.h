// The BISE result transform: turns a lattice of subword units into one
// whose paths respect the unit classes (word beginning, end, single-unit
// word, inside a word) and carry the word-boundary label between words, so
// that the word builders can merge units into words.
//
// The transform FST comes with the model. Its input side is written over
// four class symbols; the matcher below lets a lattice unit follow the
// transform arc of its class and keep its own label.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_RESULT_TRANSFORM_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_RESULT_TRANSFORM_H_

#include <cstdint>
#include <memory>
#include <string>

#include <fst/fst.h>
#include <fst/matcher.h>
#include <fst/mutable-fst.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "speech/decoder2/lattice_weight.h"

namespace keyboard {
namespace decoder {

// Matches the transform FST's input side: epsilon and "no label" as a sorted
// matcher does, any other label by the transform arc of its unit class,
// given back with the unit's own label on both sides.
class ResultTransformMatcher
    : public ::fst::MatcherBase<nlp_fst::StdLatticeArc> {
 public:
  using Arc = nlp_fst::StdLatticeArc;
  using FST = ::fst::Fst<Arc>;
  using Label = Arc::Label;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  // `transform` must be sorted by input label. `bise` may be null (every
  // unit is a single-unit word).
  ResultTransformMatcher(const FST& transform,
                         const ::fst::SymbolTable* output_symbols,
                         const BiseSymbols* bise);
  // Only MATCH_NONE is allowed; such a matcher matches nothing.
  ResultTransformMatcher(const FST& fst, ::fst::MatchType match_type);
  ResultTransformMatcher(const ResultTransformMatcher& other,
                         bool safe = false);

  ResultTransformMatcher* Copy(bool safe = false) const override {
    return new ResultTransformMatcher(*this, safe);
  }
  ::fst::MatchType Type(bool test) const override;
  void SetState(StateId state) override { matcher_.SetState(state); }
  bool Find(Label label) override;
  bool Done() const override;
  const Arc& Value() const override;
  void Next() override;
  const FST& GetFst() const override { return matcher_.GetFst(); }
  uint64_t Properties(uint64_t props) const override;

 private:
  Label ClassOf(Label label) const;

  ::fst::SortedMatcher<FST> matcher_;
  const ::fst::SymbolTable* output_symbols_ = nullptr;
  const BiseSymbols* bise_ = nullptr;
  bool plain_ = true;
  bool done_ = true;
  Arc arc_;
  Label begin_ = ::fst::kNoLabel;
  Label end_ = ::fst::kNoLabel;
  Label singleton_ = ::fst::kNoLabel;
  Label rho_ = ::fst::kNoLabel;
  Label pending_ = -1;
  Label found_ = -1;
};

class BiseResultTransform {
 public:
  using Arc = nlp_fst::StdLatticeArc;

  // Copies `transform`; the symbols must outlive this. `bise` may be null.
  BiseResultTransform(const ::fst::SymbolTable* word_symbols,
                      const BiseSymbols* bise, const ::fst::Fst<Arc>& transform,
                      const std::string& word_boundary_symbol);
  virtual ~BiseResultTransform() = default;

  // The lattice composed with the transform.
  virtual void Apply(const ::fst::Fst<Arc>& lattice,
                     ::fst::MutableFst<Arc>* out) const;
  // The same for one linear path, rewritten directly: a boundary after each
  // word-ending unit but the last.
  virtual void ApplyToPath(const ::fst::Fst<Arc>& path,
                           ::fst::MutableFst<Arc>* out) const;

  int64_t word_boundary_label() const { return word_boundary_label_; }

 private:
  ::fst::VectorFst<Arc> transform_;
  const ::fst::SymbolTable* word_symbols_;
  const BiseSymbols* bise_;
  int64_t word_boundary_label_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_RESULT_TRANSFORM_H_
