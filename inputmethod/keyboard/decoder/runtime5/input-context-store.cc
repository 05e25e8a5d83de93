/*
 * Holds the current input context and the one it was derived from, and hands them to client
 * requests as shared, unchanging objects. A request first accepts a context, works on its own
 * copy, then applies the result, which becomes current while the accepted one becomes previous.
 * The lock is free between the two steps, so each step checks the request order again. A version
 * number, sent back with each change, decides whether the next request continues from the current
 * context or rolls back to the previous one. Contexts that grow past the limits are pruned, and a
 * short history can be dumped with its texts masked.
 */
#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"

#include <atomic>
#include <string>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "util/unicode_property.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

char32 MaskedCodepoint(char32 c) {
  if (c < 0x80) {
    switch (c) {
      case '!': case ',': case '.': case ':': case ';': case '?': case '@':
        return c;
      default:
        break;
    }
    if (c >= '0' && c <= '9') return '0';
  }
  if (IsLower(c)) return 'a';
  if (IsUpper(c) || IsTitle(c)) return 'A';
  if (IsWhitespace(c)) return ' ';
  return '*';
}

// The result has one byte for each decoded code point, and the cast to char loses nothing because
// the mask is ASCII. "Zoë, 42!" becomes "Aaa, 00!", 8 bytes instead of 9.
std::string MaskedText(const std::string& text) {
  std::string masked;
  masked.reserve(text.size());
  for (char32 c : DecodeUtf8Codepoints(text)) masked.push_back(static_cast<char>(MaskedCodepoint(c)));
  return masked;
}

void MaskText(std::string* text) { *text = MaskedText(*text); }

// The has_ checks matter here and in the functions below: calling mutable_ on an absent field
// would make it present, and the dump would show fields the stored context never had.
void MaskCandidate(DecodedCandidate* candidate) {
  if (candidate->has_text()) MaskText(candidate->mutable_text());
  if (candidate->has_string_13()) MaskText(candidate->mutable_string_13());
  if (candidate->has_transliteration()) MaskText(candidate->mutable_transliteration());
}

void MaskTouchData(TouchData* touch_data) {
  for (TouchPoint& point : *touch_data->mutable_touch_points()) {
    if (point.has_text()) MaskText(point.mutable_text());
    // Key codes are masked as code points, since they would spell out the typed text: 104 ('h')
    // becomes 97 ('a'). Zero and negative codes are kept.
    if (point.key_code() > 0) point.set_key_code(MaskedCodepoint(point.key_code()));
  }
}

// Walks every text a span can hold, nested spans included. History chains
// are bounded in depth by the span utilities, but a client context is not,
// so the walk follows chains in a loop rather than by recursion.
void MaskSpan(TextSpan* span) {
  while (span != nullptr) {
    if (span->has_text()) MaskText(span->mutable_text());
    if (span->has_transliteration()) MaskText(span->mutable_transliteration());
    if (span->has_touch_data()) MaskTouchData(span->mutable_touch_data());
    for (TouchPoint& point : *span->mutable_deleted_touch_points()) {
      if (point.has_text()) MaskText(point.mutable_text());
      if (point.key_code() > 0) point.set_key_code(MaskedCodepoint(point.key_code()));
    }
    for (DecodedCandidate& c : *span->mutable_candidates()) MaskCandidate(&c);
    for (DecodedCandidate& c : *span->mutable_predicted_candidates()) MaskCandidate(&c);
    if (span->has_applied_candidate()) MaskCandidate(span->mutable_applied_candidate());
    if (span->has_literal_candidate()) MaskCandidate(span->mutable_literal_candidate());
    for (TextViewCandidate& alternate : *span->mutable_alternates()) {
      for (std::string& text : *alternate.mutable_texts()) MaskText(&text);
    }
    if (span->has_voice_info() && span->voice_info().has_string_2()) {
      MaskText(span->mutable_voice_info()->mutable_string_2());
    }
    // Recorded decoder calls carry their own copies of the typed text and its left context, so
    // masking the span's own fields is not enough.
    if (span->has_instrumentation()) {
      for (DecoderCallInstrumentation& call :
           *span->mutable_instrumentation()->mutable_decoder_calls()) {
        if (call.has_decoded_text()) MaskText(call.mutable_decoded_text());
        if (call.has_left_context()) MaskText(call.mutable_left_context());
        for (DecodedCandidate& c : *call.mutable_candidates()) MaskCandidate(&c);
      }
    }
    if (span->has_original_span()) {
      // Original spans nest at most as deep as history chains; both chains
      // are walked, this one depth first.
      MaskSpan(span->mutable_original_span());
    }
    // The has_history test ends the loop. Without it mutable_history would create an empty history
    // at the end of the chain, and then another below that, without end.
    span = span->has_history() ? span->mutable_history() : nullptr;
  }
}

}  // namespace

