package com.mardlow.vuskSdkBase.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class JNIConnectorCommonTest {
  private static int[] clip;

  @BeforeAll
  static void readClip() throws Exception {
    clip = PcmClip.fromProperty();
    assertEquals(48000, clip.length, "6 s at 8 kHz");
  }

  private static int low(int word) {
    return word & 0xFFFF;
  }

  private static int high(int word) {
    return word >>> 16;
  }

  @Test
  void blocksOfAThousandSamplesOrFewerGiveNull() {
    assertNull(JNIConnectorCommon.getMessage(new int[1000], FingerprintConfig.example(0)));
    assertNull(JNIConnectorCommon.getMessage(new int[0], FingerprintConfig.example(2)));
  }

  @Test
  void aBlockWithoutAnImageGivesAnEmptyArray() {
    int[] block = Arrays.copyOf(clip, 1001);
    for (int algo = 0; algo < 4; algo++) {
      int[] out = JNIConnectorCommon.getMessage(block, FingerprintConfig.example(algo));
      assertNotNull(out);
      assertEquals(0, out.length, "algo " + algo);
    }
  }

  @Test
  void unknownAlgoGivesAnEmptyArray() {
    FingerprintConfig config = FingerprintConfig.example(0);
    config.algo = 4;
    int[] out = JNIConnectorCommon.getMessage(clip, config);
    assertNotNull(out);
    assertEquals(0, out.length);
  }

  @Test
  void inconsistentConfigurationGivesAnEmptyArray() {
    FingerprintConfig config = FingerprintConfig.example(2);
    config.lengthOfFft = 1000;
    assertEquals(0, JNIConnectorCommon.getMessage(clip, config).length);
  }

  @Test
  void peakFormatsCarryTheirLengthTwice() {
    for (int algo = 0; algo <= 1; algo++) {
      int[] out = JNIConnectorCommon.getMessage(clip, FingerprintConfig.example(algo));
      assertTrue(out.length > 5, "algo " + algo);
      int n = out.length - 5;
      assertEquals(2 | 16 << 16, out[0]);
      assertEquals(algo, out[1]);
      assertEquals(n | n << 16, out[2]);
      assertEquals(0, out[3]);
      assertEquals(0, out[4]);
      Set<Integer> distinct = new HashSet<>();
      for (int i = 5; i < out.length; i++) {
        distinct.add(out[i]);
      }
      assertEquals(n, distinct.size(), "peak words are distinct points");
    }
  }

  @Test
  void waveletFormatsWithKeys() {
    for (int algo = 2; algo <= 3; algo++) {
      int[] out = JNIConnectorCommon.getMessage(clip, FingerprintConfig.example(algo));
      assertEquals(2 | 16 << 16, out[0]);
      assertEquals(algo | 1 << 16, out[1], "format, preFilt, no Huffman");
      int images = low(out[4]);
      assertEquals(19, images);
      assertEquals(32, high(out[4]));
      assertEquals(images * 25, high(out[2]), "keys");
      assertEquals(images * 8, low(out[3]), "pre-filter values");
      assertEquals(0, high(out[3]));
      assertEquals(images * 4 + images * 25, low(out[2]));
      assertEquals(5 + low(out[2]), out.length);
    }
  }

  @Test
  void twoByteKeysCarryTheirIndexAbove() {
    FingerprintConfig config = FingerprintConfig.example(2);
    config.noOfLshKeys = 2;
    int[] out = JNIConnectorCommon.getMessage(clip, config);
    int images = low(out[4]);
    assertEquals(images * 50, high(out[2]));
    int firstKey = 5 + low(out[3]) / 2;
    for (int i = 0; i < images * 50; i++) {
      assertEquals(i % 50, out[firstKey + i] >>> 16, "key " + i);
    }
  }

  @Test
  void waveletFormatWithHuffmanPacking() {
    FingerprintConfig config = FingerprintConfig.example(2);
    config.isHuffmanRequired = true;
    config.imageSkipForMatcher = true;
    config.preFilt = 0;
    int[] out = JNIConnectorCommon.getMessage(clip, config);
    assertEquals(2 | 1 << 24, out[1]);
    assertEquals(10, low(out[4]), "images 0, 2, ..., 18");
    assertEquals(64, high(out[4]));
    assertEquals(1000, high(out[2]), "min-hash values coded");
    assertEquals(0, low(out[3]));
    assertEquals(5 + low(out[2]), out.length);
  }

  @Test
  void samplesKeepTheirLowSixteenBits() {
    FingerprintConfig config = FingerprintConfig.example(0);
    int[] reference = JNIConnectorCommon.getMessage(clip, config);
    int[] shifted = new int[clip.length];
    for (int i = 0; i < clip.length; i++) {
      shifted[i] = clip[i] + ((i % 3) - 1) * 65536;
    }
    assertArrayEquals(reference, JNIConnectorCommon.getMessage(shifted, config));

    // 65536 is 0 and 32768 is -32768.
    int[] zeros = new int[4000];
    int[] wrapped = new int[4000];
    int[] extremes = new int[4000];
    int[] negative = new int[4000];
    for (int i = 0; i < 4000; i++) {
      wrapped[i] = 65536;
      extremes[i] = i % 7 == 0 ? 32768 : (i % 5) * 1000;
      negative[i] = i % 7 == 0 ? -32768 : (i % 5) * 1000;
    }
    FingerprintConfig small = FingerprintConfig.example(0);
    small.clusterLength = 4;
    small.clusterHop = 4;
    int[] ofZeros = JNIConnectorCommon.getMessage(zeros, small);
    assertTrue(ofZeros.length >= 5);
    assertArrayEquals(ofZeros, JNIConnectorCommon.getMessage(wrapped, small));
    int[] ofNegative = JNIConnectorCommon.getMessage(negative, small);
    assertTrue(ofNegative.length > 5);
    assertArrayEquals(ofNegative, JNIConnectorCommon.getMessage(extremes, small));
  }

  @Test
  void aMissingOrMistypedFieldThrowsNoSuchFieldError() {
    assertThrows(NoSuchFieldError.class, () -> JNIConnectorCommon.getMessage(clip, new Object()));
    assertThrows(
        NoSuchFieldError.class, () -> JNIConnectorCommon.getMessage(clip, new MistypedConfig()));
  }

  @Test
  void nullArgumentsThrowNullPointerException() {
    assertThrows(
        NullPointerException.class,
        () -> JNIConnectorCommon.getMessage(null, FingerprintConfig.example(0)));
    assertThrows(NullPointerException.class, () -> JNIConnectorCommon.getMessage(clip, null));
  }

  @Test
  void concurrentCallsShareNoState() throws Exception {
    ExecutorService pool = Executors.newFixedThreadPool(4);
    try {
      List<Future<int[]>> results = new java.util.ArrayList<>();
      for (int i = 0; i < 8; i++) {
        int algo = i % 4;
        results.add(
            pool.submit(() -> JNIConnectorCommon.getMessage(clip, FingerprintConfig.example(algo))));
      }
      for (int i = 0; i < 8; i++) {
        int[] expected = JNIConnectorCommon.getMessage(clip, FingerprintConfig.example(i % 4));
        assertArrayEquals(expected, results.get(i).get(), "call " + i);
      }
    } finally {
      pool.shutdown();
    }
  }

  /** preFilt, the first field read, declared as a long instead of an int. */
  static class MistypedConfig {
    public long preFilt;
  }
}
