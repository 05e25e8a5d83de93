// The lexicon side of the decoder graph: a label-lookahead matcher over the
// lexicon's output labels (words), chosen by the lexicon's FST type name.
//
// Lexicons are lookahead FSTs: an FST with label-reachability data as its
// add-on, from which a matcher tells, at a lexicon state, which word labels
// (relabelled so that the reachable ones form few intervals) can still be
// read; composed with the language model this prunes paths whose words the
// LM state cannot continue and pushes the LM weight forward.

#ifndef SPEECH_DECODER2_CONTRIB_KEYBOARD_LEXICON_LOOKAHEAD_H_
#define SPEECH_DECODER2_CONTRIB_KEYBOARD_LEXICON_LOOKAHEAD_H_

#include <fst/accumulator.h>
#include <fst/fst.h>
#include <fst/label-reachable.h>
#include <fst/lookahead-matcher.h>

#include <memory>

namespace speech_decoder {
namespace keyboard {

// What the caller can share with the lexicon matcher: the precomputed LM
// sums ("lm.acc") and, optionally, label-reachability data that replaces
// the lexicon's own. Either may be null.
struct LexiconReachabilityHolder {
  std::shared_ptr<::fst::FastLogAccumulatorData> accumulator_data;
  std::shared_ptr<::fst::LabelReachableData<int>> reachable_data;
  // The side `reachable_data` reaches: false, the lexicon's output side.
  bool reach_input = false;
};

// A lexicon FST type the decoder graph knows, and how to build its matcher
// (null while the type is not built into this system).
struct LexiconLookaheadType {
  const char* name;
  std::unique_ptr<::fst::LookAheadMatcherBase<::fst::StdArc>> (*make_matcher)(
      const ::fst::Fst<::fst::StdArc>& lexicon,
      const LexiconReachabilityHolder& holder);
};

// The lexicon types in the order they are tried.
const LexiconLookaheadType* LexiconLookaheadTypes(int* count);

// A label-lookahead matcher on the output labels of `lexicon`, built by the
// entry of its type name; null for any other type (or a lexicon whose class
// does not match its name). Its LM sums use `holder.accumulator_data`; its
// reachability comes from `holder.reachable_data` when set, else from the
// lexicon's own add-on.
std::unique_ptr<::fst::LookAheadMatcherBase<::fst::StdArc>>
CreateLexiconLookaheadMatcher(const ::fst::Fst<::fst::StdArc>& lexicon,
                              const LexiconReachabilityHolder& holder);

}  // namespace keyboard
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_CONTRIB_KEYBOARD_LEXICON_LOOKAHEAD_H_
