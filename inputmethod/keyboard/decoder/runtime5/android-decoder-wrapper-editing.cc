// The editing operations of the wrapper and the context cycle they share
// (RunEditCycle): accept the stored context (AcceptContext), edit a copy
// through the transformers, let the learners see the change, update the
// keyboard state, and store the result with its client diff
// (StoreContextChange). The operations differ only in the middle steps and
// their order.

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

// Batch deletions have an operation number of their own without a name.
constexpr DecoderOperation kBatchDeleteOperation = static_cast<DecoderOperation>(31);
// OnKeyPress compares this with the key code of the single touch point to choose between reverting
// or deleting and ordinary typing.
constexpr int32_t kBackspaceKeyCode = 8;

// The cycle's answer to a request that stops before any edit.
template <typename Response>
void AnswerRejected(bool version_zero, int32_t error, Response* response) {
  // At most one of the two fields gets set: AcceptContext returns as soon as the store declines
  // the context, so a validation error can only follow an accepted one.
  if (version_zero) response->mutable_client_diff()->set_input_context_version(0);
  if (error != 0) response->set_input_context_error(error);
}

// A recapitalization answers without a client diff.
void AnswerRejected(bool version_zero, int32_t error, RecapitalizeSelectionResponse* response) {
  // Overload resolution prefers this non-template function to the template above when the argument
  // types match equally, so RunEditCycle can make the same call for either kind of response.
  if (version_zero) response->set_input_context_version(0);
  if (error != 0) response->set_input_context_error(error);
}

// Span indexes start at 0, so -1 stands for no span. The backspace path of OnKeyPress clears the
// index on its own instead, because it still needs the saved shift mode after a revert.
void ForgetRevertibleState(InputContext* context) {
  context->set_revertible_span_index(-1);
  context->clear_revertible_shift_mode();
}

}  // namespace

// The edit receives the address of the accepted pointer, a private copy to change, and the
// response. Its return value decides what follows: kAnswered ends the cycle with nothing stored
// here, while the other values pass both contexts to the store.
template <typename Response, typename Edit>
Response AndroidDecoderWrapper::RunEditCycle(DecoderOperation operation,
                                             const DecoderRequestMetadata& metadata, Edit edit) {
  Response response;
  std::shared_ptr<const InputContext> accepted;
  bool version_zero = false;
  int32_t error = 0;
  // On failure accepted may still be null, so it must not be dereferenced before this check has
  // passed.
  if (!AcceptContext(operation, metadata, &accepted, &version_zero, &error)) {
    AnswerRejected(version_zero, error, &response);
    return response;
  }
  // The object comes from a pool, so the full assignment below matters: it replaces whatever the
  // object held before the edit sees it.
  InputContextPool::Lent working(&context_pool_);
  *working = *accepted;
  // The edit may point accepted at another context, as OnScrubDelete does. The code below then
  // treats that replacement as the old state.
  const EditEnd end = edit(&accepted, working.get(), &response);
  if (end == EditEnd::kAnswered) return response;
  // The test has to be made at compile time: the branch that does not fit Response is discarded,
  // so the calls in it need not compile for that type.
  if constexpr (std::is_same<Response, RecapitalizeSelectionResponse>::value) {
    // The store records a recapitalization in a form of its own, without a
    // client diff.
    input_context_store_->ApplyRecapitalizeUpdate(*accepted, *working, metadata, &response);
    // Both contexts were passed on without a move, so they can still be compared here.
    // StoreContextChange moves them and therefore has to collect first.
    if (decoding_context_->collect_committed_spans()) {
      CollectCommittedSpans(*accepted, *working, response.mutable_metadata());
    }
  } else {
    // Both contexts are moved from here, so neither accepted nor working may be read after this
    // call.
    StoreContextChange(operation, std::move(accepted), std::move(*working), metadata,
                       end == EditEnd::kStoreKeepingSuggestions, response.mutable_metadata(),
                       response.mutable_client_diff());
  }
  return response;
}

