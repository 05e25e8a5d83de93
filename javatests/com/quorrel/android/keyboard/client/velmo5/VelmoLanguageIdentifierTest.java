package com.quorrel.android.keyboard.client.velmo5;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import keyboard.decoder.KeyboardDecoder.InputContext;
import keyboard.decoder.KeyboardDecoder.LanguageIdentificationRequest;
import keyboard.decoder.KeyboardDecoder.LanguageIdentificationResponse;
import keyboard.decoder.KeyboardDecoder.RawFileReadRequest;
import keyboard.decoder.KeyboardDecoder.TextSpan;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.io.TempDir;

/**
 * The language identifier the model builder makes (English and German, stored
 * inside a larger file at an offset), read, asked and released through the
 * three natives as the application calls them. The identifier is process-wide,
 * so this class has a JVM of its own and its tests run in order.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class VelmoLanguageIdentifierTest {
  private static final int JNI_VERSION_1_4 = 0x10004;

  @TempDir static Path crashDirectory;
  private static String modelPath;
  private static long modelOffset;
  private static Path heldOut;

  @BeforeAll
  static void initialise() {
    assertEquals(
        JNI_VERSION_1_4,
        JniUtil.init(crashDirectory.toString().getBytes(StandardCharsets.UTF_8)));
    modelPath = System.getProperty("velmo.langid");
    modelOffset = Long.parseLong(System.getProperty("velmo.langidOffset"));
    heldOut = Paths.get(modelPath).getParent();
  }

  /** The first sentence of at least 60 bytes that the builder held out of training. */
  private static String heldOutSentence(String language) throws IOException {
    for (String line :
        Files.readAllLines(heldOut.resolve("langid-heldout-" + language + ".txt"))) {
      if (line.getBytes(StandardCharsets.UTF_8).length >= 60) return line;
    }
    throw new AssertionError("no held-out " + language + " sentence");
  }

  /**
   * The text as the application sends it: committed spans count, the span
   * still being composed (commit id -1) does not.
   */
  private static LanguageIdentificationResponse identify(String locale, String text)
      throws Exception {
    String[] words = text.split(" ", 2);
    InputContext context = InputContext.newBuilder()
        .addSpans(TextSpan.newBuilder().setText(words[0] + " ").setCommitId(1))
        .addSpans(TextSpan.newBuilder().setText(words.length > 1 ? words[1] : "").setCommitId(2))
        .addSpans(TextSpan.newBuilder().setText(" xqzv").setCommitId(-1))
        .build();
    byte[] answer = LanguageIdentifier.identifyLanguageNative(
        LanguageIdentificationRequest.newBuilder()
            .setLocale(locale).setInputContext(context).build().toByteArray());
    assertNotNull(answer);
    return LanguageIdentificationResponse.parseFrom(answer);
  }

  @Test
  @Order(1)
  void identifiesHeldOutSentencesOfBothLanguages() throws Exception {
    LanguageIdentifier.readLanguageIdentifierNative(
        RawFileReadRequest.newBuilder()
            .setFilePath(modelPath).setOffset(modelOffset).build().toByteArray());
    String[][] cases = {{"en_US", "en"}, {"de_DE", "de"}};
    for (String[] c : cases) {
      LanguageIdentificationResponse response = identify(c[0], heldOutSentence(c[1]));
      assertTrue(response.getSuccess(), c[1]);
      assertEquals(c[1], response.getLanguageCode());
    }
  }

  @Test
  @Order(2)
  void onlyComposingTextIsAnEmptyText() throws Exception {
    InputContext composing = InputContext.newBuilder()
        .addSpans(TextSpan.newBuilder().setText("the house").setCommitId(-1))
        .build();
    LanguageIdentificationResponse response = LanguageIdentificationResponse.parseFrom(
        LanguageIdentifier.identifyLanguageNative(
            LanguageIdentificationRequest.newBuilder()
                .setLocale("en_US").setInputContext(composing).build().toByteArray()));
    assertTrue(response.hasSuccess());
    assertFalse(response.getSuccess());
    assertFalse(response.hasLanguageCode());
  }

  @Test
  @Order(3)
  void afterTheReleaseIdentifyAnswersNull() throws Exception {
    LanguageIdentifier.releaseLanguageIdentifierNative();
    assertNull(LanguageIdentifier.identifyLanguageNative(
        LanguageIdentificationRequest.newBuilder().setLocale("en_US").build().toByteArray()));
    // Read again at the wrong offset: the identifier is refused, and the
    // wrapper answers that it cannot identify.
    LanguageIdentifier.readLanguageIdentifierNative(
        RawFileReadRequest.newBuilder()
            .setFilePath(modelPath).setOffset(modelOffset + 1).build().toByteArray());
    LanguageIdentificationResponse response = identify("en_US", heldOutSentence("en"));
    assertTrue(response.hasSuccess());
    assertFalse(response.getSuccess());
    LanguageIdentifier.releaseLanguageIdentifierNative();
  }
}
