// The selection of an input context as one value: start span, start
// character, end span, end character, character indices counting code points
// inside their span. A selection whose start equals its end is a cursor.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SELECTION_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SELECTION_H_

#include <cstdint>

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class Selection {
 public:
  Selection() = default;
  Selection(int32_t start_span_index, int32_t start_character_index, int32_t end_span_index,
            int32_t end_character_index)
      : start_span_index_(start_span_index),
        start_character_index_(start_character_index),
        end_span_index_(end_span_index),
        end_character_index_(end_character_index) {}

  // The four selection fields of the context; a fatal check that the
  // selection IsValidFor the context.
  static Selection FromInputContext(const InputContext& input_context);
  // The four fields, unchecked.
  static Selection FieldsOf(const InputContext& input_context);

  int32_t start_span_index() const { return start_span_index_; }
  int32_t start_character_index() const { return start_character_index_; }
  int32_t end_span_index() const { return end_span_index_; }
  int32_t end_character_index() const { return end_character_index_; }

  bool empty() const {
    return start_span_index_ == end_span_index_ &&
           start_character_index_ == end_character_index_;
  }

  // Start span >= 0, start span <= end span, end span below the number of
  // spans, and the end character, compared unsigned, at most the byte length
  // of the end span's text. The start character is not looked at: callers
  // validate client contexts first (input-context-validation.h), whose
  // code-point checks are the stricter gate.
  bool IsValidFor(const InputContext& input_context) const;
  // 0 < start character < code points of the start span (fatal check that
  // the selection is valid).
  bool StartsInsideSpan(const InputContext& input_context) const;
  // 0 < end character < code points of the end span (fatal check as above).
  bool EndsInsideSpan(const InputContext& input_context) const;
  // Spans wholly inside the selection; 0 at least.
  int NumFullySelectedSpans(const InputContext& input_context) const;

  bool operator==(const Selection& other) const {
    return start_span_index_ == other.start_span_index_ &&
           start_character_index_ == other.start_character_index_ &&
           end_span_index_ == other.end_span_index_ &&
           end_character_index_ == other.end_character_index_;
  }
  bool operator!=(const Selection& other) const { return !(*this == other); }

 private:
  void CheckValidFor(const InputContext& input_context) const;

  int32_t start_span_index_ = 0;
  int32_t start_character_index_ = 0;
  int32_t end_span_index_ = 0;
  int32_t end_character_index_ = 0;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SELECTION_H_
