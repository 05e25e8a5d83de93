/*
 * Turns raw sources (scripture lines, fortune files, WordNet data, HTML and roff) into sentence
 * texts, and sentence texts into tokens spelled as a word list has them. Each extractor strips its
 * own markup, gathers running text and passes it through SplitSentences, which may leave blank
 * pieces. NormaliseSentence is the second stage: it tokenizes one piece, looks up the case of each
 * token and rejects pieces that are too short or mostly unknown, blank ones included. Calls share
 * nothing but constant tables, so sources can be handled in any order.
 */
#include "tools/models/text_corpus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unicode/uchar.h>

#include "util/unilib.h"
#include "util/utf8.h"

namespace nl_models {

// Tokenize yields letters, digits and apostrophes only, so no word from a text can be mistaken for
// this marker.
const char kUnknownToken[] = "<unk>";

namespace {

// The code points of `text`; an invalid byte becomes U+FFFD.
std::vector<char32> Decode(const std::string& text) {
  std::vector<char32> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char32 c;
    int length;
    if (DecodeValidUTF8Codepoint(p, static_cast<int>(end - p), &c, &length)) {
      out.push_back(c);
      p += length;
    } else {
      // Stepping a single byte lets decoding pick up again at the next valid character. U+FFFD is
      // neither letter nor digit, so a bad byte separates words: "a\xFFb" gives the tokens a and
      // b.
      out.push_back(0xFFFD);
      ++p;
    }
  }
  return out;
}

// Combining marks are not letters to ICU, so an accent stored as its own code point ends a word; a
// precomposed letter does not.
bool IsWordChar(char32 c) { return u_isalpha(c) || u_isdigit(c); }
bool IsApostrophe(char32 c) { return c == '\'' || c == 0x2019; }
bool IsSentenceMark(char32 c) {
  return c == '.' || c == '?' || c == '!' || c == ';' || c == ':';
}

std::string Trim(const std::string& s) {
  // Only ASCII blanks count. The carriage return is among them, which is how word lists and "%"
  // lines with CRLF endings still match.
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A last line without a newline is kept, a final newline adds no empty line, and a carriage return
// stays for the caller to deal with.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string LowerCase(const std::string& text) { return UTF8ToLowerString(text); }

// Adds to whatever the list already holds. The error is set only when the file cannot be opened;
// an empty file loads as no words.
bool WordList::Load(const std::string& path, WordList* list, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open word list " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (!line.empty()) list->Add(line);
  }
  return true;
}

// Tries the spellings from most to least specific, so with both "may" and "May" in the list, "MAY"
// becomes "may". Inner capitals match only as written: with "PhD" in the list, "PHD" tries "phd"
// and "Phd" and ends up unknown.
std::string WordList::CaseToken(const std::string& token) const {
  for (char32 c : Decode(token)) {
    // Comes before the lookup, so a token with a digit is unknown even if the list contains it.
    if (u_isdigit(c)) return kUnknownToken;
  }
  if (Contains(token)) return token;
  const std::string lower = LowerCase(token);
  if (Contains(lower)) return lower;
  std::vector<char32> chars = Decode(lower);
  if (!chars.empty()) {
    // u_toupper maps one code point to one code point, so a letter whose capital form is two
    // letters, such as U+00DF, stays as it is.
    chars[0] = u_toupper(chars[0]);
    const std::string capitalised = CodepointsToUTF8(chars);
    if (Contains(capitalised)) return capitalised;
  }
  return kUnknownToken;
}

std::vector<std::string> Tokenize(const std::string& text) {
  const std::vector<char32> chars = Decode(text);
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < chars.size()) {
    // A token can start only at a letter or digit, so leading apostrophes are skipped here: "rock
    // 'n' roll" gives rock, n, roll.
    if (!IsWordChar(chars[i])) {
      ++i;
      continue;
    }
    std::vector<char32> token;
    while (i < chars.size()) {
      if (IsWordChar(chars[i])) {
        token.push_back(chars[i++]);
      } else if (IsApostrophe(chars[i]) && i + 1 < chars.size() && IsWordChar(chars[i + 1])) {
        // U+2019 is stored as the ASCII apostrophe, so both ways of writing "it's" look up the
        // same list entry. Only the apostrophe is consumed; the next turn takes the letter after
        // it.
        token.push_back('\'');
        ++i;
      } else {
        break;
      }
    }
    tokens.push_back(CodepointsToUTF8(token));
  }
  return tokens;
}

