/*
 * Cuts a plain-text rendering into paragraphs at blank lines, keeps those that read as prose and
 * turns them into tokenised sentence lines. ReferenceHeldOut drives the work: ReferenceProse
 * gathers each paragraph's lines and hands them to Prose, which filters, joins and masks words,
 * and the normaliser then splits and cases the result. An empty string from Prose means the
 * paragraph is rejected. The functions share no mutable state, so the output depends on the
 * arguments alone.
 */
#include "tools/typing/eval/reference_text.h"

#include <cstddef>

namespace typing {

namespace {

const char kNoBreakSpace[] = "\xc2\xa0";

bool Blank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

// `at` must not exceed the size of `text`, or compare throws; a remainder shorter than the prefix
// simply compares unequal.
bool StartsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Quotes, brackets and punctuation that may surround a word of prose
// (ASCII, and the UTF-8 quotes of English and German typesetting).
size_t SurroundingAt(const std::string& word, size_t at, bool leading) {
  static const char* const kMarks[] = {"\xe2\x80\x9c", "\xe2\x80\x9d", "\xe2\x80\x9e",
                                       "\xe2\x80\x98", "\xe2\x80\x99", "\xc2\xab", "\xc2\xbb"};
  const unsigned char c = static_cast<unsigned char>(word[at]);
  if (c < 0x80) {
    // The sides differ on purpose: a full stop is stripped only at the end, so "file." is a plain
    // word while ".profile" keeps its dot and counts as technical.
    const char* const ascii = leading ? "\"'([{`" : "\"')]},.;:!?`";
    for (const char* p = ascii; *p; ++p) {
      if (*p == static_cast<char>(c)) return 1;
    }
    return 0;
  }
  for (const char* mark : kMarks) {
    if (StartsWith(word, at, mark)) return std::char_traits<char>::length(mark);
  }
  return 0;
}

// Only what is left between the surrounding marks is judged: "mount(8)" loses its last bracket,
// and the "(" still inside makes it technical. A word made of marks alone leaves nothing to judge
// and is kept.
bool Technical(const std::string& word) {
  size_t begin = 0;
  size_t end = word.size();
  for (size_t n; begin < end && (n = SurroundingAt(word, begin, true)) > 0;) begin += n;
  // Trailing marks: step back over single bytes or whole UTF-8 marks.
  for (bool stripped = true; stripped && end > begin;) {
    stripped = false;
    // The longest mark is three bytes. A match must be exactly n long, so that the mark ends where
    // the word now ends.
    for (size_t n = 1; n <= 3 && n <= end - begin; ++n) {
      if (SurroundingAt(word, end - n, false) == n) {
        end -= n;
        stripped = true;
        break;
      }
    }
  }
  for (size_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
    if (!letter_or_digit && c != '\'' && c != '-') return true;
  }
  return false;
}

// The paragraph's text with technical words replaced, or "" when it is not
// prose.
std::string Prose(const std::vector<std::string>& lines) {
  if (lines.empty() || !StartsWith(lines[0], 0, "    ")) return "";
  std::string text;
  for (const std::string& line : lines) {
    // Blank lines never get into `lines`, so `first` is a valid position.
    const size_t first = line.find_first_not_of(' ');
    if (StartsWith(line, first, "|") || StartsWith(line, first, "+") ||
        StartsWith(line, first, "$ ") || StartsWith(line, first, "# ")) {
      return "";
    }
    size_t at = first;
    if (&line == &lines[0] && StartsWith(line, first, "* ")) at += 2;
    if (!text.empty()) text += ' ';
    text.append(line, at, std::string::npos);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // A lone "* " leaves no text, and back() needs at least one character.
  if (text.empty()) return "";
  const char last = text.back();
  if (last != '.' && last != '?' && last != '!' && last != ':') return "";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The last word has no space after it, so npos is cut to the size. A run of spaces gives end
    // == i and adds nothing, which leaves single spaces in the output.
    const size_t end = std::min(text.find(' ', i), text.size());
    if (end > i) {
      const std::string word = text.substr(i, end - i);
      if (!out.empty()) out += ' ';
      if (!Technical(word)) {
        out += word;
      } else {
        // Keep a sentence mark that ends the word, so sentences still end.
        out += '0';
        const char mark = word.back();
        if (mark == '.' || mark == '?' || mark == '!' || mark == ':' || mark == ';') out += mark;
      }
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> ReferenceProse(const std::string& rendering) {
  std::vector<std::string> paragraphs;
  std::vector<std::string> lines;
  auto flush = [&] {
    std::string prose = Prose(lines);
    if (!prose.empty()) paragraphs.push_back(std::move(prose));
    lines.clear();
  };
  size_t start = 0;
  // With `<=` an empty rendering or one ending in a newline gives one more empty line, and the
  // loop still ends because `start` moves past the size.
  while (start <= rendering.size()) {
    size_t end = rendering.find('\n', start);
    if (end == std::string::npos) end = rendering.size();
    std::string line = rendering.substr(start, end - start);
    // Replaced before the line is stored, since Prose counts the indent in plain spaces and each
    // two-byte no-break space has to fill one column.
    for (size_t at; (at = line.find(kNoBreakSpace)) != std::string::npos;) line.replace(at, 2, " ");
    // Dropped before the blank test, so an empty line ending in "\r\n" still separates paragraphs.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Blank(line)) {
      flush();
    } else {
      lines.push_back(std::move(line));
    }
    start = end + 1;
  }
  // The last paragraph may have no blank line after it; flushing with no lines gathered adds
  // nothing.
  flush();
  return paragraphs;
}

std::string ReferenceHeldOut(const std::string& rendering, const nl_models::WordList& list) {
  std::string out;
  nl_models::Sentence tokens;
  for (const std::string& paragraph : ReferenceProse(rendering)) {
    for (const std::string& sentence : nl_models::SplitSentences(paragraph)) {
      // A sentence the normaliser turns down leaves no line at all.
      if (!nl_models::NormaliseSentence(sentence, list, &tokens)) continue;
      out += "<s>";
      for (const std::string& token : tokens) out += " " + token;
      out += " </s>\n";
    }
  }
  return out;
}

}  // namespace typing