// Sets the flag when the first span follows pruned text and the cursor is too close to the start
// of what is held. With a minimum of 10, a cursor at 9 sets it and one at 10 does not. The flag is
// never reset to false here.
void AndroidDecoderWrapper::MaybeSetNeedsMoreContext(const InputContext& context,
                                                     DecoderResponseMetadata* metadata) {
  if (context.spans_size() > 0 && context.spans(0).follows_pruned_text() &&
      span_utils::GetCursorPositionInCodepoints(context) <
          decoding_context_->min_cursor_position_for_context()) {
    metadata->set_needs_more_context(true);
  }
}

// The shift state is settled first, so the dynamic keys are worked out from a context that already
// carries it. OnKeyPress runs the two steps itself, since a revert may restore a saved shift state
// instead.
void AndroidDecoderWrapper::UpdateKeyboardState(InputContext* context) {
  if (language_utils_ != nullptr) UpdateShiftState(*language_utils_, *decoding_context_, context);
  UpdateDynamicKeys(context);
}

// The layout and the rule indexes are read under the reader lock, so a caller must not already
// hold mutex_ for writing.
void AndroidDecoderWrapper::UpdateDynamicKeys(InputContext* context) {
  ReaderRwLock lock(&mutex_);
  MaybeUpdateKeyboardDynamicKeys(keyboard_layout_, dynamic_rule_indexes_, context);
}

KeyPressResponse AndroidDecoderWrapper::OnKeyPress(const KeyPressRequest& request) {
  // The application's bytes decide how many points arrive; the transformer
  // relies on exactly one, so anything else is refused before the store
  // sees the request.
  if (request.touch_data().touch_points_size() != 1) {
    LOG(ERROR) << "Ignoring a key press with " << request.touch_data().touch_points_size()
               << " touch points";
    // The answer is a default response with neither a version nor an error set, unlike the answer
    // to a context that AcceptContext refuses.
    return KeyPressResponse();
  }
  return RunEditCycle<KeyPressResponse>(
      DecoderOperation::kDecodeTouch, request.metadata(),
      [this, &request](LentContext* accepted, InputContext* working, KeyPressResponse* response) {
        DecoderResponseMetadata* metadata = response->mutable_metadata();
        bool reverted = false;
        if (request.touch_data().touch_points(0).key_code() == kBackspaceKeyCode) {
          // A backspace first tries to undo the last revertible change. Text is deleted only when
          // there is no reverter or it reports that it did nothing.
          if (editing_.revert != nullptr) reverted = editing_.revert->Revert(working);
          // The index goes whether or not the revert worked, but the saved shift mode stays
          // because it is read after learning below.
          working->set_revertible_span_index(-1);
          if (!reverted) {
            if (editing_.deletion != nullptr) {
              editing_.deletion->DeleteCodepoints(
                  working, span_utils::NumCodepointsToDeleteBeforeCursor(*working));
            }
            MaybeSetNeedsMoreContext(*working, metadata);
          }
        } else {
          // Cleared before the edit, where other operations clear it afterwards: revertible state
          // recorded by the key press or the commit must survive into the stored context, so that
          // a following backspace can use it.
          ForgetRevertibleState(working);
          if (editing_.key_press != nullptr) {
            editing_.key_press->ApplyKeyPress(request.touch_data(), working);
          }
          // Runs on the context the key press has left, so text the press has just completed can
          // be committed in the same cycle.
          if (editing_.commit != nullptr) editing_.commit->CommitComposingSpans(working);
        }
        LearnFromContextChange(**accepted, working, metadata);
        // After a revert the saved shift state is restored rather than computed from the text,
        // then cleared so that it is applied once. A revert without a saved mode falls through to
        // the ordinary computation.
        if (reverted && working->revertible_shift_mode().is_set()) {
          working->set_shift_state(working->revertible_shift_mode().shift_state());
          working->clear_revertible_shift_mode();
        } else if (language_utils_ != nullptr) {
          UpdateShiftState(*language_utils_, *decoding_context_, working);
        }
        UpdateDynamicKeys(working);
        // This call may still change working, so it has to come before the cycle stores it. A true
        // result makes the store keep the suggestions.
        return span_utils::MaybeUpdateTransliterationCandidates(*decoding_context_, working)
                   ? EditEnd::kStoreKeepingSuggestions
                   : EditEnd::kStore;
      });
}

