// The baselines the keyboard decoder is measured against, each over the
// model's own lexicon unless said otherwise:
//
//   literal        the reported key codes as text;
//   edit-distance  lexicon words within Damerau-Levenshtein (optimal string
//                  alignment) distance 2 of the literal, ranked by
//                  (distance, unigram cost);
//   channel        every word with as many letters as taps, cost = the sum
//                  over taps of the 2-D Gaussian cost of the tap around the
//                  word's key, ((dx/sx)^2 + (dy/sy)^2) / 2 with sx, sy half
//                  the key's width and height, plus the unigram cost;
//   channel+lm     the same with the exact LM cost after the context;
//   template       (gestures) the key-centre polyline of each word and the
//                  trace, each resampled to 32 points: mean squared distance
//                  (in key widths and heights) / 2 sigma^2 with sigma 0.2
//                  key, plus the unigram cost; only words whose first and
//                  last key centres lie within 1.5 keys of the trace's ends;
//   template+lm    the same with the LM cost after the context;
//   fake-decoder   an incremental decoder over channel+lm (taps: every word
//                  at least as long as the taps so far, its first letters
//                  scored against them; gestures: template+lm) that also
//                  predicts next words from the LM, so the harness runs end
//                  to end before the keyboard decoder exists.

#ifndef TOOLS_TYPING_EVAL_BASELINES_H_
#define TOOLS_TYPING_EVAL_BASELINES_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/typing/eval/lexicon.h"
#include "tools/typing/eval/word_decoder.h"

namespace typing {

constexpr int kCandidates = 10;

class LiteralDecoder : public WordDecoderInterface {
 public:
  std::string name() const override { return "literal"; }
  bool decodes_gestures() const override { return true; }
  void Start(const WordContext&) override {}
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
};

// Optimal string alignment distance between two code point strings, or
// limit + 1 when it exceeds limit.
int OsaDistance(const std::u32string& a, const std::u32string& b, int limit);

class EditDistanceDecoder : public WordDecoderInterface {
 public:
  explicit EditDistanceDecoder(const Lexicon& lexicon);
  std::string name() const override { return "edit-distance"; }
  void Start(const WordContext&) override {}
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;

 private:
  const Lexicon& lexicon_;
  std::vector<std::u32string> folded_;
  // Every string reached by deleting up to two characters of a word, to the
  // words it comes from.
  std::unordered_map<std::u32string, std::vector<int>> deletions_;
};

class ChannelDecoder : public WordDecoderInterface {
 public:
  // Without `lm` the unigram costs are used (the "channel" row).
  ChannelDecoder(const Lexicon& lexicon, const ContextLmInterface* lm);
  std::string name() const override { return lm_ ? "channel+lm" : "channel"; }
  bool uses_context() const override { return lm_ != nullptr; }
  void Start(const WordContext& context) override { context_ = context; }
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;

 private:
  const Lexicon& lexicon_;
  const ContextLmInterface* lm_;
  std::unique_ptr<CachedContextCosts> costs_;
  WordContext context_;
  std::vector<std::vector<int>> by_length_;
};

class TemplateDecoder : public WordDecoderInterface {
 public:
  TemplateDecoder(const Lexicon& lexicon, const ContextLmInterface* lm);
  std::string name() const override { return lm_ ? "template+lm" : "template"; }
  bool decodes_taps() const override { return false; }
  bool decodes_gestures() const override { return true; }
  bool uses_context() const override { return lm_ != nullptr; }
  void Start(const WordContext& context) override { context_ = context; }
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
  // Whether the word has a template (two or more waypoints).
  bool HasTemplate(int word) const { return !templates_[word].empty(); }

 private:
  const Lexicon& lexicon_;
  const ContextLmInterface* lm_;
  std::unique_ptr<CachedContextCosts> costs_;
  WordContext context_;
  // 32 points (x, y in key units) per word; empty without a template.
  std::vector<std::vector<double>> templates_;
};

class FakeDecoder : public WordDecoderInterface {
 public:
  FakeDecoder(const Lexicon& lexicon, const ContextLmInterface& lm);
  std::string name() const override { return "fake-decoder"; }
  bool decodes_gestures() const override { return true; }
  bool uses_context() const override { return true; }
  bool incremental() const override { return true; }
  bool predicts() const override { return true; }
  void Start(const WordContext& context) override;
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
  std::vector<std::string> Predict(const WordContext& context) override;

 private:
  const Lexicon& lexicon_;
  CachedContextCosts costs_;
  TemplateDecoder gestures_;
  WordContext context_;
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_BASELINES_H_
