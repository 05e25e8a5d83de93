package demo;

import com.google.protobuf.InvalidProtocolBufferException;
import com.mardlow.vuskSdkBase.jni.FingerprintConfig;
import com.mardlow.vuskSdkBase.jni.JNIConnectorCommon;
import com.mardlow.vuskSdkBase.jni.PcmClip;
import com.melodra.application.FixedStringForms;
import com.melodra.application.MelodraApplication;
import com.quorrel.android.keyboard.client.velmo5.Decoder;
import com.quorrel.android.keyboard.client.velmo5.JniUtil;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import keyboard.decoder.KeyboardDecoder.DecoderRequestMetadata;
import keyboard.decoder.KeyboardDecoder.GetDebugStateResponse;
import keyboard.decoder.KeyboardDecoder.KeyPressRequest;
import keyboard.decoder.KeyboardDecoder.KeyPressResponse;
import keyboard.decoder.KeyboardDecoder.TextFieldDiff;
import keyboard.decoder.Keyboard.Key;
import keyboard.decoder.Keyboard.KeyboardLayout;
import keyboard.decoder.TouchPoints.TouchAction;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;
import keyboard.decoder.KeyboardDecoder.GetInputContextResponse;
import keyboard.decoder.KeyboardDecoder.InputContext;
import keyboard.decoder.KeyboardDecoder.KeyboardRuntimeParams;
import keyboard.decoder.KeyboardDecoder.ParseInputContextRequest;
import keyboard.decoder.KeyboardDecoder.ParseInputContextResponse;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderParams;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderRequest;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderResponse;
import keyboard.decoder.KeyboardDecoder.LanguageModelDescriptor;
import keyboard.decoder.KeyboardDecoder.LanguageModelType;
import keyboard.decoder.KeyboardLanguageParamsOuterClass.KeyboardLanguageParams;
import typing.JniTypingDriver;
import typing.SampleFileReader;
import typing.TypingSamples;

/** What the deliverables can do, shown through their real entry points. */
public final class Demo {
  private Demo() {}

  public static void main(String[] args) {
    StringBuilder failed = new StringBuilder();
    if (keyHolder() != 0) {
      failed.append(" libpanelfx");
    }
    if (fingerprint() != 0) {
      failed.append(" libvuskjni");
    }
    if (keyboardDecoder() != 0) {
      failed.append(" libvelmodecoder");
    }
    if (failed.length() != 0) {
      System.out.println("demo: failed:" + failed);
      System.exit(1);
    }
  }

  /** libpanelfx: the application's fixed strings; only non-secret ones are named. */
  private static int keyHolder() {
    System.out.println("== libpanelfx: MelodraApplication.stringFromMethod()");
    String[] strings = new MelodraApplication().stringFromMethod();
    int wellFormed = 0;
    for (int i = 0; i < strings.length; i++) {
      if (FixedStringForms.wellFormed(i, strings[i])) {
        wellFormed++;
      } else {
        System.out.println("   element " + i + " is malformed");
      }
    }
    System.out.println("   " + wellFormed + " of " + strings.length + " elements well-formed");
    System.out.println("   application identifier: " + strings[FixedStringForms.APPLICATION_ID]);
    System.out.println("   client identifier:      " + strings[FixedStringForms.CLIENT_ID]);
    System.out.println("   (the other elements are secrets and are not shown)");
    return wellFormed == FixedStringForms.COUNT && strings.length == FixedStringForms.COUNT ? 0 : 1;
  }

