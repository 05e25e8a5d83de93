// The spectral front end and image stages against independent references.

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "fingerprint/band_energy_stage.h"
#include "fingerprint/band_slicer.h"
#include "fingerprint/fft_averager.h"
#include "fingerprint/frame_filter.h"
#include "fingerprint/haar_transform.h"
#include "fingerprint/radix_two_fft.h"
#include "fingerprint/spectrogram_image_buffer.h"
#include "fingerprint/spectrum_framer.h"
#include "fingerprint/window_table.h"

namespace fingerprint {
namespace {

constexpr double kPi = 3.141592653589793;

// A cosine of `bin` cycles per n samples. For a whole bin strictly between 0 and n / 2, an n-point
// transform of n samples gives magnitude amplitude * n / 2 at that bin and 0 at the other bins
// below n / 2.
std::vector<double> Tone(int n, double bin, int length, double amplitude = 1.0) {
  std::vector<double> v(length);
  for (int i = 0; i < length; ++i) v[i] = amplitude * std::cos(2 * kPi * bin * i / n);
  return v;
}

// The reference sums the DFT straight from its definition in natural order, while Transform works
// in place and leaves bin m at index BitReversed(m). The sizes stop at 512 because the reference
// costs n * n steps.
TEST(RadixTwoFftTest, MatchesNaiveDftInBitReversedOrder) {
  for (int n : {2, 8, 64, 512}) {
    std::vector<double> re(n), im(n);
    for (int i = 0; i < n; ++i) {
      re[i] = std::sin(0.37 * i * i + 1.0);
      im[i] = std::cos(1.3 * i) - 0.25;
    }
    std::vector<std::complex<double>> reference(n);
    double largest = 0;
    for (int m = 0; m < n; ++m) {
      for (int i = 0; i < n; ++i) {
        reference[m] += std::complex<double>(re[i], im[i]) *
                        std::polar(1.0, -2 * kPi * m * i / n);
      }
      largest = std::max(largest, std::abs(reference[m]));
    }
    RadixTwoFft fft(n);
    fft.Transform(re.data(), im.data());
    for (int m = 0; m < n; ++m) {
      const int at = fft.BitReversed(m);
      const std::complex<double> got(re[at], im[at]);
      // The tolerance is relative to the largest bin, since rounding errors follow the strength of
      // the whole signal: a nearly empty bin could never meet a bound relative to itself.
      EXPECT_LT(std::abs(got - reference[m]), 1e-4 * largest) << "n " << n << " bin " << m;
    }
  }
}

// The format's transform written as it states it: one butterfly loop,
// stage after stage, the float tables widened where they are used.
void FormatTransform(int n, double* re, double* im) {
  // Ends as the base-2 logarithm of n: for n = 8 it stops at 3, because 1 << 4 exceeds 8.
  int bits = 0;
  while ((1 << (bits + 1)) <= n) ++bits;
  std::vector<int> rev(n);
  for (int i = 0; i < n; ++i) {
    // Moves bit b to place bits - 1 - b; with 3 bits, index 1 (001) becomes 4 (100). The entries
    // start at zero, so the bits can be or-ed in.
    for (int b = 0; b < bits; ++b) rev[i] |= ((i >> b) & 1) << (bits - 1 - b);
  }
  std::vector<float> cos_table(n / 2), sin_table(n / 2);
  for (int k = 0; k < n / 2; ++k) {
    // The rounding to float is part of the expected result. Tables kept in double would change the
    // low bits of the output and break the exact comparison.
    cos_table[k] = static_cast<float>(std::cos(2 * kPi * k / n));
    sin_table[k] = static_cast<float>(std::sin(2 * kPi * k / n));
  }
  // Stage s splits the data into blocks of 2 * h values and pairs each value of the lower half
  // with the one h places further on. For n = 8, h runs through 4, 2 and 1.
  for (int s = 1; s <= bits; ++s) {
    const int h = n >> s;
    for (int d = 0; d < n; d += 2 * h) {
      for (int j = 0; j < h; ++j) {
        // The shift yields d / h, the same even number for every j of a block, so a block uses one
        // table entry. Being even, its reversal has a clear top bit and k stays below n / 2. With
        // n = 8, s = 2 and d = 4, h is 2, the shift gives 2 and rev[2] is 2.
        const int k = rev[(d + j) >> (bits - s)];
        const double wr = cos_table[k];
        // The minus sign makes this the forward transform, with factors exp(-2 pi i k / n).
        const double wi = -static_cast<double>(sin_table[k]);
        const int o = d + h + j;
        const double tr = re[o] * wr - im[o] * wi;
        const double ti = re[o] * wi + im[o] * wr;
        // The upper outputs are written first, as they need the old values at d + j. The order of
        // operations must stay as it is, because regrouping the sums could change the rounding.
        re[o] = re[d + j] - tr;
        im[o] = im[d + j] - ti;
        re[d + j] = re[d + j] + tr;
        im[d + j] = im[d + j] + ti;
      }
    }
  }
}

// Bit for bit (up to the sign of a zero, which no magnitude can see), on
// every size, with random frames, a zero second frame and exact zeros.
TEST(RadixTwoFftTest, IsTheFormatsButterflyLoopBitForBit) {
  // A fixed seed and a generator of its own give the same inputs on every run, so a mismatch can
  // be reproduced.
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the state are shifted to the range [-1, 1): 0 gives -1 and the largest
    // value, 2^24 - 1, gives just under 1. Each result is exact in a double.
    return (static_cast<int>(state >> 8) - (1 << 23)) / static_cast<double>(1 << 23);
  };
  for (int n = 2; n <= 4096; n *= 2) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<double> re(n), im(n);
      for (int i = 0; i < n; ++i) {
        re[i] = next();
        im[i] = kind == 1 ? 0.0 : next();
        if (kind == 2 && i % 3 == 0) re[i] = 0.0;
      }
      std::vector<double> expected_re = re, expected_im = im;
      FormatTransform(n, expected_re.data(), expected_im.data());
      RadixTwoFft fft(n);
      fft.Transform(re.data(), im.data());
      int mismatches = 0;
      for (int i = 0; i < n; ++i) {
        // Compared with != rather than by bytes, so that 0.0 and -0.0 count as equal. Mismatches
        // are counted to get one message per case instead of thousands.
        if (re[i] != expected_re[i] || im[i] != expected_im[i]) ++mismatches;
      }
      EXPECT_EQ(mismatches, 0) << "n " << n << " kind " << kind;
      std::vector<double> a(n / 2), b(n / 2), expected_a(n / 2), expected_b(n / 2);
      fft.SplitMagnitudes(re.data(), im.data(), a.data(), b.data());
      fft.SplitMagnitudes(expected_re.data(), expected_im.data(), expected_a.data(),
                          expected_b.data());
      // memcmp is stricter than the comparison above: the magnitudes must agree in every bit, even
      // where the two transforms differ in the sign of a zero.
      EXPECT_EQ(0, std::memcmp(a.data(), expected_a.data(), sizeof(double) * n / 2)) << n;
      EXPECT_EQ(0, std::memcmp(b.data(), expected_b.data(), sizeof(double) * n / 2)) << n;
      // A range of bins is the same bins of the whole split.
      const int begin = n / 8, end = n / 2 - n / 8;
      std::vector<double> part(n / 2);
      // Only the second frame's magnitudes are asked for here, and bin `begin` is expected at
      // part[0]. For n = 64 the range is bins 8 to 23; for n = 2 and 4, n / 8 is 0 and the range
      // is the whole half spectrum.
      fft.SplitMagnitudes(re.data(), im.data(), nullptr, part.data(), begin, end);
      for (int m = begin; m < end; ++m) EXPECT_EQ(part[m - begin], b[m]) << n << " " << m;
    }
  }
}

