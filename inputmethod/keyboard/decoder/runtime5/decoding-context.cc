#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"

#include <atomic>

namespace keyboard {
namespace decoder {
namespace runtime5 {

DecodingContext::DecodingContext()
    : params_(std::make_shared<const KeyboardRuntimeParams>()) {}

DecodingContext::~DecodingContext() = default;

void DecodingContext::SetRuntimeParams(const KeyboardRuntimeParams& params) {
  std::atomic_store(&params_, std::shared_ptr<const KeyboardRuntimeParams>(
                                  std::make_shared<const KeyboardRuntimeParams>(params)));
}

std::shared_ptr<const KeyboardRuntimeParams> DecodingContext::snapshot() const {
  return std::atomic_load(&params_);
}

bool DecodingContext::enable_autocorrection() const {
  return snapshot()->enable_autocorrection();
}

bool DecodingContext::drop_filtered_results() const {
  return snapshot()->drop_filtered_results();
}

bool DecodingContext::auto_capitalization() const {
  return snapshot()->auto_capitalization();
}

int32_t DecodingContext::capitalization_mode() const {
  const auto params = snapshot();
  return params->auto_capitalization() ? params->capitalization_mode() : 0;
}

int32_t DecodingContext::case_compatibility_mode() const {
  return snapshot()->case_compatibility_mode();
}

bool DecodingContext::keep_text_on_revert() const {
  return snapshot()->experiment_values().keep_text_on_revert();
}

bool DecodingContext::learning_enabled() const { return snapshot()->learning_enabled(); }

bool DecodingContext::hide_composing_text() const {
  return snapshot()->hide_composing_text();
}

bool DecodingContext::enable_next_word_prediction() const {
  return snapshot()->enable_next_word_prediction();
}

int32_t DecodingContext::input_mode() const { return snapshot()->input_mode(); }

bool DecodingContext::is_transliteration_mode() const {
  return snapshot()->input_mode() == 3;
}

bool DecodingContext::remove_verbatim_candidate() const {
  return snapshot()->remove_verbatim_candidate();
}

bool DecodingContext::remove_verbatim_candidate_for_gestures() const {
  return snapshot()->remove_verbatim_candidate_for_gestures();
}

bool DecodingContext::flag_11() const { return snapshot()->flag_11(); }

bool DecodingContext::allow_emoji_predictions() const {
  return snapshot()->experiment_values().allow_emoji_predictions();
}

bool DecodingContext::enable_double_space_period() const {
  return snapshot()->enable_double_space_period();
}

bool DecodingContext::auto_space_after_suggestion() const {
  return snapshot()->auto_space_after_suggestion();
}

bool DecodingContext::track_input_context() const {
  return snapshot()->track_input_context();
}

int32_t DecodingContext::max_context_length() const {
  return snapshot()->max_context_length();
}

int32_t DecodingContext::max_history_depth() const {
  return snapshot()->max_history_depth();
}

int32_t DecodingContext::pruned_context_length() const {
  return snapshot()->pruned_context_length();
}

int32_t DecodingContext::pruned_history_depth() const {
  return snapshot()->pruned_history_depth();
}

bool DecodingContext::wrap_in_directional_isolates() const {
  return snapshot()->wrap_in_directional_isolates();
}

int32_t DecodingContext::min_cursor_position_for_context() const {
  return snapshot()->min_cursor_position_for_context();
}

bool DecodingContext::collect_committed_spans() const {
  return snapshot()->collect_committed_spans();
}

bool DecodingContext::keep_unpruned_context() const {
  return snapshot()->keep_unpruned_context();
}

int32_t DecodingContext::input_context_history_size() const {
  return snapshot()->input_context_history_size();
}

AdaptationSettings DecodingContext::adaptation_settings() const {
  return snapshot()->adaptation_settings();
}

bool DecodingContext::enable_prefix_search_suggestions() const {
  return snapshot()->enable_prefix_search_suggestions();
}

bool DecodingContext::use_greylist() const {
  return snapshot()->experiment_values().use_greylist();
}

float DecodingContext::greylist_weight_threshold() const {
  return snapshot()->experiment_values().greylist_weight_threshold();
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
