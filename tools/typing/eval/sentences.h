// Whole sentences typed through the natives as a person types them into an
// empty field: each word's taps (a key press and a decode request per tap,
// as the natives row's updates send them), then the space bar unless the
// word's last tap already landed on it. The words the field holds at the
// end are compared with the sentence's targets in order: the share of
// words as meant. Unlike the per-word rows, where each word starts from a
// field holding the exact preceding words, a word here follows the words as
// they were committed, so what each space committed and every rewrite of an
// earlier word count.

#ifndef TOOLS_TYPING_EVAL_SENTENCES_H_
#define TOOLS_TYPING_EVAL_SENTENCES_H_

#include <string>
#include <vector>

#include "tools/typing/eval/evaluation.h"
#include "tools/typing/eval/natives_adapter.h"

namespace typing {

struct SentenceTally {
  long sentences = 0;
  long words = 0;
  long as_meant = 0;
};

// How many of `meant` the field's `words` hold in order, after case folding
// (a longest common subsequence: a stray or a lost word shifts no other).
int WordsAsMeant(const std::vector<std::string>& meant, const std::vector<std::string>& words);

// The words at the front of `before` (the field's words after one word
// was typed) that `after` (its words after the next) no longer holds: the
// runtime's context is bounded and forgets its oldest words, while the
// field keeps them. The last few words of `before` may have been rewritten
// in `after`; the words before them tell the two apart.
std::vector<std::string> DroppedFromFront(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after);

// Types the sentences of a tap input: the runs of its samples that share a
// sentence, in the input's order, each from an empty field; a run that does
// not start at its sentence's first word is left out. Out-of-vocabulary
// targets are typed and counted like any other word.
SentenceTally TypeSentences(NativesKeyboardDecoder* natives, const EvalInput& input);

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_SENTENCES_H_
