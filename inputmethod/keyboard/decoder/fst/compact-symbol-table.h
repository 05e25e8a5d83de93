// A read-only symbol table for large word vocabularies: the strings live in a
// static trie and the label-to-string mapping in a packed integer table, both
// read in place from the file.
//
// Image ("lm.csym", and the word-symbols part of a packed model file;
// little-endian, positions absolute in the file): int32 version 2, int32
// name length, name, int32 check sum length, check sum, int64 trie region
// size S1, zero bytes up to a multiple of 16, the trie in the trie library's
// own form (S1 bytes), int64 vector region size S2, zero bytes up to a
// multiple of 16, the label-to-key-id table (S2 bytes, MarisaIntVector form).
//
// Labels are dense, 0 to NumSymbols() - 1; a label without a symbol has the
// empty string. Copies share one implementation; lookups may run on several
// threads at once.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_COMPACT_SYMBOL_TABLE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_COMPACT_SYMBOL_TABLE_H_

#include <istream>
#include <memory>
#include <string>

#include <fst/symbol-table.h>

namespace keyboard {
namespace decoder {

class CompactSymbolTableImpl;

class CompactSymbolTable : public ::fst::SymbolTable {
 public:
  // The same labels and strings as `source`, held compactly in memory.
  explicit CompactSymbolTable(const ::fst::SymbolTable& source);
  ~CompactSymbolTable() override;

  // Reads the file at `path`, mapping it where possible; null after one
  // logged error.
  static std::unique_ptr<CompactSymbolTable> Read(const std::string& path);
  // Reads the image at the stream's position; `source` names the file the
  // stream reads, so that the regions can be mapped from it.
  static std::unique_ptr<CompactSymbolTable> Read(std::istream& stream,
                                                  const std::string& source);

  // A table sharing this one's implementation.
  CompactSymbolTable* Copy() const override;

 private:
  explicit CompactSymbolTable(std::shared_ptr<CompactSymbolTableImpl> impl);

  // The implementation, also held by the base class.
  std::shared_ptr<CompactSymbolTableImpl> impl_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_COMPACT_SYMBOL_TABLE_H_
