package keyboard.decoder;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.ByteArrayOutputStream;
import java.util.Arrays;
import keyboard.decoder.KeyboardDecoder.InputContext;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderRequest;
import keyboard.decoder.KeyboardDecoder.TextSpan;
import keyboard.decoder.TouchPoints.TouchPoint;
import org.junit.jupiter.api.Test;

// The Java classes and the C++ classes are generated from the same schemas;
// these tests hand messages across JNI in both directions.
class ProtocolPeerTest {
  private static final int POINTS = 300;
  private static final int SPANS = 20;

  @Test
  void javaParsesTheRequestThatCppSerialized() throws Exception {
    byte[] fromCpp = ProtocolPeer.sampleGestureDecodeRequest(POINTS, SPANS);
    KeyboardDecoderRequest expected = SampleRequests.gestureDecodeRequest(POINTS, SPANS);

    KeyboardDecoderRequest parsed = KeyboardDecoderRequest.parseFrom(fromCpp);
    assertEquals(expected, parsed);
    assertEquals(POINTS, parsed.getTouchData().getTouchPointsCount());
    assertEquals(SPANS, parsed.getInputContext().getSpansCount());
    // Both sides write the same bytes for the same message.
    assertArrayEquals(expected.toByteArray(), fromCpp);
  }

  @Test
  void cppParsesTheRequestThatJavaSerialized() {
    KeyboardDecoderRequest request = SampleRequests.gestureDecodeRequest(POINTS, SPANS);
    byte[] fromJava = request.toByteArray();

    assertEquals(describe(request), ProtocolPeer.describeDecodeRequest(fromJava));
    assertArrayEquals(fromJava, ProtocolPeer.reserializeDecodeRequest(fromJava));
  }

  @Test
  void defaultsAndUnknownValuesAgreeOnBothSides() throws Exception {
    // A point without key_code, one whose action (7) is outside the enumeration,
    // a span of type 16 and an unknown field 99 at the top level.
    TouchPoint noKey = TouchPoint.newBuilder().setX(1.0f).build();
    byte[] actionSeven = concat(new byte[] {0x1d, 0x00, 0x00, (byte) 0x80, 0x3f}, // x = 1
        new byte[] {0x08, 0x07});
    byte[] spanSixteen = new byte[] {0x12, 0x01, 0x61, 0x08, 0x10};
    InputContext context = InputContext.parseFrom(field(2, spanSixteen));
    byte[] touchData = concat(field(1, noKey.toByteArray()), field(1, actionSeven));
    byte[] request = concat(
        field(2, context.toByteArray()), field(3, touchData), new byte[] {(byte) 0x98, 0x06, 0x2a});

    KeyboardDecoderRequest parsed = KeyboardDecoderRequest.parseFrom(request);
    assertEquals(-1, parsed.getTouchData().getTouchPoints(0).getKeyCode());
    assertFalse(parsed.getTouchData().getTouchPoints(1).hasAction());
    TextSpan span = parsed.getInputContext().getSpans(0);
    assertFalse(span.hasType());
    assertArrayEquals(request, parsed.toByteArray());

    assertEquals(describe(parsed), ProtocolPeer.describeDecodeRequest(request));
    assertArrayEquals(request, ProtocolPeer.reserializeDecodeRequest(request));
  }

  @Test
  void cppRejectsMalformedBytes() {
    byte[] whole = SampleRequests.gestureDecodeRequest(2, 1).toByteArray();
    assertNotNull(ProtocolPeer.reserializeDecodeRequest(whole));
    assertNull(ProtocolPeer.reserializeDecodeRequest(Arrays.copyOf(whole, whole.length - 1)));
    assertNull(ProtocolPeer.describeDecodeRequest(new byte[] {0x12, 0x05, 0x61}));
  }

  // The text ProtocolPeer.describeDecodeRequest makes of what C++ read.
  private static String describe(KeyboardDecoderRequest request) {
    StringBuilder out = new StringBuilder();
    out.append("candidates=").append(request.getNumCandidates());
    out.append(" gesture=").append(request.getTouchData().getIsGesture() ? 1 : 0);
    int count = request.getTouchData().getTouchPointsCount();
    out.append(" points=").append(count);
    if (count > 0) {
      for (TouchPoint point :
          new TouchPoint[] {
            request.getTouchData().getTouchPoints(0), request.getTouchData().getTouchPoints(count - 1)
          }) {
        out.append(" [action=").append(point.getAction().getNumber());
        out.append(" x=").append(Integer.toUnsignedString(Float.floatToRawIntBits(point.getX())));
        out.append(" y=").append(Integer.toUnsignedString(Float.floatToRawIntBits(point.getY())));
        out.append(" time=").append(point.getTime());
        out.append(" key=").append(point.getKeyCode()).append("]");
      }
    }
    InputContext context = request.getInputContext();
    out.append(" spans=").append(context.getSpansCount());
    for (TextSpan span : context.getSpansList()) {
      if (span.getType() != KeyboardDecoder.SpanType.SPAN_TYPE_UNSPECIFIED) {
        out.append(' ').append(span.getType().getNumber()).append(':').append(span.getText());
      }
    }
    out.append(" composing=").append(context.getStartOfComposingSpanIndex())
        .append("..").append(context.getEndOfComposingSpanIndex());
    out.append(" revertible=").append(context.getRevertibleSpanIndex());
    out.append(" order=").append(request.getMetadata().getRequestOrder());
    out.append(" version=").append(request.getMetadata().getDecoderContextVersion());
    return out.toString();
  }

  // A length-delimited field.
  private static byte[] field(int number, byte[] value) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    writeVarint(out, (number << 3) | 2);
    writeVarint(out, value.length);
    out.writeBytes(value);
    return out.toByteArray();
  }

  private static void writeVarint(ByteArrayOutputStream out, int value) {
    while ((value & ~0x7f) != 0) {
      out.write((value & 0x7f) | 0x80);
      value >>>= 7;
    }
    out.write(value);
  }

  private static byte[] concat(byte[]... parts) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (byte[] part : parts) {
      out.writeBytes(part);
    }
    return out.toByteArray();
  }
}
