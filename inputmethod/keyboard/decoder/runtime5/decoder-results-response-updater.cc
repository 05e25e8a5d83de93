/*
 * Turns the outcome of one decode into candidates on the last composing span of the context being
 * edited, and reports key predictions and blocked texts in the response's metadata. Update lends
 * the outcome to the helpers through a member for the length of the call. Candidates are appended
 * in a fixed order, first the typed text, then a shortcut's expansion, a restored or special
 * literal and the decoder's results. Instrumentation then copies the list, and language model
 * scores are added last. The helpers that add candidates use the span unchecked, so they may run
 * only after UpdateWithOutcome has found one.
 */
#include "inputmethod/keyboard/decoder/runtime5/decoder-results-response-updater.h"

#include <algorithm>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

// Both bits are ORed into a candidate's language model mask. LanguageModelPathsForMask treats them
// like other bits, so 0x40 is looked up as model 6 and 0x20000 as model 17, and each yields an
// empty path when nothing is loaded under that number.
constexpr int32_t kShortcutMaskBit = 0x40;
constexpr int32_t kEmojiShortcutMaskBit = 0x20000;

}  // namespace

// Only left_context may be null: scoring then gets an empty string and instrumentation records no
// left context. The other pointers are checked here once and used without a test afterwards.
DecoderResultsResponseUpdater::DecoderResultsResponseUpdater(
    AndroidDecoderInterface* android_decoder, const KeyboardDecoderRequest* request,
    const DecodingContext* decoding_context,
    const DecoderExperimentParams* decoder_experiment_params,
    const LanguageUtilsInterface* language_utils_delegator, DecoderUtils* decoder_utils,
    const ShortcutMapData* shortcuts, const EmojiShortcutMapData* emoji_shortcuts,
    const std::string* left_context, InputContext* new_input_context,
    KeyboardDecoderResponse* response)
    : android_decoder_(CHECK_NOTNULL(android_decoder)),
      request_(CHECK_NOTNULL(request)),
      decoding_context_(CHECK_NOTNULL(decoding_context)),
      decoder_experiment_params_(CHECK_NOTNULL(decoder_experiment_params)),
      language_utils_delegator_(CHECK_NOTNULL(language_utils_delegator)),
      decoder_utils_(CHECK_NOTNULL(decoder_utils)),
      shortcuts_(CHECK_NOTNULL(shortcuts)),
      emoji_shortcuts_(CHECK_NOTNULL(emoji_shortcuts)),
      left_context_(left_context),
      new_input_context_(CHECK_NOTNULL(new_input_context)),
      response_(CHECK_NOTNULL(response)) {}

// Looked up afresh on each call, and null when the context has no composing span. The pointer
// leads into the context itself, so writes through it edit that context.
TextSpan* DecoderResultsResponseUpdater::span() {
  const int index = span_utils::LastComposingSpanIndex(*new_input_context_);
  if (index < 0 || index >= new_input_context_->spans_size()) return nullptr;
  return new_input_context_->mutable_spans(index);
}

// Needs a span. The id is drawn from the whole context rather than from this span's list. The
// returned pointer stays usable while more candidates are added, because a repeated message field
// does not move its elements; the verbatim and shortcut pointers rely on this.
DecodedCandidate* DecoderResultsResponseUpdater::AddCandidate(const std::string& text) {
  DecodedCandidate* candidate = span()->add_candidates();
  candidate->set_id(span_utils::NextCandidateId(new_input_context_));
  candidate->set_text(text);
  return candidate;
}

void DecoderResultsResponseUpdater::AddBlacklisted(const std::string& text) {
  response_->mutable_metadata()->add_blacklisted_texts(text);
  span()->set_has_blacklisted_candidate(true);
}

// The outcome is borrowed, so the pointer is dropped before returning and cannot outlast the
// caller's object.
void DecoderResultsResponseUpdater::Update(const DecodeOutcome& outcome) {
  outcome_ = &outcome;
  UpdateWithOutcome();
  outcome_ = nullptr;
}

