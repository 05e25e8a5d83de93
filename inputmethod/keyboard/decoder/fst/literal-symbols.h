// Marked word symbols: literal (typed-as-is) symbols, out-of-vocabulary
// spelling markers and character symbols, with the labels a model's word
// symbols give them.
//
// Marker bytes are single bytes that are never valid UTF-8 on their own:
// 0x9A starts a literal symbol, 0x86 and 0x87 are the begin and end of an
// out-of-vocabulary spelling, 0x99 starts a character symbol. Older models
// use the legacy forms "___" + text and "<OOV>" / "</OOV>".

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_LITERAL_SYMBOLS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_LITERAL_SYMBOLS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fst/symbol-table.h>

namespace keyboard {
namespace decoder {

// Byte 0x99 followed by `text`.
std::string MakeCharSymbol(std::string_view text);
// The label of MakeCharSymbol(text) in `symbols`, or -1.
int64_t FindCharSymbol(const ::fst::SymbolTable& symbols,
                       std::string_view text);
// The character closure symbol is byte 0x99 followed by "[[closure]]".
bool HasCharClosureSymbol(const ::fst::SymbolTable& symbols);
bool IsCharClosureSymbol(std::string_view symbol);

// True when `symbol` is non-empty and starts with byte 0x9A.
bool IsLiteralSymbol(std::string_view symbol);

class LiteralSymbols {
 public:
  // Finds the marking form of `word_symbols` and the literal label of every
  // typed key of `key_symbols` (keys 10 and above, except "sil").
  LiteralSymbols(const ::fst::SymbolTable& key_symbols,
                 const ::fst::SymbolTable& word_symbols);

  // True when the word symbols use "___", "<OOV>" and "</OOV>".
  bool legacy() const { return legacy_; }
  // Length of the literal prefix: 3 in legacy form, else 1.
  int32_t prefix_length() const { return prefix_length_; }
  // Labels of the out-of-vocabulary markers, -1 when absent.
  int32_t oov_begin_label() const { return oov_begin_label_; }
  int32_t oov_end_label() const { return oov_end_label_; }
  const std::unordered_set<int32_t>& literal_labels() const {
    return literal_labels_;
  }

 private:
  bool legacy_ = false;
  int32_t prefix_length_ = 1;
  int32_t oov_begin_label_ = -1;
  int32_t oov_end_label_ = -1;
  std::unordered_set<int32_t> literal_labels_;
};

// The literal symbol of `text` in the form `literals` uses.
std::string MakeLiteralSymbol(const LiteralSymbols& literals,
                              std::string_view text);
// `symbol` without its first prefix-length bytes; empty when it is shorter.
std::string StripLiteralPrefix(const LiteralSymbols& literals,
                               std::string_view symbol);
// The strings `symbols` holds for the literal labels, in the set's order.
std::vector<std::string> LiteralSymbolStrings(
    const LiteralSymbols& literals, const ::fst::SymbolTable& symbols);

// The labels of the characters of the UTF-8 `text` in `symbols`, in text
// order; empty when one character has no label. Characters are cut by their
// lead byte alone; a truncated last character is looked up as it is.
std::vector<int32_t> CharacterLabels(std::string_view text,
                                     const ::fst::SymbolTable& symbols);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_LITERAL_SYMBOLS_H_
