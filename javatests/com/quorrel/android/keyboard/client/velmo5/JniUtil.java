package com.quorrel.android.keyboard.client.velmo5;

/** Loads the keyboard decoder library and initialises it. */
public final class JniUtil {
  static {
    System.loadLibrary("velmodecoder");
  }

  private JniUtil() {}

  /**
   * Registers the natives of {@link Decoder}, {@link DynamicLm} and {@link
   * LanguageIdentifier} and creates the library's process-wide objects; crash
   * records go to "crash_info" in {@code crashDirectory} (UTF-8 bytes). Returns
   * the JNI version, 0x10004, or 0 when a class could not be registered.
   */
  public static native int init(byte[] crashDirectory);
}
