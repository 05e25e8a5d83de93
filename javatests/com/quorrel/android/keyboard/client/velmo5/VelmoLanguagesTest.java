package com.quorrel.android.keyboard.client.velmo5;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import keyboard.decoder.KeyboardLanguageParamsOuterClass.KeyboardLanguageParams;
import keyboard.decoder.TouchPoints.TouchData;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import typing.JniTypingDriver;
import typing.SampleFileReader;
import typing.TypingSamples;

/**
 * German and English words typed on the German layout through the real
 * library, as the application drives it (typing.JniTypingDriver): the
 * simulator's seeded taps at 0.35 of a key (a sample file written at build
 * time) over the decoder-ready en-small and de-small models, with one
 * language loaded, with both, and after the decoder is made again for one.
 */
class VelmoLanguagesTest {
  private static final int JNI_VERSION_1_4 = 0x10004;
  private static final KeyboardLanguageParams ENGLISH = JniTypingDriver.language("en", "US");
  private static final KeyboardLanguageParams GERMAN = JniTypingDriver.language("de", "DE");

  @TempDir static Path crashDirectory;
  private static SampleFileReader samples;
  private final JniTypingDriver driver = new JniTypingDriver();

  @BeforeAll
  static void initialise() throws IOException {
    assertEquals(JNI_VERSION_1_4, JniTypingDriver.init(crashDirectory.toString()));
    samples = SampleFileReader.read(System.getProperty("velmo.samples"));
  }

  private static String model(String preset) {
    return System.getProperty("velmo.models") + "/" + preset + "/decoder";
  }

  private void load(String preset, String locale) {
    assertTrue(driver.loadModel(model(preset), locale), preset);
  }

  /**
   * The samples of a word whose taps all hit letters. A tap that lands on the
   * space bar ends the word there, as on a phone: such a sample types two
   * words, not this one.
   */
  private static List<TypingSamples.Sample> typed(String word) {
    List<TypingSamples.Sample> found = new ArrayList<>();
    for (TypingSamples.Sample sample : samples.samples()) {
      if (sample.getTarget().equals(word)
          && sample.getLiteral().codePoints().allMatch(Character::isLetter)) {
        found.add(sample);
      }
    }
    assertTrue(
        found.size() >= 3, found.size() + " samples of " + word + " typed on letters only");
    return found;
  }

  private List<String> type(TypingSamples.Sample sample) throws IOException {
    driver.startField("");
    return driver.type(TouchData.parseFrom(sample.getTouchData()));
  }

  private void expectInTopThree(String word) throws IOException {
    for (TypingSamples.Sample sample : typed(word)) {
      List<String> candidates = type(sample);
      int rank = candidates.indexOf(word);
      assertTrue(
          rank >= 0 && rank < 3,
          word + " sample " + sample.getId() + " on keys " + sample.getLiteral() + ": " + candidates);
    }
  }

  /** The words of a decoder-ready model: its lm.sym's symbols, lower-cased. */
  private static Set<String> vocabulary(String preset) throws IOException {
    Set<String> words = new HashSet<>();
    // Literal and marker symbols are not UTF-8: they decode to replacement
    // characters, which no candidate holds.
    String table =
        new String(Files.readAllBytes(Paths.get(model(preset), "lm.sym")), StandardCharsets.UTF_8);
    for (String line : table.split("\n")) {
      int tab = line.lastIndexOf('\t');
      if (tab > 0) {
        words.add(line.substring(0, tab).toLowerCase(Locale.ROOT));
      }
    }
    return words;
  }

  private void createDecoder(KeyboardLanguageParams... languages) {
    driver.createDecoder(samples.header().getLayout().toByteArray(), languages);
  }

  @Test
  void noisyTapsOfSchoenOnTheGermanLayout() throws IOException {
    createDecoder(GERMAN);
    load("de-small", "de-DE");
    expectInTopThree("schön");
    // The keyboard decoder, and its spatial model, are made at the first decode.
    assertEquals("Bikey_0", JniTypingDriver.spatialModelVersion());
  }

  @Test
  void withBothLanguagesLoadedEachLanguagesWordComesBack() throws IOException {
    createDecoder(ENGLISH, GERMAN);
    load("en-small", "en-US");
    load("de-small", "de-DE");
    expectInTopThree("schön");
    expectInTopThree("because");
  }

  /**
   * A decoder made again for one language answers from that language's model
   * only: the other language's word, which comes back with both loaded
   * (above), typed with noise no longer comes back unless the keys spelled it.
   */
  @Test
  void aDecoderMadeAgainForOneLanguageOffersOnlyItsWords() throws IOException {
    record Case(KeyboardLanguageParams language, String preset, String locale, String word) {}
    for (Case c :
        List.of(
            new Case(GERMAN, "de-small", "de-DE", "because"),
            new Case(ENGLISH, "en-small", "en-US", "schön"))) {
      createDecoder(ENGLISH, GERMAN);
      load("en-small", "en-US");
      load("de-small", "de-DE");
      createDecoder(c.language());
      load(c.preset(), c.locale());
      assertFalse(
          vocabulary(c.preset()).contains(c.word()), c.word() + " is a word of " + c.preset());
      int misspelled = 0;
      for (TypingSamples.Sample sample : typed(c.word())) {
        List<String> candidates = type(sample);
        String what = c.preset() + ", " + c.word() + " on keys " + sample.getLiteral();
        assertFalse(candidates.isEmpty(), what);
        if (sample.getLiteral().equals(c.word())) {
          continue;
        }
        ++misspelled;
        for (String candidate : candidates) {
          assertFalse(candidate.equalsIgnoreCase(c.word()), what + ": " + candidates);
        }
      }
      assertTrue(misspelled > 0, "every sample of " + c.word() + " spells it");
    }
  }
}