// The marks themselves are dropped and empty pieces are kept: "Hi. Go!" gives "Hi", " Go" and "".
// There is no test for abbreviations or decimals, so "3.14" is split too.
std::vector<std::string> SplitSentences(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    // The marks are ASCII, so bytes do.
    if (IsSentenceMark(static_cast<unsigned char>(c))) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  pieces.push_back(piece);
  return pieces;
}

// Fills *out even when it returns false, so callers must go by the result.
bool NormaliseSentence(const std::string& text, const WordList& list, Sentence* out) {
  out->clear();
  int unknown = 0;
  for (const std::string& token : Tokenize(text)) {
    out->push_back(list.CaseToken(token));
    if (out->back() == kUnknownToken) ++unknown;
  }
  // Exactly half unknown still passes: 2 of 4 gives 4 <= 4, while 2 of 3 gives 4 <= 3 and is
  // dropped.
  return out->size() >= 2 && 2 * unknown <= static_cast<int>(out->size());
}

std::vector<std::string> ScriptureTexts(const std::string& text) {
  std::vector<std::string> texts;
  for (const std::string& line : Lines(text)) {
    // "Ge1:1 In the beginning ...": the reference is the first field.
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    // The reference has to go first, because the colon in "Ge1:1" would count as a sentence mark.
    // Each line is split by itself, so no sentence runs over two lines.
    for (std::string& s : SplitSentences(line.substr(space + 1))) texts.push_back(std::move(s));
  }
  return texts;
}

std::vector<std::string> FortuneTexts(const std::string& text) {
  std::vector<std::string> texts;
  std::string entry;
  bool attribution = false;
  auto flush = [&]() {
    for (std::string& s : SplitSentences(entry)) texts.push_back(std::move(s));
    entry.clear();
    attribution = false;
  };
  for (std::string line : Lines(text)) {
    if (Trim(line) == "%") {
      flush();
      continue;
    }
    // The flag stays set until the next "%", so the further lines of a long attribution are
    // dropped with it.
    if (Trim(line).compare(0, 2, "--") == 0) attribution = true;
    if (attribution) continue;
    // Overstriking: "_\bx" and "x\bx" show one character.
    std::string plain;
    for (char c : line) {
      if (c == '\b') {
        if (!plain.empty()) {
          // Drop the whole previous UTF-8 character.
          size_t n = plain.size() - 1;
          while (n > 0 && (static_cast<unsigned char>(plain[n]) & 0xC0) == 0x80) --n;
          plain.erase(n);
        }
      } else {
        plain.push_back(c);
      }
    }
    entry += plain;
    // The space keeps the last word of a line apart from the first of the next, while the sentence
    // itself may run on across lines.
    entry += ' ';
  }
  // The last entry needs no closing "%".
  flush();
  return texts;
}

