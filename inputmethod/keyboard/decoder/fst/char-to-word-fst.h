// FSTs that spell the user's own words character by character, so that the
// search reaches words the model's lexicon lacks.
//
// CharPathTrie is a trie-shaped FST that grows and shrinks one path at a
// time: paths whose input labels share a prefix share its states, listed
// optional input labels may be skipped (an input-epsilon arc beside the
// labelled one, except as the first label), the path weight sits on the
// first arc of every path and is taken back on its final arc, and states a
// removal empties are reused by later additions, last freed first. At every
// state the arcs are kept in input-label order.
//
// CharToWordFst (word and BISE models) reads the folded characters of a word
// and writes the word's label. CharToSubwordsFst (character-unit models)
// reads the folded characters and the word-end unit, and writes the word's
// own characters followed by the word-end unit.
//
// Not thread-safe: the runtime calls these under its per-language lock.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_CHAR_TO_WORD_FST_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_CHAR_TO_WORD_FST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"

namespace keyboard {
namespace decoder {

class CharPathTrie {
 public:
  using Arc = ::fst::StdArc;
  using Label = Arc::Label;
  using StateId = Arc::StateId;

  // A trie with the start state 0 and the final exit state 1.
  CharPathTrie(float path_weight, const std::unordered_set<Label>& optional_labels);

  // Adds the path reading `input` (looked up or created from the start),
  // then writing `output` on input-epsilon arcs, then `final_arc` at the
  // state reached. False, adding nothing, when `input` is empty or holds
  // only optional labels.
  bool AddPath(const std::vector<Label>& input, const std::vector<Label>& output,
               const Arc& final_arc);

  // Removes one path added with these labels and a final arc (final_input,
  // final_output), and every state that no other path needs. False,
  // changing nothing, when the path or its final arc is missing.
  bool RemovePath(const std::vector<Label>& input, const std::vector<Label>& output,
                  Label final_input, Label final_output);

  // The FST, sorted by input label at every state. States beyond those in
  // use have no arcs.
  const ::fst::StdVectorFst& fst() const { return fst_; }
  // For an owner that adds states of its own before the first path.
  ::fst::StdVectorFst* mutable_fst() { return &fst_; }

  StateId exit_state() const { return exit_state_; }
  float path_weight() const { return path_weight_; }
  // -path_weight(), or 0 when the path weight is 0.
  float closing_weight() const { return closing_weight_; }
  // Paths added minus paths removed.
  int32_t path_count() const { return path_count_; }
  bool IsOptional(Label label) const { return optional_labels_.count(label) > 0; }

 private:
  StateId NewState();
  // Inserts `arc` after every arc of `s` whose input label is not larger;
  // answers its position.
  size_t InsertArc(StateId s, const Arc& arc);
  void DeleteArc(StateId s, size_t position);
  // Position of the first arc of `s` with input label `label`, or -1.
  ssize_t FindInput(StateId s, Label label) const;
  // Position of the first input-epsilon arc of `s` writing `label`, or -1.
  ssize_t FindOutput(StateId s, Label label) const;
  void MarkSorted();

  float path_weight_;
  float closing_weight_;
  std::unordered_set<Label> optional_labels_;
  ::fst::StdVectorFst fst_;
  std::vector<StateId> free_states_;
  StateId exit_state_;
  int32_t path_count_ = 0;
};

class CharToWordFst {
 public:
  // `word_symbols` holds the words and the character symbols (byte 0x99
  // followed by the character); `literal_symbols`, when given and the word
  // symbols have no character closure symbol, selects the legacy form, in
  // which characters are the literal symbols of that form. Both must
  // outlive this object. Optional characters that have no label are logged
  // and skipped.
  CharToWordFst(const ::fst::SymbolTable* word_symbols,
                const LiteralSymbols* literal_symbols, float path_weight,
                const std::vector<std::string>& optional_chars);

  // Adds or removes the word of label `key`, spelled by its folded
  // characters. False, changing nothing, when the word cannot be spelled
  // (or is only optional characters), or, for RemoveWord, was not added.
  bool AddWord(int64_t key);
  bool RemoveWord(int64_t key);

  const ::fst::StdVectorFst& GetFst() const { return trie_->fst(); }
  const CharPathTrie& trie() const { return *trie_; }
  bool legacy() const { return legacy_; }
  CharPathTrie::StateId word_end_state() const { return word_end_state_; }

 private:
  // The label of a character or reserved name, -1 when absent.
  int64_t CharLabel(std::string_view text) const;
  std::vector<CharPathTrie::Label> Spelling(int64_t key) const;

  const ::fst::SymbolTable* word_symbols_;
  const LiteralSymbols* literal_symbols_;
  bool legacy_;
  CharPathTrie::StateId word_end_state_;
  std::unique_ptr<CharPathTrie> trie_;
};

class CharToSubwordsFst {
 public:
  // `char_symbols` (not null; it must outlive this object) gives each
  // character's label by its own UTF-8 text; `word_end_label` is the label
  // of the word-boundary unit. A word's path costs `path_weight` -
  // `path_weight` + `unit_weight`: the runtime passes 0 and the model's
  // out-of-vocabulary subword cost, so a user word costs that cost in all.
  CharToSubwordsFst(const ::fst::SymbolTable* char_symbols, int32_t word_end_label,
                    float path_weight, float unit_weight,
                    const std::vector<std::string>& optional_chars);

  // Adds or removes the UTF-8 `word`: read as its folded characters and the
  // word-end unit, written as its own characters (none when one of them has
  // no label or is the word-end unit) and the word-end unit. False, changing
  // nothing, when the folded word cannot be spelled, holds the word-end unit
  // or only optional characters, or, for RemoveWord, was not added. Words
  // that differ only in characters without a label ("Tea" and "tEa" when
  // capitals have none) get one same path each: removing one of them
  // removes its own, never the other's.
  bool AddWord(std::string_view word);
  bool RemoveWord(std::string_view word);

  const ::fst::StdVectorFst& GetFst() const { return trie_->fst(); }
  const CharPathTrie& trie() const { return *trie_; }

 private:
  int64_t CharLabel(std::string_view text) const;
  // Input and output labels of `word`; false when it cannot be read.
  bool Spell(std::string_view word, std::vector<CharPathTrie::Label>* input,
             std::vector<CharPathTrie::Label>* output) const;

  const ::fst::SymbolTable* char_symbols_;
  int32_t word_end_label_;
  float unit_weight_;
  std::unique_ptr<CharPathTrie> trie_;
  // Paths added minus removed, by word: a path may be shared by words its
  // labels cannot tell apart.
  std::unordered_map<std::string, int32_t> added_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_CHAR_TO_WORD_FST_H_