// Frames read through a window give what the window stage followed by the
// transform gives, bit for bit; also unwindowed and with a zero second frame.
TEST(RadixTwoFftTest, TransformOfWindowedFramesIsWindowThenTransform) {
  for (int n = 2; n <= 4096; n *= 2) {
    std::vector<double> a(n), b(n), window(n);
    for (int i = 0; i < n; ++i) {
      a[i] = std::sin(0.37 * i * i + 1.0);
      b[i] = std::cos(1.3 * i) - 0.25;
      // A raised cosine lifted by 0.01, so that sample 0 is weighted by 0.01 and not by 0 and
      // still affects the result.
      window[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / n) + 0.01;
    }
    RadixTwoFft fft(n);
    for (int kind = 0; kind < 4; ++kind) {
      // Kinds 0 and 1 transform a pair, with and without the window; kinds 2 and 3 do the same for
      // a single frame.
      const bool windowed = kind % 2 == 0;
      const bool pair = kind < 2;
      std::vector<double> expected_re(n), expected_im(n, 0.0);
      for (int i = 0; i < n; ++i) {
        expected_re[i] = windowed ? a[i] * window[i] : a[i];
        // Without a second frame expected_im keeps its zeros, which is what a null second frame
        // has to amount to.
        if (pair) expected_im[i] = windowed ? b[i] * window[i] : b[i];
      }
      fft.Transform(expected_re.data(), expected_im.data());
      std::vector<double> re(n), im(n);
      fft.TransformFrames(a.data(), pair ? b.data() : nullptr,
                          windowed ? window.data() : nullptr, re.data(), im.data());
      EXPECT_EQ(re, expected_re) << n << " " << kind;
      EXPECT_EQ(im, expected_im) << n << " " << kind;
    }
  }
}

