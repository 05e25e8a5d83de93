// A read-only, memory-mappable n-gram language model answering as an FST of
// standard arcs ("compact_lm").
//
// The n-gram part is OpenFst's LOUDS n-gram FST over 16-bit labels and
// one-byte weights; words that did not make it into it keep one unigram
// byte. State 0 (the unigram state) shows one arc per word of the
// vocabulary, words outside the n-gram part as loops onto itself. The n-gram
// data, the word bitmap and the unigram bytes live in one region, mapped
// from the file or read into aligned memory; only the word bitmap's index is
// built on load.
//
// A file is outside bytes: the reader checks every count and bitmap that
// OpenFst's n-gram code trusts (its own check ends the process) before the
// region reaches it, and gives null with one error line otherwise.

#ifndef SPEECH_PORTABLE_FST_COMPACT_COMPACT_LM_FST_H_
#define SPEECH_PORTABLE_FST_COMPACT_COMPACT_LM_FST_H_

#include <fst/arc-map.h>
#include <fst/extensions/ngram/bitmap-index.h>
// The n-gram FST's instance leaves a count unset until its first use, which
// GCC reports through inlining as maybe-uninitialized.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <fst/extensions/ngram/ngram-fst.h>
#pragma GCC diagnostic pop
#include <fst/fst.h>
#include <fst/mapped-file.h>
#include <fst/matcher.h>
#include <fst/properties.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace speech {

// A tropical cost quantized to one byte. Only the n-gram code's templates
// compute with it; what a byte costs is the FST's scale times the byte.
class TropicalShortWeight {
 public:
  using ReverseWeight = TropicalShortWeight;

  TropicalShortWeight() = default;
  constexpr explicit TropicalShortWeight(uint8_t value) : value_(value) {}

  static constexpr TropicalShortWeight Zero() {
    return TropicalShortWeight(254);
  }
  static constexpr TropicalShortWeight One() { return TropicalShortWeight(0); }
  static constexpr TropicalShortWeight NoWeight() {
    return TropicalShortWeight(255);
  }
  static const std::string& Type();
  static constexpr uint64_t Properties() {
    return fst::kLeftSemiring | fst::kRightSemiring | fst::kCommutative |
           fst::kPath | fst::kIdempotent;
  }

  constexpr uint8_t Value() const { return value_; }
  bool Member() const { return value_ != 255; }
  TropicalShortWeight Quantize(float = fst::kDelta) const { return *this; }
  ReverseWeight Reverse() const { return *this; }
  size_t Hash() const { return value_; }
  std::istream& Read(std::istream& strm);
  std::ostream& Write(std::ostream& strm) const;

 private:
  uint8_t value_;
};

inline bool operator==(TropicalShortWeight a, TropicalShortWeight b) {
  return a.Value() == b.Value();
}
inline bool operator!=(TropicalShortWeight a, TropicalShortWeight b) {
  return !(a == b);
}
inline bool ApproxEqual(TropicalShortWeight a, TropicalShortWeight b,
                        float = fst::kDelta) {
  return a == b;
}
std::ostream& operator<<(std::ostream& strm, TropicalShortWeight w);
TropicalShortWeight Plus(TropicalShortWeight a, TropicalShortWeight b);
TropicalShortWeight Times(TropicalShortWeight a, TropicalShortWeight b);

class CompactLmFst;
class CompactLmFstMatcher;
class CompactLmFstArcIterator;

class CompactLmFstImpl : public fst::internal::FstImpl<fst::StdArc> {
 public:
  using Arc = fst::StdArc;
  using StateId = Arc::StateId;
  using Label = Arc::Label;
  using Weight = Arc::Weight;

  // The arc of the n-gram part: an acceptor's arc with a short label and a
  // byte weight. Its layout never reaches a file.
  struct ShortArc {
    using Label = uint16_t;
    using StateId = int32_t;
    using Weight = TropicalShortWeight;

    ShortArc() = default;
    ShortArc(Label ilabel, Label olabel, Weight weight, StateId nextstate)
        : ilabel(ilabel),
          olabel(olabel),
          weight(weight),
          nextstate(nextstate) {}

    static const std::string& Type();

    Label ilabel;
    Label olabel;
    Weight weight;
    StateId nextstate;
  };
  using InnerFst = fst::NGramFst<ShortArc>;

  // Builds from an n-gram LM in OpenFst's n-gram layout (every state but
  // the unigram state has one backoff epsilon arc, first). Offline: a
  // source that breaks that layout is a fatal FST error.
  explicit CompactLmFstImpl(const fst::Fst<Arc>& fst);

  static CompactLmFstImpl* Read(std::istream& strm,
                                const fst::FstReadOptions& opts);
  bool Write(std::ostream& strm, const fst::FstWriteOptions& opts) const;

  StateId Start() const { return inner_->Start(); }
  Weight Final(StateId s) const;
  size_t NumArcs(StateId s) const;
  size_t NumInputEpsilons(StateId s) const { return s == 0 ? 0 : 1; }
  size_t NumOutputEpsilons(StateId s) const { return NumInputEpsilons(s); }
  StateId NumStates() const { return inner_->NumStates(); }

  int32_t num_words() const { return num_words_; }
  int32_t num_unigram_weights() const { return num_unigram_weights_; }
  bool final_weights_stored() const { return final_weights_stored_; }
  float scale() const { return scale_; }

  bool HasShortLabel(Label label) const { return lm_words_.Get(label); }
  Label GetShortLabel(Label label) const { return lm_words_.Rank1(label); }
  Label GetLabel(Label short_label) const {
    return lm_words_.Select1(short_label);
  }
  // The cost of a stored byte; 254 is Zero only where `zero` says so.
  Weight Decode(uint8_t byte, bool zero) const {
    return zero && byte == TropicalShortWeight::Zero().Value()
               ? Weight::Zero()
               : Weight(byte * scale_);
  }
  uint8_t UnigramByte(Label label) const {
    return unigram_weights_[label - GetShortLabel(label)];
  }
  const InnerFst& inner() const { return *inner_; }

