/*
 * Holds the runtime parameters in two forms: an immutable shared message, and relaxed atomics with
 * one scalar answer each. A replacement copies the incoming message, swaps the copy in and
 * refreshes the atomics before it releases the mutex, so two writers cannot interleave. Scalar
 * accessors load one atomic without locking, while snapshot() and the message accessor take the
 * mutex as readers. Code that needs several values from the same replacement has to read them from
 * one snapshot().
 */
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Ties a reader lock to the message in force, so that no replacement can swap it out while the
// object lives. A temporary lasts to the end of the full expression: enough to copy a field, not
// to keep a reference.
class DecodingContext::Reading {
 public:
  explicit Reading(const DecodingContext* context)
      : lock_(&context->mutex_), params_(*context->params_) {}
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  const KeyboardRuntimeParams* operator->() const { return &params_; }

 private:
  // Has to stay declared before params_: members are initialised in declaration order, and the
  // shared pointer may be dereferenced only once the lock is held.
  base::ReaderMutexLock lock_;
  const KeyboardRuntimeParams& params_;
};

// params_ starts as a default message and is never null, which lets readers dereference it
// unchecked.
DecodingContext::DecodingContext()
    : params_(std::make_shared<const KeyboardRuntimeParams>()) {
  base::MutexLock lock(&mutex_);
  PublishScalars(*params_);
}

DecodingContext::~DecodingContext() = default;

void DecodingContext::SetRuntimeParams(const KeyboardRuntimeParams& params) {
  // Copying before the lock keeps readers waiting only for the swap and the stores. Locals are
  // destroyed in reverse order, so declared below the lock this would free the old message with
  // mutex_ held.
  std::shared_ptr<const KeyboardRuntimeParams> replaced =
      std::make_shared<const KeyboardRuntimeParams>(params);
  base::MutexLock lock(&mutex_);
  // The old snapshot goes when `replaced` does, after the lock, unless a
  // caller of snapshot() still holds it.
  params_.swap(replaced);
  // Stays under the lock: otherwise two overlapping replacements could leave the atomics with one
  // message's values and params_ with the other.
  PublishScalars(*params_);
}

void DecodingContext::PublishScalars(const KeyboardRuntimeParams& p) {
  // Relaxed order suffices because each answer stands alone; it promises nothing about the order
  // in which different fields become visible.
  constexpr std::memory_order kOrder = std::memory_order_relaxed;
  const ExperimentValues& values = p.experiment_values();
  enable_autocorrection_.store(p.enable_autocorrection(), kOrder);
  drop_filtered_results_.store(p.drop_filtered_results(), kOrder);
  auto_capitalization_.store(p.auto_capitalization(), kOrder);
  // Combines two fields of one message, so that readers need a single load: mode 2 publishes 2
  // with auto-capitalization on and 0 with it off.
  capitalization_mode_.store(p.auto_capitalization() ? p.capitalization_mode() : 0, kOrder);
  case_compatibility_mode_.store(p.case_compatibility_mode(), kOrder);
  keep_text_on_revert_.store(values.keep_text_on_revert(), kOrder);
  learning_enabled_.store(p.learning_enabled(), kOrder);
  hide_composing_text_.store(p.hide_composing_text(), kOrder);
  enable_next_word_prediction_.store(p.enable_next_word_prediction(), kOrder);
  input_mode_.store(p.input_mode(), kOrder);
  remove_verbatim_candidate_.store(p.remove_verbatim_candidate(), kOrder);
  remove_verbatim_candidate_for_gestures_.store(p.remove_verbatim_candidate_for_gestures(),
                                                kOrder);
  flag_11_.store(p.flag_11(), kOrder);
  allow_emoji_predictions_.store(values.allow_emoji_predictions(), kOrder);
  enable_double_space_period_.store(p.enable_double_space_period(), kOrder);
  auto_space_after_suggestion_.store(p.auto_space_after_suggestion(), kOrder);
  track_input_context_.store(p.track_input_context(), kOrder);
  max_context_length_.store(p.max_context_length(), kOrder);
  max_history_depth_.store(p.max_history_depth(), kOrder);
  pruned_context_length_.store(p.pruned_context_length(), kOrder);
  pruned_history_depth_.store(p.pruned_history_depth(), kOrder);
  wrap_in_directional_isolates_.store(p.wrap_in_directional_isolates(), kOrder);
  min_cursor_position_for_context_.store(p.min_cursor_position_for_context(), kOrder);
  collect_committed_spans_.store(p.collect_committed_spans(), kOrder);
  keep_unpruned_context_.store(p.keep_unpruned_context(), kOrder);
  input_context_history_size_.store(p.input_context_history_size(), kOrder);
  enable_prefix_search_suggestions_.store(p.enable_prefix_search_suggestions(), kOrder);
  use_greylist_.store(values.use_greylist(), kOrder);
  greylist_weight_threshold_.store(values.greylist_weight_threshold(), kOrder);
}

