// A lexicon composed with an n-gram language model, stored as a LOUDS tree
// of letter arcs with one byte per weight, answering as an FST of standard
// arcs ("compact_composed_lexicon_lm").
//
// The source is a tree of letter paths hanging from its unigram state, plus
// epsilon backoff arcs (leaving final states only) and, per word end, one
// arc labelled 1 back into the tree (a context transition). Only the tree is
// stored; backoff arcs are stored per final state, and a context transition
// as a flag and a weight: its target is found again by walking the backoff
// chain (`ContextTarget`).
//
// A file is outside bytes: the reader checks the counts, the region's size,
// the bitmaps' populations, the tree's shape and labels and every backoff
// target before anything is indexed, and gives null with one error line
// otherwise. Parents precede their children and backoff targets their
// states, so walks over stored links end and epsilon arcs form no cycle.

#ifndef SPEECH_PORTABLE_FST_COMPACT_COMPACT_COMPOSED_LEXICON_LM_FST_H_
#define SPEECH_PORTABLE_FST_COMPACT_COMPACT_COMPOSED_LEXICON_LM_FST_H_

#include <fst/extensions/ngram/bitmap-index.h>
#include <fst/fst.h>
#include <fst/mapped-file.h>
#include <fst/matcher.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace speech {

class CompactComposedLexiconLmFstImpl
    : public fst::internal::FstImpl<fst::StdArc> {
 public:
  using Arc = fst::StdArc;
  using StateId = Arc::StateId;
  using Label = Arc::Label;
  using Weight = Arc::Weight;

  // Where a state's arcs are. The context fields are filled only for a
  // state with a context transition, when its target is asked for.
  struct StateLayout {
    StateId state = fst::kNoStateId;
    size_t first_position = 0;  // tree position of the first child
    size_t num_children = 0;
    StateId first_child = 0;  // the state of the first child
    bool final = false;
    bool context = false;
    size_t num_arcs = 0;
    StateId ancestor = fst::kNoStateId;
    std::vector<uint8_t> letters;
    StateId letters_state = fst::kNoStateId;
  };

  // Builds from `fst`; a source of another shape is a fatal FST error (the
  // implementation carries the error property when errors are not fatal).
  explicit CompactComposedLexiconLmFstImpl(const fst::Fst<Arc>& fst);

  static CompactComposedLexiconLmFstImpl* Read(std::istream& strm,
                                               const fst::FstReadOptions& opts);
  bool Write(std::ostream& strm, const fst::FstWriteOptions& opts) const;

  StateId Start() const { return start_; }
  Weight Final(StateId s) const;
  // Refreshes the shared layout cache.
  size_t NumArcs(StateId s) const;
  size_t NumInputEpsilons(StateId s) const {
    return s != 0 && final_.Get(s) ? 1 : 0;
  }
  size_t NumOutputEpsilons(StateId s) const { return NumInputEpsilons(s); }
  StateId NumStates() const { return static_cast<StateId>(num_states_); }

  uint8_t Quantize(Weight w) const;
  Weight Dequantize(uint8_t byte) const;

  // The layout of `s`: the cached one when it is for `s`, else computed.
  StateLayout Layout(StateId s) const;
  // The letters from the nearest final ancestor (or state 0) down to the
  // layout's state, and that ancestor.
  void CollectContextLetters(StateLayout* layout) const;
  // The target of the layout's context transition.
  StateId ContextTarget(StateLayout* layout) const;

  // The arcs of a layout's state by kind.
  Arc BackoffArc(const StateLayout& layout) const;
  Arc ContextArc(StateLayout* layout) const;
  Arc ChildArc(StateId child) const;
  // The child of `s` labelled `label`, or kNoStateId (state 0's start
  // child is no child here).
  StateId FindChild(const StateLayout& layout, Label label) const;

  float step() const { return step_; }
  float offset() const { return offset_; }

 private:
  CompactComposedLexiconLmFstImpl();

  StateLayout ComputeLayout(StateId s) const;
  uint64_t RegionSize() const;
  bool CountsValid() const;
  bool RegionValid() const;
  void BuildIndex();
  void CountStates(const fst::Fst<Arc>& fst, StateId unigram,
                   std::vector<StateId>* state_map);
  void AllocateRegion();
  void FillRegion(const fst::Fst<Arc>& fst, StateId unigram,
                  const std::vector<StateId>& state_map);
  StateId BackoffTarget(StateId s) const;
  StateId Parent(StateId s) const;

  StateId start_ = fst::kNoStateId;
  float step_ = 0;
  float inverse_step_ = 0;
  float offset_ = 0;
  int64_t num_states_ = 0;            // S
  int64_t num_final_ = 0;             // F
  int64_t num_positions_ = 0;         // T
  int64_t num_weighted_arcs_ = 0;     // W
  int64_t num_context_ = 0;           // C
  int64_t num_weighted_context_ = 0;  // V
  std::unique_ptr<fst::MappedFile> region_;
  fst::BitmapIndex tree_;
  fst::BitmapIndex final_;
  fst::BitmapIndex weighted_arc_;
  fst::BitmapIndex context_;
  fst::BitmapIndex weighted_context_;
  const uint8_t* backoff_weights_ = nullptr;
  const char* backoff_targets_ = nullptr;  // int32 each, unaligned
  const uint8_t* final_weights_ = nullptr;
  const uint8_t* labels_ = nullptr;
  const uint8_t* arc_weights_ = nullptr;
  const uint8_t* context_weights_ = nullptr;
  mutable base::Mutex cache_mu_;
  mutable StateLayout cache_;
};

