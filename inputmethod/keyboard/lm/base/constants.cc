/*
 * Converts between the four reserved words and their term ids through one table that is read in
 * both directions.
 */
#include "inputmethod/keyboard/lm/base/constants.h"

#include "base/logging.h"

namespace keyboard {
namespace lm {

const char kSentenceStartTerm[] = "<S>";
const char kSentenceEndTerm[] = "</S>";
const char kUnknownTerm[] = "<UNK>";
const char kNoneTerm[] = "<NONE>";

namespace {

// Indexed by term id, so the order must follow the constants in the header: "<UNK>" stands at
// index 2 because kUnknownTermId is 2.
const char* const kReservedTerms[] = {kSentenceStartTerm, kSentenceEndTerm,
                                      kUnknownTerm, kNoneTerm};

}  // namespace

int ReservedTermId(StringPiece word) {
  for (int id = 0; id < kFirstRegularTermId; ++id) {
    if (word == kReservedTerms[id]) return id;
  }
  return kFirstRegularTermId;
}

std::string ReservedTerm(int term_id) {
  if (term_id < 0 || term_id >= kFirstRegularTermId) {
    LOG(ERROR) << "Not a reserved termid: " << term_id;
    return std::string();
  }
  return kReservedTerms[term_id];
}

}  // namespace lm
}  // namespace keyboard
