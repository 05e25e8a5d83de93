// Builds the neural language identifier and the English character
// prediction bundle from counts of the model builder's texts. Networks are
// computed, not trained: the same texts give the same bytes.
//
// Identifier: one linear layer from the 256 byte rows and the locale rows to
// the languages. A byte's row holds log P(language | byte) (add-one counts,
// equal priors), so every frame's outputs are log-probabilities; a locale's
// row adds kLocaleBias to its own language.
//
// Character bundle: a rectified recurrent layer keeps the current and the
// previous character and, for the most frequent letter pairs that end
// words, whether the last two characters were that pair; a linear layer
// gives, after a word's space, log P(what ended the word | its last letter,
// and its last two letters when the pair is kept), over the outputs " "
// (a plain word end), the thresholded ". , ? !" and "-" (anything else).

#ifndef TOOLS_LANGID_NEURAL_MODEL_BUILDER_H_
#define TOOLS_LANGID_NEURAL_MODEL_BUILDER_H_

#include <ostream>
#include <string>
#include <vector>

namespace langid_tools {

constexpr float kLocaleBias = 0.05f;
// The identifier's model starts this far into its file.
constexpr int kIdentifierOffset = 4096;

struct LanguageText {
  std::string language;
  std::vector<std::string> sentences;
};

// Sentences of a model builder text (train.txt, heldout.txt): one per line,
// the markers <s>, </s> and <unk> dropped, words joined by single spaces;
// lines left empty are skipped.
std::vector<std::string> BuilderSentences(const std::string& text);

// Verses of the scripture program's output ("Ge1:1 text" lines), the
// reference dropped, punctuation kept.
std::vector<std::string> ScriptureVerses(const std::string& text);

// The identifier's model file: kIdentifierOffset zero bytes, then the model
// for the languages of `texts` and `locales` (each locale's language part
// must be one of them), with restriction sets that let every locale report
// every language. False when a part cannot be written.
bool WriteIdentifierFile(const std::vector<LanguageText>& texts,
                         const std::vector<std::string>& locales, std::ostream& out);

// The character prediction bundle counted over `sentences` (punctuated
// text). Thresholds are the cost at which a symbol is as likely as it is on
// average after a word. False when it cannot be written.
bool WriteCharBundle(const std::vector<std::string>& sentences, std::ostream& out);

// Where a word of a punctuated sentence ends: the text before it (the words
// up to it, their punctuation kept, without the word's own) and the
// character that followed the word (' ' inside, '.' ',' '?' '!' or another).
struct WordEnd {
  std::string text;
  char32_t next;
};
std::vector<WordEnd> WordEnds(const std::string& sentence);

}  // namespace langid_tools

#endif  // TOOLS_LANGID_NEURAL_MODEL_BUILDER_H_
