package typing;

import java.io.BufferedInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;

/**
 * Reads the typing evaluation's sample file (tools/typing/typing_samples.proto): a
 * length-delimited SampleFileHeader, then length-delimited Samples until the end. The JNI
 * driver of the decoder hands each sample's layout and touch data bytes to the natives as
 * they are.
 */
public final class SampleFileReader {
  private final TypingSamples.SampleFileHeader header;
  private final List<TypingSamples.Sample> samples;

  private SampleFileReader(
      TypingSamples.SampleFileHeader header, List<TypingSamples.Sample> samples) {
    this.header = header;
    this.samples = samples;
  }

  /** Reads the whole file; an empty file, a damaged record or another format version throws. */
  public static SampleFileReader read(String path) throws IOException {
    try (InputStream in = new BufferedInputStream(new FileInputStream(path))) {
      return read(in);
    }
  }

  public static SampleFileReader read(InputStream in) throws IOException {
    TypingSamples.SampleFileHeader header = TypingSamples.SampleFileHeader.parseDelimitedFrom(in);
    if (header == null) {
      throw new IOException("empty sample file");
    }
    if (header.getFormatVersion() != 1) {
      throw new IOException("unknown format version " + header.getFormatVersion());
    }
    List<TypingSamples.Sample> samples = new ArrayList<>();
    for (TypingSamples.Sample sample = TypingSamples.Sample.parseDelimitedFrom(in);
        sample != null;
        sample = TypingSamples.Sample.parseDelimitedFrom(in)) {
      samples.add(sample);
    }
    return new SampleFileReader(header, samples);
  }

  public TypingSamples.SampleFileHeader header() {
    return header;
  }

  public List<TypingSamples.Sample> samples() {
    return samples;
  }
}
