/*
 * Applies the transform in two ways that should spell the same words. Apply composes a lattice
 * with the transform FST, using a matcher that looks up each unit by its class and hands back the
 * arc with the unit's own label. ApplyToPath does not read the transform at all and writes the
 * boundary labels itself from the end flags. Both count a label outside the BISE table as a
 * single-unit word.
 */
#include "inputmethod/keyboard/decoder/fst/result-transform.h"

#include <fst/arcsort.h>
#include <fst/compose.h>

#include "base/logging.h"

// The match-type check names the type as the rest of the decoder does.
namespace nlp_fst {
using ::fst::MATCH_NONE;
}  // namespace nlp_fst

namespace keyboard {
namespace decoder {
namespace {

using Arc = nlp_fst::StdLatticeArc;

// Has to agree with ClassOf on labels outside the table, or the two routes would put boundaries in
// different places. The range check also guards the index into the flags.
bool IsWordEnd(const BiseSymbols* bise, int64_t label) {
  if (bise == nullptr || bise->symbol_spelling().empty() || label < 0 ||
      label > bise->last_label()) {
    return true;  // outside the table: a single-unit word
  }
  return bise->end_flags()[label];
}

}  // namespace

ResultTransformMatcher::ResultTransformMatcher(
    const FST& transform, const ::fst::SymbolTable* output_symbols,
    const BiseSymbols* bise)
    : matcher_(transform, ::fst::MATCH_INPUT),
      output_symbols_(CHECK_NOTNULL(output_symbols)),
      bise_(bise) {
  // Find gives -1, which is kNoLabel, for a symbol the table lacks; units of that class then match
  // nothing.
  begin_ = output_symbols_->Find("[[begin]]");
  end_ = output_symbols_->Find("[[end]]");
  singleton_ = output_symbols_->Find("[[singleton]]");
  rho_ = output_symbols_->Find("[[rho]]");
}

ResultTransformMatcher::ResultTransformMatcher(const FST& fst,
                                               ::fst::MatchType match_type)
    : matcher_(fst, ::fst::MATCH_NONE) {
  // This form has no symbols to classify units with, so it may not be used for matching. The unit
  // test compares the text of this condition, so rewording it breaks that test.
  CHECK(nlp_fst::MATCH_NONE == match_type);
}

// The current arc is copied too, so a copy made after a class match still returns it from Value.
// The inner sorted matcher starts without a state, so call SetState before the next Find on the
// copy.
ResultTransformMatcher::ResultTransformMatcher(
    const ResultTransformMatcher& other, bool safe)
    : matcher_(other.matcher_, safe),
      output_symbols_(other.output_symbols_),
      bise_(other.bise_),
      plain_(other.plain_),
      done_(other.done_),
      arc_(other.arc_),
      begin_(other.begin_),
      end_(other.end_),
      singleton_(other.singleton_),
      rho_(other.rho_),
      pending_(other.pending_),
      found_(other.found_) {}

::fst::MatchType ResultTransformMatcher::Type(bool test) const {
  return matcher_.Type(test);
}

uint64_t ResultTransformMatcher::Properties(uint64_t props) const {
  return matcher_.Properties(props);
}

ResultTransformMatcher::Label ResultTransformMatcher::ClassOf(
    Label label) const {
  if (bise_ == nullptr || bise_->symbol_spelling().empty() || label < 0 ||
      label > bise_->last_label()) {
    return singleton_;
  }
  const bool begins = bise_->begin_flags()[label];
  const bool ends = bise_->end_flags()[label];
  // Tested first, since a unit with both flags would otherwise pass as a mere beginning.
  if (begins && ends) return singleton_;
  if (begins) return begin_;
  if (ends) return end_;
  return rho_;
}

bool ResultTransformMatcher::Find(Label label) {
  if (label == 0 || label == ::fst::kNoLabel) {
    plain_ = true;
    return matcher_.Find(label);
  }
  plain_ = false;
  done_ = false;
  pending_ = label;
  found_ = -1;
  const Label cls = ClassOf(label);
  // kNoLabel must not get through to the sorted matcher, which would take it as a request for the
  // epsilon arcs.
  if (cls != ::fst::kNoLabel && matcher_.Find(cls)) {
    found_ = label;
    // Just the first arc of the class is read, so a transform state should have at most one arc
    // per class. Its weight and next state are kept.
    arc_ = matcher_.Value();
    arc_.ilabel = label;
    arc_.olabel = label;
  }
  if (found_ == -1) done_ = true;
  return found_ != -1;
}

bool ResultTransformMatcher::Done() const {
  return plain_ ? matcher_.Done() : done_;
}

const Arc& ResultTransformMatcher::Value() const {
  return plain_ ? matcher_.Value() : arc_;
}

void ResultTransformMatcher::Next() {
  if (plain_) {
    matcher_.Next();
  } else {
    // A class match yields a single arc, so one step ends it.
    done_ = true;
  }
}

BiseResultTransform::BiseResultTransform(
    const ::fst::SymbolTable* word_symbols, const BiseSymbols* bise,
    const ::fst::Fst<Arc>& transform, const std::string& word_boundary_symbol)
    : transform_(transform),
      word_symbols_(CHECK_NOTNULL(word_symbols)),
      bise_(bise),
      word_boundary_label_(word_symbols->Find(word_boundary_symbol)) {
  // The class matcher is a sorted matcher on the input side.
  ::fst::ArcSort(&transform_, ::fst::ILabelCompare<Arc>());
}

void BiseResultTransform::Apply(const ::fst::Fst<Arc>& lattice,
                                ::fst::MutableFst<Arc>* out) const {
  using LatticeMatcher = ::fst::SortedMatcher<::fst::Fst<Arc>>;
  using Filter =
      ::fst::SequenceComposeFilter<LatticeMatcher, ResultTransformMatcher>;
  using StateTable =
      ::fst::GenericComposeStateTable<Arc, typename Filter::FilterState>;
  ::fst::ComposeFstImplOptions<LatticeMatcher, ResultTransformMatcher, Filter,
                               StateTable, ::fst::DefaultCacheStore<Arc>>
      options;
  // The lattice side never matches: every unit must be looked up through
  // its class on the transform side, however many arcs each side has.
  options.matcher1 = new LatticeMatcher(lattice, ::fst::MATCH_NONE);
  // A new matcher for each call, since it holds iteration state; the composition takes ownership
  // of it.
  options.matcher2 =
      new ResultTransformMatcher(transform_, word_symbols_, bise_);
  *out = ::fst::ComposeFst<Arc>(lattice, transform_, options);
}

void BiseResultTransform::ApplyToPath(const ::fst::Fst<Arc>& path,
                                      ::fst::MutableFst<Arc>* out) const {
  out->DeleteStates();
  int num_states = 0;
  for (::fst::StateIterator<::fst::Fst<Arc>> it(path); !it.Done(); it.Next()) {
    ++num_states;
  }
  // Each arc adds at most two states: a path of 5 states has 4 arcs and needs up to 1 + 2 * 4 = 9,
  // within the 10 reserved.
  out->ReserveStates(2 * num_states);
  int32_t current = out->AddState();
  out->SetStart(current);
  int32_t state = path.Start();
  while (state != ::fst::kNoStateId && path.NumArcs(state) > 0) {
    // Only logged; the walk goes on along the first arc.
    if (path.NumArcs(state) > 1) LOG(ERROR) << "Unexpected FST structure";
    ::fst::ArcIterator<::fst::Fst<Arc>> arcs(path, state);
    Arc arc = arcs.Value();
    const int32_t next = out->AddState();
    const int32_t destination = arc.nextstate;
    arc.nextstate = next;
    out->AddArc(current, arc);
    current = next;
    // The last unit is known by a final weight of exactly One at its destination, so a path ending
    // in another weight would get a trailing boundary.
    if (path.Final(destination) != Arc::Weight::One() &&
        IsWordEnd(bise_, arc.olabel)) {
      const int32_t after = out->AddState();
      out->AddArc(current, Arc(word_boundary_label_, word_boundary_label_,
                               Arc::Weight::One(), after));
      current = after;
    }
    state = destination;
  }
  // An empty path ends up as one state that is both start and final.
  out->SetFinal(current, Arc::Weight::One());
}

}  // namespace decoder
}  // namespace keyboard
