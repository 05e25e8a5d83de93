// Builds the neural language identifier and the English character
// prediction bundle from counts of the model builder's texts. Networks are
// computed, not trained: the same texts give the same bytes.
//
// Identifier: per frame, log P(language | byte) (add-one counts, equal
// priors), plus for the kClassPairs byte-class pairs that tell the languages
// apart best over the training text, when the previous and the current byte
// are such a pair, log P(class | previous class) - log P(class) of each
// language (less its largest over the languages, so that no frame's score
// passes 0); a locale adds kLocaleBias to its own language. Bytes fall into
// kByteClasses classes: the most frequent bytes one each, the rest the last.
// The network: a rectified recurrent layer that keeps the byte's weights
// and the current and the previous class, a rectified layer of the pairs
// and a linear one that adds them up (IdentifierCounts is the same sum in
// doubles).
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
#include <utility>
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

// The identifier's counts over the texts of its languages, and its score of
// a text computed plainly from them.
class IdentifierCounts {
 public:
  static constexpr int kByteClasses = 32;
  static constexpr int kClassPairs = 128;

  explicit IdentifierCounts(const std::vector<LanguageText>& texts);

  int ClassOf(int byte) const { return class_of_[byte]; }
  double ByteWeight(int byte, int language) const {
    return byte_weights_[static_cast<size_t>(byte) * languages_ + language];
  }
  // The kept pairs (previous class, current class), most telling first.
  const std::vector<std::pair<int, int>>& pairs() const { return pairs_; }
  double PairWeight(int pair, int language) const {
    return pair_weights_[static_cast<size_t>(pair) * languages_ + language];
  }
  // Per language, the mean over the text's bytes of the frame scores, plus
  // kLocaleBias for `locale_language` (-1: none).
  std::vector<double> MeanScores(const std::string& text, int locale_language) const;

 private:
  int languages_;
  std::vector<int> class_of_;
  std::vector<double> byte_weights_;
  std::vector<std::pair<int, int>> pairs_;
  std::vector<double> pair_weights_;
};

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