std::vector<std::string> WordNetTexts(const std::string& text) {
  std::vector<std::string> texts;
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line[0] == ' ') continue;  // the licence header
    const size_t bar = line.find("| ");
    if (bar == std::string::npos) continue;
    // Glosses separate definitions and examples with semicolons, which are sentence marks, so each
    // becomes a text of its own.
    for (std::string& s : SplitSentences(line.substr(bar + 2))) texts.push_back(std::move(s));
  }
  return texts;
}

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The text of a glyph or entity name that can stand in a sentence; the rest
// (symbols, arrows, dashes) only separates words.
std::string GlyphText(const std::string& name) {
  // Looked up first, before the numeric and accented forms. The soft hyphen maps to nothing, not a
  // space, so a word broken by one is whole again.
  static const struct {
    const char* name;
    const char* text;
  } kGlyphs[] = {
      {"amp", "&"},   {"lt", "<"},  {"gt", ">"},     {"quot", "\""}, {"apos", "'"},
      {"aq", "'"},    {"cq", "'"},  {"oq", "'"},     {"rsquo", "\u2019"},
      {"lsquo", "'"}, {"lq", "\""}, {"rq", "\""},    {"dq", "\""},   {"ldquo", "\""},
      {"rdquo", "\""}, {"bdquo", "\""}, {"Fo", "\""}, {"Fc", "\""},  {"hy", "-"},
      {"shy", ""},    {"ss", "\u00DF"}, {"szlig", "\u00DF"},
  };
  for (const auto& g : kGlyphs) {
    if (name == g.name) return g.text;
  }
  // groff's and HTML's numeric forms: u00E4, #228, #xE4.
  long code = -1;
  char* end = nullptr;
  // Names such as "uacute" also enter here. Parsing "acute" as hex stops at the "u", so the test
  // for a fully read name fails and the accent table below gets its turn.
  if (name.size() > 1 && name[0] == 'u') {
    code = std::strtol(name.c_str() + 1, &end, 16);
  } else if (name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
    code = std::strtol(name.c_str() + 2, &end, 16);
  } else if (name.size() > 1 && name[0] == '#') {
    code = std::strtol(name.c_str() + 1, &end, 10);
  }
  // The whole name must have been read as a number. Controls, the space, surrogates and values
  // past U+10FFFF are refused; "#32" then falls through to the plain space at the end.
  if (end && *end == '\0' && code > 0x20 && code <= 0x10FFFF && !(code >= 0xD800 && code < 0xE000)) {
    return CodepointsToUTF8(std::vector<char32>{static_cast<char32>(code)});
  }
  // Latin letters with diacritics by their HTML names ("auml", "eacute").
  static const struct {
    const char* suffix;
    char32 lower[5];  // a e i o u
  } kMarks[] = {{"uml", {0xE4, 0xEB, 0xEF, 0xF6, 0xFC}},
                {"acute", {0xE1, 0xE9, 0xED, 0xF3, 0xFA}},
                {"grave", {0xE0, 0xE8, 0xEC, 0xF2, 0xF9}},
                {"circ", {0xE2, 0xEA, 0xEE, 0xF4, 0xFB}}};
  for (const auto& m : kMarks) {
    const std::string suffix = m.suffix;
    if (name.size() != suffix.size() + 1 || name.compare(1, suffix.size(), suffix) != 0) continue;
    const char* vowels = "aeiou";
    const char* v = std::strchr(vowels, std::tolower(static_cast<unsigned char>(name[0])));
    // strchr also matches the terminating null, so a name starting with a null byte would
    // otherwise index past the five letters.
    if (!v || !*v) continue;
    // The position in "aeiou" is the column: "ouml" has o at 3, giving 0xF6, and "Ouml" is then
    // raised to 0xD6.
    char32 c = m.lower[v - vowels];
    if (name[0] >= 'A' && name[0] <= 'Z') c = u_toupper(c);
    return CodepointsToUTF8(std::vector<char32>{c});
  }
  return " ";
}

// Elements whose end (or start) ends a block of running text.
bool IsBlockElement(const std::string& tag) {
  // Inline elements such as b or em are absent on purpose of the flow: their tags add nothing, so
  // "un<b>do</b>" reads "undo".
  static const std::set<std::string> kBlocks = {
      "p",  "div", "br", "li", "ul", "ol", "dl", "dt", "dd", "h1", "h2", "h3", "h4",
      "h5", "h6", "td", "th", "tr", "table", "title", "blockquote", "hr", "caption",
      "section", "body", "figure", "figcaption", "img", "form", "nav", "header", "footer"};
  return kBlocks.count(tag) > 0;
}

// Elements whose content is no prose.
bool IsSkippedElement(const std::string& tag) {
  return tag == "head" || tag == "script" || tag == "style" || tag == "pre";
}

// Ending a block also ends the sentence in it, so a heading without a full stop does not run into
// the next paragraph.
void FlushBlock(std::string* block, std::vector<std::string>* texts) {
  if (block->find_first_not_of(" \t\r\n") != std::string::npos) {
    for (std::string& s : SplitSentences(*block)) texts->push_back(std::move(s));
  }
  block->clear();
}

}  // namespace

std::vector<std::string> HtmlTexts(const std::string& html) {
  std::vector<std::string> texts;
  std::string block;
  std::string skipped;  // the element whose content is being left out
  int skip_depth = 0;
  size_t i = 0;
  const size_t n = html.size();
  while (i < n) {
    const char c = html[i];
    if (c == '<') {
      // Comments are tested before tags because a comment may itself contain ">". One that is
      // never closed drops the rest of the page.
      if (html.compare(i, 4, "<!--") == 0) {
        const size_t end = html.find("-->", i + 4);
        i = end == std::string::npos ? n : end + 3;
        continue;
      }
      const size_t end = html.find('>', i + 1);
      // A tag that is never closed ends the scan, but the text gathered so far is still flushed
      // after the loop.
      if (end == std::string::npos) break;
      size_t p = i + 1;
      const bool closing = p < end && html[p] == '/';
      if (closing) ++p;
      size_t q = p;
      while (q < end && IsAsciiAlnum(html[q])) ++q;
      const std::string tag = AsciiLower(html.substr(p, q - p));
      const bool self_closing = end > i + 1 && html[end - 1] == '/';
      i = end + 1;
      if (tag.empty()) continue;  // <!DOCTYPE>, <?xml?>
      if (skip_depth > 0) {
        // Only tags with the skipped element's own name change the depth. Inside head, for
        // instance, title and style are passed over until </head> brings the depth to 0.
        if (tag == skipped && !self_closing) skip_depth += closing ? -1 : 1;
        continue;
      }
      if (IsSkippedElement(tag) && !closing && !self_closing) {
        FlushBlock(&block, &texts);
        skipped = tag;
        skip_depth = 1;
        continue;
      }
      // Both the opening and the closing tag flush; the second finds a blank block and adds
      // nothing.
      if (IsBlockElement(tag)) FlushBlock(&block, &texts);
      continue;
    }
    if (skip_depth > 0) {
      ++i;
      continue;
    }
    if (c == '&') {
      const size_t semi = html.find(';', i + 1);
      // A name may have at most nine characters. For "&#8217;" the distance is 6. With no
      // semicolon that near, the ampersand is kept as ordinary text.
      if (semi != std::string::npos && semi - i <= 10) {
        block += GlyphText(html.substr(i + 1, semi - i - 1));
        i = semi + 1;
        continue;
      }
    }
    block.push_back(c);
    ++i;
  }
  FlushBlock(&block, &texts);
  return texts;
}