// Works on a copy, so the stored context keeps its real texts.
InputContext MaskedInputContext(const InputContext& context) {
  InputContext masked = context;
  masked.clear_dynamic_key_mappings();
  masked.clear_last_candidate_id();
  for (TextSpan& span : *masked.mutable_spans()) MaskSpan(&span);
  return masked;
}

// Copying variant over the lending overload. The shared pointer keeps the lent context alive and
// makes Writable copy instead of changing it, so the copy here needs no lock. On a stale request
// *context is left untouched.
bool InputContextStoreInterface::AcceptClientContext(DecoderOperation operation,
                                                     const DecoderRequestMetadata& metadata,
                                                     InputContext* context) {
  std::shared_ptr<const InputContext> lent;
  if (!AcceptClientContext(operation, metadata, &lent)) return false;
  *context = *lent;
  return true;
}

void InputContextStoreInterface::ApplyClientUpdate(DecoderOperation operation,
                                                   InputContext&& accepted, InputContext&& updated,
                                                   const DecoderRequestMetadata& metadata,
                                                   bool keep_suggestions, ClientDiff* diff) {
  // The swap moves the content without copying it. The new object is never the one the store holds
  // as current, so ApplyClientUpdate computes the accepted side of the diff afresh.
  auto owned = std::make_shared<InputContext>();
  owned->Swap(&accepted);
  ApplyClientUpdate(operation, std::move(owned), std::move(updated), metadata, keep_suggestions,
                    diff);
}

// Both pointers start on one empty context, so a first request gets an empty context whichever
// version it reports. The decoding context is kept by pointer and read on later calls, so it must
// outlive the store.
InputContextStore::InputContextStore(const DecodingContext* decoding_context)
    : current_(std::make_shared<InputContext>()),
      previous_(current_),
      decoding_context_(CHECK_NOTNULL(decoding_context)) {}

InputContextStore::~InputContextStore() = default;

// Returns a context the store may change, and must be called with mutex_ held exclusively. If
// anyone else holds the object, *context is pointed at a private copy and the other holders go on
// reading the old one.
InputContext* InputContextStore::Writable(std::shared_ptr<const InputContext>* context) {
  // Every context the store holds was made non-const. A count of one under
  // the lock cannot grow again; the fence orders the last other holder's
  // reads (before its release) before the writes that follow.
  if (context->use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return const_cast<InputContext*>(context->get());
  }
  auto copy = std::make_shared<InputContext>(**context);
  // Taken before the move below, which leaves copy empty.
  InputContext* const writable = copy.get();
  *context = std::move(copy);
  return writable;
}

// An equal order is not stale, so the accept and apply steps of one request both pass. With a last
// order of 7, order 6 is refused while 7 and 8 go on.
bool InputContextStore::IsStale(const DecoderRequestMetadata& metadata) const {
  return metadata.request_order() < last_request_order_;
}

