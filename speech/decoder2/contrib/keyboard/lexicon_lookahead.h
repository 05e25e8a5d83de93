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

class ReachableDataInterface;  // reachable_words.h

// What the caller can share with the lexicon matcher: the precomputed LM
// sums ("lm.acc") and, optionally, label-reachability data that replaces
// the lexicon's own. Either may be null.
struct LexiconReachabilityHolder {
  std::shared_ptr<::fst::FastLogAccumulatorData> accumulator_data;
  std::shared_ptr<::fst::LabelReachableData<int>> reachable_data;
  // The side `reachable_data` reaches: false, the lexicon's output side.
  bool reach_input = false;
};

// A lexicon FST type the decoder graph knows: how to build its matcher, and
// how to reach its output-side label-reachable data (the second member of
// its add-on pair) for ReachableWords. Either is null while the type is not
// built into this system or has no such use.
struct LexiconLookaheadType {
  const char* name;
  std::unique_ptr<::fst::LookAheadMatcherBase<::fst::StdArc>> (*make_matcher)(
      const ::fst::Fst<::fst::StdArc>& lexicon,
      const LexiconReachabilityHolder& holder);
  // The holder of `lexicon`'s output-side data; null when the lexicon's
  // class is not the type's, and also when it is but the data is missing
  // (then `*missing_data` is set).
  std::unique_ptr<ReachableDataInterface> (*make_reachable_data)(
      const ::fst::Fst<::fst::StdArc>& lexicon, bool* missing_data);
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
