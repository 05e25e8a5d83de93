/*
 * Sorts the word symbols of a subword model by marker prefix and packs their bare spellings into
 * one zero-padded string. The constructor does all the work in passes: it finds the largest label,
 * sets the flags while measuring the longest spelling, then copies each spelling to its slot.
 * GetSpelling only reads that result and needs no symbol table.
 */
#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"

#include <algorithm>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"

namespace keyboard {
namespace decoder {

bool IsReservedBiseSymbol(std::string_view symbol,
                          std::string_view reserved_word) {
  return IsCharClosureSymbol(symbol) || symbol == "<UNK>" ||
         symbol == reserved_word || symbol == "[[begin]]" ||
         symbol == "[[end]]" || symbol == "[[singleton]]" ||
         symbol == "[[rho]]";
}

BiseSymbols::BiseSymbols(const ::fst::SymbolTable& word_symbols,
                         const fst::FstModelParams& params) {
  // Labels may have gaps: labels 1 and 4 give 5 entries and a last label of 4, and an empty table
  // gives -1.
  int64_t num_labels = 0;
  for (const auto& item : word_symbols) {
    num_labels = std::max<int64_t>(num_labels, item.Label() + 1);
  }
  begin_flags_.assign(num_labels, false);
  end_flags_.assign(num_labels, false);
  inside_flags_.assign(num_labels, false);
  last_label_ = num_labels - 1;

  const std::string& begin_marker = params.bise_begin_marker();
  if (begin_marker.empty()) return;
  const std::string& end_marker = params.bise_end_marker();
  const std::string& single_marker = params.bise_single_marker();
  const std::string& inside_marker = params.bise_inside_marker();
  const std::string& reserved_word = params.word_terminator_symbol();
  const size_t marker_length = begin_marker.size();

  // Labels with their symbols, and the spellings as views into them: the
  // slot width is known only after every symbol was seen.
  std::vector<std::pair<int64_t, std::string>> symbols;
  symbols.reserve(word_symbols.NumSymbols());
  for (const auto& item : word_symbols) {
    if (item.Label() > 0) symbols.emplace_back(item.Label(), item.Symbol());
  }
  std::vector<std::pair<int64_t, std::string_view>> spellings;
  spellings.reserve(symbols.size());
  for (const auto& [label, symbol] : symbols) {
    // Skipped labels keep false flags and a slot of zeros, so they read as an empty spelling.
    if (IsReservedBiseSymbol(symbol, reserved_word)) continue;
    const std::string_view prefix =
        std::string_view(symbol).substr(0, marker_length);
    bool marked = false;
    if (prefix == begin_marker || prefix == single_marker) {
      begin_flags_[label] = true;
      marked = true;
    }
    if (prefix == end_marker || prefix == single_marker) {
      end_flags_[label] = true;
      marked = true;
    }
    if (!marked && !inside_marker.empty() && prefix == inside_marker) {
      inside_flags_[label] = true;
      marked = true;
    }
    std::string_view spelling(symbol);
    if (marked) spelling.remove_prefix(prefix.size());
    slot_width_ = std::max(slot_width_, spelling.size());
    spellings.emplace_back(label, spelling);
  }

  // With 11 labels and width 5 this is 55 bytes, and "dog" at label 3 fills bytes 15 to 17.
  symbol_spelling_.assign(static_cast<size_t>(num_labels) * slot_width_, '\0');
  for (const auto& [label, spelling] : spellings) {
    std::copy(spelling.begin(), spelling.end(),
              symbol_spelling_.begin() + label * slot_width_);
  }
}

std::string_view BiseSymbols::GetSpelling(int64_t label) const {
  // As an unsigned value label -1 gives a huge offset, so the one check below also stops negative
  // labels.
  const uint64_t offset = static_cast<uint64_t>(label) * slot_width_;
  CHECK_LT(offset, symbol_spelling_.size());
  const char* slot = symbol_spelling_.data() + offset;
  // A spelling as long as the slot has no zero byte; the search then ends at the slot's end and
  // does not run into the next label.
  const size_t length =
      std::find(slot, slot + slot_width_, '\0') - slot;
  return std::string_view(slot, length);
}

}  // namespace decoder
}  // namespace keyboard