RecapitalizeSelectionResponse AndroidDecoderWrapper::RecapitalizeSelection(
    const RecapitalizeSelectionRequest& request) {
  return RunEditCycle<RecapitalizeSelectionResponse>(
      DecoderOperation::kRecapitalizeSelection, request.metadata(),
      [this](LentContext* accepted, InputContext* working,
             RecapitalizeSelectionResponse* response) {
        // Without a selection or a transformer nothing is edited or learned, yet the cycle still
        // stores the unchanged copy and answers through the store.
        if (span_utils::ContainsNonEmptySelection(*working) &&
            editing_.recapitalization != nullptr) {
          editing_.recapitalization->Recapitalize(working);
          LearnFromContextChange(**accepted, working, response->mutable_metadata());
        }
        return EditEnd::kStore;
      });
}

ScrubDeleteResponse AndroidDecoderWrapper::OnScrubDelete(const ScrubDeleteRequest& request) {
  return RunEditCycle<ScrubDeleteResponse>(
      DecoderOperation::kScrubDeleteFinish, request.metadata(),
      [this, &request](LentContext* lent, InputContext* working,
                       ScrubDeleteResponse* response) {
        // The deleted text becomes the composing region and the selection of
        // the accepted context, which the deletion then empties.
        // The store lent its context unchanged: the edit works on a copy and
        // records the copy as the accepted context.
        InputContext scrubbed = **lent;
        // Inside this edit, accepted means the local copy. The cycle's own pointer is lent, and it
        // is replaced only at the end.
        InputContext* const accepted = &scrubbed;
        // Counted in code points, not bytes, to match the cursor position and span lengths below:
        // a two-byte letter such as "é" counts as one.
        int remaining = CountUtf8Codepoints(request.deleted_text());
        if (span_utils::GetCursorPositionInCodepoints(*accepted) < remaining &&
            parser_ != nullptr) {
          // The stored context does not hold all the deleted text: the text
          // the application reports deleted is taken as selected.
          ParseInputContextRequest parse_request;
          *parse_request.mutable_input_context() = *accepted;
          parse_request.set_selected_text(request.deleted_text());
          *accepted = parser_->Parse(parse_request);
          // AcceptContext checked only the stored context. The parsed one is new, and the walk
          // below uses its indexes to reach spans, so it is validated again. On failure the error
          // is returned and nothing is stored.
          const InputContextValidation validation = ValidateInputContext(*accepted);
          if (validation.code != 0) {
            LOG(ERROR) << validation.text;
            response->set_input_context_error(validation.code);
            return EditEnd::kAnswered;
          }
        }
        const int e = accepted->end_of_selection_span_index();
        int i = e;
        int o = 0;
        // Walks back from the selection end until a span covers what remains. With span lengths 5,
        // 1 and 3, the end at character 2 of span 2 and 4 deleted code points, 2 are taken from
        // span 2 and 1 from span 1. The last 1 fits in span 0, so the walk stops at i = 0.
        while (i >= 0) {
          // In the span holding the selection end, only the characters before that end count;
          // earlier spans count in full.
          o = i == e ? accepted->end_of_selection_character_index()
                     : span_utils::LengthInCodepoints(accepted->spans(i));
          if (remaining <= o) break;
          remaining -= o;
          --i;
        }
        // Continuing the example, 5 - 1 starts the selection at character 4 of span 0. If the
        // remainder equals the length, the span is taken from 0. An empty deleted text puts the
        // start at the selection end, which leaves the selection empty.
        int start_character = remaining < o ? o - remaining : 0;
        if (i < 0) {
          // More was deleted than the context holds: everything before the
          // selection end goes.
          i = 0;
          // The subtraction above is meaningless once the walk has run out. With a single span of
          // 5 and 7 deleted, 2 remain and it yields 3, so the start must be reset to 0.
          start_character = 0;
        }
        accepted->set_start_of_composing_span_index(i);
        // The composing end is exclusive, hence e + 1 to include the span with the selection end.
        accepted->set_end_of_composing_span_index(e + 1);
        accepted->set_start_of_selection_span_index(i);
        accepted->set_start_of_selection_character_index(start_character);
        *working = *accepted;
        // The count is 0 because the text to remove is already marked by the selection set above.
        if (editing_.deletion != nullptr) editing_.deletion->DeleteCodepoints(working, 0);
        DecoderResponseMetadata* metadata = response->mutable_metadata();
        MaybeSetNeedsMoreContext(*working, metadata);
        ForgetRevertibleState(working);
        // Compares with the adjusted copy, so the learners see the scrubbed text as composing and
        // selected before it disappears.
        LearnFromContextChange(*accepted, working, metadata);
        UpdateKeyboardState(working);
        *lent = std::make_shared<const InputContext>(std::move(scrubbed));
        // The cycle now stores the change against the replaced context. Since scrubbed has been
        // moved from, accepted must not be read after the replacement.
        return EditEnd::kStore;
      });
}

