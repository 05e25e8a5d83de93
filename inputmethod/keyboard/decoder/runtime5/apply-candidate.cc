// StreamingDecoder::ApplyCandidateToInputContext: a chosen candidate written
// back into the spans it replaces.

#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "util/str_split.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {


// Empty pieces are dropped, so a trailing U+200B adds nothing: "word" followed by one gives
// {"word"}, and "hi", U+200B, "world" gives {"hi", "world"}. Text made of nothing but U+200B gives
// an empty list, which callers have to expect.
std::vector<std::string> SplitAtZeroWidthSpaces(const std::string& text) {
  std::vector<std::string> pieces;
  for (StringPiece piece : StrSplit(text, StringPiece(kZeroWidthSpace))) {
    if (!piece.empty()) pieces.push_back(piece.ToString());
  }
  return pieces;
}

// Spans before `end` that are words and not yet committed get successive
// commit ids.
void AssignCommitIds(InputContext* ic, int32_t first, int32_t end) {
  // Both ends are clamped to the existing spans. Spans that already have an id keep it, so running
  // over a range twice changes nothing the second time.
  for (int32_t i = std::max(first, 0); i < end && i < ic->spans_size(); ++i) {
    TextSpan* span = ic->mutable_spans(i);
    if (span->is_separator() || span->commit_id() != 0) continue;
    ic->set_last_commit_id(ic->last_commit_id() + 1);
    span->set_commit_id(ic->last_commit_id());
  }
}

// Makes the space after the piece-th U+200B (the first for piece 0) a piece
// of its own, so that the candidate still splits like the spans do.
void SeparateSpaceAfterBoundary(std::string* text, int piece) {
  size_t at = std::string::npos;
  size_t from = 0;
  // After the loop, at is the boundary in front of the given piece. For piece 1, "hi|  world" with
  // | for U+200B and one space becomes "hi| |world", which splits into "hi", " " and "world".
  for (int n = 0; n < std::max(piece, 1); ++n) {
    at = text->find(kZeroWidthSpace, from);
    if (at == std::string::npos) return;
    from = at + kZeroWidthSpaceBytes;
  }
  const size_t after = at + kZeroWidthSpaceBytes;
  if (after < text->size() && (*text)[after] == ' ') {
    text->insert(after + 1, kZeroWidthSpace);
  }
}

}  // namespace

// What is known of the candidate being applied.
struct StreamingDecoder::AppliedCandidate {
  int32_t span_type = 0;
  // True when the replaced range covers at least two spans, so that the candidates of its last
  // span may hold text for the whole range.
  bool multi = false;
  // The candidate's position among the last span's candidates (0 when it is
  // not one of them) and the values found there.
  int32_t index = 0;
  int32_t candidate_type = 0;
  int32_t lm_mask = 0;
  // Taken from the matching candidate; the id that goes onto the written spans is the caller's
  // argument.
  int32_t decoder_id = 0;
};