void DecoderResultsResponseUpdater::UpdateWithOutcome() {
  TextSpan* const s = span();
  // A validated context always has a composing span; without one there is
  // nothing to attach candidates to.
  if (s == nullptr) {
    // Key predictions belong to the response, not to a span, so they are reported even here.
    AddKeyPredictions();
    return;
  }
  // Candidates of an earlier decode must go first: the duplicate search and the swap of the first
  // two places below both work on the list's content.
  s->clear_candidates();
  DecodedCandidate* const verbatim = AddVerbatimCandidate();
  // An unfinished gesture gets a single result. The limit governs the loop over results and
  // whether some shortcuts are offered; the verbatim candidate is not counted against it.
  const int n = span_utils::IsGestureInProgress(*s) ? 1 : request_->num_candidates();
  bool swap = false;
  DecodedCandidate* const shortcut = AddShortcutCandidate(n, &swap);

  // The typed text lies two levels down: the reverted span's original is the autocorrected word,
  // whose own original holds what stood before the correction. If "teh" became "the" and was then
  // reverted, "teh" is read from there and offered as a literal.
  if (decoding_context_->keep_text_on_revert() && s->type() == REVERTED && s->has_original_span()) {
    const TextSpan& original = s->original_span();
    if (original.type() == AUTOCORRECTED_WORD && original.has_original_span() &&
        !original.original_span().text().empty()) {
      const std::string literal = original.original_span().text();
      DecodedCandidate* restored = AddCandidate(literal);
      restored->set_type(LITERAL);
      restored->set_lm_mask(decoder_utils_->LanguageModelTypesContaining(literal));
    }
  }

  // Set once the autocorrection has been chosen. Passing true makes AddResultCandidates add its
  // results without considering any of them for autocorrection.
  bool decided = false;
  if (s->is_sentence_start() && s->text() == "Www") {
    const std::string www = language_utils_delegator_->ToLower("Www");
    DecodedCandidate* candidate = AddCandidate(www);
    candidate->set_is_autocorrection(true);
    candidate->set_lm_mask(decoder_utils_->LanguageModelTypesContaining(www));
    decided = true;
  }

  Groups groups;
  AddResultCandidates(n, verbatim, shortcut, &groups, decided);
  // With no verbatim candidate, as for a gesture without composing text, the shortcut was added
  // first, and the swap puts the next candidate ahead of it. It has to wait until the results are
  // in, and needs two elements to exchange.
  if (s->candidates_size() > 1 && shortcut != nullptr && swap) {
    s->mutable_candidates()->SwapElements(0, 1);
  }
  // Runs after the swap, so that the recorded order is the final one, and before the model scores
  // are computed, which the record leaves out.
  RecordInstrumentation();
  ComputeLmScores(&groups);
  AddKeyPredictions();
}

// Returns null when there is no typed text, no result, or transliteration is on.
// AddResultCandidates then has no verbatim candidate to merge an equal result into.
DecodedCandidate* DecoderResultsResponseUpdater::AddVerbatimCandidate() {
  if (outcome_->composing_text.empty() || outcome_->results.empty() ||
      decoding_context_->is_transliteration_mode()) {
    return nullptr;
  }
  DecodedCandidate* candidate = AddCandidate(outcome_->composing_text);
  candidate->set_type(LITERAL);
  candidate->set_lm_mask(
      decoder_utils_->LanguageModelTypesContaining(outcome_->composing_text));
  return candidate;
}

