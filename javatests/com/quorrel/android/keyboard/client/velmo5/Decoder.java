package com.quorrel.android.keyboard.client.velmo5;

/**
 * The decoder natives, registered by {@link JniUtil#init}. Requests and
 * responses are serialized messages of package keyboard.decoder.
 */
public final class Decoder {
  private Decoder() {}

  public static native long createOrResetDecoderNative(byte[] keyboardDecoderParams);

  public static native void setKeyboardLayoutNative(byte[] keyboardLayout);

  public static native void setRuntimeParamsNative(byte[] keyboardRuntimeParams);

  public static native void setDecoderExperimentParamsNative(byte[] decoderExperimentParams);

  public static native long getLmContentVersionNative(byte[] languageModelDescriptor);

  public static native boolean decompressFstLanguageModelNative(byte[] languageModelDescriptor);

  public static native boolean loadShortcutMapNative(byte[] shortcutMap);

  public static native boolean loadEmojiShortcutMapNative(byte[] shortcutMap);

  public static native boolean loadLanguageModelNative(byte[] languageModelDescriptor);

  public static native void unloadLanguageModelNative(byte[] languageModelDescriptor);

  public static native boolean flushPersonalizedDataToDiskNative();

  public static native byte[] checkSpellingNative(byte[] request);

  public static native byte[] decodeNative(byte[] request);

  public static native byte[] onKeyPressNative(byte[] request);

  public static native byte[] recapitalizeSelectionNative(byte[] request);

  public static native byte[] onScrubDeleteNative(byte[] request);

  public static native byte[] onSuggestionPressNative(byte[] request);

  public static native byte[] onVoiceTranscriptionNative(byte[] request);

  public static native byte[] getLanguageModelsContainingTermsNative(byte[] request);

  public static native byte[] parseInputContextNative(byte[] request);

  public static native byte[] pruneInputContextNative(byte[] request);

  public static native byte[] abortComposingNative(byte[] request);

  public static native byte[] getBlacklistedWordsNative();

  public static native byte[] getDebugInputContextNative();

  public static native byte[] getInputContextNative(byte[] request);

  public static native byte[] overrideDecodedCandidatesNative(byte[] request);

  public static native byte[] getDebugStateNative();

  public static native byte[] getSpatialModelVersionNative();

  public static native byte[] getMetricsInfoBlockingNative();

  public static native byte[] onBatchDeleteNative(byte[] request);
}