  /** libvuskjni: fingerprints of a synthesised clip, one per pipeline. */
  private static int fingerprint() {
    System.out.println("== libvuskjni: JNIConnectorCommon.getMessage(samples, config)");
    int[] clip;
    try {
      clip = PcmClip.fromProperty();
    } catch (java.io.IOException e) {
      System.out.println("   no clip: " + e.getMessage());
      return 1;
    }
    System.out.println("   clip: " + clip.length + " samples of synthesised music at 8 kHz;"
        + " each pipeline reduces it to 32-bit words that a matcher compares");
    String[] names = {
      "peaks along time", "2-D peaks of a bin slice", "wavelet min-hash", "wavelet min-hash, averaged"
    };
    int failures = 0;
    for (int algo = 0; algo < 4; algo++) {
      int[] out = JNIConnectorCommon.getMessage(clip, FingerprintConfig.example(algo));
      System.out.println("   pipeline " + algo + " (" + names[algo] + "): " + out.length
          + " words, 5 of them the header");
      if (out.length < 5) {
        failures++;
        continue;
      }
      // Five header words of ten 16-bit fields, then the payload.
      int preFilterValues = out[3] & 0xFFFF;
      System.out.printf("     header: format version %d, pipeline %d%s%s%n",
          out[0] & 0xFFFF, out[1] & 0xFFFF,
          ((out[1] >>> 16) & 0xFF) != 0 ? ", pre-filtered" : "",
          (out[1] >>> 24) != 0 ? ", Huffman-coded" : "");
      if (algo <= 1) {
        System.out.printf("     payload: %d words, one per spectral peak (its time index and frequency bin)%n",
            out[2] & 0xFFFF);
      } else {
        System.out.printf("     payload: %d words holding %d min-hash values of %d wavelet images"
            + " (one every %d frames), after %d pre-filter values%n",
            out[2] & 0xFFFF, out[2] >>> 16, out[4] & 0xFFFF, out[4] >>> 16, preFilterValues);
      }
      StringBuilder first = new StringBuilder("     first payload words (hex):");
      int payload = 5 + (algo >= 2 ? (preFilterValues + 1) / 2 : 0);
      for (int i = payload; i < Math.min(out.length, payload + 6); i++) {
        first.append(String.format(" %08x", out[i]));
      }
      System.out.println(first);
      if (algo <= 1 && out.length > 5) {
        System.out.printf("     the first word is the peak at time index %d, frequency bin %d%n",
            out[5] >> 11, out[5] & 1023);
      }
    }
    return failures;
  }

  /** The text around the cursor, parsed into spans and kept by the library. */
  private static boolean inputContext() throws InvalidProtocolBufferException {
    Decoder.setRuntimeParamsNative(KeyboardRuntimeParams.newBuilder()
        .setTrackInputContext(true)
        .setMaxContextLength(1000).setPrunedContextLength(500)
        .setMaxHistoryDepth(15).setPrunedHistoryDepth(10)
        .build().toByteArray());
    ParseInputContextResponse parsed = ParseInputContextResponse.parseFrom(
        Decoder.parseInputContextNative(ParseInputContextRequest.newBuilder()
            .setTextBeforeCursor("Hello wor").setTextAfterCursor("ld").build().toByteArray()));
    InputContext stored = GetInputContextResponse.parseFrom(
        Decoder.getInputContextNative(new byte[0])).getInputContext();
    StringBuilder spans = new StringBuilder();
    for (int i = 0; i < stored.getSpansCount(); i++) {
      String text = stored.getSpans(i).getText();
      if (i == stored.getEndOfSelectionSpanIndex()) {
        int cut = text.offsetByCodePoints(0, stored.getEndOfSelectionCharacterIndex());
        text = text.substring(0, cut) + "|" + text.substring(cut);
      }
      spans.append(i == 0 ? "" : " ").append('[').append(text).append(']');
    }
    System.out.println("   parseInputContextNative(\"Hello wor\" | \"ld\"): " + parsed.getStatus()
        + ", composing \"" + parsed.getComposingTextBeforeCursor() + "\" | \""
        + parsed.getComposingTextAfterCursor() + "\", version " + parsed.getInputContextVersion());
    System.out.println("   getInputContextNative: " + spans + ", composing spans ["
        + stored.getStartOfComposingSpanIndex() + ", " + stored.getEndOfComposingSpanIndex() + ")");
    return parsed.getStatus() == ParseInputContextResponse.Status.PARSED
        && parsed.getInputContextVersion() == 1;
  }