// Returns the candidate added, or null if none was, and sets *swap when it should trade places
// with its neighbour. Shortcuts are tried before emoji shortcuts, and at most one candidate
// results.
DecodedCandidate* DecoderResultsResponseUpdater::AddShortcutCandidate(int n, bool* swap) {
  *swap = false;
  // Without shortcuts (most users) no key can match: the key's lower case
  // and shape, worked out below for every decode, would go unused.
  if (shortcuts_->empty() && emoji_shortcuts_->empty()) return nullptr;
  TextSpan* const s = span();
  const bool gesture = s->type() == GESTURE_WORD;
  const int k = FindAutocorrectIndex();
  std::string key = outcome_->composing_text;
  // A gesture may have no composing text; the result that would be visited first then serves as
  // the key. The test for empty results must come before the indexing, since FindAutocorrectIndex
  // returns 0 for an empty list too.
  if (key.empty()) {
    if (outcome_->results.empty() || !gesture) return nullptr;
    key = outcome_->results[k].text;
  }
  const std::string lower = language_utils_delegator_->ToLower(key);
  const bool capitalized = language_utils_delegator_->IsCapitalized(key);

  // The exact key wins; the lower-case form is tried only for a capitalized key, so "Omw" can find
  // an entry stored as "omw".
  auto shortcut = shortcuts_->find(key);
  if (shortcut == shortcuts_->end() && capitalized) shortcut = shortcuts_->find(lower);
  if (shortcut != shortcuts_->end()) {
    const std::string& expansion = shortcut->second.expansion;
    // A blocked expansion is reported but does not end the search: control goes on to the emoji
    // shortcuts. A blocked emoji further down does end it.
    if (decoder_utils_->IsBlacklisted(expansion)) {
      AddBlacklisted(expansion);
    } else {
      const bool flag = shortcut->second.flag;
      *swap = gesture && flag;
      // A gesture still being drawn offers one result; a flagged expansion
      // waits for the gesture to end rather than take that place.
      if (gesture && flag && n <= 1) return nullptr;
      DecodedCandidate* candidate = AddCandidate(CaseLikeTypedText(
          *language_utils_delegator_, expansion, *new_input_context_,
          decoding_context_->capitalization_mode(), 1));
      // The mask is looked up for the expansion as stored, not as recased above, and then gets the
      // shortcut bit: 0x1 becomes 0x41.
      candidate->set_lm_mask(decoder_utils_->LanguageModelTypesContaining(expansion) |
                             kShortcutMaskBit);
      return candidate;
    }
  }

  auto emoji = emoji_shortcuts_->find(key);
  if (emoji == emoji_shortcuts_->end() && capitalized) emoji = emoji_shortcuts_->find(lower);
  if (emoji != emoji_shortcuts_->end()) {
    const std::string& expansion = emoji->second;
    if (decoder_utils_->IsBlacklisted(expansion)) {
      AddBlacklisted(expansion);
      return nullptr;
    }
    // With room for one result only, as during an unfinished gesture, no emoji is offered. Unlike
    // a shortcut's expansion, this text is added without recasing.
    if (n > 1) {
      DecodedCandidate* candidate = AddCandidate(expansion);
      candidate->set_type(EMOJI);
      candidate->set_lm_mask(decoder_utils_->LanguageModelTypesContaining(expansion) |
                             kEmojiShortcutMaskBit);
      *swap = true;
      return candidate;
    }
  }
  return nullptr;
}

// Index of the result to be visited first. Zero is also the fallback when no result passes the
// tests or there are fewer than two, so a caller must check that the list is not empty before
// using it.
int DecoderResultsResponseUpdater::FindAutocorrectIndex() {
  if (outcome_->results.size() < 2) return 0;
  const TextSpan* const s = span();
  if (s->type() == GESTURE_WORD && s->has_original_span()) {
    // A gesture drawn again over a word does not propose an earlier version
    // of it again.
    std::vector<std::string> earlier;
    // Follows the chain of originals to its end, collecting each earlier text. With "their" in the
    // chain and the results "their" and "there", the index returned is 1.
    for (const TextSpan* o = &s->original_span(); o != nullptr;
         o = o->has_original_span() ? &o->original_span() : nullptr) {
      earlier.push_back(o->text());
    }
    for (size_t i = 0; i < outcome_->results.size(); ++i) {
      // The earlier texts are compared with the result in the case it would be shown in; comparing
      // the raw result would miss "Their" against "their".
      const std::string recased =
          CaseLikeTypedText(*language_utils_delegator_, outcome_->results[i].text,
                            *new_input_context_, decoding_context_->capitalization_mode(), 0);
      if (std::find(earlier.begin(), earlier.end(), recased) == earlier.end()) {
        return static_cast<int>(i);
      }
    }
    return 0;
  }
  // The greylist counts only when switched on, with learning enabled and a threshold above zero.
  // The negated comparison also turns away a threshold that is not a number.
  if (!decoding_context_->use_greylist() || !(decoding_context_->greylist_weight_threshold() > 0) ||
      !decoding_context_->learning_enabled()) {
    return 0;
  }
  for (size_t i = 0; i < outcome_->results.size(); ++i) {
    if (!ReachesGreylistThreshold(outcome_->results[i].text)) return static_cast<int>(i);
  }
  return 0;
}

