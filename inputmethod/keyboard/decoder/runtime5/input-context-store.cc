#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"

#include <string>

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

std::string MaskedText(const std::string& text) {
  std::string masked;
  masked.reserve(text.size());
  for (char32 c : DecodeUtf8Codepoints(text)) masked.push_back(static_cast<char>(MaskedCodepoint(c)));
  return masked;
}

void MaskText(std::string* text) { *text = MaskedText(*text); }

void MaskCandidate(DecodedCandidate* candidate) {
  if (candidate->has_text()) MaskText(candidate->mutable_text());
  if (candidate->has_string_13()) MaskText(candidate->mutable_string_13());
  if (candidate->has_transliteration()) MaskText(candidate->mutable_transliteration());
}

void MaskTouchData(TouchData* touch_data) {
  for (TouchPoint& point : *touch_data->mutable_touch_points()) {
    if (point.has_text()) MaskText(point.mutable_text());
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
    span = span->has_history() ? span->mutable_history() : nullptr;
  }
}

}  // namespace

InputContext MaskedInputContext(const InputContext& context) {
  InputContext masked = context;
  masked.clear_dynamic_key_mappings();
  masked.clear_last_candidate_id();
  for (TextSpan& span : *masked.mutable_spans()) MaskSpan(&span);
  return masked;
}

InputContextStore::InputContextStore(const DecodingContext* decoding_context)
    : decoding_context_(CHECK_NOTNULL(decoding_context)) {}

InputContextStore::~InputContextStore() = default;

bool InputContextStore::IsStale(const DecoderRequestMetadata& metadata) const {
  return metadata.request_order() < last_request_order_;
}

bool InputContextStore::AcceptClientContext(DecoderOperation operation,
                                            const DecoderRequestMetadata& metadata,
                                            InputContext* context) {
  base::MutexLock lock(&mutex_);
  if (IsStale(metadata)) {
    LOG(INFO) << "Ignoring stale client request for " << DecoderOperationName(operation);
    return false;
  }
  current_.set_shift_state(metadata.shift_state());
  previous_.set_shift_state(metadata.shift_state());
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
  previous_ = accepted;
  current_ = updated;
  RecordOrder(metadata);
}

void InputContextStore::RecordOrder(const DecoderRequestMetadata& metadata) {
  ++version_;
  last_request_order_ = metadata.request_order();
}

void InputContextStore::PushHistory(const InputContext& context) {
  const int size = decoding_context_->input_context_history_size();
  while (!history_.empty() && static_cast<int64_t>(history_.size()) >= size) history_.pop_back();
  if (size >= 1) history_.push_front(context);
}

void InputContextStore::PruneIfNeeded() {
  if (!InputContextExceedsLimits(decoding_context_->max_context_length(),
                                 decoding_context_->max_history_depth(), current_)) {
    return;
  }
  if (decoding_context_->keep_unpruned_context()) unpruned_ = current_;
  PushHistory(current_);
  PruneInputContextToLimits(decoding_context_->pruned_context_length(),
                            decoding_context_->pruned_history_depth(), &current_);
}

void InputContextStore::ApplyClientUpdate(DecoderOperation operation, InputContext&& accepted,
                                          InputContext&& updated,
                                          const DecoderRequestMetadata& metadata,
                                          bool keep_suggestions, ClientDiff* diff) {
  base::MutexLock lock(&mutex_);
  if (IsStale(metadata)) {
    diff->set_input_context_version(version_);
    LOG(INFO) << "Ignoring stale client request for " << DecoderOperationName(operation);
    return;
  }
  ClientDiff computed = ComputeClientDiff(accepted, updated, keep_suggestions);
  // Every request pays this step twice (key press, then decode): taking the
  // two contexts saves copying them whole each time.
  previous_.Swap(&accepted);
  current_.Swap(&updated);
  RecordOrder(metadata);
  // Nearly always the diff is still empty: take the computed one whole
  // rather than copy it field by field.
  if (diff->ByteSizeLong() == 0) {
    diff->Swap(&computed);
  } else {
    diff->MergeFrom(computed);
  }
  if (!keep_suggestions) diff->clear_suggestion_diff();
  diff->set_input_context_version(version_);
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

int32_t InputContextStore::StoreInputContext(const InputContext& context,
                                             const DecoderRequestMetadata& metadata) {
  base::MutexLock lock(&mutex_);
  PushHistory(current_);
  current_ = context;
  previous_ = context;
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
    *response.mutable_input_context() = current_;
    if (unpruned_.ByteSizeLong() > 0) {
      response.mutable_unpruned_input_context()->Swap(&unpruned_);
      unpruned_.Clear();
    }
  } else {
    base::ReaderMutexLock lock(&mutex_);
    *response.mutable_input_context() = current_;
  }
  return response;
}

GetDebugInputContextResponse InputContextStore::GetDebugInputContext() {
  GetDebugInputContextResponse response;
  base::ReaderMutexLock lock(&mutex_);
  *response.add_input_contexts() = MaskedInputContext(current_);
  for (const InputContext& context : history_) {
    *response.add_input_contexts() = MaskedInputContext(context);
  }
  return response;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