// An accepted request gets an empty response and nothing is stored, while a rejected one still
// carries the version or error set by RunEditCycle.
BatchDeleteResponse AndroidDecoderWrapper::OnBatchDelete(const BatchDeleteRequest& request) {
  // The deletion itself happens on the application's side; the stored
  // context is only checked.
  return RunEditCycle<BatchDeleteResponse>(
      kBatchDeleteOperation, request.metadata(),
      [](LentContext*, InputContext*, BatchDeleteResponse*) { return EditEnd::kAnswered; });
}

SuggestionPressResponse AndroidDecoderWrapper::OnSuggestionPress(
    const SuggestionPressRequest& request) {
  // Every action other than FORGET runs under the select operation, including one the switch below
  // does not recognize.
  const DecoderOperation operation = request.action() == SuggestionPressRequest::FORGET
                                         ? DecoderOperation::kForgetTextCandidate
                                         : DecoderOperation::kSelectTextCandidate;
  return RunEditCycle<SuggestionPressResponse>(
      operation, request.metadata(),
      [this, &request](LentContext* accepted, InputContext* working,
                       SuggestionPressResponse* response) {
        DecoderResponseMetadata* metadata = response->mutable_metadata();
        switch (request.action()) {
          case SuggestionPressRequest::FORGET:
            if (decoding_context_->learning_enabled()) {
              // Called for its effects; the returned list is not used. With learning disabled the
              // word is not forgotten and no span is reported.
              ForgetWord(request.candidate_text(), working);
              // Looked up after ForgetWord, which may have changed this span's candidate, so the
              // reported span shows the result. The index is checked against the span count before
              // use.
              const int last = span_utils::LastComposingSpanIndex(*working);
              if (last >= 0 && last < working->spans_size()) {
                *metadata->mutable_forgotten_span() = working->spans(last);
              }
            }
            break;
          case SuggestionPressRequest::SELECT:
            if (editing_.suggestion != nullptr) {
              editing_.suggestion->ApplySuggestion(working, request.candidate_type(),
                                                   request.candidate_id(),
                                                   request.candidate_text(), request.decoder_id());
            }
            LearnFromContextChange(**accepted, working, metadata);
            break;
          default:
            // Also what an empty or unreadable request carries.
            LOG(ERROR) << "Ignoring a suggestion press without an action";
            // No edit is made, but the steps after the switch still run: the revertible state is
            // dropped, the keyboard state updated and the context stored.
            break;
        }
        ForgetRevertibleState(working);
        UpdateKeyboardState(working);
        return EditEnd::kStore;
      });
}

