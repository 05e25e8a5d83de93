package com.quorrel.android.keyboard.client.velmo5;

/** The language identifier natives, registered by {@link JniUtil#init}. */
public final class LanguageIdentifier {
  private LanguageIdentifier() {}

  /** Null while no identifier was read, or after a release. */
  public static native byte[] identifyLanguageNative(byte[] request);

  public static native void readLanguageIdentifierNative(byte[] rawFileReadRequest);

  public static native void releaseLanguageIdentifierNative();
}