bool InputContextStore::AcceptClientContext(DecoderOperation operation,
                                            const DecoderRequestMetadata& metadata,
                                            std::shared_ptr<const InputContext>* context) {
  base::MutexLock lock(&mutex_);
  if (IsStale(metadata)) {
    LOG(INFO) << "Ignoring stale client request for " << DecoderOperationName(operation);
    return false;
  }
  // Nearly always the shift state is the one stored already: the contexts
  // are then lent as they are.
  const ShiftState shift_state = metadata.shift_state();
  const auto set_shift_state = [shift_state](std::shared_ptr<const InputContext>* stored) {
    // An absent field reads as the default value, so presence is tested too; otherwise a default
    // shift state would never be stored explicitly.
    if (!(*stored)->has_shift_state() || (*stored)->shift_state() != shift_state) {
      Writable(stored)->set_shift_state(shift_state);
    }
  };
  // When both pointers share one object its count is at least two, so a changed shift state makes
  // Writable copy it. Pointing previous_ at the result keeps the two shared instead of leaving
  // previous_ with the old shift state.
  if (previous_ == current_) {
    set_shift_state(&current_);
    previous_ = current_;
  } else {
    set_shift_state(&current_);
    set_shift_state(&previous_);
  }
  // A client that reports an older version has not seen the latest change, so it continues from
  // the context before that change. With version_ at 5, a client at 4 gets previous_ and a client
  // at 5 gets current_. Suggestion fetches roll back too, only without the log line.
  if (metadata.decoder_context_version() < version_) {
    if (operation != DecoderOperation::kFetchSuggestions) {
      LOG(INFO) << "Using roll back input context operation: [" << DecoderOperationName(operation)
                << "] reason: client [" << metadata.decoder_context_version() << "] vs decoder ["
                << version_ << "]";
    }
    *context = previous_;
  } else {
    *context = current_;
  }
  return true;
}

void InputContextStore::RecordChange(const InputContext& accepted, const InputContext& updated,
                                     const DecoderRequestMetadata& metadata) {
  previous_ = std::make_shared<InputContext>(accepted);
  current_ = std::make_shared<InputContext>(updated);
  // The cached diff side still describes the replaced context. Left valid, it would be used as
  // soon as the new current_ is lent and comes back as the accepted context.
  current_side_valid_ = false;
  RecordOrder(metadata);
}

void InputContextStore::RecordOrder(const DecoderRequestMetadata& metadata) {
  ++version_;
  last_request_order_ = metadata.request_order();
}

// Newest first. Room is made before the push: with a size of 3, entries are dropped until 2
// remain. A size of 0 empties the history and stores nothing.
void InputContextStore::PushHistory(const InputContext& context) {
  const int size = decoding_context_->input_context_history_size();
  while (!history_.empty() && static_cast<int64_t>(history_.size()) >= size) history_.pop_back();
  if (size >= 1) history_.push_front(context);
}

// Expects mutex_ to be held. The check uses the maximum limits, while the cut goes down to the
// separate pruned limits. The full context is saved to the history, and to unpruned_ if
// configured, before the cut changes current_.
void InputContextStore::PruneIfNeeded() {
  if (!InputContextExceedsLimits(decoding_context_->max_context_length(),
                                 decoding_context_->max_history_depth(), *current_)) {
    return;
  }
  if (decoding_context_->keep_unpruned_context()) unpruned_ = *current_;
  PushHistory(*current_);
  current_side_valid_ = false;
  PruneInputContextToLimits(decoding_context_->pruned_context_length(),
                            decoding_context_->pruned_history_depth(), Writable(&current_));
}

