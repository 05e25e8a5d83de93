// Spelling a lattice path as words: each arc goes to a chain of word
// builders (literal spellings, subword or compound merging, plain words),
// which open, extend and close the words of the path.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_RESULT_WORD_GENERATOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_RESULT_WORD_GENERATOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/token-binding-types.h"
#include "proto/fst-model-params.pb.h"
#include "speech/decoder2/lattice_weight.h"

namespace keyboard {
namespace decoder {

struct ResultWord {
  std::string word;
  // The keys typed for the word; only the input-aware builder fills it.
  std::string input_text;
  int32_t start_frame = 0;
  int32_t end_frame = 0;
  float first_cost = 0;
  float second_cost = 0;

  bool operator==(const ResultWord& other) const {
    return word == other.word && input_text == other.input_text &&
           start_frame == other.start_frame && end_frame == other.end_frame &&
           first_cost == other.first_cost && second_cost == other.second_cost;
  }
};

using LatticeArc = nlp_fst::StdLatticeArc;

// A word of `text` from `arc`, or, when the last word is still empty, the arc
// folded into that word.
void AppendWord(const LatticeArc& arc, const std::string& text,
                std::vector<ResultWord>* words);

class ResultWordBuilderInterface {
 public:
  virtual ~ResultWordBuilderInterface() = default;
  virtual void Reset() = 0;
  // No word is open: another builder may take the next arc.
  virtual bool IsComplete() const = 0;
  // The open word may end the path.
  virtual bool CanFinish() const = 0;
  virtual void Finish(std::vector<ResultWord>* words) = 0;
  // True when the builder takes the arc.
  virtual bool Consume(const LatticeArc& arc, const std::string& text,
                       std::vector<ResultWord>* words) = 0;
};

// Out-of-vocabulary spellings (begin marker, literal characters, end marker)
// and single literal symbols.
class LiteralWordBuilder : public ResultWordBuilderInterface {
 public:
  explicit LiteralWordBuilder(const LiteralSymbols* literals);
  void Reset() override { active_ = has_text_ = false; }
  bool IsComplete() const override { return !active_; }
  bool CanFinish() const override { return active_ ? has_text_ : true; }
  void Finish(std::vector<ResultWord>*) override {}
  bool Consume(const LatticeArc& arc, const std::string& text,
               std::vector<ResultWord>* words) override;

 private:
  const LiteralSymbols* literals_;
  bool active_ = false;
  bool has_text_ = false;
};

// Subword units, closed into words by the word-boundary label.
class SubwordMerger : public ResultWordBuilderInterface {
 public:
  explicit SubwordMerger(int64_t boundary_label)
      : boundary_label_(boundary_label) {}
  void Reset() override { at_boundary_ = true; }
  bool IsComplete() const override { return at_boundary_; }
  bool CanFinish() const override { return true; }
  void Finish(std::vector<ResultWord>*) override {}
  bool Consume(const LatticeArc& arc, const std::string& text,
               std::vector<ResultWord>* words) override;

 private:
  int64_t boundary_label_;
  bool at_boundary_ = true;
};

// Compound parts joined by their binding markers.
class CompoundWordMerger : public ResultWordBuilderInterface {
 public:
  explicit CompoundWordMerger(std::unique_ptr<SubwordRewriter> rewriter);
  void Reset() override { rewriter_->Reset(); }
  bool IsComplete() const override { return !rewriter_->HasParts(); }
  bool CanFinish() const override { return false; }
  void Finish(std::vector<ResultWord>*) override {}
  bool Consume(const LatticeArc& arc, const std::string& text,
               std::vector<ResultWord>* words) override;

 private:
  std::unique_ptr<SubwordRewriter> rewriter_;
};

// One word per arc, with the keys typed for it as its input text.
class DefaultWordBuilderWithInput : public ResultWordBuilderInterface {
 public:
  // `key_symbols` must outlive the builder; its available key is the base
  // of pair-of-keys input labels.
  explicit DefaultWordBuilderWithInput(const ::fst::SymbolTable* key_symbols);
  void Reset() override;
  bool IsComplete() const override { return pending_input_.empty(); }
  bool CanFinish() const override { return true; }
  void Finish(std::vector<ResultWord>* words) override { Flush(words); }
  bool Consume(const LatticeArc& arc, const std::string& text,
               std::vector<ResultWord>* words) override;

 private:
  void Flush(std::vector<ResultWord>* words);

  std::string pending_input_;
  int32_t pending_end_frame_ = 0;
  const ::fst::SymbolTable* key_symbols_;
  int64_t key_label_base_;
};

class DefaultWordBuilder : public ResultWordBuilderInterface {
 public:
  void Reset() override {}
  bool IsComplete() const override { return true; }
  bool CanFinish() const override { return true; }
  void Finish(std::vector<ResultWord>*) override {}
  bool Consume(const LatticeArc& arc, const std::string& text,
               std::vector<ResultWord>* words) override {
    AppendWord(arc, text, words);
    return true;
  }
};

class ResultWordGenerator {
 public:
  // `bise` and `key_symbols` may be null; everything given must outlive the
  // generator.
  ResultWordGenerator(const ::fst::SymbolTable& word_symbols,
                      const LiteralSymbols* literals, const BiseSymbols* bise,
                      const fst::FstModelParams& params,
                      const ::fst::SymbolTable* key_symbols);

  // The words of the path; empty when no builder chain spells it.
  std::vector<ResultWord> Generate(const ::fst::SymbolTable& word_symbols,
                                   const std::vector<LatticeArc>& arcs);

 private:
  std::vector<std::unique_ptr<ResultWordBuilderInterface>> builders_;
  const BiseSymbols* bise_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_RESULT_WORD_GENERATOR_H_