// One complex transform serves two real frames, one as the real part and one as the imaginary
// part. The tones sit in different bins so that a leak from one frame into the other would show.
TEST(RadixTwoFftTest, SplitsTwoRealFramesIntoTheirSpectra) {
  const int n = 64;
  std::vector<double> re = Tone(n, 5, n);  // first frame: bin 5
  std::vector<double> im = Tone(n, 9, n);  // second frame: bin 9
  RadixTwoFft fft(n);
  fft.Transform(re.data(), im.data());
  std::vector<double> a(n / 2), b(n / 2);
  fft.SplitMagnitudes(re.data(), im.data(), a.data(), b.data());
  for (int m = 0; m < n / 2; ++m) {
    // A unit cosine over n = 64 samples gives n / 2 = 32 in its own bin, so a holds 32 at bin 5
    // only and b at bin 9 only.
    EXPECT_NEAR(a[m], m == 5 ? n / 2.0 : 0.0, 1e-4) << m;
    EXPECT_NEAR(b[m], m == 9 ? n / 2.0 : 0.0, 1e-4) << m;
  }
}

TEST(WindowTableTest, Values) {
  const int n = 16;
  // Type 1 is valid but has no weights: an empty table means that no window is applied.
  EXPECT_TRUE(WindowTable(1, n).values().empty());
  const std::vector<double> hamming = WindowTable(2, n).values();
  // The end value is 0.54 - 0.46 = 0.08.
  EXPECT_DOUBLE_EQ(hamming[0], 0.08);
  EXPECT_NEAR(hamming[n - 1], 0.08, 1e-15);
  const std::vector<double> blackman = WindowTable(3, n).values();
  EXPECT_NEAR(blackman[0], 0.0, 1e-15);
  const std::vector<double> harris = WindowTable(4, n).values();
  EXPECT_NEAR(harris[0], 0.35875 - 0.48829 + 0.14128 - 0.01168, 1e-15);
  const std::vector<double> gauss = WindowTable(5, n).values();
  // The end lies at distance 1 from the centre with a deviation of 0.4, which gives exp(-3.125),
  // about 0.044.
  EXPECT_NEAR(gauss[0], std::exp(-0.5 / (0.4 * 0.4)), 1e-15);
  const std::vector<double> centred = WindowTable(6, n).values();
  // Type 6 reaches 1 exactly at sample n / 2 = 8, whereas the symmetric types below have their
  // centre between samples 7 and 8.
  EXPECT_DOUBLE_EQ(centred[n / 2], 1.0);
  EXPECT_NEAR(centred[0], std::exp(-115.125 / 4), 1e-20);
  // Types 2 to 5 mirror around (n - 1) / 2 = 7.5. Type 6 is left out because its centre is a
  // sample.
  for (int type = 2; type <= 5; ++type) {
    const std::vector<double> w = WindowTable(type, n).values();
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], w[n - 1 - i], 1e-12) << type;
  }
  // 0 and 7 are the nearest values outside the types 1 to 6.
  EXPECT_FALSE(WindowTable::IsValidType(0));
  EXPECT_FALSE(WindowTable::IsValidType(7));
}

// Lengths whose square does not fit an int are valid for every type but 6.
TEST(WindowTableTest, LongWindows) {
  // 65536 squared is 2^32, which overflows a 32-bit int.
  const int n = 1 << 16;
  const std::vector<double> hamming = WindowTable(2, n).values();
  ASSERT_EQ(hamming.size(), static_cast<size_t>(n));
  EXPECT_DOUBLE_EQ(hamming[0], 0.08);
  EXPECT_NEAR(hamming[n / 2], 1.0, 1e-6);
  // 46340 is the largest length whose square fits: 2147395600, against an int's limit of
  // 2147483647. The square of 46341 is already 2147488281.
  const std::vector<double> centred = WindowTable(6, 46340).values();
  EXPECT_DOUBLE_EQ(centred[46340 / 2], 1.0);
}

