package com.quorrel.android.libraries.handwriting.classifiers;

import android.content.res.AssetFileDescriptor;

/**
 * The single-character handwriting recognizer of libvelmodecoder. Each
 * recognizer lives behind the handle an initialiser returns (0: none) until
 * {@link #deinitJNI}. Strokes are float[stroke][point][4]: x, y, time and
 * pressure. Calls that change a handle's allowed classes must not overlap
 * other calls on that handle.
 */
public final class SingleCharRecognizerJNI {
  static {
    System.loadLibrary("velmodecoder");
  }

  private SingleCharRecognizerJNI() {}

  /** From a serialized ink reader (alphabet and extractor settings) and a classifier blob. */
  public static native long initJNI(byte[] inkReader, byte[] classifier, int resultLimit);

  /** From a whole recognizer bundle file. */
  public static native long initJNIFromFile(String path);

  /** From the bundle stored in bytes [start, start + length) of the descriptor's file. */
  public static native long initJNIFromAssetFileDescriptor(
      AssetFileDescriptor afd, long start, long length);

  public static native void deinitJNI(long handle);

  /**
   * Result-limit labels, best first, padded with empty strings; their costs
   * go into the leading entries of {@code scores}.
   */
  public static native String[] recognizeJNI(
      long handle, float[][][] strokes, int width, int height, float[] scores);

  /** One score per candidate (NaN for a candidate that is no class); arrays of equal length. */
  public static native void gestureSearchJNI(
      long handle,
      float[][][] strokes,
      int width,
      int height,
      String[] candidates,
      float[] scores,
      boolean normalize);

  public static native String[] supportedClassesJNI(long handle);

  public static native void clearAllowedClassesJNI(long handle);

  public static native int addAllowedClassesJNI(long handle, String[] labels);

  public static native int addAllowedClassesRangeJNI(long handle, int first, int last);

  public static native int addAllowedClassesForLanguageJNI(long handle, String language);
}
