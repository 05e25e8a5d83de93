// Builds a lexicon composed with an n-gram LM, in the shape that the
// compact composed lexicon-LM FST stores, from an LM in OpenFst's n-gram
// layout and its word symbols.
//
// Every LM state reached from the start and unigram states gets a letter
// trie of the words it has an n-gram arc for; the unigram state's trie
// hangs from the result's unigram state, the start state's from its start
// state. Each word is spelled in bytes and ended by a space, so that no
// word's path is a prefix of another's. A word end is final, has an epsilon
// arc to the same word under the state's backoff state, and an arc
// labelled 1 (the word boundary) to the root of the LM arc's target,
// carrying the word's cost. Every root but the unigram state is final with
// its end-of-sentence cost and has an epsilon arc carrying its backoff cost
// to the backoff state's root.
//
// For benchmarks and tests; nothing that runs on a phone builds these.

#ifndef TOOLS_LEXICON_LEXICON_LM_SOURCE_H_
#define TOOLS_LEXICON_LEXICON_LM_SOURCE_H_

#include <memory>
#include <string>

#include <fst/fst.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

namespace nl_lexicon {

// The byte that ends every word's letters.
inline constexpr unsigned char kWordEndLetter = ' ';

// Null, with the reason in `*error`, when `lm` has no start state, no
// unigram state at the end of the start state's backoff chain, or a state
// other than the unigram state without a backoff arc first. Words whose
// symbol is missing, empty, or holds a byte below 2 or the word-end letter
// are left out.
std::unique_ptr<fst::StdVectorFst> BuildLexiconLmSource(
    const fst::Fst<fst::StdArc>& lm, const fst::SymbolTable& words,
    std::string* error);

}  // namespace nl_lexicon

#endif  // TOOLS_LEXICON_LEXICON_LM_SOURCE_H_