// Spectra of all frames of one push.
std::vector<double> Spectra(SpectrumFramer* framer, const std::vector<double>& samples) {
  // SplitFrames has to come first: it takes in the samples and returns how many frames are
  // complete, and Transform then works on those frames. Each frame fills one row of bins() values.
  // Samples that complete no frame stay in the framer, so a second call continues the stream.
  const int frames = framer->SplitFrames(samples.data(), samples.size());
  std::vector<double> out(static_cast<size_t>(frames) * framer->bins());
  if (frames > 0) framer->Transform(0, frames, out.data());
  return out;
}

TEST(SpectrumFramerTest, CutsFramesAtTheHop) {
  SpectrumFramer framer(64, 16, 1);
  // The 117 samples hold frames starting at 0, 16, 32 and 48, the last ending at sample 112. A
  // fifth frame would need 128 samples, so 5 extra ones add nothing.
  std::vector<double> samples(64 + 3 * 16 + 5, 0.0);
  EXPECT_EQ(framer.SplitFrames(samples.data(), samples.size()), 4);
  EXPECT_EQ(SpectrumFramer::FramesFor(63, 64, 16), 0);
  EXPECT_EQ(SpectrumFramer::FramesFor(64, 64, 16), 1);
  EXPECT_EQ(SpectrumFramer::FramesFor(64 + 3 * 16 + 5, 64, 16), 4);
}

TEST(SpectrumFramerTest, ToneOfTheSecondFrameOfAPairShowsInItsOwnSpectrum) {
  const int n = 64;
  std::vector<double> samples(2 * n, 0.0);
  const std::vector<double> tone = Tone(n, 7, n);
  // With a hop of n the frames do not overlap: frame 0 is all zeros and frame 1 is the tone.
  // Swapped spectra or a leak between the two would show in frame 0.
  std::copy(tone.begin(), tone.end(), samples.begin() + n);
  SpectrumFramer framer(n, n, 1);
  const std::vector<double> spectra = Spectra(&framer, samples);
  ASSERT_EQ(spectra.size(), static_cast<size_t>(n));
  for (int m = 0; m < n / 2; ++m) {
    EXPECT_NEAR(spectra[m], 0.0, 1e-9) << m;                       // frame 0 (A)
    EXPECT_NEAR(spectra[n / 2 + m], m == 7 ? n / 2.0 : 0.0, 1e-4) << m;  // frame 1 (B)
  }
}

TEST(SpectrumFramerTest, LastFrameOfAnOddCountEqualsTheFrameTransformedAlone) {
  const int n = 32, hop = 8;
  // 48 samples give frames at 0, 8 and 16, so the third is left without a partner.
  std::vector<double> samples(n + 2 * hop);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.7 * i) * (i % 5);
  SpectrumFramer framer(n, hop, 2);
  const std::vector<double> all = Spectra(&framer, samples);
  ASSERT_EQ(all.size(), 3u * n / 2);
  SpectrumFramer alone(n, hop, 2);
  const std::vector<double> last(samples.begin() + 2 * hop, samples.end());
  const std::vector<double> single = Spectra(&alone, last);
  ASSERT_EQ(single.size(), static_cast<size_t>(n / 2));
  // Frame 2 starts at index 2 * (n / 2) = n. The values must match exactly, since in both framers
  // the frame is transformed without a partner.
  for (int m = 0; m < n / 2; ++m) EXPECT_EQ(all[n + m], single[m]) << m;
}

TEST(SpectrumFramerTest, RunsOfFramesEqualOneTransform) {
  const int n = 16, hop = 4;
  std::vector<double> samples(200);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::cos(0.3 * i * i);
  SpectrumFramer framer(n, hop, 4);
  const std::vector<double> whole = Spectra(&framer, samples);
  const int frames = framer.frame_count();
  std::vector<double> runs(whole.size());
  // The 200 samples give (200 - 16) / 4 + 1 = 47 frames, done as seven runs of 6 and one of 5.
  // Each run starts at an even frame, so the frames pair up as in the whole transform and the
  // results can be compared exactly.
  for (int first = 0; first < frames; first += 6) {
    framer.Transform(first, std::min(6, frames - first), runs.data() + first * n / 2);
  }
  EXPECT_EQ(whole, runs);
}

