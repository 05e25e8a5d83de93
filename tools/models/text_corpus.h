// The normaliser: turns the builder's input texts into sentences of tokens.
//
// A token is a run of letters and digits with apostrophes only inside it
// (U+2019 counts as an apostrophe); a token holding a digit is unknown.
// Sentences end at . ? ! ; and :. Each token takes its case from the word
// list: as written when the list has it, else lower case, else capitalised,
// else it is unknown ("<unk>"). Sentences of fewer than 2 tokens, or with
// more than half of them unknown, are dropped.

#ifndef TOOLS_MODELS_TEXT_CORPUS_H_
#define TOOLS_MODELS_TEXT_CORPUS_H_

#include <string>
#include <unordered_set>
#include <vector>

namespace nl_models {

extern const char kUnknownToken[];  // "<unk>"

using Sentence = std::vector<std::string>;

class WordList {
 public:
  // One word per line; blank lines are skipped.
  static bool Load(const std::string& path, WordList* list, std::string* error);
  void Add(const std::string& word) { words_.insert(word); }
  bool Contains(const std::string& word) const { return words_.count(word) > 0; }
  size_t size() const { return words_.size(); }

  // The token as the list spells it, or kUnknownToken.
  std::string CaseToken(const std::string& token) const;

 private:
  std::unordered_set<std::string> words_;
};

// Lower case by the project's Unicode functions.
std::string LowerCase(const std::string& text);

// The raw tokens of one sentence's text, in order.
std::vector<std::string> Tokenize(const std::string& text);

// Splits running text at the sentence marks; pieces are raw text.
std::vector<std::string> SplitSentences(const std::string& text);

// Tokens cased by `list`; false when the sentence is dropped.
bool NormaliseSentence(const std::string& text, const WordList& list, Sentence* out);

// Sentence texts of each input, before normalising:
// lines "Ref1:1 text" of the scripture program, references stripped;
std::vector<std::string> ScriptureTexts(const std::string& text);
// a fortune file: entries between "%" lines, "--" attributions dropped,
// overstruck characters resolved, lines joined;
std::vector<std::string> FortuneTexts(const std::string& text);
// WordNet's data.* files: each synset's gloss and examples (after "| ").
std::vector<std::string> WordNetTexts(const std::string& text);
// an HTML page: the text of its body, each block (paragraph, heading, list
// item, cell) on its own; the head, scripts, styles and preformatted
// listings (program text and terminal output, not prose) are left out;
// entities decoded;
std::vector<std::string> HtmlTexts(const std::string& html);
// a manual page's roff source: running text and the text arguments of the
// font macros, each paragraph and heading on its own; comments, other
// requests, tables, macro definitions and unfilled examples left out; font,
// size and spacing escapes removed, character escapes read as the
// character.
std::vector<std::string> ManPageTexts(const std::string& roff);

}  // namespace nl_models

#endif  // TOOLS_MODELS_TEXT_CORPUS_H_