// A text with spaces reaches the threshold as soon as one of its words does: at 0.5, words
// weighing 0.1 and 0.7 give true. Zero-width spaces are removed before each lookup, so the weight
// is that of the bare word.
bool DecoderResultsResponseUpdater::ReachesGreylistThreshold(const std::string& text) {
  const float threshold = decoding_context_->greylist_weight_threshold();
  const bool zero_width = span_utils::ContainsZeroWidthSpace(text);
  if (span_utils::ContainsSpace(text)) {
    for (const std::string& split : span_utils::SplitIntoWords(text)) {
      const std::string word = zero_width ? span_utils::RemoveZeroWidthSpaces(split) : split;
      if (decoder_utils_->GetGreylistWeight(word) >= threshold) return true;
    }
    return false;
  }
  const std::string word = zero_width ? span_utils::RemoveZeroWidthSpaces(text) : text;
  return decoder_utils_->GetGreylistWeight(word) >= threshold;
}

// Touch points are required, so a span that has none gets no autocorrection from the results. In
// transliteration mode the composing spans before the last must also all be of type 15.
bool DecoderResultsResponseUpdater::IsAutocorrectAllowed() {
  const TextSpan* const s = span();
  return decoding_context_->enable_autocorrection() && s->type() != EDITED_COMMITTED &&
         s->touch_data().touch_points_size() > 0 &&
         (!decoding_context_->is_transliteration_mode() ||
          span_utils::AllButLastComposingSpansAreType15(*new_input_context_));
}

// Reads result_case_, which AddResultCandidates must set first for the current context.
std::string DecoderResultsResponseUpdater::RecaseResult(const std::string& text) {
  // Text typed as it is leaves every result as it is: the symbol test, a
  // walk over the text's characters, is only asked when it could matter.
  if (result_case_ == TypedTextCase::kAsIs ||
      language_utils_delegator_->MixesSymbolAndWord(text)) {
    return text;
  }
  return ApplyTypedTextCase(*language_utils_delegator_, text, result_case_);
}

