/*
 * Builds and recognises marked symbols and maps text to labels in OpenFst symbol tables.
 * Constructing a LiteralSymbols first settles which marking form the word table uses, then
 * collects the word label of each typed key's literal symbol. The free functions that take a
 * LiteralSymbols follow that form, so strings they make match the table it was built from.
 */
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"

#include <algorithm>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr char kCharSymbolMarker = '\x99';
constexpr char kLiteralMarker = '\x9A';
constexpr char kOovBegin[] = "\x86";
constexpr char kOovEnd[] = "\x87";
constexpr char kLegacyLiteralPrefix[] = "___";
constexpr char kLegacyOovBegin[] = "<OOV>";
constexpr char kLegacyOovEnd[] = "</OOV>";
constexpr char kSilence[] = "sil";
// Keys below this are control keys, never typed characters.
constexpr int64_t kFirstCharacterKey = 10;

// Folds an absent symbol and a label too large for int32_t into -1, so that callers need to test
// for one value only.
int32_t FindLabel(const ::fst::SymbolTable& symbols, const std::string& s) {
  const int64_t label = symbols.Find(s);
  return label < 0 || label > INT32_MAX ? -1 : static_cast<int32_t>(label);
}

}  // namespace

std::string MakeCharSymbol(std::string_view text) {
  std::string symbol(1, kCharSymbolMarker);
  symbol.append(text);
  return symbol;
}

int64_t FindCharSymbol(const ::fst::SymbolTable& symbols,
                       std::string_view text) {
  return symbols.Find(MakeCharSymbol(text));
}

bool HasCharClosureSymbol(const ::fst::SymbolTable& symbols) {
  return symbols.Member(MakeCharSymbol("[[closure]]"));
}

bool IsCharClosureSymbol(std::string_view symbol) {
  // 12 is the marker byte plus the 11 characters of "[[closure]]"; testing the size first also
  // keeps symbol[0] in range.
  return symbol.size() == 12 && symbol[0] == kCharSymbolMarker &&
         symbol.substr(1) == "[[closure]]";
}

bool IsLiteralSymbol(std::string_view symbol) {
  return !symbol.empty() && symbol[0] == kLiteralMarker;
}

LiteralSymbols::LiteralSymbols(const ::fst::SymbolTable& key_symbols,
                               const ::fst::SymbolTable& word_symbols) {
  // The current form wins when both begin markers exist, and also when neither does; in that last
  // case the begin label becomes -1.
  legacy_ = !word_symbols.Member(kOovBegin) &&
            word_symbols.Member(kLegacyOovBegin);
  prefix_length_ = legacy_ ? 3 : 1;
  oov_begin_label_ = FindLabel(word_symbols, legacy_ ? kLegacyOovBegin : kOovBegin);
  oov_end_label_ = FindLabel(word_symbols, legacy_ ? kLegacyOovEnd : kOovEnd);

  literal_labels_.max_load_factor(1.0f);
  // Each key adds at most one entry, so with a load factor of 1 the loop never has to rehash.
  literal_labels_.reserve(key_symbols.NumSymbols());
  for (const auto& item : key_symbols) {
    if (item.Label() < kFirstCharacterKey) continue;
    const std::string text = item.Symbol();
    if (text == kSilence) continue;
    // MakeLiteralSymbol reads legacy_ from this object while it is still being built, so the form
    // must be settled before the loop. Keys without a literal word all insert the same -1, which
    // is erased once afterwards.
    literal_labels_.insert(
        FindLabel(word_symbols, MakeLiteralSymbol(*this, text)));
  }
  literal_labels_.erase(-1);
  if (legacy_) LOG(WARNING) << "LiteralSymbols uses legacy symbols";
}

std::string MakeLiteralSymbol(const LiteralSymbols& literals,
                              std::string_view text) {
  std::string symbol =
      literals.legacy() ? kLegacyLiteralPrefix : std::string(1, kLiteralMarker);
  symbol.append(text);
  return symbol;
}

std::string StripLiteralPrefix(const LiteralSymbols& literals,
                               std::string_view symbol) {
  // The removed bytes are not compared with the marker, so the caller must pass a symbol that has
  // one: in the current form "xyz" would become "yz".
  const size_t prefix = literals.prefix_length();
  if (symbol.size() < prefix) return std::string();
  return std::string(symbol.substr(prefix));
}

std::vector<std::string> LiteralSymbolStrings(
    const LiteralSymbols& literals, const ::fst::SymbolTable& symbols) {
  std::vector<std::string> strings;
  strings.reserve(literals.literal_labels().size());
  for (const int32_t label : literals.literal_labels()) {
    strings.push_back(symbols.Find(label));
  }
  return strings;
}

std::vector<int32_t> CharacterLabels(std::string_view text,
                                     const ::fst::SymbolTable& symbols) {
  std::vector<int32_t> labels;
  size_t pos = 0;
  while (pos < text.size()) {
    // Plain char may be signed, and then the comparisons below would fail for every byte from 0x80
    // up.
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    // Stays 1 for ASCII and also for a stray continuation byte (0x80 to 0xBF), so the loop always
    // moves on.
    size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    // With one byte left, a lead byte of 0xF0 asks for 4 but gets 1.
    length = std::min(length, text.size() - pos);
    const int32_t label =
        FindLabel(symbols, std::string(text.substr(pos, length)));
    // Drops the labels found so far; the caller cannot tell this from empty text.
    if (label < 0) return {};
    labels.push_back(label);
    pos += length;
  }
  return labels;
}

}  // namespace decoder
}  // namespace keyboard
