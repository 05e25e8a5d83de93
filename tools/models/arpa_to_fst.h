// ARPA back-off model to the FST layout that OpenFst's NGramFst accepts.
//
// One state per history of order below N that the model holds (the unigram
// state holds the empty history; the start state the history "<s>"). From a
// history h, the word w has an arc weighted -ln P(w|h) to the state of the
// longest suffix of h w that is a history. Every state but the unigram
// state has exactly one epsilon arc, first, to the state of its longest
// proper suffix, weighted -ln of h's backoff weight (0 when the model gives
// none). P(</s>|h) is h's final weight. The remaining arcs are sorted by
// label.
//
// ARPA names map to the symbols "<S>", "</S>" and "<UNK>"; every other word
// must be in the symbol table. The estimator's padding n-grams ("<s> <s>",
// "<s> <s> <s>") and the arc of "<s>" itself are dropped, and the backoff
// weight of "</s>" is ignored.

#ifndef TOOLS_MODELS_ARPA_TO_FST_H_
#define TOOLS_MODELS_ARPA_TO_FST_H_

#include <memory>
#include <string>

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "tools/models/arpa.h"

namespace nl_models {

// Labels of the LM's symbol table below the vocabulary.
constexpr int kEpsilonLabel = 0;
constexpr int kSentenceStartLabel = 1;  // "<S>"
constexpr int kSentenceEndLabel = 2;    // "</S>"
constexpr int kUnknownLabel = 3;        // "<UNK>"
constexpr int kFirstWordLabel = 4;

// The symbol of an ARPA word in the LM's symbol table.
std::string LmSymbolOfArpaWord(const std::string& word);

// A table of 0 "<epsilon>", 1 "<S>", 2 "</S>", 3 "<UNK>", then the other
// unigrams in file order: for models written by hand.
std::unique_ptr<::fst::SymbolTable> SymbolsFromArpa(const ArpaModel& model);

// Null with `error` naming the ARPA line for a word missing from `symbols`,
// an n-gram whose history the model lacks, or "</s>" inside an n-gram.
std::unique_ptr<::fst::StdVectorFst> ArpaToFst(const ArpaModel& model,
                                               const ::fst::SymbolTable& symbols,
                                               std::string* error);

}  // namespace nl_models

#endif  // TOOLS_MODELS_ARPA_TO_FST_H_