  /** "hi " typed key by key into the stored context, with each answer's text-field diff. */
  private static boolean typeWord() throws InvalidProtocolBufferException {
    ParseInputContextResponse start = ParseInputContextResponse.parseFrom(
        Decoder.parseInputContextNative(ParseInputContextRequest.newBuilder()
            .setMetadata(DecoderRequestMetadata.newBuilder().setRequestOrder(10))
            .build().toByteArray()));
    KeyboardLayout.Builder layout = KeyboardLayout.newBuilder();
    for (char c : "abcdefghijklmnopqrstuvwxyz ".toCharArray()) {
      layout.addKey(Key.newBuilder().setCode(c));
    }
    Decoder.setKeyboardLayoutNative(layout.build().toByteArray());
    int version = start.getInputContextVersion();
    long order = 10;
    for (char c : "hi ".toCharArray()) {
      KeyPressRequest request = KeyPressRequest.newBuilder()
          .setTouchData(TouchData.newBuilder().addTouchPoints(TouchPoint.newBuilder()
              .setAction(TouchAction.DOWN).setKeyCode(c).setX(1).setY(1)))
          .setMetadata(DecoderRequestMetadata.newBuilder()
              .setRequestOrder(++order).setDecoderContextVersion(version))
          .build();
      KeyPressResponse response =
          KeyPressResponse.parseFrom(Decoder.onKeyPressNative(request.toByteArray()));
      TextFieldDiff diff = response.getClientDiff().getTextFieldDiff();
      version = response.getClientDiff().getInputContextVersion();
      System.out.println("   onKeyPressNative('" + c + "'): version " + version + ", replace \""
          + diff.getReplacedTextBeforeCursor() + "\" by \"" + diff.getReplacementTextBeforeCursor()
          + "\", composing \"" + diff.getComposingTextBeforeCursor() + "\"");
      if (version == 0) {
        return false;
      }
    }
    InputContext stored = GetInputContextResponse.parseFrom(
        Decoder.getInputContextNative(new byte[0])).getInputContext();
    StringBuilder spans = new StringBuilder();
    for (int i = 0; i < stored.getSpansCount(); i++) {
      spans.append(i == 0 ? "" : " ").append('[').append(stored.getSpans(i).getText()).append(']');
    }
    System.out.println("   stored after the space: " + spans + ", the word committed with id "
        + stored.getSpans(stored.getSpansCount() - 3).getCommitId());
    return stored.getSpansCount() >= 3;
  }

  /**
   * libvelmodecoder: loaded and initialised as the keyboard application does,
   * an en-US decoder created without a model (a decode then has no
   * candidates), text around the cursor parsed into the library's stored context,
   * keys pressed into it, and a sentence in each language typed over the
   * models the build makes.
   */
  private static int keyboardDecoder() {
    System.out.println("== libvelmodecoder: JniUtil.init, then the decoder natives");
    File crashDirectory = new File(System.getProperty("java.io.tmpdir"));
    int version = JniUtil.init(crashDirectory.getPath().getBytes(StandardCharsets.UTF_8));
    System.out.printf("   init: JNI version 0x%x, 43 natives registered%n", version);
    if (version != 0x10004) {
      return 1;
    }
    KeyboardDecoderParams params = KeyboardDecoderParams.newBuilder()
        .addLanguageParams(KeyboardLanguageParams.newBuilder().setLanguageCode("en").setRegion("US")
            .setStandaloneCharacters(".,!?:;\"' "))
        .build();
    Decoder.createOrResetDecoderNative(params.toByteArray());
    try {
      GetDebugStateResponse state = GetDebugStateResponse.parseFrom(Decoder.getDebugStateNative());
      System.out.println("   createOrResetDecoderNative(en-US): a decoder is current: "
          + state.hasDecoderDebugState());
      byte[] model = LanguageModelDescriptor.newBuilder()
          .setType(LanguageModelType.MAIN).setFilePath("/nonexistent/en-US.dict").setLocale("en-US")
          .build().toByteArray();
      System.out.println("   loadLanguageModelNative(a main model file that does not exist): "
          + Decoder.loadLanguageModelNative(model));
      KeyboardDecoderRequest request = KeyboardDecoderRequest.getDefaultInstance();
      byte[] answer = Decoder.decodeNative(request.toByteArray());
      KeyboardDecoderResponse response = KeyboardDecoderResponse.parseFrom(answer);
      System.out.println("   decodeNative(an empty request, no model loaded): "
          + response.getClientDiff().getSuggestionDiff().getCandidatesCount() + " candidates"
          + (response.hasInputContextError()
              ? ", the stored context broke rule " + response.getInputContextError() : "")
          + " (" + answer.length + " bytes of KeyboardDecoderResponse)");
      return state.hasDecoderDebugState() && inputContext() && typeWord() && typeSentences() ? 0 : 1;
    } catch (InvalidProtocolBufferException e) {
      System.out.println("   unreadable answer: " + e.getMessage());
      return 1;
    }
  }