// The lock covers only the copy of the pointer; the shared ownership then keeps the message alive
// through later replacements.
std::shared_ptr<const KeyboardRuntimeParams> DecodingContext::snapshot() const {
  base::ReaderMutexLock lock(&mutex_);
  return params_;
}

bool DecodingContext::enable_autocorrection() const { return Load(enable_autocorrection_); }

bool DecodingContext::drop_filtered_results() const { return Load(drop_filtered_results_); }

bool DecodingContext::auto_capitalization() const { return Load(auto_capitalization_); }

int32_t DecodingContext::capitalization_mode() const { return Load(capitalization_mode_); }

int32_t DecodingContext::case_compatibility_mode() const {
  return Load(case_compatibility_mode_);
}

bool DecodingContext::keep_text_on_revert() const { return Load(keep_text_on_revert_); }

bool DecodingContext::learning_enabled() const { return Load(learning_enabled_); }

bool DecodingContext::hide_composing_text() const { return Load(hide_composing_text_); }

bool DecodingContext::enable_next_word_prediction() const {
  return Load(enable_next_word_prediction_);
}

int32_t DecodingContext::input_mode() const { return Load(input_mode_); }

// Derived from input_mode_ on each call, so it has no atomic of its own to keep in step.
bool DecodingContext::is_transliteration_mode() const { return Load(input_mode_) == 3; }

bool DecodingContext::remove_verbatim_candidate() const {
  return Load(remove_verbatim_candidate_);
}

bool DecodingContext::remove_verbatim_candidate_for_gestures() const {
  return Load(remove_verbatim_candidate_for_gestures_);
}

bool DecodingContext::flag_11() const { return Load(flag_11_); }

bool DecodingContext::allow_emoji_predictions() const { return Load(allow_emoji_predictions_); }

bool DecodingContext::enable_double_space_period() const {
  return Load(enable_double_space_period_);
}

bool DecodingContext::auto_space_after_suggestion() const {
  return Load(auto_space_after_suggestion_);
}

bool DecodingContext::track_input_context() const { return Load(track_input_context_); }

int32_t DecodingContext::max_context_length() const { return Load(max_context_length_); }

int32_t DecodingContext::max_history_depth() const { return Load(max_history_depth_); }

int32_t DecodingContext::pruned_context_length() const { return Load(pruned_context_length_); }

int32_t DecodingContext::pruned_history_depth() const { return Load(pruned_history_depth_); }

bool DecodingContext::wrap_in_directional_isolates() const {
  return Load(wrap_in_directional_isolates_);
}

int32_t DecodingContext::min_cursor_position_for_context() const {
  return Load(min_cursor_position_for_context_);
}

bool DecodingContext::collect_committed_spans() const { return Load(collect_committed_spans_); }

bool DecodingContext::keep_unpruned_context() const { return Load(keep_unpruned_context_); }

int32_t DecodingContext::input_context_history_size() const {
  return Load(input_context_history_size_);
}

// A whole message does not fit the scalar atomics, so this reads under the lock. The result is
// copied before the Reading temporary dies; returning a reference would let it outlive the lock.
AdaptationSettings DecodingContext::adaptation_settings() const {
  return Reading(this)->adaptation_settings();
}

bool DecodingContext::enable_prefix_search_suggestions() const {
  return Load(enable_prefix_search_suggestions_);
}

bool DecodingContext::use_greylist() const { return Load(use_greylist_); }

float DecodingContext::greylist_weight_threshold() const {
  return Load(greylist_weight_threshold_);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