// Replaces the spans from first_span up to but not including end_span. Earlier words are committed
// first, then the candidate is looked up among the last span's candidates, and the range is either
// split in two or walked piece by piece. Commit ids for the range come last, because the walk can
// still move its end. The mutex is held throughout.
void StreamingDecoder::ApplyCandidateToInputContext(InputContext* ic,
                                                    const std::string& candidate,
                                                    int32_t first_span, int32_t end_span,
                                                    int32_t span_type, bool literal,
                                                    int32_t decoder_id) {
  base::MutexLock lock(&mutex_);
  // Tested before the range checks, so an empty candidate leaves the context alone and is not
  // fatal even with a bad range.
  if (candidate.empty()) {
    LOG(ERROR) << "candidate is empty";
    return;
  }
  const int32_t span_index = end_span - 1;
  CHECK_LT(span_index, ic->spans_size());
  CHECK_GE(span_index, 0);
  CHECK_GE(first_span, 0);
  const std::vector<std::string> pieces = SplitAtZeroWidthSpaces(candidate);
  // Done before the range itself is committed, so newly assigned ids grow from left to right.
  AssignCommitIds(ic, 0, first_span);

  AppliedCandidate applied;
  applied.span_type = span_type;
  applied.multi = end_span - first_span >= 2;
  int32_t split_count = 0;
  const TextSpan& last = ic->spans(span_index);
  for (int32_t c = 0; c < last.candidates_size(); ++c) {
    const DecodedCandidate& found = last.candidates(c);
    // The first equal text wins. Without a match split_count stays 0, which rules out the split
    // below.
    if (found.text() != candidate) continue;
    applied.index = c;
    applied.candidate_type = found.type();
    applied.lm_mask = found.lm_mask();
    applied.decoder_id = found.decoder_id();
    split_count = found.split_codepoint_count();
    break;
  }
  const auto mark = [&](int32_t i) {
    ic->mutable_spans(i)->set_decoder_id(decoder_id);
    primary_decoder_id_ = decoder_id;
  };

  int32_t end = end_span;
  // A split needs a single non-gesture span and a match that is not the top candidate. For
  // "hellothere" with "hello" at index 1 and a count of 5, the spans become "hello" and "there",
  // and the composing range becomes 1 to 2.
  if (end == first_span + 1 && applied.index >= 1 &&
      ic->spans(first_span).type() != GESTURE_WORD && split_count >= 1) {
    span_utils::SplitTextSpan(ic, first_span, split_count);
    // The whole candidate is the fallback for text that consists of boundaries alone and so has no
    // pieces.
    WriteCandidateToSpan(ic, first_span, pieces.empty() ? candidate : pieces.back(),
                         /*last_piece=*/true, applied);
    ic->set_start_of_composing_span_index(end);
    ic->set_end_of_composing_span_index(first_span + 2);
  } else {
    int32_t i = first_span;
    // Spans and pieces advance together. With fewer pieces than spans, the last piece tries to
    // absorb the spans left over.
    for (size_t k = 0; i < end && k < pieces.size(); ++i, ++k) {
      if (k + 1 < pieces.size()) {
        // Without literal, spans before the last piece keep their text: "hu" stays when "hi",
        // U+200B, "world" is applied, though it still gets a commit id.
        if (literal) {
          const TextSpan& span = ic->spans(i);
          // A span with equal text is rewritten just when a suggestion over touches meets a typed
          // or edited committed word; otherwise it keeps its type and data and is merely marked.
          const bool unchanged =
              span.text() == pieces[k] &&
              (span.is_separator() || span_type != SUGGESTION_OVER_TOUCHES ||
               (span.type() != TYPED_WORD && span.type() != EDITED_COMMITTED));
          if (!unchanged) WriteCandidateToSpan(ic, i, pieces[k], false, applied);
          mark(i);
        }
        continue;
      }
      std::string piece = pieces[k];
      // A leading space becomes a separator span of its own, so " word" on one span ends as " "
      // and "word". A piece that is a lone space is written as it is.
      if (piece.size() >= 2 && piece[0] == ' ') {
        piece.erase(0, 1);
        // The two remaining spans already read " " and the word, so inserting another separator
        // would double the space.
        if (end - i == 2 && ic->spans(i).text() == " " &&
            ic->spans(i + 1).text() == piece) {
          mark(i + 1);
          break;
        }
        // The other candidates must follow the new span layout: those for a whole range get an
        // extra boundary after the space, those of a single span lose the leading space.
        if (applied.multi) {
          TextSpan* last_span = ic->mutable_spans(end - 1);
          for (DecodedCandidate& other : *last_span->mutable_candidates()) {
            SeparateSpaceAfterBoundary(other.mutable_text(), static_cast<int>(k));
          }
        } else {
          for (DecodedCandidate& other : *ic->mutable_spans(i)->mutable_candidates()) {
            if (other.text().size() >= 2 && other.text()[0] == ' ') {
              other.mutable_text()->erase(0, 1);
            }
          }
        }
        TextSpan* space = span_utils::InsertSpan(ic, i);
        space->set_type(CURSOR);
        space->set_text(" ");
        space->set_is_separator(true);
        // The word has moved one place to the right and the range has grown by the separator, so
        // both indexes follow.
        ++i;
        ++end;
      }
      // If the merge fails, end stays as it was and the later spans remain in the range that is
      // committed below.
      if (i < end - 1 && MergeSpanFrames(ic, i, end)) end = i + 1;
      WriteCandidateToSpan(ic, i, piece, /*last_piece=*/true, applied);
      mark(i);
    }
  }
  // Gesture words are left without a commit id here.
  if (span_type != GESTURE_WORD) AssignCommitIds(ic, first_span, end);
  if (span_utils::EndsWithZeroWidthSpace(candidate) || span_type == SUGGESTION_OVER_TOUCHES) {
    // The candidate committed what was streamed: the next touch decode
    // starts a new range.
    streaming_start_index_ = 0;
    streaming_touch_data_.Clear();
    span_to_frame_indices_.clear();
  }
}

