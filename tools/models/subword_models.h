// The subword kinds of the model builder (Preset::lm_type 1 and 2). Both
// write a decoder-ready directory, out/decoder/, over the same texts as the
// word presets, and leave out/model/ empty.
//
// Character units (lm_type 1, English only): one unit per character of the
// vocabulary, labelled by its own byte (the discount cursor of the runtime
// advances by a label's low 8 bits), and the word boundary "</w>" at label 4,
// a byte no unit has. The LM is estimated over the training words spelled as
// units, each closed by the boundary. The lexicon types any run of units,
// one key per unit, and ends a word on an arc that reads no key and writes
// the boundary. "lm.wd" holds, for each vocabulary word, the code that
// raises the cost of its spelling from the unigram state to at least its
// unigram cost, -ln(count / the vocabulary's total count), and code 254 for
// the preset's excluded words; the keys are the word's bytes and the
// boundary's byte. oov_subword_cost is the median of those unigram costs.
//
// BISE units (lm_type 2): units from a byte-pair segmentation of the
// vocabulary (merges by pair count weighted by the words' counts, ties by
// the pair's bytes, up to Preset::max_units units), marked "B___" (begins a
// word), "E___" (ends it), "S___" (a whole word) or unmarked (inside). lm.sym
// holds 0 "<epsilon>", 1 "<S>", 2 "</S>", 3 "<UNK>", 4 "[[begin]]", 5
// "[[end]]", 6 "[[singleton]]", 7 "[[rho]]", 8 "</w>", then the units met in
// the training text, by their bytes. The lexicon spells each unit by its
// keys; a unit that does not begin a word continues the key pairs of the one
// before it. "result_transform.fst" accepts a singleton, or a begin, insides
// and an end, per word and writes "</w>" between words.
// bise_max_units_per_word and bise_max_unit_length come from the
// segmentation of the vocabulary.
//
// In both lexicons a unit's label rides on the last arc of its keys. The
// lookahead form numbers labels in the order it first meets them, so state
// 0, which nothing enters and the search never reaches, carries every label
// from 1 to the last in order: every label keeps its number.
//
// data/ also gets train.units.txt (the LM's text) and, for BISE,
// segmentation.txt (each vocabulary word and its units) and heldout.bise.txt
// (held-out sentences whose units are all in lm.sym: the words, a tab, the
// units); for character units discounts.txt (word, unigram cost, cost of its
// spelling, code).

#ifndef TOOLS_MODELS_SUBWORD_MODELS_H_
#define TOOLS_MODELS_SUBWORD_MODELS_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "proto/fst-model-params.pb.h"

namespace nl_models {

class ModelBuilder;

inline constexpr char kWordBoundarySymbol[] = "</w>";
constexpr int kCharBoundaryLabel = 4;
constexpr int kBiseBoundaryLabel = 8;
constexpr int kFirstBiseUnitLabel = 9;

// The character units of `words`, sorted; false, with `error` naming the
// word, for a byte outside printable ASCII: a label's low byte cannot hold
// a multi-byte character.
bool CharacterUnits(const std::vector<std::string>& words, std::string* units,
                    std::string* error);

// A byte-pair segmentation: the characters, then the merges in the order
// they were learnt.
struct PairMerges {
  std::vector<std::string> characters;
  std::vector<std::pair<std::string, std::string>> merges;
  // Every unit: the characters, then each merge's new unit.
  std::vector<std::string> units;
  // Each merge's place in `merges`.
  std::map<std::pair<std::string, std::string>, size_t> ranks;
};

// Learns merges from (word, count) until `max_units` units exist or no pair
// occurs twice. False for a word that is not valid UTF-8.
bool LearnPairMerges(const std::vector<std::pair<std::string, long>>& words, int max_units,
                     PairMerges* merges, std::string* error);

// The word's characters merged in the order of the merges; empty when a
// character is not a unit or the word is empty.
std::vector<std::string> ApplyPairMerges(const PairMerges& merges, const std::string& word);

// The units of one word marked by their place in it, with the markers of
// `params`.
std::vector<std::string> MarkUnits(const std::vector<std::string>& units,
                                   const keyboard::decoder::fst::FstModelParams& params);

// The builder's steps for a subword preset: corpora to the decoder-ready
// directory. False with the builder's error set.
bool BuildSubwordModel(ModelBuilder* builder);

// The validator's checks of a subword directory beyond the LM's own:
// symbols, lexicon, lm.wd or result_transform.fst, and the model bundle
// loading the directory. False with `failure` naming the first one.
bool CheckSubwordModel(const std::string& dir,
                       const keyboard::decoder::fst::FstModelParams& params,
                       const ::fst::StdFst& lm, const ::fst::StdFst& lexicon,
                       const ::fst::SymbolTable& words, std::string* failure);

}  // namespace nl_models

#endif  // TOOLS_MODELS_SUBWORD_MODELS_H_
