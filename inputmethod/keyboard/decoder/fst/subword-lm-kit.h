// Small hand-made subword LMs for tests of the predictors and completions of
// character-unit and BISE models.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_LM_KIT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_LM_KIT_H_

#include <cstdint>
#include <memory>

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

namespace keyboard {
namespace decoder {

struct UnitLm {
  std::unique_ptr<::fst::SymbolTable> symbols;
  std::unique_ptr<::fst::StdVectorFst> fst;
};

// The word-boundary unit of MakeCharUnitLm.
constexpr int32_t kCharUnitBoundary = 7;

// A character LM. States: 0 start, 1 unigram, 2 after "a", 3 after "b" at a
// sentence start. Units: 4 "a", 5 "b", 6 "é", 7 "</w>", 8 "ab", so that
// some words have two spellings. Sorted by input label.
UnitLm MakeCharUnitLm();

// A BISE LM (from ARPA text): units of "a", "cat" (three ways, "at"
// inside), "dog" and "<unk>"; "a" has a history of its own.
UnitLm MakeBiseUnitLm();

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_SUBWORD_LM_KIT_H_