// Gathers the spellings the pressed word may be stored under, keeps those the field would show as
// that word, and removes them from the user's history and, where needed, blacklists them. Returns
// the spellings it handled, or an empty list without language utilities.
std::vector<std::string> AndroidDecoderWrapper::ForgetWord(const std::string& word,
                                                           InputContext* context) {
  std::vector<std::string> forgotten;
  if (language_utils_ == nullptr) return forgotten;
  const std::string plain = span_utils::RemoveZeroWidthSpaces(word);
  const std::string lower = language_utils_->ToLower(plain);
  std::vector<std::string> texts;
  auto add = [&texts](const std::string& text) {
    // Skips duplicates while keeping the order; a word already in lower case would otherwise be
    // entered twice by the two calls below.
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  };
  add(plain);
  add(lower);
  if (android_decoder_ != nullptr) {
    std::vector<DecoderResult> results;
    // Decoding the lower-case form brings in further spellings the decoder offers for it, such as
    // ones that differ in case.
    android_decoder_->DecodeText(lower, "", &results);
    for (const DecoderResult& result : results) add(span_utils::RemoveZeroWidthSpaces(result.text));
  }
  // A strip can show a capital that models hold as a word of its own ("Me"
  // from the starts of sentences) where the field gives the word none; the
  // user who removes it removes the word, which the field would show in
  // lower case and which would otherwise stay on offer.
  const bool pressed_a_capital =
      lower != plain && (language_utils_->CapitalizeFirstWord(lower) == plain ||
                         language_utils_->ToUpper(lower) == plain);
  // Holding the snapshot keeps this set of models alive for the whole loop, even if another set is
  // loaded meanwhile.
  std::shared_ptr<const LoadedLanguageModels> models = loaded_language_models_snapshot();
  for (const std::string& text : texts) {
    const std::string recased =
        language_utils_->MixesSymbolAndWord(text)
            ? text
            : CaseLikeTypedText(*language_utils_, text, *context,
                                decoding_context_->capitalization_mode(), 0);
    // If "Me" was pressed, the entry "me" passes when the field would capitalize it to "Me". Where
    // the field would show "me", it passes only through the second condition. Other spellings that
    // would not appear as the pressed word are left alone.
    if (recased != plain && !(pressed_a_capital && text == lower)) continue;
    // Records the spelling as listed, not the recased one, because history and blacklist are
    // addressed by that spelling below.
    forgotten.push_back(text);
    // Only what a model could offer again needs blacklisting; emoji come
    // from lists no model holds. Asked before the user's models forget the
    // word: a word only they held would otherwise look harmless, and typing
    // it once more would teach it back.
    const bool blacklist =
        blacklist_ != nullptr && (LanguageModelTypesContaining(text, *models) != 0 || IsEmoji(text));
    if (user_history_learner_ != nullptr && android_decoder_ != nullptr) {
      user_history_learner_->ForgetTerm(android_decoder_.get(), text);
    }
    if (blacklist) blacklist_->AddTerm(text);
  }
  const int last = span_utils::LastComposingSpanIndex(*context);
  // Compares with the word as it was passed, zero-width spaces included, not with the stripped
  // form. On a match the span falls back to a candidate made from its own text.
  if (last >= 0 && last < context->spans_size() && context->spans(last).text() == word) {
    span_utils::SetLiteralCandidateFromText(context->mutable_spans(last));
  }
  return forgotten;
}

VoiceTranscriptionResponse AndroidDecoderWrapper::OnVoiceTranscription(
    const VoiceTranscriptionRequest& request) {
  return RunEditCycle<VoiceTranscriptionResponse>(
      DecoderOperation::kProcessVoiceTranscription, request.metadata(),
      [this, &request](LentContext* accepted, InputContext* working,
                       VoiceTranscriptionResponse* response) {
        DecoderResponseMetadata* metadata = response->mutable_metadata();
        const VoiceTranscriptionData& data = request.transcription_data();
        if (editing_.voice != nullptr) {
          // The default branch handles any event not named here as text to insert. Without a voice
          // transformer the switch is skipped, but learning, the keyboard update and the store
          // still run.
          switch (data.event()) {
            case VoiceTranscriptionData::SELECT_WORD_AT_CURSOR:
              // The correction comes before the selection because it can change the last word;
              // selecting first could leave the selection on text that is then replaced.
              if (editing_.commit != nullptr) editing_.commit->AutocorrectLastWord(working);
              editing_.voice->SelectWordAtCursor(working);
              break;
            case VoiceTranscriptionData::COLLAPSE_SELECTION:
              editing_.voice->CollapseSelectionToEnd(working);
              break;
            default:
              editing_.voice->ApplyVoiceTranscription(working, data.transcription());
              break;
          }
        }
        LearnFromContextChange(**accepted, working, metadata);
        // Follows the learning from the change and receives the accepted context, so it works from
        // the state before the transcription.
        LearnCommittedContext(**accepted, metadata, 0);
        ForgetRevertibleState(working);
        UpdateKeyboardState(working);
        return EditEnd::kStore;
      });
}

