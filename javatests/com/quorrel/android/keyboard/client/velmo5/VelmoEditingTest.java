package com.quorrel.android.keyboard.client.velmo5;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.protobuf.InvalidProtocolBufferException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import keyboard.decoder.KeyboardDecoder.DecoderRequestMetadata;
import keyboard.decoder.KeyboardDecoder.GetBlacklistedWordsResponse;
import keyboard.decoder.KeyboardDecoder.GetInputContextRequest;
import keyboard.decoder.KeyboardDecoder.GetInputContextResponse;
import keyboard.decoder.KeyboardDecoder.InputContext;
import keyboard.decoder.KeyboardDecoder.KeyPressRequest;
import keyboard.decoder.KeyboardDecoder.KeyPressResponse;
import keyboard.decoder.KeyboardDecoder.KeyboardDecoderParams;
import keyboard.decoder.KeyboardDecoder.KeyboardRuntimeParams;
import keyboard.decoder.KeyboardDecoder.LanguageModelDescriptor;
import keyboard.decoder.KeyboardDecoder.LanguageModelType;
import keyboard.decoder.KeyboardDecoder.ParseInputContextRequest;
import keyboard.decoder.KeyboardDecoder.ParseInputContextResponse;
import keyboard.decoder.KeyboardDecoder.ScrubDeleteRequest;
import keyboard.decoder.KeyboardDecoder.ScrubDeleteResponse;
import keyboard.decoder.KeyboardDecoder.SuggestionPressRequest;
import keyboard.decoder.KeyboardDecoder.SuggestionPressResponse;
import keyboard.decoder.KeyboardDecoder.TextFieldDiff;
import keyboard.decoder.KeyboardDecoder.TextSpan;
import keyboard.decoder.KeyboardLanguageParamsOuterClass.KeyboardLanguageParams;
import keyboard.decoder.Keyboard.Key;
import keyboard.decoder.Keyboard.KeyboardLayout;
import keyboard.decoder.TouchPoints.TouchAction;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Text edited through the decoder's natives: key presses, deletions, suggestion presses. */
class VelmoEditingTest {
  @TempDir static Path crashDirectory;

  private long order;
  private int version;

  @BeforeAll
  static void initialise() {
    JniUtil.init(crashDirectory.toString().getBytes(StandardCharsets.UTF_8));
  }

  /** A fresh English decoder tracking the context, the text parsed into it. */
  private void startWith(String before, boolean truncated, int minCursorForContext)
      throws InvalidProtocolBufferException {
    startWith(before, truncated, minCursorForContext, false);
  }

  private void startWith(String before, boolean truncated, int minCursorForContext, boolean learning)
      throws InvalidProtocolBufferException {
    Decoder.createOrResetDecoderNative(KeyboardDecoderParams.newBuilder()
        .addLanguageParams(KeyboardLanguageParams.newBuilder()
            .setLanguageCode("en")
            .setRegion("US")
            .setSpaceDelimited(true)
            .setStandaloneCharacters(".,!? ")
            .setSentenceEndCharacters(".!?"))
        .build()
        .toByteArray());
    Decoder.setRuntimeParamsNative(KeyboardRuntimeParams.newBuilder()
        .setTrackInputContext(true)
        .setLearningEnabled(learning)
        .setMaxContextLength(1000)
        .setPrunedContextLength(500)
        .setMaxHistoryDepth(100)
        .setPrunedHistoryDepth(50)
        .setMinCursorPositionForContext(minCursorForContext)
        .build()
        .toByteArray());
    KeyboardLayout.Builder layout = KeyboardLayout.newBuilder();
    for (char c : "abcdefghijklmnopqrstuvwxyz ".toCharArray()) layout.addKey(Key.newBuilder().setCode(c));
    Decoder.setKeyboardLayoutNative(layout.build().toByteArray());
    order = 0;
    ParseInputContextResponse parsed = ParseInputContextResponse.parseFrom(
        Decoder.parseInputContextNative(ParseInputContextRequest.newBuilder()
            .setTextBeforeCursor(before)
            .setTextBeforeCursorTruncated(truncated)
            .setMetadata(metadata())
            .build()
            .toByteArray()));
    version = parsed.getInputContextVersion();
  }

  private DecoderRequestMetadata metadata() {
    return DecoderRequestMetadata.newBuilder()
        .setRequestOrder(++order)
        .setDecoderContextVersion(version)
        .build();
  }

  private static TouchPoint tap(int code) {
    return TouchPoint.newBuilder().setAction(TouchAction.DOWN).setKeyCode(code).setX(1).setY(1).build();
  }

  private KeyPressResponse press(TouchData touchData) throws InvalidProtocolBufferException {
    KeyPressResponse response = KeyPressResponse.parseFrom(Decoder.onKeyPressNative(
        KeyPressRequest.newBuilder().setTouchData(touchData).setMetadata(metadata()).build().toByteArray()));
    if (response.getClientDiff().getInputContextVersion() > 0) {
      version = response.getClientDiff().getInputContextVersion();
    }
    return response;
  }

  private KeyPressResponse press(int code) throws InvalidProtocolBufferException {
    return press(TouchData.newBuilder().addTouchPoints(tap(code)).build());
  }

