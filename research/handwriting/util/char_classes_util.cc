/*
 * Turns the line-based text into a map from names to definitions, and one definition into the
 * characters it stands for. The two steps are separate: ParseCharClassDefinitions stores
 * definitions as raw text, so a malformed range in one is noticed only when
 * ExpandCharClassDefinition gets it. That function cuts the definition into code points and hands
 * each "[[" to ParseCharRange, whose result tells it how far to move on. Both gather their results
 * locally and touch the caller's container only once the whole input is accepted.
 */
#include "research/handwriting/util/char_classes_util.h"

#include <cstdint>
#include <utility>

#include "base/logging.h"
#include "util/numbers.h"
#include "util/str_split.h"
#include "util/unilib.h"
#include "util/utf8.h"
#include "util/utf8_indexed_string.h"

namespace research_handwriting {
namespace {

constexpr int32_t kLargestCodepoint = 0x10FFFF;

// The number's low 32 bits; -1 (also for all ones) when it has no digit.
int32_t ParseCodepoint(StringPiece piece) {
  // The all-ones default turns into -1 in the cast. 80000000 turns into a negative number too,
  // which ParseCharRange has to sort out itself.
  const uint64_t value = ParseLeadingHex64Value(piece, ~uint64_t{0});
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

bool ParseCharClassDefinitions(StringPiece text, std::map<std::string, std::string>* definitions) {
  CHECK(definitions != nullptr);
  std::vector<std::pair<std::string, std::string>> entries;
  // Skipping empty lines also guarantees that line[0] exists.
  for (StringPiece line : StrSplitSkipEmpty(text, '\n')) {
    if (line[0] == '#') continue;
    const std::vector<StringPiece> parts = StrSplit(line, ' ');
    if (parts.size() > 2) {
      LOG(ERROR) << "Bad line format " << line;
      return false;
    }
    // A "\r" before the line break stays in the definition.
    entries.emplace_back(parts[0].ToString(), parts.size() == 2 ? parts[1].ToString() : "");
  }
  // In line order, so that the last definition of a repeated name wins.
  for (auto& entry : entries) (*definitions)[entry.first] = std::move(entry.second);
  return true;
}

int ParseCharRange(const std::vector<std::string>& chars, int position,
                   std::vector<std::string>* output) {
  CHECK(output != nullptr);
  CHECK_GE(position, 0);
  const int size = static_cast<int>(chars.size());
  int range_end = position;
  while (range_end < size && chars[range_end] != "]") ++range_end;
  if (range_end >= size) {
    LOG(ERROR) << "Char range exceeds line end.";
    return -1;
  }
  if (range_end + 1 >= size || chars[range_end + 1] != "]") {
    LOG(ERROR) << "Char range not properly terminated";
    return -1;
  }
  std::string joined;
  for (int i = position + 2; i < range_end; ++i) joined += chars[i];
  // Empty pieces are dropped, so "-41-" counts as the single value 41. A single value is both
  // front and back, a range of one.
  const std::vector<StringPiece> start_end_range = StrSplitSkipEmpty(joined, '-');
  if (start_end_range.empty() || start_end_range.size() > 2) {
    LOG(ERROR) << "Not a valid range: " << joined;
    return -1;
  }
  const int32_t start_cp = ParseCodepoint(start_end_range.front());
  if (start_cp == -1) {
    LOG(ERROR) << "Invalid range start";
    return -1;
  }
  const int32_t end_cp = ParseCodepoint(start_end_range.back());
  if (end_cp == -1) {
    LOG(ERROR) << "Invalid range end";
    return -1;
  }
  // Beyond the code points a range would only repeat U+FFFD, up to four
  // billion times.
  if (start_cp <= end_cp && (start_cp < 0 || end_cp > kLargestCodepoint)) {
    LOG(ERROR) << "Not a valid range: " << joined;
    return -1;
  }
  char buffer[4];
  // A start above the end, as in 5A-41, runs this loop zero times and still counts as success.
  for (int32_t cp = start_cp; cp <= end_cp; ++cp) {
    output->emplace_back(buffer, EncodeUTF8Codepoint(static_cast<char32>(cp), buffer));
  }
  return range_end - position;
}

bool ExpandCharClassDefinition(StringPiece definition, StringPiece /*class_name*/,
                               std::vector<std::string>* characters) {
  CHECK(characters != nullptr);
  if (!IsStructurallyValidUTF8Piece(definition)) {
    LOG(ERROR) << "Invalid UTF8 string: " << definition;
    return false;
  }
  UTF8IndexedString indexed;
  indexed.Append(definition.data(), definition.size());
  std::vector<std::string> chars;
  chars.reserve(indexed.size());
  for (int i = 0; i < indexed.size(); ++i) chars.push_back(indexed.CharAt(i).ToString());

  std::vector<std::string> expanded;
  const int size = static_cast<int>(chars.size());
  for (int i = 0; i < size;) {
    if (chars[i] == "[" && i + 1 < size && chars[i + 1] == "[") {
      const int offset = ParseCharRange(chars, i, &expanded);
      if (offset < 0) return false;
      // The offset leads to the first "]", and 2 more pass both: "[[41]]" at 0 gives offset 4 and
      // goes on at 6.
      i += offset + 2;
    } else {
      expanded.push_back(chars[i]);
      ++i;
    }
  }
  characters->insert(characters->end(), expanded.begin(), expanded.end());
  return true;
}

}  // namespace research_handwriting