namespace {

// The name of a roff escape's argument at `*i` (after the escape letter):
// "(xy", "[name]" or one character; *i moves past it.
std::string EscapeName(const std::string& line, size_t* i) {
  // Handles the three forms: "(lq" and "[lq]" both give "lq", and "B" gives "B". A line that ends
  // too early yields what is there, and *i never passes the end of the line.
  if (*i >= line.size()) return "";
  if (line[*i] == '(') {
    const std::string name = line.substr(*i + 1, 2);
    *i = std::min(line.size(), *i + 3);
    return name;
  }
  if (line[*i] == '[') {
    const size_t end = line.find(']', *i + 1);
    const size_t stop = end == std::string::npos ? line.size() : end;
    const std::string name = line.substr(*i + 1, stop - *i - 1);
    *i = std::min(line.size(), stop + 1);
    return name;
  }
  return line.substr((*i)++, 1);
}

// Skips a quoted escape argument ('...') at `*i`.
void SkipQuoted(const std::string& line, size_t* i) {
  if (*i >= line.size()) return;
  // Whatever character stands here is the delimiter. If it does not come again, the rest of the
  // line is skipped.
  const char quote = line[*i];
  const size_t end = line.find(quote, *i + 1);
  *i = end == std::string::npos ? line.size() : end + 1;
}

// A roff line's text with escapes resolved; *joined when it ends in \c (the
// next line continues the word).
std::string RoffText(const std::string& line, bool* joined) {
  std::string out;
  *joined = false;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i++];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash at the very end stands for an escaped newline, so the next line is joined just
    // as with \c.
    if (i >= line.size()) {
      *joined = true;  // an escaped newline
      break;
    }
    const char e = line[i++];
    switch (e) {
      case '"':
      case '#':
        // Leaves *joined as it is, so a \c before the comment still takes effect.
        return out;  // a comment
      case 'f':
      case 'F':
      case 'n':
      case 'm':
      case 'M':
      case 'g':
      case 'V':
      case 'Y':
      case 'k':
        // The name is read only to move past it: "\fBbold\fR" gives "bold".
        EscapeName(line, &i);
        break;
      case '*': {
        const std::string name = EscapeName(line, &i);
        if (name == "lq" || name == "rq" || name == "Lq" || name == "Rq") out += '"';
        break;
      }
      case '(':
      case '[':
        // The bracket has already been consumed, but EscapeName needs it to tell the two forms
        // apart.
        --i;
        out += GlyphText(EscapeName(line, &i));
        break;
      case 'C':
        SkipQuoted(line, &i);
        out += ' ';
        break;
      case 's':
        // Takes an optional sign and then a bracketed size or plain digits, so "\s-1NAME\s0" gives
        // "NAME".
        if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
        if (i < line.size() && (line[i] == '(' || line[i] == '[')) {
          EscapeName(line, &i);
        } else {
          while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        }
        break;
      case 'h':
      case 'v':
      case 'w':
      case 'o':
      case 'l':
      case 'L':
      case 'x':
      case 'X':
      case 'D':
      case 'b':
      case 'Z':
      case 'A':
      case 'B':
      case 'N':
      case 'R':
        SkipQuoted(line, &i);
        break;
      case 'z':
        // Only the escape itself is dropped; the character after it is read as normal text.
        break;
      case 'c':
        *joined = true;
        break;
      case '-':
        out += '-';
        break;
      case 'e':
      case '\\':
        out += '\\';
        break;
      case '~':
      case ' ':
      case '0':
      case 't':
        out += ' ';
        break;
      case '&':
      case '|':
      case '^':
      case ',':
      case '/':
      case ':':
      case ')':
      case 'd':
      case 'u':
      case 'a':
      case 'p':
      case 'r':
      case '{':
      case '}':
      case '%':
        // These add no space, so a word with a break hint stays whole: "data\%base" gives
        // "database".
        break;
      default:
        // Any other escaped character stands for itself, as in "\." for a full stop.
        out.push_back(e);
    }
  }
  return out;
}

