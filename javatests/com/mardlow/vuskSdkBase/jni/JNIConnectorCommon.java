package com.mardlow.vuskSdkBase.jni;

/** The audio SDK's connector class whose native computes fingerprints. */
public class JNIConnectorCommon {
  static {
    System.loadLibrary("vuskjni");
  }

  /**
   * Returns the fingerprint of a block of samples (the low 16 bits of each
   * element) under {@code config}: five header words and the payload; an
   * empty array when no fingerprint forms; null for blocks of 1000 samples
   * or fewer.
   */
  public static native int[] getMessage(int[] samples, Object config);
}
