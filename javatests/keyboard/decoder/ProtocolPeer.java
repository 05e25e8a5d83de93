package keyboard.decoder;

/**
 * The natives of the test-only library keyboard_decoder_proto_peer: the generated C++ message
 * code, reached through JNI with byte arrays the way the decoder's natives are.
 */
final class ProtocolPeer {
  static {
    System.loadLibrary("keyboard_decoder_proto_peer");
  }

  private ProtocolPeer() {}

  /** keyboard_messages::MakeGestureDecodeRequest(points, spans) of C++, serialized. */
  static native byte[] sampleGestureDecodeRequest(int points, int spans);

  /** The request parsed and serialized again by C++; null when it does not parse. */
  static native byte[] reserializeDecodeRequest(byte[] bytes);

  /** What C++ reads from the request (see describe()); null when it does not parse. */
  static native String describeDecodeRequest(byte[] bytes);
}
