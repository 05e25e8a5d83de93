// The BISE view of a subword LM's word symbols: which labels begin, end or
// lie inside a word, and each label's spelling without its marker.
//
// Spellings live in one flat array of fixed-width slots, so that a label's
// spelling is found by one multiplication instead of a symbol-table lookup.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SYMBOLS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SYMBOLS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fst/symbol-table.h>

#include "proto/fst-model-params.pb.h"

namespace keyboard {
namespace decoder {

// True for the control symbols of BISE LMs, the character closure symbol,
// "<UNK>" and `reserved_word` (the model's word terminator symbol).
bool IsReservedBiseSymbol(std::string_view symbol, std::string_view reserved_word);

class BiseSymbols {
 public:
  // Classifies every label of `word_symbols` (N = its largest label + 1) by the
  // markers of `params`. With an empty begin marker nothing is marked, the
  // slot width is 0 and no spelling is kept.
  BiseSymbols(const ::fst::SymbolTable& word_symbols,
              const fst::FstModelParams& params);

  // The label's spelling: its slot up to the first zero byte. A label whose
  // slot lies outside the table is a fatal error.
  std::string_view GetSpelling(int64_t label) const;

  // N bits each; a label begins a word, ends a word (single units do both)
  // or lies inside one.
  const std::vector<bool>& begin_flags() const { return begin_flags_; }
  const std::vector<bool>& end_flags() const { return end_flags_; }
  const std::vector<bool>& inside_flags() const { return inside_flags_; }

  // N - 1.
  int64_t last_label() const { return last_label_; }
  // Width of a spelling slot: the longest stored spelling.
  size_t slot_width() const { return slot_width_; }
  // N × slot_width() bytes; empty when the begin marker is.
  const std::string& symbol_spelling() const { return symbol_spelling_; }

 private:
  std::string symbol_spelling_;
  std::vector<bool> begin_flags_;
  std::vector<bool> end_flags_;
  std::vector<bool> inside_flags_;
  int64_t last_label_ = -1;
  size_t slot_width_ = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_BISE_SYMBOLS_H_
