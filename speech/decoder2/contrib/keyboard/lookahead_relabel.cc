#include "speech/decoder2/contrib/keyboard/lookahead_relabel.h"

#include <fst/arcsort.h>
#include <fst/label-reachable.h>

#include <string>

namespace speech_decoder {
namespace keyboard {

std::unique_ptr<::fst::StdOLabelLookAheadFst> MakeLookaheadLexicon(
    const ::fst::Fst<::fst::StdArc>& lexicon,
    const std::vector<::fst::MutableFst<::fst::StdArc>*>& lms,
    std::unique_ptr<::fst::SymbolTable>* words) {
  using Arc = ::fst::StdArc;
  // Building it relabels the lexicon's output side.
  auto lookahead = std::make_unique<::fst::StdOLabelLookAheadFst>(lexicon);
  // One object for every FST and the symbols: the ids it gives to words the
  // lexicon lacks must agree everywhere.
  ::fst::LabelReachable<Arc> reachable(
      lookahead->GetSharedData(::fst::MATCH_OUTPUT));
  for (::fst::MutableFst<Arc>* lm : lms) {
    for (::fst::StateIterator<::fst::MutableFst<Arc>> s(*lm); !s.Done();
         s.Next()) {
      for (::fst::MutableArcIterator<::fst::MutableFst<Arc>> a(lm, s.Value());
           !a.Done(); a.Next()) {
        Arc arc = a.Value();
        arc.ilabel = reachable.Relabel(arc.ilabel);
        arc.olabel = reachable.Relabel(arc.olabel);
        a.SetValue(arc);
      }
    }
    ::fst::ArcSort(lm, ::fst::ILabelCompare<Arc>());
    lm->SetInputSymbols(nullptr);
    lm->SetOutputSymbols(nullptr);
  }
  if (words != nullptr && *words != nullptr) {
    auto relabelled = std::make_unique<::fst::SymbolTable>((*words)->Name());
    for (const auto& item : **words) {
      relabelled->AddSymbol(item.Symbol(), reachable.Relabel(item.Label()));
    }
    *words = std::move(relabelled);
  }
  return lookahead;
}

}  // namespace keyboard
}  // namespace speech_decoder
