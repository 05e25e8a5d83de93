package com.quorrel.android.keyboard.client.velmo5;

/** The user language model natives, registered by {@link JniUtil#init}. */
public final class DynamicLm {
  private DynamicLm() {}

  public static native boolean openDynamicLmNative(byte[] languageModelDescriptor);

  public static native void closeDynamicLmNative(byte[] languageModelDescriptor);

  public static native void flushDynamicLmNative(byte[] languageModelDescriptor);

  public static native void clearDynamicLmNative(byte[] languageModelDescriptor);

  public static native byte[] getNgramFromDynamicLmNative(byte[] request);

  public static native void setNgramInDynamicLmNative(byte[] request);

  public static native byte[] incrementNgramInDynamicLmNative(byte[] request);

  public static native void pruneDynamicLmIfNeededNative(byte[] request);

  public static native byte[] iterateOverDynamicLmNative(byte[] request);

  public static native byte[] getDynamicLmStatsNative(byte[] languageModelDescriptor);
}
