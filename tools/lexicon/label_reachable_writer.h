// Writes lexicons as the system's read-only lookahead FST types: the
// label-reachability data that OpenFst computes for an output-label
// lookahead lexicon, converted into the const records, the compact cells or
// the compressed arrays, beside the FST in the type's compact form.
//
// For tests, benchmarks and the model builder; nothing that runs on a phone
// writes these files.

#ifndef TOOLS_LEXICON_LABEL_REACHABLE_WRITER_H_
#define TOOLS_LEXICON_LABEL_REACHABLE_WRITER_H_

#include <ostream>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/matcher-fst.h>

namespace nl_lexicon {

// The lookahead types this writer makes: the five whose data are the
// read-only classes, the unregistered "const_olabel_lookahead", and
// "compact_olabel_lookahead" with the lexicon's data as they are (its
// converter would relabel the lexicon again).
const std::vector<std::string>& WritableLookAheadTypes();

// Writes `lexicon` (relabelled, with output-label reachability data) as an
// FST of `type`. The compact cells store a set of several intervals in
// cells before its state's, so that type gets unreachable padding states
// there: `state_map`, when given, receives the new id of every state of
// `lexicon`. False (with the reason in `*error`) for an unknown type, data
// that do not fit the form (a set of more than 255 intervals, more than
// 2^24 - 1 labels), a lexicon the type's compactor cannot hold, or a failed
// stream.
bool WriteLookAheadLexicon(const fst::StdOLabelLookAheadFst& lexicon,
                           const std::string& type, std::ostream& out,
                           const fst::FstWriteOptions& opts,
                           std::vector<int>* state_map, std::string* error);

// The same into a file, through a ".tmp" file renamed at the end.
bool WriteLookAheadLexiconFile(const fst::StdOLabelLookAheadFst& lexicon,
                               const std::string& type,
                               const std::string& path,
                               std::vector<int>* state_map,
                               std::string* error);

}  // namespace nl_lexicon

#endif  // TOOLS_LEXICON_LABEL_REACHABLE_WRITER_H_
