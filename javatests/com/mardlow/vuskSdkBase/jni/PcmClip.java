package com.mardlow.vuskSdkBase.jni;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.ShortBuffer;
import java.nio.file.Files;
import java.nio.file.Path;

/** Reads the synthesised test clip: raw 16-bit little-endian samples. */
public final class PcmClip {
  private PcmClip() {}

  /** The clip named by the system property {@code vusk.clip}. */
  public static int[] fromProperty() throws IOException {
    String path = System.getProperty("vusk.clip");
    if (path == null) {
      throw new IOException("system property vusk.clip is not set");
    }
    return read(Path.of(path));
  }

  public static int[] read(Path path) throws IOException {
    ShortBuffer shorts =
        ByteBuffer.wrap(Files.readAllBytes(path)).order(ByteOrder.LITTLE_ENDIAN).asShortBuffer();
    int[] samples = new int[shorts.remaining()];
    for (int i = 0; i < samples.length; i++) {
      samples[i] = shorts.get(i);
    }
    return samples;
  }
}