TEST(SpectrumFramerTest, CarriesSamplesToTheNextPush) {
  const int n = 16, hop = 6;
  std::vector<double> samples(100);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.9 * i) + 0.1 * i;
  SpectrumFramer once(n, hop, 2);
  const std::vector<double> whole = Spectra(&once, samples);
  SpectrumFramer twice(n, hop, 2);
  // The first 37 samples complete 4 frames. The next frame starts at sample 24, so 13 samples have
  // to be carried; with the other 63 they give 11 more frames, 15 in all as for the single push.
  std::vector<double> pieces = Spectra(&twice, {samples.begin(), samples.begin() + 37});
  const std::vector<double> rest = Spectra(&twice, {samples.begin() + 37, samples.end()});
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  ASSERT_EQ(pieces.size(), whole.size());
  // Pairs differ between the two ways; values agree to rounding.
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_NEAR(pieces[i], whole[i], 1e-9) << i;
}

TEST(SpectrumFramerTest, DecibelsAreTwentyLog10OfTheMagnitude) {
  const int n = 64;
  SpectrumFramer framer(n, n, 1);
  framer.set_decibels(true);
  const std::vector<double> spectra = Spectra(&framer, Tone(n, 3, n, 0.5));
  // The magnitude at bin 3 is 0.5 * 32 = 16, which is about 24.08 dB.
  EXPECT_NEAR(spectra[3], 20 * std::log10(0.5 * n / 2), 1e-6);
}

TEST(FrameFilterTest, PreEmphasisAndPitchWeights) {
  FrameFilter filter(8);
  const std::vector<double> input = {1, 1, 2, 4, 0, 0, 0, 0};
  std::vector<double> frame(8);
  filter.PreEmphasize(input.data(), frame.data());
  // Each value is the input less 0.97 times the input before it, and the first is kept as it is.
  // Index 3 gives 4 - 0.97 * 2 = 2.06, index 4 gives 0 - 0.97 * 4 = -3.88.
  const std::vector<double> expected = {1, 1 - 0.97, 2 - 0.97, 4 - 1.94, -3.88, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(frame[i], expected[i], 1e-12) << i;

  PitchWeightTable table;
  table.Init(512);  // q = 15 Hz
  ASSERT_EQ(table.values().size(), 256u);
  // The factor is 6 / ln 2, so this is 6 * log2(15 / 1000). Entry 99 belongs to 100 * 15 = 1500 Hz
  // and is 6 * log2(1.5), about 3.51.
  EXPECT_NEAR(table.values()[0], 8.656170245333781 * std::log(0.015), 1e-9);
  EXPECT_NEAR(table.values()[99], 6 * std::log2(1.5), 1e-6);
  FrameFilter weights(512);
  std::vector<double> spectra(2 * 256, 1.0);
  weights.AddWeights(spectra.data(), 2);
  // Index 256 + 99 is bin 99 of the second frame: the weights start again at entry 0 for each
  // frame.
  EXPECT_DOUBLE_EQ(spectra[256 + 99], 1.0 + table.values()[99]);
}

TEST(HaarTransformTest, ScalesAndPreservesEnergyOverN) {
  std::vector<double> scratch(128);
  std::vector<double> two = {3, 1};
  HaarDecompose(two.data(), 2, scratch.data());
  EXPECT_DOUBLE_EQ(two[0], 2.0);  // (3 + 1) / (sqrt 2 sqrt 2)
  EXPECT_DOUBLE_EQ(two[1], 1.0);
  std::vector<double> one = {5};
  HaarDecompose(one.data(), 1, scratch.data());
  EXPECT_EQ(one[0], 5);
  std::vector<double> odd = {1, 3, 7};  // the last value stays in place
  HaarDecompose(odd.data(), 3, scratch.data());
  // One step takes the length from 3 to 1, so only the first step's scale, 1 / sqrt(6), is used:
  // the sum is 1 + 3 = 4 and the difference 1 - 3 = -2.
  EXPECT_NEAR(odd[0], 4 / (std::sqrt(3.0) * std::sqrt(2.0)), 1e-15);
  EXPECT_NEAR(odd[1], -2 / (std::sqrt(3.0) * std::sqrt(2.0)), 1e-15);
  EXPECT_EQ(odd[2], 7);

  for (int n : {4, 32, 128}) {
    std::vector<double> v(n);
    double energy = 0;
    for (int i = 0; i < n; ++i) {
      v[i] = std::sin(1.7 * i) * (i + 1);
      energy += v[i] * v[i];
    }
    HaarDecompose(v.data(), n, scratch.data());
    double after = 0;
    for (double x : v) after += x * x;
    // Each step keeps the energy apart from the factor 1 / sqrt(n) in the first one, so the total
    // falls by n. {3, 1} has energy 10 and becomes {2, 1} with energy 5. This needs a power of
    // two, where no value is left out of the first step.
    EXPECT_NEAR(after, energy / n, 1e-9 * energy) << n;
  }
}

TEST(HaarTransformTest, ColumnsAreEachColumnDecomposedAlone) {
  // The row counts include 1, which changes nothing, and 3 and 6, where a step meets an odd
  // length: 6 becomes 3 and then 1.
  for (int rows : {1, 2, 3, 6, 8, 128}) {
    for (int columns : {1, 5, 32}) {
      std::vector<double> image(rows * columns);
      for (size_t i = 0; i < image.size(); ++i) image[i] = std::sin(0.61 * i * i) * (i % 7);
      std::vector<double> expected = image;
      std::vector<double> column(rows), scratch(rows * columns);
      for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) column[r] = expected[r * columns + c];
        HaarDecompose(column.data(), rows, scratch.data());
        for (int r = 0; r < rows; ++r) expected[r * columns + c] = column[r];
      }
      HaarDecomposeColumns(image.data(), rows, columns, scratch.data());
      // Exact equality is required, so the column version must keep the order of operations and
      // the scales of the single one.
      EXPECT_EQ(image, expected) << rows << " x " << columns;
    }
  }
}