// Keeps the span as it was in original_span, then rewrites it. A gesture word keeps its
// candidates, while other types start afresh and adjust the candidates in the saved copy.
void StreamingDecoder::WriteCandidateToSpan(InputContext* ic, int32_t span_index,
                                            const std::string& piece, bool last_piece,
                                            const AppliedCandidate& applied) {
  CHECK_LT(span_index, ic->spans_size());
  TextSpan* span = ic->mutable_spans(span_index);
  // Copied first because original_span lives inside the span being copied. An earlier
  // original_span is part of the copy, so it stays nested in it.
  TextSpan original = *span;
  *span->mutable_original_span() = std::move(original);
  if (applied.span_type != GESTURE_WORD) {
    span->clear_candidates();
    span->clear_touch_data();
    span->clear_instrumentation();
    span->clear_transliteration();
    span->clear_applied_candidate();
    span->set_text(piece);
    span->set_type(static_cast<SpanType>(applied.span_type));
    TextSpan* replaced = span->mutable_original_span();
    if (applied.multi) {
      if (last_piece) {
        // Candidates for the whole range are cut to their last part, which is what this span
        // stands for: "hu", U+200B, "wrld" becomes "wrld".
        for (DecodedCandidate& other : *replaced->mutable_candidates()) {
          std::vector<std::string> parts = SplitAtZeroWidthSpaces(other.text());
          if (parts.size() >= 2) other.set_text(parts.back());
        }
      } else {
        // Puts the piece at the candidate's own index in the saved list, adding it if absent. With
        // {a, b}, index 1 and a new piece, it is added at 2 and swapped, giving {a, piece, b}.
        int32_t at = -1;
        for (int32_t c = 0; c < replaced->candidates_size(); ++c) {
          if (replaced->candidates(c).text() == piece) {
            at = c;
            break;
          }
        }
        if (at == -1) {
          replaced->add_candidates()->set_text(piece);
          at = replaced->candidates_size() - 1;
        }
        DecodedCandidate* entry = replaced->mutable_candidates(at);
        entry->set_text(piece);
        entry->set_type(static_cast<CandidateType>(applied.candidate_type));
        entry->set_lm_mask(applied.lm_mask);
        entry->set_decoder_id(applied.decoder_id);
        if (applied.index < replaced->candidates_size()) {
          replaced->mutable_candidates()->SwapElements(at, applied.index);
        }
      }
    }
    // The span's own list was cleared above, so the alternatives are taken from the saved copy,
    // without the applied text and other autocorrections.
    if (applied.span_type == AUTOCORRECTED_WORD) {
      for (const DecodedCandidate& other : replaced->candidates()) {
        if (other.text() != piece && !other.is_autocorrection()) {
          *span->add_candidates() = other;
        }
      }
    }
  } else {
    span->set_type(GESTURE_WORD);
    span->set_text(piece);
    span->clear_applied_candidate();
    if (applied.multi) {
      DecodedCandidate* entry = span->mutable_applied_candidate();
      entry->set_text(piece);
      entry->set_type(static_cast<CandidateType>(applied.candidate_type));
      entry->set_lm_mask(applied.lm_mask);
      entry->set_decoder_id(applied.decoder_id);
    }
    if (!last_piece) span->clear_touch_data();
  }
  // A caret in this span moves to the end of the new text, as its old index may no longer fit:
  // "wrd" with the caret at 3 becomes "word" with it at 4. A selection with differing ends is not
  // moved.
  if (ic->start_of_selection_span_index() == span_index &&
      ic->end_of_selection_span_index() == span_index &&
      ic->start_of_selection_character_index() ==
          ic->end_of_selection_character_index()) {
    const int32_t length = span_utils::LengthInCodepoints(*span);
    ic->set_start_of_selection_character_index(length);
    ic->set_end_of_selection_character_index(length);
  }
  // Keeps the lowest index among the gesture and autocorrected words written; unset and -1 both
  // count as none.
  if ((applied.span_type == GESTURE_WORD || applied.span_type == AUTOCORRECTED_WORD) &&
      (!ic->has_revertible_span_index() || ic->revertible_span_index() == -1 ||
       ic->revertible_span_index() > span_index)) {
    ic->set_revertible_span_index(span_index);
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
