// The one place every runtime component of a decoder reads the current
// KeyboardRuntimeParams from. The wrapper factory creates it empty; the
// wrapper's SetRuntimeParams replaces its content; components keep a plain,
// non-owning pointer to it.
//
// The application may send new runtime parameters while other threads of
// the same decoder read them, so the parameters are an immutable snapshot
// replaced whole: a replacement never changes a message that a reader is
// looking at. Each accessor answers from one snapshot; two accessors called
// while a replacement is under way may answer from different ones.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODING_CONTEXT_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODING_CONTEXT_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/mutex.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext {
 public:
  // Empty parameters: every accessor answers false, 0 or the default
  // message until the first SetRuntimeParams.
  DecodingContext();
  virtual ~DecodingContext();

  DecodingContext(const DecodingContext&) = delete;
  DecodingContext& operator=(const DecodingContext&) = delete;

  // Replaces the parameters by a copy of `params`; safe while other threads
  // read.
  virtual void SetRuntimeParams(const KeyboardRuntimeParams& params);

  // The parameters in force, as one snapshot that later replacements leave
  // unchanged.
  std::shared_ptr<const KeyboardRuntimeParams> snapshot() const;

  // Field numbers are those of KeyboardRuntimeParams unless ExperimentValues
  // (its field 9) is named; absent fields read as their defaults.
  virtual bool enable_autocorrection() const;                 // 1
  virtual bool drop_filtered_results() const;                 // 4
  virtual bool auto_capitalization() const;                   // 6
  virtual int32_t capitalization_mode() const;                // 7 when 6 is set, else 0
  virtual int32_t case_compatibility_mode() const;            // 10
  virtual bool keep_text_on_revert() const;                   // ExperimentValues 4
  virtual bool learning_enabled() const;                      // 2
  virtual bool hide_composing_text() const;                   // 8
  virtual bool enable_next_word_prediction() const;           // 3
  virtual int32_t input_mode() const;                         // 13
  virtual bool is_transliteration_mode() const;               // 13 equal to 3
  virtual bool remove_verbatim_candidate() const;             // 12
  virtual bool remove_verbatim_candidate_for_gestures() const;  // 26
  virtual bool flag_11() const;                               // 11
  virtual bool allow_emoji_predictions() const;               // ExperimentValues 6
  virtual bool enable_double_space_period() const;            // 5
  virtual bool auto_space_after_suggestion() const;           // 14
  virtual bool track_input_context() const;                   // 15
  virtual int32_t max_context_length() const;                 // 16
  virtual int32_t max_history_depth() const;                  // 17
  virtual int32_t pruned_context_length() const;              // 18
  virtual int32_t pruned_history_depth() const;               // 19
  virtual bool wrap_in_directional_isolates() const;          // 20
  virtual int32_t min_cursor_position_for_context() const;    // 22
  virtual bool collect_committed_spans() const;               // 23
  virtual bool keep_unpruned_context() const;                 // 24
  virtual int32_t input_context_history_size() const;         // 28
  virtual AdaptationSettings adaptation_settings() const;     // 25, a copy
  virtual bool enable_prefix_search_suggestions() const;      // 27
  virtual bool use_greylist() const;                          // ExperimentValues 9
  virtual float greylist_weight_threshold() const;            // ExperimentValues 10

 private:
  // The snapshot in force, with mutex_ held as reader while it is read.
  class Reading;

  // Copies the scalar answers out of `params`; under mutex_.
  void PublishScalars(const KeyboardRuntimeParams& params);

  template <typename T>
  static T Load(const std::atomic<T>& value) {
    return value.load(std::memory_order_relaxed);
  }

  // The message accessors hold mutex_ as reader for their one read instead
  // of copying the shared pointer out (a global lock of the standard
  // library's and two reference counts per read).
  mutable base::Mutex mutex_;
  std::shared_ptr<const KeyboardRuntimeParams> params_;  // guarded by mutex_

  // Every request reads tens of scalar answers, each of one field (or
  // worked out of one snapshot): they are copied out of each snapshot as it
  // comes into force, and read without the lock. Written under mutex_.
  std::atomic<bool> enable_autocorrection_{false};
  std::atomic<bool> drop_filtered_results_{false};
  std::atomic<bool> auto_capitalization_{false};
  std::atomic<int32_t> capitalization_mode_{0};
  std::atomic<int32_t> case_compatibility_mode_{0};
  std::atomic<bool> keep_text_on_revert_{false};
  std::atomic<bool> learning_enabled_{false};
  std::atomic<bool> hide_composing_text_{false};
  std::atomic<bool> enable_next_word_prediction_{false};
  std::atomic<int32_t> input_mode_{0};
  std::atomic<bool> remove_verbatim_candidate_{false};
  std::atomic<bool> remove_verbatim_candidate_for_gestures_{false};
  std::atomic<bool> flag_11_{false};
  std::atomic<bool> allow_emoji_predictions_{false};
  std::atomic<bool> enable_double_space_period_{false};
  std::atomic<bool> auto_space_after_suggestion_{false};
  std::atomic<bool> track_input_context_{false};
  std::atomic<int32_t> max_context_length_{0};
  std::atomic<int32_t> max_history_depth_{0};
  std::atomic<int32_t> pruned_context_length_{0};
  std::atomic<int32_t> pruned_history_depth_{0};
  std::atomic<bool> wrap_in_directional_isolates_{false};
  std::atomic<int32_t> min_cursor_position_for_context_{0};
  std::atomic<bool> collect_committed_spans_{false};
  std::atomic<bool> keep_unpruned_context_{false};
  std::atomic<int32_t> input_context_history_size_{0};
  std::atomic<bool> enable_prefix_search_suggestions_{false};
  std::atomic<bool> use_greylist_{false};
  std::atomic<float> greylist_weight_threshold_{0.0f};
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODING_CONTEXT_H_
