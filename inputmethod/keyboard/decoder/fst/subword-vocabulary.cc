/*
 * Spells words through a language model FST and splits words into its units. For character units,
 * a word is cut into UTF-8 pieces, each looked up as a symbol and followed as an arc from the
 * unigram state, and a boundary arc must close the walk. Both match methods move the one matcher_,
 * so calls on the same object must not overlap. The segmenter instead builds a lattice for the
 * word and takes its best path, treating a lattice of fewer than two states as no split.
 */
#include "inputmethod/keyboard/decoder/fst/subword-vocabulary.h"

#include <cfloat>
#include <cstring>

#include "base/logging.h"
#include "speech/portable/fst/ngram_fst_state.h"

namespace keyboard {
namespace decoder {

const char* Utf8AdvanceCodepoints(const char* text, int length, int start,
                                  int count) {
  if (length < 0) length = static_cast<int>(std::strlen(text));
  if (start < 0) start = 0;
  if (start > length) start = length;
  if (count <= 0) return text + start;
  // Each code point takes at least one byte, so fewer than `count` bytes left can only lead to the
  // end.
  if (length - start < count) return text + length;
  int pos = start;
  for (int i = 0; i < count && pos < length; ++i) {
    const unsigned char lead = static_cast<unsigned char>(text[pos++]);
    int continuation = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      continuation = 3;
    } else if (lead >= 0xF8 && lead <= 0xFB) {
      continuation = 4;
    } else if (lead >= 0xFC && lead <= 0xFD) {
      continuation = 5;
    }
    // A byte that is no continuation byte stops the skip, so a truncated character does not
    // swallow the next one. In "aé" (3 bytes) from start 1, the lead 0xC3 asks for one byte and
    // the result is offset 3. A stray continuation byte counts as a code point of its own.
    for (; continuation > 0 && pos < length &&
           (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
         --continuation) {
      ++pos;
    }
  }
  return text + pos;
}

SubwordVocabulary::SubwordVocabulary(const ::fst::Fst<::fst::StdArc>* lm,
                                     const ::fst::SymbolTable* unit_symbols,
                                     const WeightDiscounter* discounter,
                                     int32_t boundary_key)
    : matcher_(*CHECK_NOTNULL(lm), ::fst::MATCH_OUTPUT),
      unit_symbols_(CHECK_NOTNULL(unit_symbols)),
      boundary_key_(boundary_key),
      unigram_state_(-1),
      discounter_(discounter) {
  speech::NgramFstState state(*lm, /*output_side=*/1);
  // If the state is not valid, unigram_state_ keeps -1 and both match methods answer false without
  // touching the matcher.
  if (state.IsValid()) unigram_state_ = state.unigram_state();
}

std::vector<std::string> SubwordVocabulary::CharacterPieces(
    const std::string& word) {
  std::vector<std::string> pieces;
  const int length = static_cast<int>(word.size());
  int pos = 0;
  while (pos < length) {
    const int next = static_cast<int>(
        Utf8AdvanceCodepoints(word.data(), length, pos, 1) - word.data());
    // The loop ends only because each step moves forward; a zero-length piece would repeat
    // forever.
    CHECK(0 < next - pos) << "0 < length";
    pieces.push_back(word.substr(pos, next - pos));
    pos = next;
  }
  return pieces;
}

bool SubwordVocabulary::MatchString(const std::string& word) {
  if (unigram_state_ < 0) return false;
  int32_t state = unigram_state_;
  for (const std::string& piece : CharacterPieces(word)) {
    const int64_t unit = unit_symbols_->Find(piece);
    // A missing symbol gives -1, and 0 is the epsilon label, which the matcher would accept
    // through its implicit self-loop without consuming anything. Both must be refused before Find.
    if (unit <= 0) return false;
    matcher_.SetState(state);
    // Only an arc leaving the current state counts; no backoff is tried when the piece has none.
    if (!matcher_.Find(unit)) return false;
    state = matcher_.Value().nextstate;
  }
  matcher_.SetState(state);
  // An empty word reaches this point still in the unigram state, so it matches exactly when that
  // state has a boundary arc.
  return boundary_key_ > 0 && matcher_.Find(boundary_key_);
}

bool SubwordVocabulary::MatchStringWithDiscount(const std::string& word,
                                                float* cost) {
  if (unigram_state_ < 0) return false;
  DiscountCursor cursor(discounter_);
  ::fst::TropicalWeight total(cursor.Weight());
  int32_t state = unigram_state_;
  for (const std::string& piece : CharacterPieces(word)) {
    const int64_t unit = unit_symbols_->Find(piece);
    if (unit <= 0) return false;
    matcher_.SetState(state);
    if (!matcher_.Find(unit)) return false;
    // The cursor moves before its weight is read, so the discount added for this arc already
    // includes this unit. It is fed the low byte only: unit 321 (0x141) advances it by 65.
    cursor.Advance(static_cast<unsigned char>(unit & 0xFF));
    // Times adds tropical costs. With a starting discount of 0, an arc of 1.5 discounted by 0.2
    // and a boundary arc of 0.5 discounted by 0.1, the final total is 2.3.
    total = ::fst::Times(
        total, ::fst::Times(matcher_.Value().weight,
                            ::fst::TropicalWeight(cursor.Weight())));
    state = matcher_.Value().nextstate;
  }
  matcher_.SetState(state);
  if (boundary_key_ <= 0 || !matcher_.Find(boundary_key_)) return false;
  cursor.Advance(static_cast<unsigned char>(boundary_key_ & 0xFF));
  total = ::fst::Times(total,
                       ::fst::Times(matcher_.Value().weight,
                                    ::fst::TropicalWeight(cursor.Weight())));
  if (cost != nullptr) *cost = total.Value();
  return true;
}

BiseSubwordSegmenter::BiseSubwordSegmenter(
    const ::fst::SymbolTable* lm_symbols, const ::fst::Fst<::fst::StdArc>* lm,
    const fst::FstModelParams& params, std::unique_ptr<CaserInterface> caser)
    : context_(lm_symbols, lm, params, std::move(caser), /*mode=*/1) {}

bool BiseSubwordSegmenter::CanSegment(const std::string& word, float* cost) {
  ::fst::StdVectorFst lattice;
  context_.BuildSegmentationLattice({word}, &lattice);
  if (lattice.NumStates() <= 1) {
    if (cost != nullptr) *cost = FLT_MAX;
    return false;
  }
  // The best path is searched only when the caller wants the cost; its labels are dropped here.
  if (cost != nullptr) {
    std::vector<int32_t> labels;
    float best = FLT_MAX;
    context_.BestPathLabels(lattice, &labels, &best);
    *cost = best;
  }
  return true;
}

std::vector<int32_t> BiseSubwordSegmenter::Segment(const std::string& word) {
  ::fst::StdVectorFst lattice;
  context_.BuildSegmentationLattice({word}, &lattice);
  std::vector<int32_t> labels;
  // This is the same limit as in CanSegment, so a word refused there gives an empty list here.
  if (lattice.NumStates() < 2) return labels;
  context_.BestPathLabels(lattice, &labels);
  return labels;
}

std::vector<int32_t> SegmentWordToLabels(SubwordSegmenter* segmenter,
                                         const std::string& word,
                                         const ::fst::SymbolTable* /*symbols*/,
                                         int32_t extra_label) {
  std::vector<int32_t> labels = segmenter->Segment(word);
  // The label is added even when the word has no split: units {7, 9} with label 3 give {7, 9, 3},
  // and no units give {3}.
  labels.push_back(extra_label);
  return labels;
}

}  // namespace decoder
}  // namespace keyboard