// Gives each accepted result a target, either an existing candidate with the same text or a new
// one, then settles autocorrection and writes the scores to that target. Groups collects, under
// each recased text, the raw forms it came from, for ComputeLmScores. A true `decided` rules out
// autocorrection.
void DecoderResultsResponseUpdater::AddResultCandidates(int n, DecodedCandidate* verbatim,
                                                        DecodedCandidate* shortcut,
                                                        Groups* groups, bool decided) {
  TextSpan* const s = span();
  const bool allowed = IsAutocorrectAllowed();
  const int k = FindAutocorrectIndex();
  // Zero marks the id as not yet set: the first result equal to the typed text that carries a
  // nonzero id supplies it below.
  s->set_decoder_id(0);
  bool matched = false;
  const std::vector<DecoderResult>& results = outcome_->results;
  const int count = static_cast<int>(results.size());
  // The context's settings hold for the whole request: read once, not per
  // result.
  bool learning = false;
  if (count > 0) {
    result_case_ = CaseOfTypedText(*language_utils_delegator_, *new_input_context_,
                                   decoding_context_->capitalization_mode(), 0);
    learning = decoding_context_->learning_enabled();
  }
  // The result that may autocorrect is visited first; n grows for results
  // that give up their place.
  for (int i = 0; i < count && i < n; ++i) {
    // Moves result k to the front and keeps the others in order. With k = 2 and four results the
    // visits are 2, 0, 1, 3.
    const DecoderResult& r = i == 0 ? results[k] : (i <= k ? results[i - 1] : results[i]);
    if (r.text.empty()) {
      LOG(ERROR) << "Unexpected empty result.";
      continue;
    }
    const std::string t = RecaseResult(r.text);
    // Only texts changed by recasing are recorded, for example "Paris" with the member "paris", so
    // that both spellings can be scored later.
    if (t != r.text) (*groups)[t].push_back(r.text);
    // When a committed word is edited, its own current text is no alternative and is left out,
    // unless the results are punctuation.
    if (!outcome_->punctuation && s->type() == EDITED_COMMITTED &&
        s->original_span().text() == t) {
      continue;
    }

    DecodedCandidate* target = nullptr;
    // A result that repeats the typed text or the shortcut adds no second candidate; its scores go
    // to the existing one.
    if (verbatim != nullptr && t == outcome_->composing_text) {
      if (s->decoder_id() == 0) s->set_decoder_id(r.decoder_id);
      target = verbatim;
    } else if (shortcut != nullptr && t == shortcut->text()) {
      target = shortcut;
    } else if (outcome_->punctuation) {
      target = AddCandidate(t);
      target->set_type(CANDIDATE_PUNCTUATION);
    } else if (android_decoder_->ClassifyCharacter(t) != 0) {
      if (!decoder_experiment_params_->use_punctuation_model()) {
        // Of the skips in this loop only this one extends the limit. Empty, blocked and duplicate
        // results use up their place.
        ++n;
        continue;
      }
      target = AddCandidate(t);
      target->set_type(CANDIDATE_PUNCTUATION);
    } else {
      // Models and the block list are asked about the decoder's own spelling, since recasing may
      // have produced a form they do not hold.
      const int32_t mask = decoder_utils_->LanguageModelTypesContaining(r.text);
      if (learning && decoder_utils_->IsBlacklisted(r.text)) {
        AddBlacklisted(r.text);
        continue;
      }
      DecodedCandidate* same_text = nullptr;
      // Compares with everything added so far, including a restored literal. The earlier candidate
      // keeps its scores and type and only gains mask bits: 0x1 and 0x4 become 0x5.
      for (DecodedCandidate& c : *s->mutable_candidates()) {
        if (c.text() == t) {
          same_text = &c;
          break;
        }
      }
      if (same_text != nullptr) {
        same_text->set_lm_mask(same_text->lm_mask() | mask);
        continue;
      }
      target = AddCandidate(t);
      // The low byte of `extra` holds the split position, so 0x0103 gives 3, and zero means no
      // split. The type set here can still be replaced by a more specific one below.
      const uint8_t split = static_cast<uint8_t>(r.extra & 0xFF);
      if (split != 0) {
        target->set_split_codepoint_count(split);
        target->set_type(SPLIT_WORD);
      }
      target->set_lm_mask(mask);
      if (IsEmoji(r.text)) {
        target->set_type(EMOJI);
      } else if (language_utils_delegator_->HasLettersAndDigits(r.text)) {
        target->set_type(LETTERS_AND_DIGITS);
      } else if (language_utils_delegator_->IsAllDigits(r.text)) {
        target->set_type(DIGITS);
      } else if (!span_utils::AllButLastComposingSpansAreType15(*new_input_context_)) {
        // Compares the candidate's words, separated by zero-width spaces, with the composing
        // spans. For three spans, three words cover the whole range and two words a part of it.
        const int spans = span_utils::NumComposingSpans(*new_input_context_);
        if (spans > 1) {
          const int words = span_utils::CountZeroWidthSpaceSeparatedWords(target->text());
          if (words == spans) {
            target->set_type(WHOLE_COMPOSING_RANGE);
          } else if (words < spans) {
            target->set_type(PART_OF_COMPOSING_RANGE);
          } else {
            // The candidate's length stands in for its text, which the user
            // typed.
            LOG(ERROR) << "Number of spans commited by candidate: " << target->text().size()
                       << " bytes exceeds number of composing spans";
          }
        }
      }
    }

    // The first result to get here that differs from the typed text settles the question, whether
    // or not it qualifies; results skipped above do not count. If the typed text came earlier,
    // `matched` is set and the next result can qualify but is not marked as the autocorrection.
    // Typing "the" with the results "the" and "them" thus leaves "them" a mere suggestion.
    if (allowed && !decided) {
      if (t == outcome_->composing_text) {
        matched = true;
      } else {
        bool ok1 = r.may_autocorrect;
        // A text mixing symbols and letters may replace the typed one only if the span itself
        // contains a period.
        if (ok1 && language_utils_delegator_->MixesSymbolAndWord(t)) {
          ok1 = span_utils::SpanContainsPeriod(*s);
        }
        // The history is taken from this span or, if it has none, from a separator directly before
        // it. A result equal to that text apart from case does not qualify.
        std::string earlier;
        const int index = span_utils::LastComposingSpanIndex(*new_input_context_);
        if (s->has_history()) {
          earlier = s->history().text();
        } else if (index > 0) {
          const TextSpan& before = new_input_context_->spans(index - 1);
          if (before.is_separator() && before.has_history()) earlier = before.history().text();
        }
        const bool same = !earlier.empty() &&
                          language_utils_delegator_->ToLower(span_utils::RemoveZeroWidthSpaces(t)) ==
                              language_utils_delegator_->ToLower(earlier);
        const bool ok2 = r.neighbour_key_match ||
                         IsCaseCompatible(*language_utils_delegator_, *decoding_context_,
                                          outcome_->composing_text, r.text, s->is_sentence_start());
        // A shortcut candidate rules out autocorrection altogether, as does the typed text "www".
        if (shortcut == nullptr && outcome_->composing_text != "www" && ok1 && !same && ok2) {
          target->set_qualifies_for_autocorrection(true);
          if (!matched && outcome_->decoded) target->set_is_autocorrection(true);
        }
        decided = true;
      }
    }

    // The total is the sum of the two parts: -2.0 and -1.5 give -3.5. Verbatim and shortcut
    // candidates receive scores here only if a result had their text.
    target->set_score(r.score + r.lm_score);
    target->set_spatial_score(r.score);
    target->set_lm_score(r.lm_score);
    target->set_decoder_id(r.decoder_id);
  }
}