void InputContextStore::ApplyClientUpdate(DecoderOperation operation,
                                          std::shared_ptr<const InputContext> accepted,
                                          InputContext&& updated,
                                          const DecoderRequestMetadata& metadata,
                                          bool keep_suggestions, ClientDiff* diff) {
  base::MutexLock lock(&mutex_);
  // Checked again because another request may have been applied since this one was accepted: if
  // order 8 was applied meanwhile, order 7 is dropped here and only learns the current version.
  if (IsStale(metadata)) {
    diff->set_input_context_version(version_);
    LOG(INFO) << "Ignoring stale client request for " << DecoderOperationName(operation);
    return;
  }
  ClientDiffSide recomputed;
  const ClientDiffSide* accepted_side = &sides_[current_side_];
  // The cached side fits only the very object in current_. After a roll back, or when Writable has
  // replaced current_ since the context was lent, the pointers differ and the side is recomputed.
  if (!current_side_valid_ || accepted != current_) {
    ComputeClientDiffSide(*accepted, &recomputed);
    accepted_side = &recomputed;
  }
  // Nearly always the caller's diff is still empty: the diff is written
  // into it rather than computed apart and copied field by field.
  ClientDiffSide* const updated_side = &sides_[1 - current_side_];
  if (diff->ByteSizeLong() == 0) {
    ComputeClientDiff(*accepted_side, *accepted, updated, keep_suggestions, updated_side, diff);
  } else {
    // The caller's diff already has content, so the new one is computed apart and merged: set
    // single fields overwrite, repeated ones are appended.
    ClientDiff computed;
    ComputeClientDiff(*accepted_side, *accepted, updated, keep_suggestions, updated_side,
                      &computed);
    diff->MergeFrom(computed);
  }
  // Every request pays this step twice (key press, then decode). The
  // accepted context is kept as lent; the updated one is taken into the
  // previous context's object when nobody else holds that, whose old
  // content goes back to the caller for its allocations.
  std::shared_ptr<const InputContext> replaced = std::move(previous_);
  previous_ = std::move(accepted);
  std::shared_ptr<InputContext> next;
  // After a roll back accepted is this same object, now held by previous_ again, so the count is
  // above one and a fresh context is made instead of overwriting it.
  if (replaced != current_ && replaced.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    next = std::const_pointer_cast<InputContext>(std::move(replaced));
  } else {
    next = std::make_shared<InputContext>();
  }
  next->Swap(&updated);
  current_ = std::move(next);
  // The updated side was written into the other slot while the accepted side was being read, so
  // flipping the index makes it the current one. From slot 0 the next update writes into slot 1,
  // then into 0 again.
  current_side_ = 1 - current_side_;
  current_side_valid_ = true;
  RecordOrder(metadata);
  // Also removes a suggestion diff the caller had put in before the call.
  if (!keep_suggestions) diff->clear_suggestion_diff();
  diff->set_input_context_version(version_);
  // Comes last, so the diff describes the context before pruning. Pruning does not raise the
  // version.
  PruneIfNeeded();
}

void InputContextStore::ApplyRecapitalizeUpdate(const InputContext& accepted,
                                                const InputContext& updated,
                                                const DecoderRequestMetadata& metadata,
                                                RecapitalizeSelectionResponse* response) {
  base::MutexLock lock(&mutex_);
  if (IsStale(metadata)) {
    response->set_input_context_version(version_);
    LOG(INFO) << "Ignoring stale client recapitalize request";
    return;
  }
  RecordChange(accepted, updated, metadata);
  response->set_old_selected_text(span_utils::GetSelectedText(accepted));
  response->set_new_selected_text(span_utils::GetSelectedText(updated));
  response->set_input_context_version(version_);
  PruneIfNeeded();
}

// Replaces the context outright. The old one goes to the history, and previous_ is set to the new
// one as well, so a client with an older version cannot roll back to what was there before.
int32_t InputContextStore::StoreInputContext(const InputContext& context,
                                             const DecoderRequestMetadata& metadata) {
  base::MutexLock lock(&mutex_);
  PushHistory(*current_);
  current_ = std::make_shared<InputContext>(context);
  previous_ = current_;
  current_side_valid_ = false;
  last_request_order_ = metadata.request_order();
  return ++version_;
}

GetInputContextResponse InputContextStore::GetInputContext(const GetInputContextRequest& request) {
  GetInputContextResponse response;
  // Handing out the unpruned copy clears it, so that case takes the lock
  // exclusively: two callers must not both receive (or both clear) it.
  const bool hand_out = request.include_unpruned_context() &&
                        decoding_context_->keep_unpruned_context();
  if (hand_out) {
    base::MutexLock lock(&mutex_);
    *response.mutable_input_context() = *current_;
    // The unpruned copy is handed out once: the swap empties the stored one, and later calls get
    // none until the next pruning fills it.
    if (unpruned_.ByteSizeLong() > 0) {
      response.mutable_unpruned_input_context()->Swap(&unpruned_);
      unpruned_.Clear();
    }
  } else {
    base::ReaderMutexLock lock(&mutex_);
    *response.mutable_input_context() = *current_;
  }
  return response;
}

// Lists the current context first, then the history from newest to oldest, each as a masked copy.
GetDebugInputContextResponse InputContextStore::GetDebugInputContext() {
  GetDebugInputContextResponse response;
  base::ReaderMutexLock lock(&mutex_);
  *response.add_input_contexts() = MaskedInputContext(*current_);
  for (const InputContext& context : history_) {
    *response.add_input_contexts() = MaskedInputContext(context);
  }
  return response;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
