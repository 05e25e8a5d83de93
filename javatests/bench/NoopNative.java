package bench;

/**
 * A native of the same shape as the decoder's message natives that does
 * nothing but answer a new empty array: the floor of a JNI round trip, for
 * the JNI benchmark (which registers it).
 */
public final class NoopNative {
  private NoopNative() {}

  public static native byte[] emptyAnswer(byte[] request);
}