AbortComposingResponse AndroidDecoderWrapper::AbortComposing(
    const AbortComposingRequest& request) {
  // The stored context is parsed anew rather than edited.
  return RunEditCycle<AbortComposingResponse>(
      DecoderOperation::kAbortComposing, request.metadata(),
      [this, &request](LentContext* accepted, InputContext*, AbortComposingResponse* response) {
        // Without a parser there is nothing to build a new context from, so the response stays
        // empty and the stored context is not replaced.
        if (parser_ == nullptr) return EditEnd::kAnswered;
        // Pending n-grams are committed before the context is parsed anew, while the accepted
        // context still shows its composing spans.
        if (user_history_learner_ != nullptr && android_decoder_ != nullptr &&
            span_utils::ComposingHasType7(**accepted) && android_decoder_->GetActiveFlag()) {
          user_history_learner_->CommitPendingNgrams(android_decoder_.get(), true);
        }
        ParseInputContextRequest parse_request;
        *parse_request.mutable_input_context() = **accepted;
        // Both sides are marked as truncated, so the parser does not take the stored text for the
        // whole content of the field.
        parse_request.set_text_before_cursor_truncated(true);
        parse_request.set_text_after_cursor_truncated(true);
        const InputContext parsed = parser_->Parse(parse_request);
        // Returning kAnswered bypasses StoreContextChange, so the edit stores the parsed context
        // itself and puts the new version into the client diff.
        response->mutable_client_diff()->set_input_context_version(
            input_context_store_->StoreInputContext(parsed, request.metadata()));
        return EditEnd::kAnswered;
      });
}

// Reports two kinds of refusal. If tracking is off or the store declines, version_zero is set; if
// the context fails validation, error holds its code. Both outputs are reset first, so a caller
// need not clear them.
bool AndroidDecoderWrapper::AcceptContext(DecoderOperation operation,
                                          const DecoderRequestMetadata& metadata,
                                          LentContext* accepted, bool* version_zero,
                                          int32_t* error) {
  *version_zero = false;
  *error = 0;
  // With tracking off the store is not asked at all, and accepted is left untouched.
  if (!decoding_context_->track_input_context() ||
      !input_context_store_->AcceptClientContext(operation, metadata, accepted)) {
    *version_zero = true;
    return false;
  }
  const InputContextValidation validation = ValidateInputContext(**accepted);
  if (validation.code != 0) {
    LOG(ERROR) << validation.text;
    *error = validation.code;
    return false;
  }
  return true;
}

void AndroidDecoderWrapper::StoreContextChange(DecoderOperation operation,
                                               LentContext accepted, InputContext&& updated,
                                               const DecoderRequestMetadata& metadata,
                                               bool keep_suggestions,
                                               DecoderResponseMetadata* response_metadata,
                                               ClientDiff* diff) {
  // Before the store takes the contexts.
  if (decoding_context_->collect_committed_spans()) {
    CollectCommittedSpans(*accepted, updated, response_metadata);
  }
  // The store takes over both contexts and receives diff to fill in for the client.
  input_context_store_->ApplyClientUpdate(operation, std::move(accepted), std::move(updated),
                                          metadata, keep_suggestions, diff);
}

// Reports what was committed between the two contexts, taking commit ids above the old last id as
// new. With an old last id of 4, spans with ids 5 and 6 are reported and one with 4 is not. An
// unchanged last id ends the search at once.
void CollectCommittedSpans(const InputContext& old_context, const InputContext& new_context,
                           DecoderResponseMetadata* metadata) {
  const int32_t last = old_context.last_commit_id();
  if (new_context.last_commit_id() == last) return;
  for (const TextSpan& span : new_context.spans()) {
    if (last < span.commit_id()) *metadata->add_committed_spans() = span;
    // A reverted span is judged by the commit id of its original, but the whole span is added, so
    // the reader gets the original together with what replaced it. The same span may also be in
    // the first list.
    if (span.type() == REVERTED && span.has_original_span() &&
        span.original_span().commit_id() > last) {
      *metadata->add_committed_original_spans() = span;
    }
    // Follows the chain of earlier versions to its end. An old entry or a separator is skipped
    // without stopping the walk, so a newer commit further along is still found.
    for (const TextSpan* h = span.has_history() ? &span.history() : nullptr; h != nullptr;
         h = h->has_history() ? &h->history() : nullptr) {
      if (h->commit_id() > last && !h->is_separator()) *metadata->add_committed_history_spans() = *h;
    }
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
