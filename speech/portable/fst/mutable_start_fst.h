// MutableStartFst: a read-only view of an FST that starts elsewhere.
//
// A back-off LM is entered at its start state ("<S>" history) or, when the
// history is not at a sentence start, at its unigram state. Composition and
// shortest path take the start from the FST, so the view moves the start
// without copying the model's arcs into a mutable FST.

#ifndef SPEECH_PORTABLE_FST_MUTABLE_START_FST_H_
#define SPEECH_PORTABLE_FST_MUTABLE_START_FST_H_

#include <fst/fst.h>
#include <fst/properties.h>

#include <cstdint>
#include <memory>
#include <string>

namespace speech {

class MutableStartFst : public ::fst::Fst<::fst::StdArc> {
 public:
  using Arc = ::fst::StdArc;
  using StateId = Arc::StateId;
  using Weight = Arc::Weight;

  // Holds its own copy of `fst` (OpenFst copies share the data).
  MutableStartFst(const ::fst::Fst<Arc>& fst, StateId start)
      : fst_(fst.Copy()), start_(start) {}
  MutableStartFst(const MutableStartFst& other, bool safe = false)
      : fst_(other.fst_->Copy(safe)), start_(other.start_) {}

  StateId Start() const override { return start_; }
  Weight Final(StateId s) const override { return fst_->Final(s); }
  size_t NumArcs(StateId s) const override { return fst_->NumArcs(s); }
  size_t NumInputEpsilons(StateId s) const override {
    return fst_->NumInputEpsilons(s);
  }
  size_t NumOutputEpsilons(StateId s) const override {
    return fst_->NumOutputEpsilons(s);
  }

  // The wrapped FST's properties without the expanded and mutable bits. The
  // bits that depend on which state is the start (accessibility, cycles
  // through the start, being a string) are not known for the moved start
  // and are cleared as well.
  uint64_t Properties(uint64_t mask, bool test) const override {
    constexpr uint64_t kStartDependent =
        ::fst::kInitialCyclic | ::fst::kInitialAcyclic | ::fst::kAccessible |
        ::fst::kNotAccessible | ::fst::kString | ::fst::kNotString;
    return fst_->Properties(mask & ~kStartDependent, test) &
           ~(::fst::kExpanded | ::fst::kMutable | kStartDependent);
  }

  const std::string& Type() const override {
    static const std::string* const type = new std::string("mutable-start");
    return *type;
  }
  MutableStartFst* Copy(bool safe = false) const override {
    return new MutableStartFst(*this, safe);
  }
  const ::fst::SymbolTable* InputSymbols() const override {
    return fst_->InputSymbols();
  }
  const ::fst::SymbolTable* OutputSymbols() const override {
    return fst_->OutputSymbols();
  }
  void InitStateIterator(::fst::StateIteratorData<Arc>* data) const override {
    fst_->InitStateIterator(data);
  }
  void InitArcIterator(StateId s,
                       ::fst::ArcIteratorData<Arc>* data) const override {
    fst_->InitArcIterator(s, data);
  }

  const ::fst::Fst<Arc>& wrapped() const { return *fst_; }

 private:
  std::unique_ptr<::fst::Fst<Arc>> fst_;
  StateId start_;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_MUTABLE_START_FST_H_
