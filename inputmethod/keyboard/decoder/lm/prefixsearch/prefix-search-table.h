// Which entries belong to the keys that start with a typed prefix (emoji
// search): a static trie of the keys, the ordered entry ids of each key and
// the entry strings.
//
// File ("emoji_prefix_search_table.bin", and the prefix-table part of a
// packed model file; little-endian, each 4-byte scalar followed by 4 zero
// bytes, arrays as a uint64 byte count, the data and zero padding to a
// multiple of 8):
//   uint32 magic 0x9BC13AFE, uint32 version 123456,
//   the trie in the trie library's own form,
//   int32 array: key count K, then per key id its entry count and entry ids,
//   uint32 entry count E,
//   byte array: per entry a length byte (0-127) and the entry's bytes.
//
// Immutable once read; searches may run on several threads at once.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_PREFIXSEARCH_PREFIX_SEARCH_TABLE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_PREFIXSEARCH_PREFIX_SEARCH_TABLE_H_

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <marisa/trie.h>

namespace keyboard {
namespace decoder {
namespace lm {

class PrefixSearchTable {
 public:
  // Longest entry string the file can hold.
  static constexpr size_t kMaxEntryLength = 127;

  // A table of `key_entries` (each key's entry ids, in order) over
  // `entries`. Null after a logged error when an entry is longer than
  // kMaxEntryLength or an id does not name an entry.
  static std::unique_ptr<PrefixSearchTable> Build(
      const std::map<std::string, std::vector<int32_t>>& key_entries,
      std::vector<std::string> entries);

  // Reads the file at `path`; null after one logged error.
  static std::unique_ptr<PrefixSearchTable> Create(const std::string& path);
  // Reads the table at the stream's position; null after one logged error.
  static std::unique_ptr<PrefixSearchTable> Read(std::istream& stream);

  // Appends to `output` the entries of every key that starts with `prefix`,
  // in the order the trie yields the keys, each entry once (at its first
  // place). `output` is not cleared.
  void Search(std::string_view prefix, std::vector<std::string>* output) const;

  // Writes the table at the stream's position. False after a logged error.
  bool Write(std::ostream& stream) const;

 private:
  class Source;
  class FileSource;
  class StreamSource;

  PrefixSearchTable() = default;
  static std::unique_ptr<PrefixSearchTable> ReadFrom(Source& source);

  // The checked image the trie is mapped from, when it was read.
  std::vector<uint64_t> trie_image_;
  marisa::Trie trie_;
  // Indexed by the trie's key id.
  std::vector<std::vector<int32_t>> key_entries_;
  // Indexed by entry id.
  std::vector<std::string> entries_;
};

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_PREFIXSEARCH_PREFIX_SEARCH_TABLE_H_