TEST(LogBandEdgesTest, EdgesAndSums) {
  LogBandEdges edges;
  // A bin is 8000 / 1024 = 7.8125 Hz wide, so 1000 Hz is bin 128 and 2000 Hz bin 256. One band has
  // two edges.
  ASSERT_TRUE(edges.Compute(1000, 2000, 1, 1024, 8000));
  EXPECT_EQ(edges.bins(), (std::vector<int>{128, 256}));
  ASSERT_TRUE(edges.Compute(318, 2000, 32, 2048, 8000));
  EXPECT_EQ(edges.bands(), 32);
  EXPECT_EQ(edges.bins().front(), 81);   // 318 * 0.256
  EXPECT_EQ(edges.bins().back(), 511);   // 2000 * 0.256 = 512 less rounding
  // Equal neighbouring edges are allowed, as low bands can be narrower than a bin. 32 bands have
  // 33 edges, so k + 1 stays in range.
  for (int k = 0; k < 32; ++k) EXPECT_LE(edges.bins()[k], edges.bins()[k + 1]);

  // Bands beyond bin N/2 or without a positive start cannot be computed.
  EXPECT_FALSE(edges.Compute(1000, 5000, 4, 1024, 8000));
  EXPECT_FALSE(edges.Compute(0, 2000, 4, 1024, 8000));
  EXPECT_FALSE(edges.Compute(300, 2000, 0.5f, 1024, 8000));
  EXPECT_FALSE(edges.Compute(300, 2000, 4, 1024, 0));

  // Bins are 125 Hz wide, so every edge falls on bin 8. An empty band still yields a sum, 0, which
  // keeps the output at two values per frame.
  ASSERT_TRUE(edges.Compute(1000, 1001, 2, 64, 8000));  // empty bands
  BandEnergyStage stage(edges, 32);
  std::vector<double> spectra(2 * 32, 1.0), out;
  stage.ProcessFrames(spectra.data(), spectra.size(), &out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0}));

  ASSERT_TRUE(edges.Compute(1000, 4000, 2, 64, 8000));  // bins 8, 16, 32
  BandEnergyStage sums(edges, 32);
  // Each bin holds its own number, so the sums reveal which bins a band covers: 8 to 15 add up to
  // 92 and 16 to 31 to 376. A band's upper edge is thus not part of it.
  for (int b = 0; b < 64; ++b) spectra[b] = b % 32;
  out.clear();
  sums.ProcessFrames(spectra.data(), spectra.size(), &out);
  EXPECT_EQ(out, (std::vector<double>{92, 376, 92, 376}));

  // Frames holding only the bands' span of bins give the same sums.
  int begin = 0, end = 0;
  BandEnergyStage::SpannedBins(edges, 32, &begin, &end);
  EXPECT_EQ(begin, 8);
  EXPECT_EQ(end, 32);
  std::vector<double> span;
  for (int f = 0; f < 2; ++f) {
    span.insert(span.end(), spectra.begin() + f * 32 + begin, spectra.begin() + f * 32 + end);
  }
  out.clear();
  // The stage is told that its frames are 24 values wide and start at bin 8, so it has to subtract
  // 8 from the edges before it reads.
  BandEnergyStage(edges, end - begin, begin).ProcessFrames(span.data(), span.size(), &out);
  EXPECT_EQ(out, (std::vector<double>{92, 376, 92, 376}));

  // The span has at least one bin, also for empty or falling bands.
  const struct {
    double start, end;
    int begin, end_bin;
  } spans[] = {{1000, 1001, 8, 9}, {2000, 1000, 8, 16}, {4000, 4000, 31, 32}};
  // Bins are 125 Hz wide and frames hold bins 0 to 31. 1000 to 1001 Hz collapses to bin 8 alone,
  // the falling range from 2000 to 1000 Hz spans bins 8 to 15, and 4000 Hz is edge 32, past the
  // last bin, so the span moves back to bin 31.
  for (const auto& c : spans) {
    ASSERT_TRUE(edges.Compute(c.start, c.end, 2, 64, 8000)) << c.start;
    BandEnergyStage::SpannedBins(edges, 32, &begin, &end);
    EXPECT_EQ(begin, c.begin) << c.start;
    EXPECT_EQ(end, c.end_bin) << c.start;
  }
}

