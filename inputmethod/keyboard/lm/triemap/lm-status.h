// Trouble of a dynamic language model and its back ends is reported as
// metrics event DYNAMIC_LM_ERROR (186), one event per occurrence, whose
// value tells what happened.

#ifndef INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_STATUS_H_
#define INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_STATUS_H_

namespace keyboard {
namespace lm {

// Values, by who raises them.
enum LmStatus {
  // The dynamic model and its file.
  kStatusFlushRefusedTrieMap = 1,
  kStatusCorruptInUseTrieMap = 2,
  kStatusTrailerChecksum = 3,
  kStatusFlushRefusedMutable = 17,
  kStatusCorruptInUseMutable = 18,
  kStatusConversionFailed = 19,
  kStatusConvertedFileWritten = 38,
  // TrieMap lexicon.
  kStatusWordTooLong = 4,
  kStatusReservedIdRemoved = 5,
  kStatusLexiconIdOutOfRange = 6,
  kStatusLexiconTooDeep = 7,
  kStatusLexiconTooManyEntries = 8,
  kStatusCollectedIdOutOfRange = 9,
  kStatusCollectedWordTooLong = 10,
  // TrieMap n-gram LM.
  kStatusTrieMapRemovalTooDeep = 11,
  kStatusTrieMapValidationTooDeep = 12,
  kStatusTrieMapRemovalTooManyEntries = 13,
  kStatusTrieMapValidationTooManyEntries = 14,
  kStatusTrieMapInvalidTermId = 15,
  kStatusTrieMapInvalidCount = 16,
  // Mutable lexicon.
  kStatusLexiconBlock = 20,
  kStatusLexiconTrie = 21,
  kStatusLexiconTable = 22,
  kStatusLexiconMetadata = 23,
  kStatusTrieAndTableDisagree = 24,
  kStatusWordRefused = 25,
  // Mutable counts LM and n-gram trie.
  kStatusLmBlock = 26,
  kStatusConversionSkippedNgram = 27,
  kStatusRemovalTooDeep = 28,
  kStatusRemovalTooManyNodes = 29,
  kStatusValidationTooManyNodes = 30,
  kStatusValidationInvalidTermId = 31,
  kStatusValidationInvalidCount = 32,
  kStatusValidationTooDeep = 33,
  kStatusValidationTooManyChildren = 34,
  kStatusLoudsPart = 35,
  kStatusLmMetadata = 36,
  kStatusIterationTooLong = 37,
};

// Records one event with the value.
void RecordLmStatus(LmStatus status);

}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_TRIEMAP_LM_STATUS_H_
