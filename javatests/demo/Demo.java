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
   * Sentences of each language's held-out test text typed as the simulator's
   * noisy taps with human errors (the first sentences of the test part in
   * its seeded order, not picked by hand; sample files scripts/demo writes),
   * through the natives as the keyboard application calls them
   * (typing.JniTypingDriver): one key press and one decode per tap, then the
   * space, which commits the candidate shown first. Beside each committed
   * sentence, how many of its words came out as meant, and the evaluation's
   * top-1 of the same row, model and noise over the test part, so that one
   * sentence can be judged against the average.
   */
  private static boolean typeSentences() throws InvalidProtocolBufferException {
    String models = System.getProperty("demo.models");
    if (models == null) {
      return true;
    }
    System.out.println("== libvelmodecoder: held-out sentences in each language typed through the"
        + " natives");
    boolean ok = true;
    for (String[] language : new String[][] {{"en", "US", "English"}, {"de", "DE", "German"}}) {
      String samples = System.getProperty("demo.sentences." + language[0]);
      String preset = System.getProperty("demo.preset." + language[0]);
      if (samples == null || preset == null) {
        continue;
      }
      ok &= typeSentences(models, samples, preset, language[2],
          JniTypingDriver.language(language[0], language[1]), language[0] + "-" + language[1],
          System.getProperty("demo.top1." + language[0], ""));
    }
    return ok;
  }

  /** The most sentences typed per language. */
  private static final int DEMO_SENTENCES = 2;

  /** How many of `meant` come out in `committed`, in order (a stray word shifts none). */
  static int wordsAsMeant(List<String> meant, List<String> committed) {
    int[][] common = new int[meant.size() + 1][committed.size() + 1];
    for (int i = meant.size() - 1; i >= 0; --i) {
      for (int j = committed.size() - 1; j >= 0; --j) {
        common[i][j] = meant.get(i).equalsIgnoreCase(committed.get(j))
            ? common[i + 1][j + 1] + 1
            : Math.max(common[i + 1][j], common[i][j + 1]);
      }
    }
    return common[0][0];
  }

  /** Whether no word of its sentence comes before the sample (markers aside). */
  private static boolean startsSentence(TypingSamples.Sample sample) {
    for (String word : sample.getContextList()) {
      if (!word.equals("<s>") && !word.equals("</s>")) {
        return false;
      }
    }
    return true;
  }

  private static List<String> words(String text) {
    List<String> words = new ArrayList<>();
    for (String word : text.trim().split("\\s+")) {
      if (!word.isEmpty()) {
        words.add(word);
      }
    }
    return words;
  }

  private static boolean typeSentences(String models, String samplesPath, String preset,
      String languageName, KeyboardLanguageParams language, String locale, String top1)
      throws InvalidProtocolBufferException {
    SampleFileReader samples;
    try {
      samples = SampleFileReader.read(samplesPath);
    } catch (IOException e) {
      System.out.println("   cannot read the taps: " + e.getMessage());
      return false;
    }
    double noise = samples.samples().isEmpty() ? 0 : samples.samples().get(0).getNoise();
    System.out.printf("   %s on the %s layout, the %s model, taps %.2f of a key's size off the"
        + " key centres with human errors:%n", languageName, samples.header().getLayoutName(),
        preset, noise);
    JniTypingDriver driver = new JniTypingDriver();
    driver.createDecoder(samples.header().getLayout().toByteArray(), language);
    if (!driver.loadModel(models + "/" + preset + "/decoder", locale)) {
      System.out.println("     loadLanguageModelNative refused the model");
      return false;
    }
    // The samples in sentence order; a sentence is typed only when a later
    // sample shows it ended within the file.
    List<List<TypingSamples.Sample>> sentences = new ArrayList<>();
    int current = -1;
    for (TypingSamples.Sample sample : samples.samples()) {
      if (sample.getKind() != TypingSamples.InputKind.TAPS) {
        continue;
      }
      if (sample.getSentence() != current) {
        sentences.add(new ArrayList<>());
        current = sample.getSentence();
      }
      sentences.get(sentences.size() - 1).add(sample);
    }
    int typed = 0;
    int meantTotal = 0;
    int wordTotal = 0;
    for (int s = 0; s + 1 < sentences.size() && typed < DEMO_SENTENCES; ++s) {
      List<TypingSamples.Sample> sentence = sentences.get(s);
      if (!startsSentence(sentence.get(0))) {
        continue;  // begins past its sentence's first word
      }
      driver.startField("");
      List<String> meant = new ArrayList<>();
      StringBuilder keys = new StringBuilder();
      for (TypingSamples.Sample sample : sentence) {
        driver.type(TouchData.parseFrom(sample.getTouchData()));
        meant.add(sample.getTarget());
        keys.append(keys.length() > 0 ? " | " : "").append(sample.getLiteral());
        // A word whose last tap slipped onto the space bar is committed
        // already: a typist does not press it twice.
        if (!JniTypingDriver.fieldText().endsWith(" ")) {
          driver.pressKey(' ');
        }
      }
      String committed = JniTypingDriver.fieldText().trim();
      int asMeant = wordsAsMeant(meant, words(committed));
      ++typed;
      meantTotal += asMeant;
      wordTotal += meant.size();
      System.out.println("     meant:     \"" + String.join(" ", meant) + "\"");
      System.out.println("     keys hit:  \"" + keys + "\"");
      System.out.println("     committed: \"" + committed + "\" (" + asMeant + " of "
          + meant.size() + " words as meant)");
    }
    if (typed == 0) {
      System.out.println("     no whole sentence among the samples");
      return false;
    }
    String spatial = JniTypingDriver.spatialModelVersion();
    System.out.printf("     %d of %d words as meant (%.1f%%); the evaluation's top-1 for the"
        + " natives row on %s's test part at this noise, with context: %s%n", meantTotal,
        wordTotal, 100.0 * meantTotal / wordTotal, preset, top1.isEmpty() ? "not measured"
        : top1 + "%");
    System.out.println("     spatial model (getSpatialModelVersionNative): " + spatial);
    // How many words come out as meant is what the demo shows, not a test:
    // the part fails only when nothing could be typed.
    return wordTotal > 0;
  }
}
