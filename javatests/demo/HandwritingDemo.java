package demo;

import com.quorrel.android.libraries.handwriting.classifiers.SingleCharRecognizerJNI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Recognises a few held-out characters of the latin model through the
 * handwriting natives, then again with recognition restricted to the digits
 * through the bundle's "num" language.
 */
public final class HandwritingDemo {
  private HandwritingDemo() {}

  private static float[][][] strokesOf(String line) {
    String[] strokeTexts = line.substring(line.indexOf('\t') + 1).split("\\|");
    float[][][] strokes = new float[strokeTexts.length][][];
    for (int s = 0; s < strokeTexts.length; ++s) {
      String[] points = strokeTexts[s].split(" ");
      strokes[s] = new float[points.length][4];
      for (int i = 0; i < points.length; ++i) {
        String[] v = points[i].split(",");
        for (int k = 0; k < 4; ++k) strokes[s][i][k] = Float.parseFloat(v[k]);
      }
    }
    return strokes;
  }

  private static String top3(long handle, float[][][] strokes) {
    float[] costs = new float[3];
    String[] labels = SingleCharRecognizerJNI.recognizeJNI(handle, strokes, 300, 300, costs);
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < 3; ++i) {
      out.append(String.format("%s\"%s\" %.3f", i > 0 ? ", " : "", labels[i], costs[i]));
    }
    return out.toString();
  }

  public static void main(String[] args) throws Exception {
    Path latin = Paths.get(System.getProperty("handwriting.models"), "latin");
    System.out.println("== handwriting: SingleCharRecognizerJNI on the latin model (62 classes, made");
    System.out.println("   by tools/handwriting from Hershey glyphs); inks of the held-out font futuram;");
    System.out.println("   top 3 labels with their costs (-log probability, lower is better)");
    long handle = SingleCharRecognizerJNI.initJNIFromFile(latin.resolve("bundle.pb").toString());
    if (handle == 0) throw new IllegalStateException("the latin bundle did not load");
    List<String> wanted = List.of("7", "a", "G", "q", "S");
    List<String> lines = new ArrayList<>();
    for (String line : Files.readAllLines(latin.resolve("heldout_inks.txt"), StandardCharsets.UTF_8)) {
      String label = line.substring(0, line.indexOf('\t'));
      if (wanted.contains(label) && lines.stream().noneMatch(l -> l.startsWith(label + "\t"))) {
        lines.add(line);
      }
    }
    try {
      for (String line : lines) {
        System.out.println("   written \"" + line.substring(0, line.indexOf('\t')) + "\": "
            + top3(handle, strokesOf(line)));
      }
      int allowed = SingleCharRecognizerJNI.addAllowedClassesForLanguageJNI(handle, "num");
      System.out.println("   restricted with addAllowedClassesForLanguageJNI(\"num\"): " + allowed
          + " classes allowed");
      for (String line : lines) {
        System.out.println("   written \"" + line.substring(0, line.indexOf('\t')) + "\": "
            + top3(handle, strokesOf(line)));
      }
    } finally {
      SingleCharRecognizerJNI.deinitJNI(handle);
    }
  }
}
