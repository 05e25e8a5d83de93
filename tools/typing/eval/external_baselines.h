// Baselines over Debian's Hunspell and Presage libraries (host only).
//
//   hunspell          the language's Debian dictionary: the literal first
//                     when it spells, then suggest() in Hunspell's order;
//   hunspell-lexicon  Hunspell's algorithm over the model's vocabulary, from
//                     a .dic written here and an .aff holding only SET UTF-8,
//                     TRY (letters by frequency) and KEY (the layout's rows);
//   presage           next words and completions from Presage's smoothed
//                     n-gram predictor alone, over a database text2ngram
//                     builds (orders 1-3, lower case) from the training text;
//                     online learning off, HOME a scratch folder, 3
//                     suggestions. The context and the literal typed so far
//                     are its text: exact text on the "exact" input, the
//                     literal of noisy taps elsewhere (prediction without
//                     correction).

#ifndef TOOLS_TYPING_EVAL_EXTERNAL_BASELINES_H_
#define TOOLS_TYPING_EVAL_EXTERNAL_BASELINES_H_

#include <memory>
#include <string>
#include <vector>

#include "tools/typing/eval/lexicon.h"
#include "tools/typing/eval/word_decoder.h"

class Hunspell;
class Presage;

namespace typing {

class HunspellDecoder : public WordDecoderInterface {
 public:
  // `base` names the .aff and .dic files without their extension.
  HunspellDecoder(const std::string& name, const std::string& base);
  ~HunspellDecoder() override;
  std::string name() const override { return name_; }
  void Start(const WordContext&) override {}
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
  bool Spells(const std::string& word) const;
  bool ok() const { return hunspell_ != nullptr; }

 private:
  std::string name_;
  std::unique_ptr<Hunspell> hunspell_;
};

// Writes base.dic and base.aff for the lexicon's words that the layout can
// type; false when a file cannot be written.
bool WriteHunspellLexicon(const Lexicon& lexicon, const std::string& base);

// Runs a program from an argument vector (no shell) and waits; true when it
// exits with status 0.
bool RunProgram(const std::vector<std::string>& argv);

class PresageDecoder : public WordDecoderInterface {
 public:
  // Builds the database in `scratch` from `training_text` (one sentence per
  // line; "<s>", "</s>" and "<unk>" are left out). ok() tells whether it
  // worked.
  PresageDecoder(const std::string& scratch, const std::string& training_text);
  ~PresageDecoder() override;
  std::string name() const override { return "presage"; }
  bool uses_context() const override { return true; }
  bool incremental() const override { return true; }
  bool predicts() const override { return true; }
  bool ok() const { return presage_ != nullptr; }
  void Start(const WordContext& context) override;
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
  std::vector<std::string> Predict(const WordContext& context) override;

 private:
  class Callback;
  std::vector<std::string> Ask(const std::string& text);

  std::unique_ptr<Callback> callback_;
  std::unique_ptr<Presage> presage_;
  std::string context_text_;
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_EXTERNAL_BASELINES_H_
