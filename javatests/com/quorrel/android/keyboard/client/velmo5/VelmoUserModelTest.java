package com.quorrel.android.keyboard.client.velmo5;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.google.protobuf.InvalidProtocolBufferException;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import keyboard.decoder.KeyboardDecoder.DynamicLmGetNgramRequest;
import keyboard.decoder.KeyboardDecoder.DynamicLmGetNgramResponse;
import keyboard.decoder.KeyboardDecoder.DynamicLmIncrementNgramRequest;
import keyboard.decoder.KeyboardDecoder.DynamicLmIncrementNgramResponse;
import keyboard.decoder.KeyboardDecoder.DynamicLmStats;
import keyboard.decoder.KeyboardDecoder.LanguageModelDescriptor;
import keyboard.decoder.KeyboardDecoder.LanguageModelType;
import keyboard.decoder.KeyboardDecoder.Ngram;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A user model through the real natives, across two JVMs: the first opens it,
 * counts 1,000 n-grams, flushes and closes it; the second (a later run of this
 * class, -Dvelmo.userModelPhase=read) opens the file and finds every count.
 * -Dvelmo.userModel names the file; the first run leaves beside it, as text,
 * what the model answered before its flush.
 */
class VelmoUserModelTest {
  private static final int INCREMENTS = 1000;
  private static final int WORDS = 100;
  private static final long DAY = 86400;

  private static String path;
  private static String phase;

  @BeforeAll
  static void initialise() {
    path = System.getProperty("velmo.userModel");
    phase = System.getProperty("velmo.userModelPhase", "write");
    assertEquals(0x10004, JniUtil.init(path.substring(0, path.lastIndexOf('/') + 1).getBytes(
        StandardCharsets.UTF_8)));
  }

  private static LanguageModelDescriptor descriptor() {
    return LanguageModelDescriptor.newBuilder()
        .setType(LanguageModelType.USER_HISTORY)
        .setFilePath(path)
        .setLocale("en-US")
        .build();
  }

  private static String word(int i) {
    return "w" + (i % WORDS);
  }

  /** Every third increment counts a bigram after the word before it. */
  private static String context(int i) {
    return i % 3 == 2 ? word(i - 1) : "";
  }

  /** The stats, then every n-gram of every word, one per line, sorted. */
  private static List<String> answers() throws InvalidProtocolBufferException {
    List<String> lines = new ArrayList<>();
    for (int w = 0; w < WORDS; ++w) {
      DynamicLmGetNgramResponse response =
          DynamicLmGetNgramResponse.parseFrom(
              DynamicLm.getNgramFromDynamicLmNative(
                  DynamicLmGetNgramRequest.newBuilder()
                      .setFirstTerm(word(w))
                      .setLanguageModel(descriptor())
                      .build()
                      .toByteArray()));
      for (Ngram ngram : response.getNgramsList()) {
        lines.add(
            ngram.getContext() + "|" + ngram.getTerm() + "|" + ngram.getCount() + "|"
                + ngram.getTime());
      }
    }
    Collections.sort(lines);
    DynamicLmStats stats =
        DynamicLmStats.parseFrom(DynamicLm.getDynamicLmStatsNative(descriptor().toByteArray()));
    lines.add(
        0,
        "stats " + stats.getNumWords() + " " + stats.getNumStoredNgrams() + " "
            + stats.getTotalCount());
    return lines;
  }

  private static Path expectedPath() {
    return Path.of(path + ".expected");
  }

  @Test
  void countsFlushesAndCloses() throws IOException {
    assumeTrue(phase.equals("write"));
    Files.deleteIfExists(Path.of(path));
    Files.deleteIfExists(expectedPath());
    assertTrue(DynamicLm.openDynamicLmNative(descriptor().toByteArray()));
    int[] seen = new int[WORDS];
    for (int i = 0; i < INCREMENTS; ++i) {
      DynamicLmIncrementNgramRequest request =
          DynamicLmIncrementNgramRequest.newBuilder()
              .setNgram(
                  Ngram.newBuilder()
                      .setTerm(word(i))
                      .setContext(context(i))
                      .setTime(DAY * (20000 + i / 100)))
              .setIncrement(1)
              .setLanguageModel(descriptor())
              .build();
      DynamicLmIncrementNgramResponse response =
          DynamicLmIncrementNgramResponse.parseFrom(
              DynamicLm.incrementNgramInDynamicLmNative(request.toByteArray()));
      // The answer is the word's own count: every n-gram ending in it
      // counts it once more.
      assertEquals(++seen[i % WORDS], response.getCount(), "increment " + i);
    }
    List<String> answers = answers();
    assertTrue(answers.get(0).startsWith("stats " + WORDS + " "), answers.get(0));
    DynamicLm.flushDynamicLmNative(descriptor().toByteArray());
    DynamicLm.closeDynamicLmNative(descriptor().toByteArray());
    assertTrue(Files.size(Path.of(path)) > 0);
    // Closed: the model answers nothing until it is opened again.
    assertEquals(0, DynamicLm.getDynamicLmStatsNative(descriptor().toByteArray()).length);
    Files.write(expectedPath(), answers, StandardCharsets.UTF_8);
  }

  @Test
  void aNewJvmReadsEveryCount() throws IOException {
    assumeTrue(phase.equals("read"));
    List<String> expected = Files.readAllLines(expectedPath(), StandardCharsets.UTF_8);
    assertTrue(expected.size() > WORDS);
    assertTrue(DynamicLm.openDynamicLmNative(descriptor().toByteArray()));
    assertEquals(expected, answers());
    DynamicLm.closeDynamicLmNative(descriptor().toByteArray());
  }
}