// Adds one record per decode to the span, so successive decodes of a span accumulate. The input is
// recorded as touch data if there is any, otherwise as the composing text.
void DecoderResultsResponseUpdater::RecordInstrumentation() {
  TextSpan* const s = span();
  if (!request_->record_instrumentation() || s->skip_decoding() || outcome_->results.empty()) {
    return;
  }
  DecoderCallInstrumentation* call = s->mutable_instrumentation()->add_decoder_calls();
  if (s->touch_data().touch_points_size() == 0) {
    call->set_decoded_text(outcome_->composing_text);
  } else {
    *call->mutable_touch_data() = s->touch_data();
  }
  if (left_context_ != nullptr) call->set_left_context(*left_context_);
  for (const DecodedCandidate& candidate : s->candidates()) {
    DecodedCandidate* copy = call->add_candidates();
    *copy = candidate;
    copy->clear_lm_scores();
  }
  call->set_flag_5(s->type() == SUGGESTION);
}

// Lists the paths bit by bit. A bit with no loaded model still contributes one empty path, and so
// a place in the scores. The views point into the loaded descriptors and must not outlive them.
std::vector<std::string_view> DecoderResultsResponseUpdater::LanguageModelPathsForMask(
    int32_t mask) {
  std::vector<std::string_view> paths;
  const LoadedLanguageModels& loaded = decoder_utils_->GetLoadedLanguageModels();
  // Set bits only, lowest first.
  for (uint32_t bits = static_cast<uint32_t>(mask); bits != 0; bits &= bits - 1) {
    const int bit = __builtin_ctz(bits);
    auto it = loaded.find(bit);
    if (it == loaded.end()) {
      paths.emplace_back();
      continue;
    }
    for (const LanguageModelDescriptor& descriptor : it->second) {
      paths.push_back(descriptor.file_path());
    }
  }
  return paths;
}

