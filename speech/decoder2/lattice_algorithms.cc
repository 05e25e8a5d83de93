#include "speech/decoder2/lattice_algorithms.h"

#include <fst/cache.h>
#include <fst/fst.h>
#include <fst/properties.h>

#include <memory>

namespace fst {

template void RmEpsilon<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, bool, nlp_fst::StdLatticeWeight,
    nlp_fst::StdLatticeArc::StateId, float);
template void Prune<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, nlp_fst::StdLatticeWeight,
    nlp_fst::StdLatticeArc::StateId, float);
template void Minimize<nlp_fst::StdLatticeArc>(
    MutableFst<nlp_fst::StdLatticeArc>*, MutableFst<nlp_fst::StdLatticeArc>*, float, bool);

template void RmEpsilon<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, bool, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
template void Prune<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, nlp_fst::LatticeDurationWeight,
    nlp_fst::LatticeDurationArc::StateId, float);
template void Minimize<nlp_fst::LatticeDurationArc>(
    MutableFst<nlp_fst::LatticeDurationArc>*, MutableFst<nlp_fst::LatticeDurationArc>*,
    float, bool);
template void ShortestDistance<nlp_fst::LatticeDurationArc>(
    const Fst<nlp_fst::LatticeDurationArc>&,
    std::vector<nlp_fst::LatticeDurationWeight>*, bool, float);

}  // namespace fst

namespace nlp_fst {
namespace {

// OpenFst's DeterminizeFst with the functional transducer path only: its own
// constructor picks the implementation at run time and so compiles all three.
template <class A>
class FunctionalDeterminizeFst
    : public ::fst::ImplToFst<::fst::internal::DeterminizeFstImplBase<A>> {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;
  using Store = ::fst::DefaultCacheStore<Arc>;
  using State = typename Store::State;
  using Impl = ::fst::internal::DeterminizeFstImplBase<Arc>;
  using CommonDivisor = ::fst::DefaultCommonDivisor<typename Arc::Weight>;
  using Filter = ::fst::DefaultDeterminizeFilter<Arc>;
  using StateTable =
      ::fst::DefaultDeterminizeStateTable<Arc, typename Filter::FilterState>;
  using Options =
      ::fst::DeterminizeFstOptions<Arc, CommonDivisor, Filter, StateTable>;

  FunctionalDeterminizeFst(const ::fst::Fst<Arc>& fst, const Options& opts)
      : ::fst::ImplToFst<Impl>(
            std::make_shared<::fst::internal::DeterminizeFstImpl<
                Arc, ::fst::GALLIC_RESTRICT, CommonDivisor, Filter, StateTable>>(
                fst, opts)) {}

  FunctionalDeterminizeFst(const FunctionalDeterminizeFst& fst, bool safe = false)
      : ::fst::ImplToFst<Impl>(safe ? std::shared_ptr<Impl>(fst.GetImpl()->Copy())
                                    : fst.GetSharedImpl()) {}

  FunctionalDeterminizeFst* Copy(bool safe = false) const override {
    return new FunctionalDeterminizeFst(*this, safe);
  }

  void InitStateIterator(::fst::StateIteratorData<Arc>* data) const override {
    data->base = new ::fst::CacheStateIterator<FunctionalDeterminizeFst>(
        *this, this->GetMutableImpl());
  }

  void InitArcIterator(StateId s, ::fst::ArcIteratorData<Arc>* data) const override {
    this->GetMutableImpl()->InitArcIterator(s, data);
  }
};

// The delayed determinisation OpenFst's DeterminizeFst would make of `ifst`,
// or null (an error reported) for a type this file does not compile.
template <class Arc>
std::unique_ptr<::fst::Fst<Arc>> DeterminizeDelayed(
    const ::fst::Fst<Arc>& ifst, const ::fst::DeterminizeFstOptions<Arc>& opts) {
  if (ifst.Properties(::fst::kAcceptor, true)) {
    return std::make_unique<::fst::DeterminizeFst<Arc>>(ifst, nullptr, nullptr,
                                                        opts);
  }
  if (opts.type != ::fst::DETERMINIZE_FUNCTIONAL) {
    FSTERROR() << "DeterminizeLattice: only acceptors and functional "
                  "transducers are determinised";
    return nullptr;
  }
  return std::make_unique<FunctionalDeterminizeFst<Arc>>(ifst, opts);
}

// The body of OpenFst's Determinize, its delayed FST made as above.
template <class Arc>
void DeterminizeAcceptorOrFunctional(const ::fst::Fst<Arc>& ifst,
                                     ::fst::MutableFst<Arc>* ofst,
                                     const ::fst::DeterminizeOptions<Arc>& opts) {
  using Weight = typename Arc::Weight;
  ::fst::DeterminizeFstOptions<Arc> nopts;
  nopts.delta = opts.delta;
  nopts.subsequential_label = opts.subsequential_label;
  nopts.type = opts.type;
  nopts.increment_subsequential_label = opts.increment_subsequential_label;
  nopts.gc_limit = 0;  // Caches only the last state for the fastest copy.
  if ((opts.weight_threshold != Weight::Zero() ||
       opts.state_threshold != ::fst::kNoStateId) &&
      ifst.Properties(::fst::kAcceptor, false)) {
    std::vector<Weight> idistance;
    std::vector<Weight> odistance;
    ::fst::ShortestDistance(ifst, &idistance, /*reverse=*/true);
    ::fst::DeterminizeFst<Arc> dfst(ifst, &idistance, &odistance, nopts);
    ::fst::PruneOptions<Arc, ::fst::AnyArcFilter<Arc>> popts(
        opts.weight_threshold, opts.state_threshold, ::fst::AnyArcFilter<Arc>(),
        &odistance);
    ::fst::Prune(dfst, ofst, popts);
    return;
  }
  const std::unique_ptr<::fst::Fst<Arc>> delayed = DeterminizeDelayed(ifst, nopts);
  if (delayed == nullptr) {
    ofst->DeleteStates();
    ofst->SetProperties(::fst::kError, ::fst::kError);
    return;
  }
  *ofst = *delayed;
  if (opts.weight_threshold != Weight::Zero() ||
      opts.state_threshold != ::fst::kNoStateId) {
    ::fst::Prune(ofst, opts.weight_threshold, opts.state_threshold);
  }
}

}  // namespace

void DeterminizeLattice(const ::fst::Fst<StdLatticeArc>& ifst,
                        ::fst::MutableFst<StdLatticeArc>* ofst,
                        const ::fst::DeterminizeOptions<StdLatticeArc>& opts) {
  DeterminizeAcceptorOrFunctional(ifst, ofst, opts);
}

void DeterminizeLattice(const ::fst::Fst<LatticeDurationArc>& ifst,
                        ::fst::MutableFst<LatticeDurationArc>* ofst,
                        const ::fst::DeterminizeOptions<LatticeDurationArc>& opts) {
  DeterminizeAcceptorOrFunctional(ifst, ofst, opts);
}

}  // namespace nlp_fst