  private static InputContext stored() throws InvalidProtocolBufferException {
    return GetInputContextResponse.parseFrom(
            Decoder.getInputContextNative(GetInputContextRequest.getDefaultInstance().toByteArray()))
        .getInputContext();
  }

  private static List<String> texts(InputContext context) {
    List<String> texts = new ArrayList<>();
    for (TextSpan span : context.getSpansList()) texts.add(span.getText());
    return texts;
  }

  @Test
  void typingAWordKeyByKeyThenASpace() throws Exception {
    startWith("", false, 0);
    StringBuilder shown = new StringBuilder();
    for (char c : "hello ".toCharArray()) {
      KeyPressResponse response = press(c);
      assertEquals(0, response.getInputContextError());
      TextFieldDiff diff = response.getClientDiff().getTextFieldDiff();
      // The application replaces the tail it held by the replacement.
      String before = shown.toString();
      assertTrue(before.endsWith(diff.getReplacedTextBeforeCursor()));
      shown.setLength(before.length() - diff.getReplacedTextBeforeCursor().length());
      shown.append(diff.getReplacementTextBeforeCursor());
    }
    assertEquals("hello ", shown.toString());
    InputContext context = stored();
    assertEquals(List.of("hello", " ", ""), texts(context));
    assertTrue(context.getSpans(0).getCommitId() > 0);
    assertEquals(2, context.getStartOfComposingSpanIndex());
    assertEquals(3, context.getEndOfComposingSpanIndex());
  }

  @Test
  void aKeyPressWithTwoPointsChangesNothing() throws Exception {
    startWith("Hi", false, 0);
    InputContext before = stored();
    KeyPressResponse response =
        press(TouchData.newBuilder().addTouchPoints(tap('a')).addTouchPoints(tap('b')).build());
    assertEquals(0, response.getSerializedSize());
    assertEquals(before, stored());
  }

  @Test
  void backspaceAsksForMoreContextNearPrunedText() throws Exception {
    startWith("ab", true, 5);
    KeyPressResponse response = press(8);
    assertTrue(response.getMetadata().getNeedsMoreContext());
    assertEquals("a", String.join("", texts(stored())));
  }

  @Test
  void scrubDeletionAcrossSpans() throws Exception {
    startWith("a abcde xy", false, 0);
    ScrubDeleteResponse response = ScrubDeleteResponse.parseFrom(Decoder.onScrubDeleteNative(
        ScrubDeleteRequest.newBuilder()
            .setDeletedText("e xy")
            .setMetadata(metadata())
            .build()
            .toByteArray()));
    assertEquals(0, response.getInputContextError());
    assertTrue(response.getClientDiff().getInputContextVersion() > version);
    assertEquals("a abcd", String.join("", texts(stored())));
  }

  @Test
  void aForgetPressWithLearningOffKeepsTheContext() throws Exception {
    startWith("hello wor", false, 0);
    InputContext before = stored();
    SuggestionPressResponse response = SuggestionPressResponse.parseFrom(
        Decoder.onSuggestionPressNative(SuggestionPressRequest.newBuilder()
            .setAction(SuggestionPressRequest.Action.FORGET)
            .setCandidateText("world")
            .setMetadata(metadata())
            .build()
            .toByteArray()));
    assertTrue(response.getClientDiff().getInputContextVersion() > version);
    assertFalse(response.getMetadata().hasForgottenSpan());
    assertEquals(before.toBuilder().setRevertibleSpanIndex(-1).build(),
        stored().toBuilder().setRevertibleSpanIndex(-1).build());
  }

  private static List<String> blacklistedWords() throws InvalidProtocolBufferException {
    return GetBlacklistedWordsResponse.parseFrom(Decoder.getBlacklistedWordsNative()).getWordsList();
  }

  // An emoji needs no model to be blacklisted; the blacklist outlives its
  // decoder through its file.
  @Test
  void aForgottenEmojiStaysBlacklistedForTheNextDecoder(@TempDir Path user) throws Exception {
    byte[] blacklist = LanguageModelDescriptor.newBuilder()
        .setType(LanguageModelType.BLACKLIST)
        .setFilePath(user.resolve("en.blacklist").toString())
        .setLocale("en-US")
        .build()
        .toByteArray();
    String emoji = "\uD83D\uDE00";
    startWith("", false, 0, true);
    assertTrue(Decoder.loadLanguageModelNative(blacklist));
    assertEquals(List.of(), blacklistedWords());
    SuggestionPressResponse response = SuggestionPressResponse.parseFrom(
        Decoder.onSuggestionPressNative(SuggestionPressRequest.newBuilder()
            .setAction(SuggestionPressRequest.Action.FORGET)
            .setCandidateText(emoji + "!")
            .setMetadata(metadata())
            .build()
            .toByteArray()));
    assertEquals(0, response.getInputContextError());
    assertEquals(List.of(emoji + "!"), blacklistedWords());
    assertTrue(Decoder.flushPersonalizedDataToDiskNative());
    assertTrue(Files.size(user.resolve("en.blacklist")) > 0);
    assertFalse(Files.exists(user.resolve("en.blacklist.tmp")));

    startWith("", false, 0, true);
    assertEquals(List.of(), blacklistedWords());
    assertTrue(Decoder.loadLanguageModelNative(blacklist));
    assertEquals(List.of(emoji + "!"), blacklistedWords());
  }
}
