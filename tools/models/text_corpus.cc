#include "tools/models/text_corpus.h"

#include <fstream>
#include <sstream>

#include <unicode/uchar.h>

#include "util/unilib.h"
#include "util/utf8.h"

namespace nl_models {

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
      out.push_back(0xFFFD);
      ++p;
    }
  }
  return out;
}

bool IsWordChar(char32 c) { return u_isalpha(c) || u_isdigit(c); }
bool IsApostrophe(char32 c) { return c == '\'' || c == 0x2019; }
bool IsSentenceMark(char32 c) {
  return c == '.' || c == '?' || c == '!' || c == ';' || c == ':';
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string LowerCase(const std::string& text) { return UTF8ToLowerString(text); }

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

std::string WordList::CaseToken(const std::string& token) const {
  for (char32 c : Decode(token)) {
    if (u_isdigit(c)) return kUnknownToken;
  }
  if (Contains(token)) return token;
  const std::string lower = LowerCase(token);
  if (Contains(lower)) return lower;
  std::vector<char32> chars = Decode(lower);
  if (!chars.empty()) {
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
    if (!IsWordChar(chars[i])) {
      ++i;
      continue;
    }
    std::vector<char32> token;
    while (i < chars.size()) {
      if (IsWordChar(chars[i])) {
        token.push_back(chars[i++]);
      } else if (IsApostrophe(chars[i]) && i + 1 < chars.size() && IsWordChar(chars[i + 1])) {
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

bool NormaliseSentence(const std::string& text, const WordList& list, Sentence* out) {
  out->clear();
  int unknown = 0;
  for (const std::string& token : Tokenize(text)) {
    out->push_back(list.CaseToken(token));
    if (out->back() == kUnknownToken) ++unknown;
  }
  return out->size() >= 2 && 2 * unknown <= static_cast<int>(out->size());
}

std::vector<std::string> ScriptureTexts(const std::string& text) {
  std::vector<std::string> texts;
  for (const std::string& line : Lines(text)) {
    // "Ge1:1 In the beginning ...": the reference is the first field.
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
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
    entry += ' ';
  }
  flush();
  return texts;
}

std::vector<std::string> WordNetTexts(const std::string& text) {
  std::vector<std::string> texts;
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line[0] == ' ') continue;  // the licence header
    const size_t bar = line.find("| ");
    if (bar == std::string::npos) continue;
    for (std::string& s : SplitSentences(line.substr(bar + 2))) texts.push_back(std::move(s));
  }
  return texts;
}

}  // namespace nl_models
