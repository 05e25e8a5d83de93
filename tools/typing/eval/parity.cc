/*
 * Compares two decoders, a reference and a row, word by word and explains where one gets the top
 * answer right and the other does not. Record pairs their answers by input, context and sample id.
 * Count and Words then read only pairs that have both sides, calling a side right when its first
 * answer equals the target after lowercasing. ParityCategory names the reason from the answer of
 * the side that failed. Table turns the counts into totals and points, while Words lists the
 * differing words themselves.
 */
#include "tools/typing/eval/parity.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "util/unilib.h"
#include "util/utf8.h"

namespace typing {

namespace {

// Counts characters rather than bytes, so "é" counts as 1 although UTF-8 stores it in two bytes.
int CodepointCount(const std::string& text) {
  std::vector<char32> characters;
  UTF8ToCodepoints(text.data(), static_cast<int>(text.size()), &characters);
  return static_cast<int>(characters.size());
}

bool StartsUpper(const std::string& text) {
  std::vector<char32> characters;
  UTF8ToCodepoints(text.data(), static_cast<int>(text.size()), &characters);
  if (characters.empty()) return false;
  char buffer[kMaxUTF8CharBytes];
  const std::string first(buffer, EncodeUTF8Codepoint(characters[0], buffer));
  // A character that lowercasing leaves alone, such as a digit or an apostrophe, is not upper.
  return UTF8ToLowerString(first) != first;
}

// The rank of `target` (folded) among the folded answers, -1 when absent.
int RankOf(const std::vector<std::string>& answer, const std::string& target) {
  const std::string folded_target = UTF8ToLowerString(target);
  std::vector<std::string> seen;
  for (const std::string& text : answer) {
    const std::string folded = UTF8ToLowerString(text);
    // Repeats that differ only in case take no rank of their own: in {"The", "the", "then"} the
    // target "then" has rank 1, not 2.
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    if (folded == folded_target) return static_cast<int>(seen.size());
    seen.push_back(folded);
  }
  return -1;
}

std::string Top(const std::vector<std::string>& answer, size_t n) {
  std::string out;
  for (size_t i = 0; i < answer.size() && i < n; ++i) out += (i ? ", " : "") + answer[i];
  return out;
}

std::string PointsOf(long part, long whole) {
  char buffer[32];
  // 100.0 forces floating-point division: a net of 3 in 200 words gives "1.50". A whole of zero
  // gives "0.00" instead of dividing by zero.
  std::snprintf(buffer, sizeof(buffer), "%.2f", whole ? 100.0 * part / whole : 0.0);
  return buffer;
}

}  // namespace

const std::vector<std::string>& ParityCategories() {
  // Table walks this list to print and to sum, so a name ParityCategory returns must also be here,
  // or its words drop out of the rows and the "all" totals.
  static const std::vector<std::string> kCategories = {
      "space bar", "one letter", "previous word", "capitals",
      "literal kept", "completion", "ranked lower", "missing"};
  return kCategories;
}

// The first test that matches wins, so the order decides overlapping cases. The answer is expected
// to be one whose top word is wrong.
std::string ParityCategory(const Sample& sample, const std::vector<std::string>& answer) {
  // The keys the touches reported: a spatial slip onto the space bar is no
  // edit of the intended keys.
  if (sample.literal().find(' ') != std::string::npos) return "space bar";
  const std::string target = UTF8ToLowerString(sample.target());
  // Tested before the empty answer, so a one-letter target with no answer still counts here.
  if (CodepointCount(target) == 1) return "one letter";
  if (answer.empty()) return "missing";
  const std::string& first = answer[0];
  if (first.find(' ') != std::string::npos) return "previous word";
  const std::string folded = UTF8ToLowerString(first);
  if (StartsUpper(first) && !StartsUpper(sample.target())) return "capitals";
  // For the target "world" typed as "wotld", the top answer "wotld" lands here.
  if (folded == UTF8ToLowerString(sample.literal())) return "literal kept";
  // More characters than keys typed: "morning" after three keys has 7 > 3.
  if (CodepointCount(first) > sample.typed_keys_size()) return "completion";
  return RankOf(answer, sample.target()) > 0 ? "ranked lower" : "missing";
}

void ParityTable::Record(const std::string& decoder, const std::string& input, bool with_context,
                         const Sample& sample, const std::vector<std::string>& answer) {
  // Answers of any other decoder are ignored.
  if (decoder != reference_ && decoder != row_) return;
  if (!sample.in_vocabulary() || input == "gesture") return;
  // The two sides may arrive in either order: the first creates the pair, the second completes it.
  // Recording the same side again under one key replaces its answer.
  Pair& pair = pairs_[{input, with_context ? "preceding" : "none", std::to_string(sample.id())}];
  pair.sample = sample;
  if (decoder == reference_) {
    pair.reference = answer;
    pair.has_reference = true;
  } else {
    pair.row = answer;
    pair.has_row = true;
  }
}

std::map<std::pair<std::string, std::string>, ParityTable::Counts> ParityTable::Count() const {
  std::map<std::pair<std::string, std::string>, Counts> counts;
  for (const auto& [key, pair] : pairs_) {
    if (!pair.has_reference || !pair.has_row) continue;
    Counts& c = counts[{key[0], key[1]}];
    // Counts pairs where both sides are right or both wrong too, since points are a share of all
    // words compared.
    ++c.n;
    const bool reference_right = RankOf(pair.reference, pair.sample.target()) == 0;
    const bool row_right = RankOf(pair.row, pair.sample.target()) == 0;
    if (reference_right && !row_right) ++c.lost[ParityCategory(pair.sample, pair.row)];
    // A won word is filed under what the reference got wrong, not under anything in the row's
    // answer.
    if (row_right && !reference_right) ++c.won[ParityCategory(pair.sample, pair.reference)];
  }
  return counts;
}

std::string ParityTable::Table() const {
  const auto counts = Count();
  if (counts.empty()) return "";
  std::ostringstream out;
  out << "Words " << row_ << " lost and won against " << reference_
      << " (top-1, in-vocabulary targets; points of the words compared)\n";
  Counts taps;
  for (const auto& [key, c] : counts) {
    // rfind from position 0 tests for the prefix "taps". Other inputs stay out of this total and
    // show only in the lines per input below.
    if (key.first.rfind("taps", 0) != 0) continue;
    taps.n += c.n;
    for (const auto& [name, k] : c.lost) taps.lost[name] += k;
    for (const auto& [name, k] : c.won) taps.won[name] += k;
  }
  char line[160];
  std::snprintf(line, sizeof(line), "%-14s %7s %7s %7s %8s\n", "category", "lost", "won", "net",
                "points");
  out << line << "  over every tap level, with and without context: " << taps.n << " words\n";
  long lost = 0, won = 0;
  for (const std::string& name : ParityCategories()) {
    // at() because counts is const; a category with no words has no entry and reads as 0.
    const long l = taps.lost.count(name) ? taps.lost.at(name) : 0;
    const long w = taps.won.count(name) ? taps.won.at(name) : 0;
    lost += l;
    won += w;
    std::snprintf(line, sizeof(line), "%-14s %7ld %7ld %7ld %8s\n", name.c_str(), l, w, w - l,
                  PointsOf(w - l, taps.n).c_str());
    out << line;
  }
  std::snprintf(line, sizeof(line), "%-14s %7ld %7ld %7ld %8s\n", "all", lost, won, won - lost,
                PointsOf(won - lost, taps.n).c_str());
  out << line;
  out << "  per input and context (lost/won by category, as above)\n";
  for (const auto& [key, c] : counts) {
    long l = 0, w = 0;
    std::string cells;
    for (const std::string& name : ParityCategories()) {
      const long cl = c.lost.count(name) ? c.lost.at(name) : 0;
      const long cw = c.won.count(name) ? c.won.at(name) : 0;
      l += cl;
      w += cw;
      cells += " " + std::to_string(cl) + "/" + std::to_string(cw);
    }
    out << "  " << key.first << " " << key.second << ": " << c.n << " words, lost " << l
        << ", won " << w << " (" << PointsOf(w - l, c.n) << " points):" << cells << "\n";
  }
  return out.str();
}

std::string ParityTable::Words() const {
  std::ostringstream out;
  for (const auto& [key, pair] : pairs_) {
    if (!pair.has_reference || !pair.has_row) continue;
    const bool reference_right = RankOf(pair.reference, pair.sample.target()) == 0;
    const bool row_right = RankOf(pair.row, pair.sample.target()) == 0;
    // Words both sides got right, or both got wrong, are not listed.
    if (reference_right == row_right) continue;
    const std::vector<std::string>& loser = reference_right ? pair.row : pair.reference;
    std::string context;
    for (const std::string& word : pair.sample.context()) context += word + " ";
    // One tab-separated line per word: input, context kind, category, outcome, target, literal,
    // the reference's top three, the row's top three, and the preceding words, left blank when the
    // decoder ran without them.
    out << key[0] << "\t" << key[1] << "\t" << ParityCategory(pair.sample, loser) << "\t"
        << (reference_right ? "lost" : "won") << "\t" << pair.sample.target() << "\t"
        << pair.sample.literal() << "\t" << Top(pair.reference, 3) << "\t" << Top(pair.row, 3)
        << "\t" << (key[1] == "preceding" ? context : "") << "\n";
  }
  return out.str();
}

}  // namespace typing
