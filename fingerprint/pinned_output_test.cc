// Every bit of what the library computes, pinned on a synthesised clip: the
// output words of each pipeline under several configurations, and the raw
// magnitude spectra of the front end. Fingerprints are matched against ones
// computed earlier (and elsewhere), so any change of a single bit is a
// format change, whatever a faster transform or stage may otherwise allow.
//
// The values were computed by the straightforward implementation (one
// butterfly loop as the format writes it, frame copies, full-width stages).
// They hold on every processor: the clip is integer PCM, and the only
// library functions that feed these results (cos, sin, exp, log, pow) enter
// through tables rounded far coarser than their last-bit differences.

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fingerprint/example_configs.h"
#include "fingerprint/fingerprint_engine.h"
#include "fingerprint/spectrum_framer.h"
#include "tools/audio_synth/audio_synth.h"

namespace fingerprint {
namespace {

const std::vector<int16_t>& Clip() {
  static const std::vector<int16_t> clip =
      audio_synth::ToPcm(audio_synth::SynthesizeTrack(11, 5.0, 8000), 1.0);
  return clip;
}

// FNV-1a over the bytes of 64-bit little-endian words.
uint64_t Hash(const std::vector<uint64_t>& words) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint64_t w : words) {
    for (int b = 0; b < 8; ++b) {
      h ^= (w >> (8 * b)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::setw(16) << std::setfill('0') << v << "ULL";
  return s.str();
}

struct PinnedRun {
  const char* name;
  FingerprintConfig config;
  size_t words;   // header included
  uint64_t hash;  // of every word
};

FingerprintConfig Variant(int algo, void (*edit)(FingerprintConfig*)) {
  FingerprintConfig c = ExampleConfig(algo, static_cast<int>(Clip().size()));
  edit(&c);
  return c;
}

std::vector<PinnedRun> Runs() {
  return {
      {"example pipeline 0", Variant(0, [](FingerprintConfig*) {}), 85,
       0x70ca5a3b4c9526f9ULL},
      {"example pipeline 1", Variant(1, [](FingerprintConfig*) {}), 205,
       0x686351bd32f6a735ULL},
      {"example pipeline 2", Variant(2, [](FingerprintConfig*) {}), 440,
       0x56e0190749829ae6ULL},
      {"example pipeline 3", Variant(3, [](FingerprintConfig*) {}), 440,
       0x3fd4a500035f0ab7ULL},
      // The Gaussian window centred at N/2 on short frames. (The example
      // configurations of pipelines 0 and 1 and the next one cut an odd
      // number of frames: the last is paired with zeros.)
      {"pipeline 0, N 256, hop 100, window 6",
       Variant(0,
               [](FingerprintConfig* c) {
                 c->fft_length = 256;
                 c->fft_hop = 100;
                 c->window_type = 6;
                 c->cluster_length = 9;
                 c->cluster_hop = 7;
               }),
       565, 0xf40db8d488bd77ecULL},
      {"pipeline 1, N 1024, hop 96, window 5",
       Variant(1,
               [](FingerprintConfig* c) {
                 c->fft_length = 1024;
                 c->fft_hop = 96;
                 c->window_type = 5;
                 c->band_start_freq = 120;
                 c->band_end_freq = 3900;
               }),
       285, 0xff6c1324fb18b171ULL},
      {"pipeline 2, Huffman, image skip, window 3",
       Variant(2,
               [](FingerprintConfig* c) {
                 c->is_huffman_required = true;
                 c->image_skip_for_matcher = true;
                 c->window_type = 3;
                 c->image_hop = 16;
               }),
       455, 0xed1fff16a2df4378ULL},
      {"pipeline 2, N 1024, no window, no pre-filter, K 3",
       Variant(2,
               [](FingerprintConfig* c) {
                 c->fft_length = 1024;
                 c->fft_hop = 48;
                 c->window_type = 1;
                 c->pre_filt = false;
                 c->lsh_keys = 3;
                 c->band_start_freq = 50;
                 c->band_end_freq = 3990;
               }),
       731, 0x1e2024b0c764ee73ULL},
      {"pipeline 3, Blackman-Harris, T 9, Huffman",
       Variant(3,
               [](FingerprintConfig* c) {
                 c->window_type = 4;
                 c->avg_fft_target = c->fft_length + 8 * c->fft_hop;
                 c->is_huffman_required = true;
                 c->top_coeffs = 120;
               }),
       422, 0x589560b2a288f180ULL},
  };
}

TEST(PinnedOutputTest, EveryPipelineGivesTheSameWords) {
  for (const PinnedRun& run : Runs()) {
    FingerprintEngine engine;
    ASSERT_TRUE(engine.Configure(run.config)) << run.name;
    const std::vector<int32_t> out = engine.Run(Clip().data(), Clip().size());
    std::vector<uint64_t> words(out.begin(), out.end());
    for (uint64_t& w : words) w &= 0xffffffffULL;
    EXPECT_GT(out.size(), 5u) << run.name;
    EXPECT_EQ(out.size(), run.words) << run.name;
    EXPECT_EQ(Hash(words), run.hash)
        << run.name << ": " << out.size() << ", " << Hex(Hash(words));
  }
}

// Magnitudes (no decibels, no window: nothing but the transform, the split
// and its square roots) of every frame of the clip, bit for bit.
TEST(PinnedOutputTest, MagnitudeSpectraAreBitExact) {
  struct Case {
    int n;
    int hop;
    size_t frames;
    uint64_t hash;
  };
  const Case cases[] = {{2048, 64, 594, 0xfb8b8522a3f2b83aULL},
                       {512, 128, 309, 0x524b335224e7c923ULL},
                       {64, 200, 200, 0xd6d4aa3ec043f39aULL}};
  std::vector<double> samples(Clip().size());
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = Clip()[i] * (1.0 / 32767);
  for (const Case& c : cases) {
    SpectrumFramer framer(c.n, c.hop, 1);
    const int frames = framer.SplitFrames(samples.data(), samples.size());
    std::vector<double> spectra(static_cast<size_t>(frames) * framer.bins());
    framer.Transform(0, frames, spectra.data());
    std::vector<uint64_t> bits(spectra.size());
    std::memcpy(bits.data(), spectra.data(), sizeof(double) * spectra.size());
    EXPECT_EQ(static_cast<size_t>(frames), c.frames) << c.n;
    EXPECT_EQ(Hash(bits), c.hash) << c.n << ": " << Hex(Hash(bits));
  }
}

}  // namespace
}  // namespace fingerprint