TEST(BandSlicerTest, SliceStartsOneBinBeforeTheFirst) {
  int first = 0, last = 0;
  ASSERT_TRUE(BandSlicer::Bounds(300, 3000, 512, 8000, &first, &last));
  EXPECT_EQ(first, 20);  // ceil(19.2)
  EXPECT_EQ(last, 192);
  // The slice covers bins 19 to 192, one before `first` up to and including `last`: 192 - 20 + 2 =
  // 174.
  EXPECT_EQ(BandSlicer(first, last).width(), 174);

  EXPECT_FALSE(BandSlicer::Bounds(0, 3000, 512, 8000, &first, &last));
  // 4000 Hz is bin 256, one past the last bin of a 512-point frame's half spectrum.
  EXPECT_FALSE(BandSlicer::Bounds(300, 4000, 512, 8000, &first, &last));
  EXPECT_FALSE(BandSlicer::Bounds(3000, 300, 512, 8000, &first, &last));
}

// A range of bins (pipeline 1's slice, the bands' span) holds exactly those
// bins of the whole spectra: in decibels, pre-emphasised, for an odd frame
// count.
TEST(SpectrumFramerTest, BinRangeHoldsThoseBinsOfTheWholeSpectra) {
  const int n = 512, hop = 128;
  std::vector<double> samples(n + 6 * hop);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.01 * i * i) * 0.5;
  int first = 0, last = 0;
  ASSERT_TRUE(BandSlicer::Bounds(300, 3000, n, 8000, &first, &last));
  const int width = BandSlicer(first, last).width();
  for (bool decibels : {false, true}) {
    // The framers are given a pointer to the filter, so it is declared first and outlives them
    // both.
    FrameFilter filter(n);
    SpectrumFramer whole(n, hop, 2);
    whole.set_decibels(decibels);
    whole.set_pre_emphasis(&filter);
    const std::vector<double> all = Spectra(&whole, samples);
    SpectrumFramer sliced(n, hop, 2);
    sliced.set_decibels(decibels);
    sliced.set_pre_emphasis(&filter);
    // The end is exclusive, hence last + 1: bins 19 to 192, the same 174 that BandSlicer reports.
    sliced.set_bin_range(first - 1, last + 1);
    EXPECT_EQ(sliced.bins(), width);
    const std::vector<double> slices = Spectra(&sliced, samples);
    const int frames = whole.frame_count();
    ASSERT_EQ(frames, 7);
    ASSERT_EQ(slices.size(), static_cast<size_t>(frames) * width);
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k < width; ++k) {
        // Frame f starts at f * n / 2 in the whole spectra but at f * width in the slices, and
        // value k of a slice is bin first - 1 + k.
        ASSERT_EQ(slices[f * width + k], all[f * n / 2 + first - 1 + k]) << f << " " << k;
      }
    }
  }
}

