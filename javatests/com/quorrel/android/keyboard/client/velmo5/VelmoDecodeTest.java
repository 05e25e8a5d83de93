package com.quorrel.android.keyboard.client.velmo5;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import keyboard.decoder.KeyboardDecoder.DecodedCandidate;
import keyboard.decoder.KeyboardDecoder.DecoderRequestMetadata;
import keyboard.decoder.KeyboardDecoder.GetInputContextRequest;
import keyboard.decoder.KeyboardDecoder.GetInputContextResponse;
import keyboard.decoder.KeyboardDecoder.InputContext;
import keyboard.decoder.KeyboardDecoder.KeyPressRequest;
import keyboard.decoder.KeyboardDecoder.KeyPressResponse;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderParams;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderRequest;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderResponse;
import keyboard.decoder.KeyboardDecoder.KeyboardRuntimeParams;
import keyboard.decoder.KeyboardDecoder.LanguageModelDescriptor;
import keyboard.decoder.KeyboardDecoder.LanguageModelType;
import keyboard.decoder.KeyboardDecoder.ParseInputContextRequest;
import keyboard.decoder.KeyboardDecoder.ParseInputContextResponse;
import keyboard.decoder.KeyboardDecoder.TextSpan;
import keyboard.decoder.KeyboardLanguageParamsOuterClass.KeyboardLanguageParams;
import keyboard.decoder.TouchPoints.TouchAction;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import typing.SampleFileReader;
import typing.TypingSamples;

/**
 * Decoding through the real library as the application drives it: the
 * simulator's taps of "hello" (a sample file written at build time over the
 * qwerty-en layout) arrive one key press each, then a decode request asks for
 * suggestions, over the decoder-ready en-small model, its packed xz copy, and
 * a gesture trace.
 */
class VelmoDecodeTest {
  private static final int JNI_VERSION_1_4 = 0x10004;

  @TempDir static Path crashDirectory;
  private static SampleFileReader samples;

  private long order;
  private int version;
  /** The candidate of the last decode that autocorrection would apply, or null. */
  private String autocorrection;

  @BeforeAll
  static void initialise() throws IOException {
    assertEquals(
        JNI_VERSION_1_4,
        JniUtil.init(crashDirectory.toString().getBytes(StandardCharsets.UTF_8)));
    samples = SampleFileReader.read(System.getProperty("velmo.samples"));
  }

  @BeforeEach
  void createDecoder() {
    Decoder.createOrResetDecoderNative(
        KeyboardDecoderParams.newBuilder()
            .addLanguageParams(
                KeyboardLanguageParams.newBuilder()
                    .setLanguageCode("en")
                    .setRegion("US")
                    .setSpaceDelimited(true)
                    .setStandaloneCharacters(".,!? ")
                    .setSentenceEndCharacters(".!?"))
            .build()
            .toByteArray());
    Decoder.setKeyboardLayoutNative(samples.header().getLayout().toByteArray());
    Decoder.setRuntimeParamsNative(
        KeyboardRuntimeParams.newBuilder()
            .setTrackInputContext(true)
            .setMaxContextLength(200)
            .setMaxHistoryDepth(20)
            .setLearningEnabled(false)
            .setEnableAutocorrection(true)
            .build()
            .toByteArray());
  }

  private static byte[] mainModel(String path) {
    return LanguageModelDescriptor.newBuilder()
        .setType(LanguageModelType.MAIN)
        .setLocale("en-US")
        .setFilePath(path)
        .build()
        .toByteArray();
  }

  private DecoderRequestMetadata nextMetadata() {
    return DecoderRequestMetadata.newBuilder()
        .setRequestOrder(++order)
        .setDecoderContextVersion(version)
        .build();
  }

  private void startEmpty() throws IOException {
    ParseInputContextResponse parsed =
        ParseInputContextResponse.parseFrom(
            Decoder.parseInputContextNative(
                ParseInputContextRequest.newBuilder()
                    .setMetadata(nextMetadata())
                    .build()
                    .toByteArray()));
    if (parsed.getInputContextVersion() > 0) {
      version = parsed.getInputContextVersion();
    }
  }

  private List<String> fetch(KeyboardDecoderRequest.Builder request) throws IOException {
    KeyboardDecoderResponse response =
        KeyboardDecoderResponse.parseFrom(
            Decoder.decodeNative(
                request.setNumCandidates(5).setMetadata(nextMetadata()).build().toByteArray()));
    if (response.getClientDiff().getInputContextVersion() > 0) {
      version = response.getClientDiff().getInputContextVersion();
    }
    List<String> texts = new ArrayList<>();
    autocorrection = null;
    for (DecodedCandidate candidate : response.getClientDiff().getSuggestionDiff().getCandidatesList()) {
      texts.add(candidate.getText());
      if (candidate.getIsAutocorrection()) {
        autocorrection = candidate.getText();
      }
    }
    return texts;
  }

  private void press(TouchPoint point) throws IOException {
    KeyPressResponse pressed =
        KeyPressResponse.parseFrom(
            Decoder.onKeyPressNative(
                KeyPressRequest.newBuilder()
                    .setTouchData(TouchData.newBuilder().addTouchPoints(point))
                    .setMetadata(nextMetadata())
                    .build()
                    .toByteArray()));
    if (pressed.getClientDiff().getInputContextVersion() > 0) {
      version = pressed.getClientDiff().getInputContextVersion();
    }
  }