// The arguments of a macro line, quotes removed.
std::vector<std::string> MacroArguments(const std::string& rest) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i >= rest.size()) break;
    std::string arg;
    if (rest[i] == '"') {
      ++i;
      while (i < rest.size()) {
        if (rest[i] == '"') {
          // Inside quotes a doubled quote means one literal quote, so "a ""b"" c" is a single
          // argument with b in quotes. A missing end quote lets the argument run to the end of the
          // line.
          if (i + 1 < rest.size() && rest[i + 1] == '"') {
            arg.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        arg.push_back(rest[i++]);
      }
    } else {
      while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') arg.push_back(rest[i++]);
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace

// Goes line by line with two pieces of state: the open block and, inside a skipped stretch, the
// request that will end it. The skip test comes first, so nothing within such a stretch is
// interpreted.
std::vector<std::string> ManPageTexts(const std::string& roff) {
  // Requests that open a stretch of no prose, and the request that ends it.
  static const std::map<std::string, std::string> kSkips = {
      {"nf", "fi"}, {"EX", "EE"}, {"TS", "TE"}, {"EQ", "EN"}, {"PS", "PE"},
      {"de", ".."}, {"de1", ".."}, {"am", ".."}, {"ig", ".."}};
  // Font macros: their arguments are running text; the alternating ones
  // join theirs without a space.
  static const std::set<std::string> kFonts = {"B", "I", "SM", "SB"};
  static const std::set<std::string> kAlternating = {"BR", "RB", "IR", "RI", "BI", "IB"};
  std::vector<std::string> texts;
  std::string block;
  std::string skip_until;
  for (const std::string& raw : Lines(roff)) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool request = !line.empty() && (line[0] == '.' || line[0] == '\'');
    std::string name, rest;
    if (request) {
      size_t p = 1;
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      size_t q = p;
      while (q < line.size() && line[q] != ' ' && line[q] != '\t') ++q;
      name = line.substr(p, q - p);
      // Keeps the blanks before the first argument; MacroArguments passes over them.
      rest = line.substr(q);
    }
    if (!skip_until.empty()) {
      // The name starts after the first dot, so a line ".." has the name ".", which is why that
      // form is compared separately.
      if (request && (name == skip_until || (skip_until == ".." && name == "."))) skip_until.clear();
      continue;
    }
    bool joined = false;
    if (!request) {
      block += RoffText(line, &joined);
      if (!joined) block += ' ';
      continue;
    }
    // Leaves the block open, so a comment or a lone dot in the middle of a paragraph does not cut
    // a sentence.
    if (name.empty() || name.compare(0, 2, "\\\"") == 0) continue;  // a comment
    const auto skip = kSkips.find(name);
    if (skip != kSkips.end()) {
      FlushBlock(&block, &texts);
      skip_until = skip->second;
      continue;
    }
    if (kFonts.count(name) || kAlternating.count(name)) {
      // ".BR ls (1)" becomes "ls(1)", while ".B two words" becomes "two words".
      const char* separator = kAlternating.count(name) ? "" : " ";
      std::string text;
      for (const std::string& arg : MacroArguments(rest)) {
        if (!text.empty()) text += separator;
        // RoffText resets the flag on each call, so the last argument decides whether the next
        // line is joined.
        text += RoffText(arg, &joined);
      }
      block += text;
      if (!joined) block += ' ';
      continue;
    }
    // Any request not handled above ends the paragraph, and its arguments are dropped unless it is
    // a heading.
    FlushBlock(&block, &texts);
    if (name == "SH" || name == "SS") {
      // A heading is a block of its own.
      for (const std::string& arg : MacroArguments(rest)) block += RoffText(arg, &joined) + " ";
      FlushBlock(&block, &texts);
    }
  }
  // Flushes the last paragraph. If a skipped stretch was never closed, everything after its start
  // has been left out.
  FlushBlock(&block, &texts);
  return texts;
}

}  // namespace nl_models