  /**
   * A sentence typed in each language as the simulator's noisy taps (0.35 of
   * a key's size from the key's centre, seeded; sample files of the build),
   * through the natives as the keyboard application calls them
   * (typing.JniTypingDriver): one key press and one decode per tap, then the
   * space, which commits the candidate shown first.
   */
  private static boolean typeSentences() throws InvalidProtocolBufferException {
    String models = System.getProperty("demo.models");
    if (models == null) {
      return true;
    }
    System.out.println("== libvelmodecoder: a sentence in each language typed through the natives");
    System.out.println("   (the typing simulator's taps, 0.35 of a key's size off the key centres;"
        + " per word the keys\n   they hit, then the top three candidates, first the one a space"
        + " commits; a candidate\n   may also rewrite the word before, which is still open"
        + " to correction)");
    boolean ok = true;
    ok &= typeSentence(models, "demo_en", "English", JniTypingDriver.language("en", "US"),
        "en-small", "en-US");
    ok &= typeSentence(models, "demo_de", "German", JniTypingDriver.language("de", "DE"),
        "de-small", "de-DE");
    return ok;
  }

  private static boolean typeSentence(String models, String samplesName, String languageName,
      KeyboardLanguageParams language, String preset, String locale)
      throws InvalidProtocolBufferException {
    SampleFileReader samples;
    try {
      samples = SampleFileReader.read(models + "/typed/" + samplesName + ".bin");
    } catch (IOException e) {
      System.out.println("   cannot read the taps: " + e.getMessage());
      return false;
    }
    System.out.println("   " + languageName + " on the " + samples.header().getLayoutName()
        + " layout, the " + preset + " model (" + models + "/" + preset + "/decoder):");
    JniTypingDriver driver = new JniTypingDriver();
    driver.createDecoder(samples.header().getLayout().toByteArray(), language);
    if (!driver.loadModel(models + "/" + preset + "/decoder", locale)) {
      System.out.println("     loadLanguageModelNative refused the model");
      return false;
    }
    driver.startField("");
    StringBuilder intended = new StringBuilder();
    int found = 0;
    int words = 0;
    for (TypingSamples.Sample sample : samples.samples()) {
      List<String> candidates = driver.type(TouchData.parseFrom(sample.getTouchData()));
      List<String> top = candidates.subList(0, Math.min(3, candidates.size()));
      System.out.printf("     %-8s keys hit \"%s\" -> %s%n", sample.getTarget(),
          sample.getLiteral(), String.join(", ", top));
      intended.append(sample.getTarget()).append(' ');
      ++words;
      for (String candidate : top) {
        if (candidate.equalsIgnoreCase(sample.getTarget())) {
          ++found;
          break;
        }
      }
      driver.pressKey(' ');
    }
    List<String> next = driver.nextWords();
    List<Long> nanos = new ArrayList<>(driver.decodeNanos());
    long first = nanos.isEmpty() ? 0 : nanos.get(0);
    Collections.sort(nanos);
    long median = nanos.isEmpty() ? 0 : nanos.get(nanos.size() / 2);
    // The keyboard decoder, and its spatial model, are made at the first decode.
    String spatial = JniTypingDriver.spatialModelVersion();
    System.out.println("     spatial model (getSpatialModelVersionNative): " + spatial
        + (spatial.startsWith("Bikey") ? " (the bigram-key model: each tap scored by its distance"
            + " to the keys, in key widths)" : ""));
    System.out.println("     meant:     \"" + intended.toString().trim() + "\"");
    System.out.println("     committed: \"" + JniTypingDriver.fieldText().trim()
        + "\" (each space commits the candidate shown first)");
    System.out.println("     next words offered after the last space: "
        + String.join(", ", next.subList(0, Math.min(3, next.size()))));
    System.out.printf("     %d of %d words among the top three; %d decode calls, %.2f ms the"
        + " median, %.1f ms the first (it builds the keyboard decoder over the model)%n",
        found, words, nanos.size(), median / 1e6, first / 1e6);
    return words > 0 && found * 2 > words;
  }
}
