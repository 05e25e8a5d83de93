// A set of allowed words: a LOUDS trie of their bytes with every complete
// word marked terminal.
//
// Image (the word-filter part of a packed model file; little-endian,
// positions absolute in the file): int32 version 1, int32 filter type 0,
// int32 region size R, zero bytes up to a multiple of 16, then R bytes of
// LOUDS trie region (byte labels, one meaningless value byte per terminal,
// explicit terminals).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_WORD_FILTER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_WORD_FILTER_H_

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/model-file-io.h"
#include "inputmethod/keyboard/lm/louds/louds-trie.h"

namespace keyboard {
namespace decoder {

class WordFilter {
 public:
  struct EmptyValue {};
  using Trie = ::keyboard::lm::louds::LoudsTrie<char, EmptyValue>;

  virtual ~WordFilter();

  // The filter of every symbol string of `symbols` (the model directory's
  // text symbol table).
  static std::unique_ptr<WordFilter> Build(const ::fst::SymbolTable& symbols);

  // Reads an image at the stream's position; null after one logged error
  // (none when only the alignment fails).
  static std::unique_ptr<WordFilter> Read(std::istream& stream,
                                          bool memory_map,
                                          const std::string& source);

  virtual bool Write(std::ostream& stream) const;
  virtual bool Write(const std::string& path) const;

  // Walked by the prefix filter: child by byte label, terminal test.
  const Trie& trie() const { return *trie_; }

 private:
  WordFilter(std::unique_ptr<Trie> trie,
             std::unique_ptr<ModelRegion> region);

  std::unique_ptr<ModelRegion> region_;
  std::unique_ptr<Trie> trie_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_WORD_FILTER_H_
