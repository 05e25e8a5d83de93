/*
 * Builds two tiny unit LMs for tests, each with its symbol table: one arc by arc with hand-set
 * costs, the other from ARPA text.
 */
#include "inputmethod/keyboard/decoder/fst/subword-lm-kit.h"

#include <fst/arcsort.h>

#include <string>

#include "base/logging.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"

namespace keyboard {
namespace decoder {

UnitLm MakeCharUnitLm() {
  UnitLm f;
  f.symbols = std::make_unique<::fst::SymbolTable>();
  // Labels count up from 0 in this order, so "a" is 4, "b" 5 and "ab" 8; the arcs below rely on
  // it.
  for (const char* unit :
       {"<epsilon>", "<S>", "</S>", "<UNK>", "a", "b", "\xC3\xA9", "</w>", "ab"}) {
    f.symbols->AddSymbol(unit);
  }
  ::fst::StdVectorFst& lm = *(f.fst = std::make_unique<::fst::StdVectorFst>());
  for (int i = 0; i < 4; ++i) lm.AddState();
  lm.SetStart(0);
  auto arc = [&lm](int from, int label, float cost, int to) {
    lm.AddArc(from, ::fst::StdArc(label, label, cost, to));
  };
  arc(0, 0, 0.5f, 1);
  arc(0, 5, 0.5f, 3);
  arc(1, 4, 1.0f, 2);
  arc(1, 5, 2.0f, 1);
  arc(1, 6, 2.5f, 1);
  arc(1, kCharUnitBoundary, 3.0f, 1);
  arc(1, 8, 0.9f, 1);
  // Label 0 is the backoff to state 1, the unigram state. After "a" the boundary costs 0.5
  // directly, against 1.0 + 3.0 = 4.0 through the backoff.
  arc(2, 0, 1.0f, 1);
  arc(2, 5, 0.2f, 1);
  arc(2, kCharUnitBoundary, 0.5f, 1);
  arc(3, 0, 0.3f, 1);
  arc(3, 4, 0.1f, 2);
  for (int s = 0; s < 4; ++s) lm.SetFinal(s, 0.0f);
  ::fst::ArcSort(&lm, ::fst::StdILabelCompare());
  return f;
}

UnitLm MakeBiseUnitLm() {
  // The header counts must match the entries. Scores are log10: "S___cat" has no bigram after
  // "S___a", so it backs off at -0.1 - 3.0 = -3.1.
  const std::string text =
      "\\data\\\nngram 1=11\nngram 2=3\n\n\\1-grams:\n-1.0\t<s>\t-0.3\n-1.0\t</s>\n"
      "-0.3\t<unk>\n-1.0\tS___a\t-0.1\n-3.0\tS___cat\n-1.0\tB___ca\n-1.0\tE___t\n"
      "-1.0\tB___c\n-1.5\tE___at\n-2.0\tat\n-1.2\tS___dog\n"
      "\n\\2-grams:\n-0.2\tS___a B___ca\n-0.4\tS___a S___dog\n-0.1\tS___a at\n\\end\\\n";
  nl_models::ArpaModel model;
  std::string error;
  CHECK(nl_models::ReadArpaText(text, &model, &error)) << error;
  UnitLm lm;
  lm.symbols = nl_models::SymbolsFromArpa(model);
  lm.fst = nl_models::ArpaToFst(model, *lm.symbols, &error);
  CHECK(lm.fst != nullptr) << error;
  return lm;
}

}  // namespace decoder
}  // namespace keyboard
