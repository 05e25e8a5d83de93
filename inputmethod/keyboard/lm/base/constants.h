// Term ids reserved in every lexicon of the dynamic language models.
//
// Ids 0 to 3 never stand for a user word; user words have ids of
// kFirstRegularTermId and above. kUnknownTermId is also the answer of every
// lookup that finds nothing and of every refused insertion.

#ifndef INPUTMETHOD_KEYBOARD_LM_BASE_CONSTANTS_H_
#define INPUTMETHOD_KEYBOARD_LM_BASE_CONSTANTS_H_

#include <string>

#include "util/stringpiece.h"

namespace keyboard {
namespace lm {

constexpr int kSentenceStartTermId = 0;  // "<S>"
constexpr int kSentenceEndTermId = 1;    // "</S>"
constexpr int kUnknownTermId = 2;        // "<UNK>"
constexpr int kNoneTermId = 3;           // "<NONE>", a placeholder
constexpr int kFirstRegularTermId = 4;

extern const char kSentenceStartTerm[];
extern const char kSentenceEndTerm[];
extern const char kUnknownTerm[];
extern const char kNoneTerm[];

// The reserved id of one of the four reserved words, kFirstRegularTermId
// for any other word.
int ReservedTermId(StringPiece word);

// The word of a reserved id; for any other id an error is logged and the
// answer is empty.
std::string ReservedTerm(int term_id);

// A word is known to a lexicon when its id is above the reserved ones.
inline bool IsRegularTermId(int term_id) {
  return term_id >= kFirstRegularTermId;
}

}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_BASE_CONSTANTS_H_
