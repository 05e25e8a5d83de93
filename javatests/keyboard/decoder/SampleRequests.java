package keyboard.decoder;

import keyboard.decoder.KeyboardDecoder.DecodedCandidate;
import keyboard.decoder.KeyboardDecoder.DecoderRequestMetadata;
import keyboard.decoder.KeyboardDecoder.InputContext;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderRequest;
import keyboard.decoder.KeyboardDecoder.TextSpan;
import keyboard.decoder.TouchPoints.TouchAction;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;

/** The Java twin of tools/keyboard_messages/sample_requests.cc: it must build the same message. */
final class SampleRequests {
  private SampleRequests() {}

  static KeyboardDecoderRequest gestureDecodeRequest(int gesturePoints, int contextSpans) {
    TouchData.Builder touchData = TouchData.newBuilder();
    for (int i = 0; i < gesturePoints; i++) {
      touchData.addTouchPoints(
          TouchPoint.newBuilder()
              .setAction(
                  i == 0
                      ? TouchAction.DOWN
                      : i == gesturePoints - 1 ? TouchAction.UP : TouchAction.MOVE)
              .setPointerId(0)
              .setX(10.0f + i * 0.5f)
              .setY(200.0f - i * 0.25f)
              .setTime(1000 + i * 8)
              .setKeyCode('a' + i % 26));
    }
    touchData.setIsGesture(true);

    InputContext.Builder context =
        InputContext.newBuilder().setShiftState(KeyboardDecoder.ShiftState.SHIFTED);
    int last = contextSpans - 1;
    int commits = 0;
    for (int j = 0; j < last; j++) {
      TextSpan.Builder span = TextSpan.newBuilder();
      if (j % 2 == 0) {
        span.setType(KeyboardDecoder.SpanType.TYPED_WORD)
            .setText("word" + j)
            .setIsSentenceStart(j == 0);
      } else {
        span.setText(" ").setIsSeparator(true);
      }
      context.addSpans(span.setCommitId(++commits));
    }
    TextSpan.Builder composing =
        TextSpan.newBuilder().setType(KeyboardDecoder.SpanType.GESTURE_WORD);
    for (int k = 0; k < 3; k++) {
      composing.addCandidates(
          DecodedCandidate.newBuilder()
              .setType(
                  k == 0
                      ? KeyboardDecoder.CandidateType.LITERAL
                      : KeyboardDecoder.CandidateType.CANDIDATE_TYPE_UNSPECIFIED)
              .setText("candidate" + k)
              .setScore(-1.5f * k)
              .setId(k + 1));
    }
    context
        .addSpans(composing)
        .setStartOfComposingSpanIndex(last)
        .setEndOfComposingSpanIndex(last + 1)
        .setStartOfSelectionSpanIndex(last)
        .setEndOfSelectionSpanIndex(last)
        .setRevertibleSpanIndex(-1)
        .setLastCommitId(commits)
        .setSuggestionType(KeyboardDecoder.SuggestionType.CANDIDATES)
        .setLastCandidateId(3);

    return KeyboardDecoderRequest.newBuilder()
        .setNumCandidates(5)
        .setInputContext(context)
        .setTouchData(touchData)
        .setPredictNextCharacters(true)
        .setMetadata(
            DecoderRequestMetadata.newBuilder()
                .setShiftState(KeyboardDecoder.ShiftState.SHIFTED)
                .setDecoderContextVersion(7)
                .setRequestOrder(1234567890123L))
        .build();
  }
}
