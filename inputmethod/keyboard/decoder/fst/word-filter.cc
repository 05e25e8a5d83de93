/*
 * Turns the strings of a symbol table into a byte trie, and moves that trie to and from its packed
 * image. Build makes the trie in memory, while Read maps it over a region taken from a stream or
 * file and keeps that region beside it. Write lays out the same fields in the same order as Read
 * takes them, so the two must change together.
 */
#include "inputmethod/keyboard/decoder/fst/word-filter.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <fst/util.h>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/model-file-io.h"
#include "inputmethod/keyboard/lm/louds/region-io.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr int32_t kFilterVersion = 1;
constexpr int32_t kFilterType = 0;

}  // namespace

WordFilter::WordFilter(std::unique_ptr<Trie> trie,
                       std::unique_ptr<ModelRegion> region)
    : region_(std::move(region)), trie_(std::move(trie)) {}

WordFilter::~WordFilter() = default;

std::unique_ptr<WordFilter> WordFilter::Build(
    const ::fst::SymbolTable& symbols) {
  // The set drops repeated strings: one word under keys 3 and 9 gives one trie entry.
  std::set<std::string> words;
  for (size_t pos = 0; pos < symbols.NumSymbols(); ++pos) {
    words.insert(symbols.Find(symbols.GetNthKey(pos)));
  }
  std::vector<std::pair<std::vector<char>, EmptyValue>> entries;
  entries.reserve(words.size());
  for (const std::string& word : words) {
    entries.emplace_back(std::vector<char>(word.begin(), word.end()),
                         EmptyValue());
  }
  // Explicit terminals let a word end on an inner node, as "help" does on the way to "helping".
  auto trie = std::make_unique<Trie>(/*has_explicit_terminals=*/true);
  CHECK(trie->Build(std::move(entries)));
  return std::unique_ptr<WordFilter>(new WordFilter(std::move(trie), nullptr));
}

std::unique_ptr<WordFilter> WordFilter::Read(std::istream& stream,
                                             bool memory_map,
                                             const std::string& source) {
  int32_t version = 0;
  ReadValue(stream, &version);
  if (version != kFilterVersion) {
    LOG(ERROR) << "Invalid file version: " << version;
    return nullptr;
  }
  int32_t filter_type = -1;
  ReadValue(stream, &filter_type);
  if (filter_type != kFilterType) {
    LOG(ERROR) << "Invalid filter type: " << filter_type;
    return nullptr;
  }
  int32_t size = -1;
  if (!ReadValue(stream, &size) || !SkipToAlignment(&stream)) return nullptr;
  std::unique_ptr<ModelRegion> region =
      ReadRegion(&stream, memory_map, source, size);
  if (region == nullptr || !stream.good()) {
    LOG(ERROR) << "WordFilter::Read: Read failed: " << source;
    return nullptr;
  }
  auto trie = std::make_unique<Trie>();
  ::keyboard::lm::louds::Mapper mapper(region->data(), region->size());
  // Leftover bytes mean that the stored size and the trie disagree, so the image is refused.
  if (!trie->Map(&mapper) || mapper.remaining() != 0) {
    LOG(ERROR) << "WordFilter::Read: corrupt trie in " << source;
    return nullptr;
  }
  // The filter takes the region along with the trie; region_ is declared first and so is destroyed
  // after trie_.
  return std::unique_ptr<WordFilter>(
      new WordFilter(std::move(trie), std::move(region)));
}

bool WordFilter::Write(std::ostream& stream) const {
  // The region goes to memory first because its size precedes it in the image; a trie that fails
  // to write also leaves the stream untouched.
  std::ostringstream buffer;
  ::keyboard::lm::louds::Writer writer(&buffer);
  if (!trie_->Write(&writer)) return false;
  const std::string region = buffer.str();
  if (region.size() > static_cast<size_t>(INT32_MAX)) return false;
  WriteValue(stream, kFilterVersion);
  WriteValue(stream, kFilterType);
  WriteValue(stream, static_cast<int32_t>(region.size()));
  if (!::fst::AlignOutput(stream)) return false;
  stream.write(region.data(), static_cast<std::streamsize>(region.size()));
  return stream.good();
}

bool WordFilter::Write(const std::string& path) const {
  return WriteFileAtomically(
      path, [this](std::ostream* stream) { return Write(*stream); });
}

}  // namespace decoder
}  // namespace keyboard
