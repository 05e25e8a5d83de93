// A word symbol table that grows at run time: a model's read-only table (the
// base) plus a table of symbols added later, presented as one SymbolTable.
//
// Keys below B, the base's available key, are the base's; added symbols get
// keys from B on. A symbol the base knows is never added again. Copies share
// the added symbols until one of them changes (copy on write).
//
// Beside the symbols the table keeps one bit per key for the runtime, which
// marks the labels of words only the user's models know. Every add and
// remove clears the bit of the key it touches.
//
// Thread-compatible: lookups may run at once; changes need exclusive access.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_AUGMENTED_SYMBOL_TABLE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_AUGMENTED_SYMBOL_TABLE_H_

#include <cstdint>
#include <memory>
#include <ostream>

#include <fst/symbol-table.h>

namespace keyboard {
namespace decoder {

class AugmentedSymbolTableImpl;

class AugmentedSymbolTable : public ::fst::SymbolTable {
 public:
  // Over a copy of `base` (OpenFst's Copy), with no added symbols.
  explicit AugmentedSymbolTable(const ::fst::SymbolTable& base);

  // A new table over a new copy of the base, sharing the added symbols and
  // the key bits until either table changes.
  AugmentedSymbolTable* Copy() const override;

  // The model's table.
  const ::fst::SymbolTable& GetBaseSymbols() const;
  // The added symbols alone (keys from BaseAvailableKey() on).
  const ::fst::SymbolTable& GetAddedSymbols() const;
  // B: the base's available key, the first key an added symbol can get.
  int64_t BaseAvailableKey() const;

  // Sets the bit of `key`, growing the bit vector to cover it. The key must
  // lie below AvailableKey() (fatal check); a negative key is ignored.
  void MarkAsAdded(int64_t key);
  // The bit of `key`; false for keys the bit vector does not cover.
  bool IsMarkedAsAdded(int64_t key) const;

  // The text form of the added symbols alone, as Write writes only them. A
  // call through a plain SymbolTable writes every symbol.
  bool WriteText(std::ostream& stream,
                 const ::fst::SymbolTableTextOptions& options =
                     ::fst::SymbolTableTextOptions()) const;

 private:
  explicit AugmentedSymbolTable(std::shared_ptr<AugmentedSymbolTableImpl> impl);
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_AUGMENTED_SYMBOL_TABLE_H_
