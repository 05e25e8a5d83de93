// Makes a decoder-ready lexicon and language models: the lexicon becomes an
// output-label lookahead FST ("olabel_lookahead"), whose word labels are
// renumbered so that the words reachable from a lexicon state form few
// intervals, and the language models and word symbols are renumbered the
// same way so that they still agree with the lexicon.
//
// Words the lexicon lacks (an LM's "<UNK>", words only a user model knows)
// get ids past the lexicon's, the same id in every LM and in the symbols.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_LOOKAHEAD_RELABEL_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_LOOKAHEAD_RELABEL_H_

#include <fst/fst.h>
#include <fst/matcher-fst.h>
#include <fst/mutable-fst.h>
#include <fst/symbol-table.h>

#include <memory>
#include <vector>

namespace speech_decoder {
namespace keyboard {

// The lookahead form of `lexicon` (keys in, words out). Every FST of `lms`
// (acceptors over words) is relabelled on both sides and then sorted by
// input label; `*words`, when given, is replaced by the relabelled table.
std::unique_ptr<::fst::StdOLabelLookAheadFst> MakeLookaheadLexicon(
    const ::fst::Fst<::fst::StdArc>& lexicon,
    const std::vector<::fst::MutableFst<::fst::StdArc>*>& lms,
    std::unique_ptr<::fst::SymbolTable>* words);

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_LOOKAHEAD_RELABEL_H_
