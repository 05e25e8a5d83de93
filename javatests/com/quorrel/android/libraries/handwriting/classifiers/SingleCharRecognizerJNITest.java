package com.quorrel.android.libraries.handwriting.classifiers;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.content.res.AssetFileDescriptor;
import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The handwriting natives on the digits model that tools/handwriting builds. */
class SingleCharRecognizerJNITest {
  private static Path digits;
  private static long handle;
  private static List<HeldOutInk> heldOut;

  private static final class HeldOutInk {
    final String label;
    final float[][][] strokes;

    HeldOutInk(String label, float[][][] strokes) {
      this.label = label;
      this.strokes = strokes;
    }
  }

  /** heldout_inks.txt: label, tab, strokes split by "|", points "x,y,t,p" split by spaces. */
  private static List<HeldOutInk> readHeldOut(Path path) throws IOException {
    List<HeldOutInk> inks = new ArrayList<>();
    for (String line : Files.readAllLines(path, StandardCharsets.UTF_8)) {
      int tab = line.indexOf('\t');
      String[] strokeTexts = line.substring(tab + 1).split("\\|");
      float[][][] strokes = new float[strokeTexts.length][][];
      for (int s = 0; s < strokeTexts.length; ++s) {
        String[] points = strokeTexts[s].split(" ");
        strokes[s] = new float[points.length][4];
        for (int i = 0; i < points.length; ++i) {
          String[] values = points[i].split(",");
          for (int k = 0; k < 4; ++k) strokes[s][i][k] = Float.parseFloat(values[k]);
        }
      }
      inks.add(new HeldOutInk(line.substring(0, tab), strokes));
    }
    return inks;
  }

  private static HeldOutInk firstInkOf(String label) {
    for (HeldOutInk ink : heldOut) {
      if (ink.label.equals(label)) return ink;
    }
    throw new AssertionError("no held-out ink " + label);
  }

  @BeforeAll
  static void loadModel() throws IOException {
    digits = Paths.get(System.getProperty("handwriting.models"), "digits");
    heldOut = readHeldOut(digits.resolve("heldout_inks.txt"));
    handle = SingleCharRecognizerJNI.initJNIFromFile(digits.resolve("bundle.pb").toString());
    assertNotEquals(0, handle);
  }

  @AfterAll
  static void release() {
    SingleCharRecognizerJNI.deinitJNI(handle);
  }

  @Test
  void heldOutSevenComesBackFirst() {
    float[] scores = new float[10];
    String[] labels =
        SingleCharRecognizerJNI.recognizeJNI(handle, firstInkOf("7").strokes, 300, 300, scores);
    assertEquals(10, labels.length);
    assertEquals("7", labels[0]);
    for (int i = 1; i < 10; ++i) assertTrue(scores[i - 1] <= scores[i]);
  }

  @Test
  void accuracyThroughTheNativesEqualsTheBuildersFigure() throws IOException {
    String report = new String(Files.readAllBytes(digits.resolve("report.txt")), StandardCharsets.UTF_8);
    Matcher m = Pattern.compile("heldout (\\d+) top1 (\\d+)").matcher(report);
    assertTrue(m.find());
    int top1 = 0;
    for (HeldOutInk ink : heldOut) {
      String[] labels =
          SingleCharRecognizerJNI.recognizeJNI(handle, ink.strokes, 300, 300, new float[1]);
      if (labels[0].equals(ink.label)) ++top1;
    }
    assertEquals(Integer.parseInt(m.group(1)), heldOut.size());
    assertEquals(Integer.parseInt(m.group(2)), top1);
  }

  @Test
  void initialisersFromPartsFileAndDescriptorAgree() throws IOException {
    byte[] inkReader = Files.readAllBytes(digits.resolve("ink_reader.pb"));
    byte[] classifier = Files.readAllBytes(digits.resolve("classifier.blob"));
    long fromParts = SingleCharRecognizerJNI.initJNI(inkReader, classifier, 10);
    // The bundle at an offset that is no page multiple inside a larger file.
    byte[] bundle = Files.readAllBytes(digits.resolve("bundle.pb"));
    Path padded = Files.createTempFile("handwriting", ".bundle");
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    bytes.write(new byte[5000]);
    bytes.write(bundle);
    bytes.write(new byte[100]);
    Files.write(padded, bytes.toByteArray());
    long fromDescriptor;
    try (FileInputStream in = new FileInputStream(padded.toFile())) {
      AssetFileDescriptor afd = new AssetFileDescriptor(in.getFD(), 5000, bundle.length);
      fromDescriptor =
          SingleCharRecognizerJNI.initJNIFromAssetFileDescriptor(afd, 5000, bundle.length);
      assertEquals(
          0, SingleCharRecognizerJNI.initJNIFromAssetFileDescriptor(afd, 5000, bundle.length + 101));
    } finally {
      Files.delete(padded);
    }
    assertNotEquals(0, fromParts);
    assertNotEquals(0, fromDescriptor);
    float[][][] strokes = firstInkOf("3").strokes;
    float[] expectedScores = new float[10];
    String[] expected = SingleCharRecognizerJNI.recognizeJNI(handle, strokes, 300, 300, expectedScores);
    for (long other : new long[] {fromParts, fromDescriptor}) {
      float[] scores = new float[10];
      assertArrayEquals(expected, SingleCharRecognizerJNI.recognizeJNI(other, strokes, 300, 300, scores));
      assertArrayEquals(expectedScores, scores);
      SingleCharRecognizerJNI.deinitJNI(other);
    }
    assertEquals(0, SingleCharRecognizerJNI.initJNI(new byte[] {(byte) 0xff}, classifier, 10));
    assertEquals(0, SingleCharRecognizerJNI.initJNI(inkReader, new byte[3], 10));
    assertEquals(0, SingleCharRecognizerJNI.initJNI(inkReader, classifier, -1));
    assertEquals(0, SingleCharRecognizerJNI.initJNIFromFile(digits.resolve("missing.pb").toString()));
    SingleCharRecognizerJNI.deinitJNI(0);
  }

