/*
 * Fills a decoder request field by field from two counts, with no clock, randomness or outside
 * state involved. A gesture comes first, as touch points on a straight line at even time steps,
 * then a text context of alternating words and separators that ends in one composing span. The
 * indices and commit ids in the context follow from the number of spans added, so they have to
 * change together with the loop that adds them.
 */
#include "tools/keyboard_messages/sample_requests.h"

#include <string>

namespace keyboard_messages {

using keyboard::decoder::KeyboardDecoderRequest;

KeyboardDecoderRequest MakeGestureDecodeRequest(int gesture_points,
                                                int context_spans) {
  KeyboardDecoderRequest request;
  request.set_num_candidates(5);
  request.set_predict_next_characters(true);

  auto* metadata = request.mutable_metadata();
  metadata->set_shift_state(keyboard::decoder::SHIFTED);
  metadata->set_decoder_context_version(7);
  metadata->set_request_order(1234567890123LL);

  auto* touch_data = request.mutable_touch_data();
  for (int i = 0; i < gesture_points; ++i) {
    auto* point = touch_data->add_touch_points();
    // The first-point test comes first, so the last point becomes UP only when there are at least
    // two. Three points give DOWN, MOVE, UP.
    point->set_action(i == 0                    ? keyboard::decoder::DOWN
                      : i == gesture_points - 1 ? keyboard::decoder::UP
                                                : keyboard::decoder::MOVE);
    point->set_pointer_id(0);
    point->set_x(10.0f + static_cast<float>(i) * 0.5f);
    point->set_y(200.0f - static_cast<float>(i) * 0.25f);
    point->set_time(1000 + i * 8);
    // Key codes run from 'a' to 'z' and start over: point 26 is 'a' again.
    point->set_key_code('a' + i % 26);
  }
  touch_data->set_is_gesture(true);

  auto* context = request.mutable_input_context();
  context->set_shift_state(keyboard::decoder::SHIFTED);
  // `last` is both the number of committed spans and the index of the composing one. With
  // context_spans 4 the loop adds "word0", " " and "word2" with commit ids 1 to 3, and the
  // composing span lands at index 3.
  const int last = context_spans - 1;
  int commits = 0;
  for (int j = 0; j < last; ++j) {
    auto* span = context->add_spans();
    if (j % 2 == 0) {
      span->set_type(keyboard::decoder::TYPED_WORD);
      span->set_text("word" + std::to_string(j));
      span->set_is_sentence_start(j == 0);
    } else {
      span->set_text(" ");
      span->set_is_separator(true);
    }
    span->set_commit_id(++commits);
  }
  auto* composing = context->add_spans();
  composing->set_type(keyboard::decoder::GESTURE_WORD);
  for (int k = 0; k < 3; ++k) {
    auto* candidate = composing->add_candidates();
    candidate->set_type(k == 0 ? keyboard::decoder::LITERAL
                               : keyboard::decoder::CANDIDATE_TYPE_UNSPECIFIED);
    candidate->set_text("candidate" + std::to_string(k));
    candidate->set_score(-1.5f * static_cast<float>(k));
    candidate->set_id(k + 1);
  }
  context->set_start_of_composing_span_index(last);
  // The end index is one past the composing span, while the selection below starts and ends at
  // `last`, so it is empty.
  context->set_end_of_composing_span_index(last + 1);
  context->set_start_of_selection_span_index(last);
  context->set_end_of_selection_span_index(last);
  context->set_revertible_span_index(-1);
  context->set_last_commit_id(commits);
  context->set_suggestion_type(keyboard::decoder::CANDIDATES);
  context->set_last_candidate_id(3);
  return request;
}

}  // namespace keyboard_messages