TEST(FftAveragerTest, MovingMeanOverTFrames) {
  FftAverager averager(3, 2);
  // Three frames of two bins: (3, 6), (6, 0) and (0, 3), so both means are 9 / 3 = 3.
  const std::vector<double> frames = {3, 6, 6, 0, 0, 3};
  std::vector<double> out;
  averager.Average(frames.data(), frames.size(), &out);
  ASSERT_EQ(out.size(), 2u);  // F = T: one frame, the plain mean
  EXPECT_NEAR(out[0], 3, 1e-12);
  EXPECT_NEAR(out[1], 3, 1e-12);
  const std::vector<double> next = {9, 3};
  averager.Average(next.data(), next.size(), &out);
  // The new mean is appended behind the first. One more frame is enough for it, as the averager
  // remembers the earlier ones and drops only the oldest, (3, 6).
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out[2], 5, 1e-12);  // (6 + 0 + 9) / 3
  EXPECT_NEAR(out[3], 2, 1e-12);  // (0 + 3 + 3) / 3

  FftAverager few(4, 1);
  const std::vector<double> three = {1, 2, 3};
  out.clear();
  few.Average(three.data(), three.size(), &out);
  // Three frames do not fill a window of four, so nothing comes out.
  EXPECT_TRUE(out.empty());
}

std::vector<double> NumberedRows(int first, int count, int width) {
  std::vector<double> rows;
  for (int r = first; r < first + count; ++r) {
    // Each value names its place: row 6, column 1 holds 61. This is unambiguous up to a width of
    // 10.
    for (int c = 0; c < width; ++c) rows.push_back(r * 10 + c);
  }
  return rows;
}

TEST(SpectrogramImageBufferTest, ImagesAtTheHopAndPendingRows) {
  SpectrogramImageBuffer buffer(4, 2, 2);
  const std::vector<double> rows = NumberedRows(0, 9, 2);
  ASSERT_TRUE(buffer.Push(rows.data(), rows.size()));
  // Images of 4 rows start at rows 0, 2 and 4. The next would start at row 6 and need row 9, which
  // is not there yet.
  ASSERT_EQ(buffer.image_count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::vector<double>(buffer.image(i), buffer.image(i) + 8),
              NumberedRows(2 * i, 4, 2)) << i;
  }
  EXPECT_EQ(buffer.pending_rows(), 3u);  // rows 6, 7, 8

  const std::vector<double> more = NumberedRows(9, 1, 2);
  ASSERT_TRUE(buffer.Push(more.data(), more.size()));
  // image_count covers the latest push only: row 9 completes the one image of rows 6 to 9.
  ASSERT_EQ(buffer.image_count(), 1);
  EXPECT_EQ(std::vector<double>(buffer.image(0), buffer.image(0) + 8), NumberedRows(6, 4, 2));

  SpectrogramImageBuffer few(4, 2, 2);
  const std::vector<double> three = NumberedRows(0, 3, 2);
  // Push returns false when no image is complete, but it keeps the rows, so a single further row
  // makes the first image of 4.
  EXPECT_FALSE(few.Push(three.data(), three.size()));
  EXPECT_FALSE(few.ready());
  ASSERT_TRUE(few.Push(more.data(), more.size()));  // the held rows count
  EXPECT_EQ(few.image_count(), 1);
}

TEST(SpectrogramImageBufferTest, HopBeyondTheImageSkipsRowsOfTheNextPush) {
  SpectrogramImageBuffer buffer(2, 5, 1);
  // Images are 2 rows long and start every 5 rows. After the image of rows 0 and 1 the next starts
  // at row 5, so row 2 is dropped and rows 3 and 4 of the following push must be skipped too.
  const std::vector<double> rows = NumberedRows(0, 3, 1);
  ASSERT_TRUE(buffer.Push(rows.data(), rows.size()));
  EXPECT_EQ(buffer.image_count(), 1);
  const std::vector<double> more = NumberedRows(3, 4, 1);  // rows 3..6
  ASSERT_TRUE(buffer.Push(more.data(), more.size()));
  ASSERT_EQ(buffer.image_count(), 1);
  EXPECT_EQ(buffer.image(0)[0], 50);  // the image of rows 5 and 6
  EXPECT_EQ(buffer.image(0)[1], 60);
}

}  // namespace
}  // namespace fingerprint