  @Test
  void restrictedRecognitionPadsToTheResultLimit() throws IOException {
    long five =
        SingleCharRecognizerJNI.initJNI(
            Files.readAllBytes(digits.resolve("ink_reader.pb")),
            Files.readAllBytes(digits.resolve("classifier.blob")),
            5);
    try {
      assertArrayEquals(
          new String[] {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
          SingleCharRecognizerJNI.supportedClassesJNI(five));
      assertEquals(2, SingleCharRecognizerJNI.addAllowedClassesJNI(five, new String[] {"7", "1", "7", null}));
      assertEquals(2, SingleCharRecognizerJNI.addAllowedClassesJNI(five, new String[] {"x", "77"}));
      float[][][] strokes = firstInkOf("7").strokes;
      float[] scores = new float[8];
      Arrays.fill(scores, 42f);
      String[] labels = SingleCharRecognizerJNI.recognizeJNI(five, strokes, 300, 300, scores);
      assertArrayEquals(new String[] {"7", "1", "", "", ""}, labels);
      assertTrue(scores[0] < scores[1]);
      assertArrayEquals(new float[] {0f, 0f, 0f, 42f, 42f, 42f}, Arrays.copyOfRange(scores, 2, 8));
      float[] shortScores = new float[1];
      SingleCharRecognizerJNI.recognizeJNI(five, strokes, 300, 300, shortScores);
      assertEquals(scores[0], shortScores[0]);
      SingleCharRecognizerJNI.clearAllowedClassesJNI(five);
      assertEquals(3, SingleCharRecognizerJNI.addAllowedClassesRangeJNI(five, '3', '5'));
      assertEquals(3, SingleCharRecognizerJNI.addAllowedClassesRangeJNI(five, '9', '8'));
      SingleCharRecognizerJNI.clearAllowedClassesJNI(five);
      // Built from parts: no language is known.
      assertEquals(0, SingleCharRecognizerJNI.addAllowedClassesForLanguageJNI(five, "num"));
      assertEquals(0, SingleCharRecognizerJNI.addAllowedClassesForLanguageJNI(five, null));
      assertEquals(0, SingleCharRecognizerJNI.addAllowedClassesForLanguageJNI(five, ""));
    } finally {
      SingleCharRecognizerJNI.deinitJNI(five);
    }
  }

  @Test
  void bundleLanguagesRestrictToDigits() {
    long fromFile = SingleCharRecognizerJNI.initJNIFromFile(digits.resolve("bundle.pb").toString());
    try {
      assertEquals(10, SingleCharRecognizerJNI.addAllowedClassesForLanguageJNI(fromFile, "num"));
      assertEquals(10, SingleCharRecognizerJNI.addAllowedClassesForLanguageJNI(fromFile, "fr"));
    } finally {
      SingleCharRecognizerJNI.deinitJNI(fromFile);
    }
  }

  @Test
  void gestureSearchScoresCandidates() {
    float[][][] strokes = firstInkOf("7").strokes;
    float[] scores = new float[4];
    SingleCharRecognizerJNI.gestureSearchJNI(
        handle, strokes, 300, 300, new String[] {"7", null, "1", "no class"}, scores, true);
    assertTrue(Float.isNaN(scores[1]));
    assertTrue(Float.isNaN(scores[3]));
    assertEquals(-1f, scores[0] + scores[2], 1e-6f);
    assertTrue(scores[0] < scores[2]);
    float[] raw = new float[2];
    SingleCharRecognizerJNI.gestureSearchJNI(
        handle, strokes, 300, 300, new String[] {"7", "7"}, raw, false);
    assertTrue(Float.isNaN(raw[0]));
    assertTrue(!Float.isNaN(raw[1]));
  }

  @Test
  void callerFaultsRaiseJavaExceptions() {
    float[][][] strokes = firstInkOf("1").strokes;
    assertThrows(
        IllegalStateException.class,
        () -> SingleCharRecognizerJNI.recognizeJNI(0, strokes, 300, 300, new float[1]));
    assertThrows(IllegalStateException.class, () -> SingleCharRecognizerJNI.supportedClassesJNI(0));
    assertThrows(IllegalStateException.class, () -> SingleCharRecognizerJNI.clearAllowedClassesJNI(0));
    assertThrows(
        IllegalStateException.class,
        () -> SingleCharRecognizerJNI.addAllowedClassesRangeJNI(0, 0, 9));
    IllegalArgumentException unequal =
        assertThrows(
            IllegalArgumentException.class,
            () ->
                SingleCharRecognizerJNI.gestureSearchJNI(
                    handle, strokes, 300, 300, new String[] {"1", "2"}, new float[3], false));
    assertTrue(unequal.getMessage().contains("numCandidates == numScores (2 vs. 3)"));
    assertThrows(
        NullPointerException.class,
        () -> SingleCharRecognizerJNI.recognizeJNI(handle, null, 300, 300, new float[1]));
    assertThrows(
        NullPointerException.class,
        () ->
            SingleCharRecognizerJNI.recognizeJNI(
                handle, new float[][][] {{{1, 2, 3, 4}, null}}, 300, 300, new float[1]));
    assertThrows(
        NullPointerException.class,
        () -> SingleCharRecognizerJNI.addAllowedClassesJNI(handle, null));
    assertThrows(
        ArrayIndexOutOfBoundsException.class,
        () ->
            SingleCharRecognizerJNI.recognizeJNI(
                handle, new float[][][] {{{1, 2, 3}}}, 300, 300, new float[1]));
  }

  @Test
  void longInkNeedsNoMoreLocalReferences() {
    float[][] points = new float[2000][];
    for (int i = 0; i < points.length; ++i) {
      points[i] = new float[] {100 + 50 * (float) Math.cos(i * 0.01), 100 + 50 * (float) Math.sin(i * 0.01), 10 * i, 0.5f};
    }
    String[] labels =
        SingleCharRecognizerJNI.recognizeJNI(handle, new float[][][] {points}, 300, 300, new float[10]);
    assertEquals(10, labels.length);
  }

  private static void writeVarint(ByteArrayOutputStream out, int value) {
    while ((value & ~0x7f) != 0) {
      out.write((value & 0x7f) | 0x80);
      value >>>= 7;
    }
    out.write(value);
  }

  /** The ink reader with its alphabet (field 1) replaced by the given labels. */
  private static byte[] withAlphabet(byte[] inkReader, String[] labels) {
    ByteArrayOutputStream alphabet = new ByteArrayOutputStream();
    for (String label : labels) {
      byte[] bytes = label.getBytes(StandardCharsets.UTF_8);
      alphabet.write(0x0a);
      writeVarint(alphabet, bytes.length);
      alphabet.write(bytes, 0, bytes.length);
    }
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    out.write(0x0a);
    writeVarint(out, alphabet.size());
    out.write(alphabet.toByteArray(), 0, alphabet.size());
    int pos = 0;
    while (pos < inkReader.length) {
      int start = pos;
      int tag = 0;
      for (int shift = 0; ; shift += 7) {
        int b = inkReader[pos++] & 0xff;
        tag |= (b & 0x7f) << shift;
        if (b < 0x80) break;
      }
      assertEquals(2, tag & 7);
      int length = 0;
      for (int shift = 0; ; shift += 7) {
        int b = inkReader[pos++] & 0xff;
        length |= (b & 0x7f) << shift;
        if (b < 0x80) break;
      }
      pos += length;
      if ((tag >>> 3) != 1) out.write(inkReader, start, pos - start);
    }
    return out.toByteArray();
  }

  @Test
  void emojiLabelSurvivesBothDirections() throws IOException {
    String emoji = "\uD83D\uDE00";
    String[] labels = {"0", "1", "2", "3", "4", "5", "6", "7", "8", emoji};
    long withEmoji =
        SingleCharRecognizerJNI.initJNI(
            withAlphabet(Files.readAllBytes(digits.resolve("ink_reader.pb")), labels),
            Files.readAllBytes(digits.resolve("classifier.blob")),
            3);
    assertNotEquals(0, withEmoji);
    try {
      assertArrayEquals(labels, SingleCharRecognizerJNI.supportedClassesJNI(withEmoji));
      assertEquals(1, SingleCharRecognizerJNI.addAllowedClassesJNI(withEmoji, new String[] {emoji}));
      String[] result =
          SingleCharRecognizerJNI.recognizeJNI(withEmoji, firstInkOf("1").strokes, 300, 300, new float[3]);
      assertArrayEquals(new String[] {emoji, "", ""}, result);
      SingleCharRecognizerJNI.clearAllowedClassesJNI(withEmoji);
      assertEquals(1, SingleCharRecognizerJNI.addAllowedClassesRangeJNI(withEmoji, 0x1F600, 0x1F600));
    } finally {
      SingleCharRecognizerJNI.deinitJNI(withEmoji);
    }
  }
}
