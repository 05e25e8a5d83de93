// Reading OpenFst symbol tables in their binary form from streams whose bytes
// came from outside (model files).
//
// OpenFst's own reader trusts the stored lengths and counts: a damaged length
// makes it loop over billions of bytes that are not there. This reader first
// walks the form (magic number, name, available key, symbol count, then each
// symbol with its key), checking every length against the bytes the stream
// still holds, and hands OpenFst only bytes that are complete.

#ifndef SPEECH_PORTABLE_FST_CHECKED_SYMBOL_TABLE_H_
#define SPEECH_PORTABLE_FST_CHECKED_SYMBOL_TABLE_H_

#include <istream>
#include <memory>
#include <string>

#include <fst/symbol-table.h>

namespace speech {

// The table at the stream's position, or null when the bytes there are not
// a complete symbol table (the stream's position is then unspecified).
// `source` names the stream in the table's error messages. On success the
// stream stands right after the table.
std::unique_ptr<::fst::SymbolTable> ReadCheckedSymbolTable(
    std::istream* stream, const std::string& source);

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_CHECKED_SYMBOL_TABLE_H_
