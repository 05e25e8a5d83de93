#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext::Reading {
 public:
  explicit Reading(const DecodingContext* context)
      : lock_(&context->mutex_), params_(*context->params_) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  const KeyboardRuntimeParams* operator->() const { return &params_; }

 private:
  base::ReaderMutexLock lock_;
  const KeyboardRuntimeParams& params_;
};

DecodingContext::DecodingContext()
    : params_(std::make_shared<const KeyboardRuntimeParams>()) {}

DecodingContext::~DecodingContext() = default;

void DecodingContext::SetRuntimeParams(const KeyboardRuntimeParams& params) {
  std::shared_ptr<const KeyboardRuntimeParams> replaced =
      std::make_shared<const KeyboardRuntimeParams>(params);
  base::MutexLock lock(&mutex_);
  // The old snapshot goes when `replaced` does, after the lock, unless a
  // caller of snapshot() still holds it.
  params_.swap(replaced);
}

std::shared_ptr<const KeyboardRuntimeParams> DecodingContext::snapshot() const {
  base::ReaderMutexLock lock(&mutex_);
  return params_;
}

bool DecodingContext::enable_autocorrection() const {
  return Reading(this)->enable_autocorrection();
}

bool DecodingContext::drop_filtered_results() const {
  return Reading(this)->drop_filtered_results();
}

bool DecodingContext::auto_capitalization() const {
  return Reading(this)->auto_capitalization();
}

int32_t DecodingContext::capitalization_mode() const {
  const Reading params(this);
  return params->auto_capitalization() ? params->capitalization_mode() : 0;
}

int32_t DecodingContext::case_compatibility_mode() const {
  return Reading(this)->case_compatibility_mode();
}

bool DecodingContext::keep_text_on_revert() const {
  return Reading(this)->experiment_values().keep_text_on_revert();
}

bool DecodingContext::learning_enabled() const { return Reading(this)->learning_enabled(); }

bool DecodingContext::hide_composing_text() const {
  return Reading(this)->hide_composing_text();
}

bool DecodingContext::enable_next_word_prediction() const {
  return Reading(this)->enable_next_word_prediction();
}

int32_t DecodingContext::input_mode() const { return Reading(this)->input_mode(); }

bool DecodingContext::is_transliteration_mode() const {
  return Reading(this)->input_mode() == 3;
}

bool DecodingContext::remove_verbatim_candidate() const {
  return Reading(this)->remove_verbatim_candidate();
}

bool DecodingContext::remove_verbatim_candidate_for_gestures() const {
  return Reading(this)->remove_verbatim_candidate_for_gestures();
}

bool DecodingContext::flag_11() const { return Reading(this)->flag_11(); }

bool DecodingContext::allow_emoji_predictions() const {
  return Reading(this)->experiment_values().allow_emoji_predictions();
}

bool DecodingContext::enable_double_space_period() const {
  return Reading(this)->enable_double_space_period();
}

bool DecodingContext::auto_space_after_suggestion() const {
  return Reading(this)->auto_space_after_suggestion();
}

bool DecodingContext::track_input_context() const {
  return Reading(this)->track_input_context();
}

int32_t DecodingContext::max_context_length() const {
  return Reading(this)->max_context_length();
}

int32_t DecodingContext::max_history_depth() const {
  return Reading(this)->max_history_depth();
}

int32_t DecodingContext::pruned_context_length() const {
  return Reading(this)->pruned_context_length();
}

int32_t DecodingContext::pruned_history_depth() const {
  return Reading(this)->pruned_history_depth();
}

bool DecodingContext::wrap_in_directional_isolates() const {
  return Reading(this)->wrap_in_directional_isolates();
}

int32_t DecodingContext::min_cursor_position_for_context() const {
  return Reading(this)->min_cursor_position_for_context();
}

bool DecodingContext::collect_committed_spans() const {
  return Reading(this)->collect_committed_spans();
}

bool DecodingContext::keep_unpruned_context() const {
  return Reading(this)->keep_unpruned_context();
}

int32_t DecodingContext::input_context_history_size() const {
  return Reading(this)->input_context_history_size();
}

AdaptationSettings DecodingContext::adaptation_settings() const {
  return Reading(this)->adaptation_settings();
}

bool DecodingContext::enable_prefix_search_suggestions() const {
  return Reading(this)->enable_prefix_search_suggestions();
}

bool DecodingContext::use_greylist() const {
  return Reading(this)->experiment_values().use_greylist();
}

float DecodingContext::greylist_weight_threshold() const {
  return Reading(this)->experiment_values().greylist_weight_threshold();
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