class CompactComposedLexiconLmFst
    : public fst::ImplToExpandedFst<CompactComposedLexiconLmFstImpl> {
 public:
  using Arc = fst::StdArc;
  using StateId = Arc::StateId;
  using Impl = CompactComposedLexiconLmFstImpl;

  explicit CompactComposedLexiconLmFst(const fst::Fst<Arc>& fst)
      : ImplToExpandedFst<Impl>(std::make_shared<Impl>(fst)) {}
  CompactComposedLexiconLmFst(const CompactComposedLexiconLmFst& fst,
                              bool = false)
      : ImplToExpandedFst<Impl>(fst.GetSharedImpl()) {}

  CompactComposedLexiconLmFst* Copy(bool safe = false) const override {
    return new CompactComposedLexiconLmFst(*this, safe);
  }

  static CompactComposedLexiconLmFst* Read(std::istream& strm,
                                           const fst::FstReadOptions& opts);
  static CompactComposedLexiconLmFst* Read(const std::string& source);

  bool Write(std::ostream& strm,
             const fst::FstWriteOptions& opts) const override {
    return GetImpl()->Write(strm, opts);
  }
  bool Write(const std::string& source) const override {
    return fst::Fst<Arc>::WriteFile(source);
  }

  void InitStateIterator(fst::StateIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->nstates = NumStates();
  }
  void InitArcIterator(StateId s,
                       fst::ArcIteratorData<Arc>* data) const override;
  fst::MatcherBase<Arc>* InitMatcher(fst::MatchType type) const override;

  const Impl* GetCompactImpl() const { return GetImpl(); }

 private:
  explicit CompactComposedLexiconLmFst(std::shared_ptr<Impl> impl)
      : ImplToExpandedFst<Impl>(std::move(impl)) {}
};

class CompactComposedLexiconLmFstArcIterator
    : public fst::ArcIteratorBase<fst::StdArc> {
 public:
  using Arc = fst::StdArc;
  using StateId = Arc::StateId;

  CompactComposedLexiconLmFstArcIterator(const CompactComposedLexiconLmFst& fst,
                                         StateId s);

  bool Done() const final { return pos_ >= layout_.num_arcs; }
  const Arc& Value() const final;
  void Next() final { ++pos_; }
  size_t Position() const final { return pos_; }
  void Reset() final { pos_ = 0; }
  void Seek(size_t a) final { pos_ = a; }
  uint8_t Flags() const final { return flags_; }
  void SetFlags(uint8_t flags, uint8_t mask) final {
    flags_ &= ~mask;
    flags_ |= (flags & fst::kArcValueFlags);
  }

 private:
  const CompactComposedLexiconLmFstImpl* impl_;
  mutable CompactComposedLexiconLmFstImpl::StateLayout layout_;
  size_t pos_ = 0;
  uint8_t flags_ = fst::kArcValueFlags;
  mutable Arc arc_;
};

class CompactComposedLexiconLmFstMatcher
    : public fst::MatcherBase<fst::StdArc> {
 public:
  using Arc = fst::StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;

  CompactComposedLexiconLmFstMatcher(const CompactComposedLexiconLmFst& fst,
                                     fst::MatchType match_type);
  CompactComposedLexiconLmFstMatcher(
      const CompactComposedLexiconLmFstMatcher& matcher, bool safe = false);

  CompactComposedLexiconLmFstMatcher* Copy(bool safe = false) const override {
    return new CompactComposedLexiconLmFstMatcher(*this, safe);
  }
  fst::MatchType Type(bool) const override { return match_type_; }
  const fst::Fst<Arc>& GetFst() const override { return *fst_; }
  uint64_t Properties(uint64_t props) const override { return props; }

  void SetState(StateId s) final;
  bool Find(Label label) final;
  bool Done() const final { return !current_loop_ && !found_; }
  const Arc& Value() const final { return current_loop_ ? loop_ : arc_; }
  void Next() final {
    if (current_loop_) {
      current_loop_ = false;
    } else {
      found_ = false;
    }
  }
  ssize_t Priority(StateId s) final { return fst_->NumArcs(s); }

 private:
  std::unique_ptr<const CompactComposedLexiconLmFst> fst_;
  const CompactComposedLexiconLmFstImpl* impl_;
  fst::MatchType match_type_;
  CompactComposedLexiconLmFstImpl::StateLayout layout_;
  bool current_loop_ = false;
  bool found_ = false;
  Arc arc_;
  Arc loop_;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_COMPACT_COMPOSED_LEXICON_LM_FST_H_