 private:
  CompactLmFstImpl();
  // Points the n-gram FST, the word bitmap and the unigram bytes into
  // `region_`; the counts have been checked.
  void Attach(uint64_t inner_size);
  // Whether the region's n-gram data and word bitmap agree with the counts
  // of the file (see the header comment).
  bool RegionValid(uint64_t inner_size, const fst::FstHeader& hdr) const;
  uint64_t RegionSize(uint64_t inner_size) const;
  uint64_t InnerNumArcs() const;

  int32_t num_words_ = 0;
  int32_t num_unigram_weights_ = 0;
  bool final_weights_stored_ = false;
  float scale_ = 1.0f;
  uint64_t inner_size_ = 0;
  std::unique_ptr<fst::MappedFile> region_;
  std::unique_ptr<InnerFst> inner_;
  fst::BitmapIndex lm_words_;
  const uint8_t* unigram_weights_ = nullptr;
};

// Maps the arcs of the relabelled LM to short arcs: costs times `factor`,
// rounded and clamped to 0..254 (Zero to 254); final weights become Zero
// when the FST keeps none.
class QuantizeAndRemoveFinalMapper {
 public:
  using FromArc = fst::StdArc;
  using ToArc = CompactLmFstImpl::ShortArc;

  QuantizeAndRemoveFinalMapper(double factor, bool keep_finals)
      : factor_(factor), keep_finals_(keep_finals) {}

  static uint8_t Quantize(fst::TropicalWeight w, double factor);

  ToArc operator()(const FromArc& arc) const;
  constexpr fst::MapFinalAction FinalAction() const {
    return fst::MAP_NO_SUPERFINAL;
  }
  constexpr fst::MapSymbolsAction InputSymbolsAction() const {
    return fst::MAP_CLEAR_SYMBOLS;
  }
  constexpr fst::MapSymbolsAction OutputSymbolsAction() const {
    return fst::MAP_CLEAR_SYMBOLS;
  }
  uint64_t Properties(uint64_t props) const {
    return props & fst::kWeightInvariantProperties;
  }

 private:
  double factor_;
  bool keep_finals_;
};

class CompactLmFst : public fst::ImplToExpandedFst<CompactLmFstImpl> {
 public:
  using Arc = fst::StdArc;
  using StateId = Arc::StateId;
  using Impl = CompactLmFstImpl;

  explicit CompactLmFst(const fst::Fst<Arc>& fst)
      : ImplToExpandedFst<Impl>(std::make_shared<Impl>(fst)) {}
  // Copies share the implementation, which is read-only.
  CompactLmFst(const CompactLmFst& fst, bool = false)
      : ImplToExpandedFst<Impl>(fst.GetSharedImpl()) {}

  CompactLmFst* Copy(bool safe = false) const override {
    return new CompactLmFst(*this, safe);
  }

  // Null, with the reason logged, for a file that is not a well-formed
  // compact LM.
  static CompactLmFst* Read(std::istream& strm,
                            const fst::FstReadOptions& opts);
  static CompactLmFst* Read(const std::string& source);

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
  explicit CompactLmFst(std::shared_ptr<Impl> impl)
      : ImplToExpandedFst<Impl>(std::move(impl)) {}
};

// The arcs of one state. Holds its own view of the n-gram FST, whose cursor
// state is not shared between threads.
class CompactLmFstArcIterator : public fst::ArcIteratorBase<fst::StdArc> {
 public:
  using Arc = fst::StdArc;
  using StateId = Arc::StateId;

  CompactLmFstArcIterator(const CompactLmFst& fst, StateId s);

  bool Done() const final { return pos_ >= num_arcs_; }
  const Arc& Value() const final;
  void Next() final { ++pos_; }
  size_t Position() const final { return pos_; }
  void Reset() final { pos_ = 0; }
  void Seek(size_t a) final { pos_ = a; }
  uint8_t Flags() const final { return flags_; }
  void SetFlags(uint8_t flags, uint8_t mask) final {
    flags_ &= ~mask;
    flags_ |= (flags & fst::kArcValueFlags);
    inner_iter_.SetFlags(flags, mask);
  }

 private:
  const CompactLmFstImpl* impl_;
  CompactLmFstImpl::InnerFst inner_;
  fst::ArcIterator<CompactLmFstImpl::InnerFst> inner_iter_;
  StateId state_;
  size_t pos_ = 0;
  size_t num_arcs_;
  uint8_t flags_ = fst::kArcValueFlags;
  mutable Arc arc_;
};

class CompactLmFstMatcher : public fst::MatcherBase<fst::StdArc> {
 public:
  using Arc = fst::StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;

  CompactLmFstMatcher(const CompactLmFst& fst, fst::MatchType match_type);
  CompactLmFstMatcher(const CompactLmFstMatcher& matcher, bool safe = false);

  CompactLmFstMatcher* Copy(bool safe = false) const override {
    return new CompactLmFstMatcher(*this, safe);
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
  std::unique_ptr<const CompactLmFst> fst_;
  const CompactLmFstImpl* impl_;
  CompactLmFstImpl::InnerFst inner_;
  fst::NGramFstMatcher<CompactLmFstImpl::ShortArc> inner_matcher_;
  fst::MatchType match_type_;
  StateId state_ = fst::kNoStateId;
  bool current_loop_ = false;
  bool found_ = false;
  Arc arc_;
  Arc loop_;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_COMPACT_LM_FST_H_