// Flattens candidates and their raw spellings into one list of items, scores them in a single call
// and hands the scores back. `owners` runs parallel to `items` and names the candidate each item
// belongs to; the two must grow together.
void DecoderResultsResponseUpdater::ComputeLmScores(Groups* groups) {
  TextSpan* const s = span();
  if (s->candidates_size() == 0) return;
  std::vector<CandidateModels> items;
  // A decode's handful of candidates fits in place: neither list takes the
  // heap for them (every decode).
  absl::InlinedVector<int, 16> owners;
  items.reserve(s->candidates_size());
  owners.reserve(s->candidates_size());
  // The candidates share a mask or two: each mask's paths are gathered once
  // and the items point to them. Never more masks than candidates, so the
  // lists stay where the items point.
  absl::InlinedVector<std::pair<int32_t, std::vector<std::string_view>>, 8> mask_paths;
  const std::vector<std::string_view> no_paths;
  const auto paths_for_mask = [this, &mask_paths, &no_paths,
                               s](int32_t mask) -> const std::vector<std::string_view>* {
    // A candidate without a mask gets an empty path list, which takes no scores from the result.
    if (mask == 0) return &no_paths;
    for (const auto& [known, paths] : mask_paths) {
      if (known == mask) return &paths;
    }
    if (mask_paths.empty()) mask_paths.reserve(s->candidates_size());
    mask_paths.emplace_back(mask, LanguageModelPathsForMask(mask));
    return &mask_paths.back().second;
  };
  for (int j = 0; j < s->candidates_size(); ++j) {
    const DecodedCandidate& candidate = s->candidates(j);
    const std::vector<std::string_view>* const paths = paths_for_mask(candidate.lm_mask());
    // The group whose key or members hold the text; the text alone when none.
    auto group = groups->end();
    for (auto it = groups->begin(); it != groups->end(); ++it) {
      if (it->first == candidate.text() ||
          std::find(it->second.begin(), it->second.end(), candidate.text()) != it->second.end()) {
        group = it;
        break;
      }
    }
    // The search above compared every key with the text: without a group
    // no key is the text, and a group is found under its own key (no
    // lookup by hash needed either way).
    if (group == groups->end()) {
      items.emplace_back(candidate.text(), paths);
      owners.push_back(j);
      continue;
    }
    // The shown spelling goes first and its raw forms follow, all with the same owner. The reading
    // loop depends on their being adjacent.
    items.emplace_back(group->first, paths);
    owners.push_back(j);
    for (const std::string& text : group->second) {
      items.emplace_back(text, paths);
      owners.push_back(j);
    }
    // A group serves one candidate only; a later candidate whose text was among its members is
    // scored by itself.
    groups->erase(group);
  }
  const std::vector<float> scores =
      decoder_utils_->InitCandidateScores(left_context_ != nullptr ? *left_context_ : "", items);
  // Scores come back as one flat list, as many per item as it has paths. Items with 2 and 3 paths
  // take positions 0 to 1 and 2 to 4.
  size_t next = 0;
  for (size_t item = 0; item < items.size(); ++item) {
    const size_t count = items[item].second->size();
    // If the list runs short, the remaining items are left without scores. `next` never passes the
    // end, so the subtraction cannot wrap.
    if (scores.size() - next < count) break;
    const float* const values = scores.data() + next;
    next += count;
    DecodedCandidate* candidate = s->mutable_candidates(owners[item]);
    // A candidate's items are consecutive: the first of them sets its
    // scores, the others raise them.
    if (item == 0 || owners[item - 1] != owners[item]) {
      candidate->mutable_lm_scores()->Add(values, values + count);
      continue;
    }
    const int shared = std::min(candidate->lm_scores_size(), static_cast<int>(count));
    for (int i = 0; i < shared; ++i) {
      // Keeps the better score per model: -3 and -5 for "Paris" with -4 and -2 for "paris" give -3
      // and -2.
      candidate->set_lm_scores(i, std::max(candidate->lm_scores(i), values[i]));
    }
  }
}

// Works without a span, which is why the null test comes before the suppression flag is read.
// Entries are appended to those the response already has.
void DecoderResultsResponseUpdater::AddKeyPredictions() {
  const TextSpan* const s = span();
  if ((s != nullptr && s->suppress_key_predictions()) || outcome_->key_predictions.empty()) {
    return;
  }
  auto* predictions = response_->mutable_metadata()->mutable_key_predictions();
  predictions->Reserve(predictions->size() + static_cast<int>(outcome_->key_predictions.size()));
  for (const KeyPredictionEntry& entry : outcome_->key_predictions) {
    KeyPrediction* prediction = predictions->Add();
    prediction->set_text(entry.first);
    prediction->set_probability(entry.second);
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