  /** One onKeyPressNative per tap (its DOWN point), then decodeNative. */
  private List<String> typeAndDecode(TouchData taps) throws IOException {
    startEmpty();
    for (TouchPoint point : taps.getTouchPointsList()) {
      if (point.getAction() == TouchAction.DOWN) {
        press(point);
      }
    }
    return fetch(KeyboardDecoderRequest.newBuilder());
  }

  private static List<String> storedTexts() throws IOException {
    InputContext stored =
        GetInputContextResponse.parseFrom(
                Decoder.getInputContextNative(
                    GetInputContextRequest.getDefaultInstance().toByteArray()))
            .getInputContext();
    List<String> texts = new ArrayList<>();
    for (TextSpan span : stored.getSpansList()) {
      texts.add(span.getText());
    }
    return texts;
  }

  private static TouchPoint keyTap(int code) {
    return TouchPoint.newBuilder().setAction(TouchAction.DOWN).setKeyCode(code).build();
  }

  private List<TypingSamples.Sample> hello(TypingSamples.InputKind kind, double noise) {
    List<TypingSamples.Sample> found = new ArrayList<>();
    for (TypingSamples.Sample sample : samples.samples()) {
      if (sample.getTarget().equals("hello")
          && sample.getKind() == kind
          && (kind == TypingSamples.InputKind.GESTURE || sample.getNoise() == noise)) {
        found.add(sample);
      }
    }
    return found;
  }

  @Test
  void noisyTapsOfHelloComeBackAsHello() throws IOException {
    assertTrue(Decoder.loadLanguageModelNative(mainModel(System.getProperty("velmo.model"))));
    for (double noise : new double[] {0.2, 0.35}) {
      List<TypingSamples.Sample> taps = hello(TypingSamples.InputKind.TAPS, noise);
      assertEquals(20, taps.size());
      for (TypingSamples.Sample sample : taps) {
        List<String> texts = typeAndDecode(TouchData.parseFrom(sample.getTouchData()));
        int rank = texts.indexOf("hello");
        String what = "noise " + noise + " sample " + sample.getId() + ": " + texts;
        assertTrue(rank >= 0 && rank < 3, what);
        if (noise == 0.2) {
          assertEquals(0, rank, what);
        }
      }
    }
  }

  @Test
  void aGestureTraceOfHello() throws IOException {
    assertTrue(Decoder.loadLanguageModelNative(mainModel(System.getProperty("velmo.model"))));
    TypingSamples.Sample trace = hello(TypingSamples.InputKind.GESTURE, 0).get(0);
    startEmpty();
    List<String> texts =
        fetch(
            KeyboardDecoderRequest.newBuilder()
                .setTouchData(TouchData.parseFrom(trace.getTouchData())));
    int rank = texts.indexOf("hello");
    assertTrue(rank >= 0 && rank < 3, texts.toString());
  }

  @Test
  void thePackedDictGivesTheSameAndItsVersion(@TempDir Path dir) throws IOException {
    Path dict = dir.resolve("en-small.dict");
    Files.copy(Paths.get(System.getProperty("velmo.dict")), dict);
    long packedVersion =
        Decoder.getLmContentVersionNative(mainModel(System.getProperty("velmo.packed")));
    assertTrue(packedVersion > 0);
    assertTrue(Decoder.loadLanguageModelNative(mainModel(dict.toString())));
    assertEquals(packedVersion, Decoder.getLmContentVersionNative(mainModel(dict.toString())));
    for (TypingSamples.Sample sample : hello(TypingSamples.InputKind.TAPS, 0.2)) {
      List<String> texts = typeAndDecode(TouchData.parseFrom(sample.getTouchData()));
      assertEquals(0, texts.indexOf("hello"), texts.toString());
    }
  }

  /**
   * Noisy taps whose nearest keys spell another string: the space commits the
   * autocorrection "hello" offered beside the typed string, and the backspace
   * right after it gives back what the keys spelled.
   */
  @Test
  void aBackspaceRevertsTheAutocorrectionASpaceApplied() throws IOException {
    assertTrue(Decoder.loadLanguageModelNative(mainModel(System.getProperty("velmo.model"))));
    int reverted = 0;
    for (TypingSamples.Sample sample : hello(TypingSamples.InputKind.TAPS, 0.35)) {
      if (sample.getLiteral().equals("hello")) {
        continue;
      }
      List<String> texts = typeAndDecode(TouchData.parseFrom(sample.getTouchData()));
      String what = "sample " + sample.getId() + " on keys " + sample.getLiteral() + ": " + texts;
      if (!"hello".equals(autocorrection)) {
        continue;
      }
      assertEquals(List.of(sample.getLiteral()), storedTexts(), what);
      press(keyTap(' '));
      assertEquals(List.of("hello", " ", ""), storedTexts(), what);
      press(keyTap(8));
      assertEquals(sample.getLiteral(), String.join("", storedTexts()), what);
      ++reverted;
    }
    assertTrue(reverted > 0, "no sample whose keys spell another string was corrected");
  }
}
