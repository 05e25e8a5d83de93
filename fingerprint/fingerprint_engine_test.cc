// The engine end to end: configuration checks, header layout per format.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fingerprint/example_configs.h"
#include "fingerprint/fingerprint_engine.h"
#include "fingerprint/fingerprint_header.h"
#include "fingerprint/haar_transform.h"
#include "tools/audio_synth/audio_synth.h"

namespace fingerprint {
namespace {

// Synthesized on the first call and shared by the tests through a const reference, so a test that
// needs other samples has to build its own vector, as the short-block test does.
const std::vector<int16_t>& EngineClip() {
  static const std::vector<int16_t> clip =
      audio_synth::ToPcm(audio_synth::SynthesizeTrack(3, 6.0, 8000), 1.0);
  return clip;
}

// A refused configuration and a run without a result both come back as an empty vector here. Tests
// that must tell them apart call Configure on an engine of their own.
std::vector<int32_t> RunEngine(const FingerprintConfig& config,
                              const std::vector<int16_t>& samples) {
  FingerprintEngine engine;
  if (!engine.Configure(config)) return {};
  return engine.Run(samples.data(), samples.size());
}

int Low(int32_t w) { return static_cast<uint32_t>(w) & 0xFFFF; }
// The shift is done on the unsigned value, so zeros come in from the left and a set top bit is not
// smeared over the result. For 300 | 400 << 16, Low gives 300 and High gives 400.
int High(int32_t w) { return static_cast<uint32_t>(w) >> 16; }

TEST(FingerprintHeaderTest, FieldsAndRefusedCounts) {
  FingerprintHeader header;
  header.format = 3;
  header.pre_filt = true;
  header.huffman = true;
  // Six different counts, 100 to 600, so that two swapped fields or halves would change the
  // expected words.
  for (int i = 0; i < 6; ++i) header.counts[i] = 100 * (i + 1);
  std::vector<int32_t> words;
  ASSERT_TRUE(header.Pack(&words));
  // The shift binds tighter than the or, so 2 | 16 << 16 is 2 in the low half and 16 in the high
  // half.
  EXPECT_EQ(words, (std::vector<int32_t>{2 | 16 << 16, 3 | 1 << 16 | 1 << 24,
                                         100 | 200 << 16, 300 | 400 << 16,
                                         500 | 600 << 16}));
  header.counts[1] = 32767;
  words.clear();
  EXPECT_TRUE(header.Pack(&words));
  // One past the limit: 32768 would set the sign bit of a signed 16-bit field.
  header.counts[1] = 32768;
  words.clear();
  EXPECT_FALSE(header.Pack(&words));
  // Pack must refuse before it appends anything; a partly written header would leave words behind
  // here.
  EXPECT_TRUE(words.empty());
}

TEST(FingerprintEngineTest, PeakFormatsCarryTheirLengthTwice) {
  for (int algo : {0, 1}) {
    const std::vector<int32_t> out =
        RunEngine(ExampleConfig(algo, EngineClip().size()), EngineClip());
    ASSERT_GT(out.size(), 5u) << algo;
    // Whatever follows the five header words is payload, so n comes from the real output size and
    // is then compared with both copies in the header.
    const int n = static_cast<int>(out.size()) - 5;
    EXPECT_EQ(out[0], 2 | 16 << 16);
    EXPECT_EQ(out[1], algo);  // no flags for peaks
    EXPECT_EQ(out[2], n | n << 16);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0);
    for (int i = 5; i < static_cast<int>(out.size()); ++i) {
      EXPECT_GE(out[i], 0);
      // The low ten bits are held to a tighter bound than the 1023 the mask allows: below 256 for
      // pipeline 0 and below 192 for pipeline 1.
      EXPECT_LT(out[i] & 1023, algo == 0 ? 256 : 192);
    }
  }
}

TEST(FingerprintEngineTest, WaveletFormatsWithKeys) {
  for (int algo : {2, 3}) {
    const FingerprintConfig config = ExampleConfig(algo, EngineClip().size());
    const std::vector<int32_t> out = RunEngine(config, EngineClip());
    ASSERT_GT(out.size(), 5u) << algo;
    // The pre-filter flag is set at bit 16 while the Huffman flag at bit 24 stays clear, which is
    // why the second count below is a number of keys and not of coded values.
    EXPECT_EQ(out[1], algo | 1 << 16);  // preFilt, keys
    const int hashed = Low(out[4]);
    const int keys = High(out[2]);
    const int pre_values = Low(out[3]);
    // 6 s: 719 frames (pipeline 3: 716 averaged), images every 32 frames.
    EXPECT_EQ(hashed, 19);
    // Each hashed image gives 25 keys with this configuration: 19 * 25 = 475.
    EXPECT_EQ(keys, hashed * 25);
    EXPECT_EQ(pre_values, hashed * 8);
    EXPECT_EQ(High(out[3]), 0);
    EXPECT_EQ(High(out[4]), 32);
    // Pre-filter values are packed two to a word and keys take a word each: 19 * 8 = 152 values
    // make 76 words, and 76 + 475 = 551.
    EXPECT_EQ(Low(out[2]), pre_values / 2 + keys);
    EXPECT_EQ(out.size(), 5u + Low(out[2]));
  }
}

TEST(FingerprintEngineTest, HuffmanWithImageSkip) {
  FingerprintConfig config = ExampleConfig(2, EngineClip().size());
  config.is_huffman_required = true;
  config.image_skip_for_matcher = true;
  // Zero keys are accepted here because of the Huffman flag; the table of refused configurations
  // has the same value without that flag.
  config.lsh_keys = 0;  // not used with Huffman packing
  const std::vector<int32_t> out = RunEngine(config, EngineClip());
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(out[1], 2 | 1 << 16 | 1 << 24);
  EXPECT_EQ(Low(out[4]), 10);        // images 0, 2, ..., 18 of 19
  EXPECT_EQ(High(out[4]), 64);       // hop doubles
  EXPECT_EQ(High(out[2]), 10 * 100);  // values coded
  // Skipping affects hashing but not pre-filtering: 19 * 8 = 152 values are counted although 10
  // images are hashed.
  EXPECT_EQ(Low(out[3]), 19 * 8);    // pre-filter values of every image
  // The length of the Huffman bits depends on the data, so the payload size is checked against the
  // header's own count instead of a fixed number.
  EXPECT_EQ(out.size(), 5u + Low(out[2]));
}

TEST(FingerprintEngineTest, OddPreFilterCountIsPaddedButCountedBeforePadding) {
  FingerprintConfig config = ExampleConfig(2, EngineClip().size());
  // One value per image, with the whole quota given to the two-sided kind so that the quotas do
  // not exceed the total. With 25 images the number of values is odd.
  config.pre_filter_per_image = 1;
  config.pre_filter_2_sided = 1;
  config.pre_filter_3_sided = 0;
  config.pre_filter_4_sided = 0;
  config.image_hop = 24;  // 25 images
  const std::vector<int32_t> out = RunEngine(config, EngineClip());
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(Low(out[4]), 25);
  EXPECT_EQ(Low(out[3]), 25);
  // 25 values need 13 words, the last one half filled; 25 images with 25 keys each add 625, for
  // 638 in total.
  EXPECT_EQ(Low(out[2]), 13 + 25 * 25);
  // Word 12 of the payload is the last pre-filter word. Its low half holds value 25 and its high
  // half is the filler, which the count of 25 above leaves out.
  EXPECT_EQ(High(out[5 + 12]), 0);  // the padding
}

TEST(FingerprintEngineTest, NoImageGivesTheEmptyAnswer) {
  // 1001 samples is the shortest block the JNI entry hands to the engine, yet too short for an
  // image in the four pipelines, so not even a header comes back.
  const std::vector<int16_t> short_block(EngineClip().begin(), EngineClip().begin() + 1001);
  for (int algo = 0; algo < 4; ++algo) {
    EXPECT_TRUE(RunEngine(ExampleConfig(algo, 1001), short_block).empty()) << algo;
  }
  // A header of n = 0 when no point is kept.
  FingerprintConfig none = ExampleConfig(0, EngineClip().size());
  // Zero points is a valid setting, while -1 is refused. Images still form, so the header is
  // written with n = 0, unlike the empty answer above.
  none.points_per_cluster = 0;
  EXPECT_EQ(RunEngine(none, EngineClip()), (std::vector<int32_t>{2 | 16 << 16, 0, 0, 0, 0}));
}

TEST(FingerprintEngineTest, CountsBeyondSixteenBitsAreRefused) {
  FingerprintConfig config = ExampleConfig(2, EngineClip().size());
  // 623 * 100 = 62300 coded values, well past the 32767 a header field holds.
  config.image_hop = 1;  // 623 images x 100 values
  config.is_huffman_required = true;
  EXPECT_TRUE(RunEngine(config, EngineClip()).empty());
}

TEST(FingerprintEngineTest, SameBlockSameFingerprint) {
  for (int algo = 0; algo < 4; ++algo) {
    const FingerprintConfig config = ExampleConfig(algo, EngineClip().size());
    // Both calls build their own engine, so equal results show that the output depends on the
    // block and the configuration and not on leftover state.
    EXPECT_EQ(RunEngine(config, EngineClip()), RunEngine(config, EngineClip())) << algo;
  }
}

// The stages composed by hand, each pushed once with the whole block.
std::vector<double> SpectraOfOnePush(const FingerprintConfig& c, const std::vector<int16_t>& block,
                                     bool decibels) {
  std::vector<double> samples(block.size());
  // Uses the engine's own factor, multiplied in the same form. Dividing by 32767 instead could
  // differ in the last bit, and the comparison with the engine is exact.
  for (size_t i = 0; i < block.size(); ++i) samples[i] = block[i] * (1.0 / 32767);
  SpectrumFramer framer(c.fft_length, c.fft_hop, c.window_type);
  // Set before Transform, which writes the spectra. The peak pipeline gets decibels; the band
  // energies are built from spectra without them.
  framer.set_decibels(decibels);
  const int frames = framer.SplitFrames(samples.data(), samples.size());
  std::vector<double> spectra(static_cast<size_t>(frames) * framer.bins());
  framer.Transform(0, frames, spectra.data());
  return spectra;
}

// The engine feeds its stages in runs of at most kFramesPerRun spectra. Stages that carry frames
// over from one push to the next must therefore give the same rows and images as a single push,
// and this test compares the payloads word for word.
TEST(FingerprintEngineTest, RunsOfFramesEqualOnePushOfTheBlock) {
  const std::vector<int16_t>& block = EngineClip();
  {
    const FingerprintConfig c = ExampleConfig(0, block.size());
    std::vector<double> spectra = SpectraOfOnePush(c, block, true);
    const int bins = c.fft_length / 2;
    const int frames = static_cast<int>(spectra.size() / bins);
    // Works in place, so it has to come before the smoother reads the spectra.
    FrameFilter(c.fft_length).AddWeights(spectra.data(), frames);
    std::vector<double> rows;
    FrameSmoother(bins).Push(spectra.data(), frames, &rows);
    SpectrogramImageBuffer clusters(c.cluster_length, c.cluster_hop, bins);
    ASSERT_TRUE(clusters.Push(rows.data(), rows.size()));
    PeakCoder coder(PeakCoder::kAlongTime, bins, 0, c.cluster_length, c.cluster_hop,
                    c.points_per_cluster);
    coder.EncodeImages(clusters);
    std::vector<int32_t> expected;
    ASSERT_TRUE(coder.Words(&expected));
    const std::vector<int32_t> out = RunEngine(c, block);
    ASSERT_GT(out.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(out.begin() + 5, out.end()), expected);
  }
  {
    const FingerprintConfig c = ExampleConfig(2, block.size());
    const std::vector<double> spectra = SpectraOfOnePush(c, block, false);
    LogBandEdges edges;
    ASSERT_TRUE(edges.Compute(c.band_start_freq, c.band_end_freq, c.band_count, c.fft_length,
                              c.sample_rate));
    std::vector<double> rows;
    BandEnergyStage(edges, c.fft_length / 2).ProcessFrames(spectra.data(), spectra.size(), &rows);
    std::vector<double> scratch(32);
    // Transforms the band values of one row at a time, in place, before the rows are gathered into
    // images. The step of 32 relies on the example configuration having 32 bands.
    for (size_t r = 0; r < rows.size(); r += 32) HaarDecompose(rows.data() + r, 32, scratch.data());
    SpectrogramImageBuffer images(c.frames_in_image, c.image_hop, 32);
    ASSERT_TRUE(images.Push(rows.data(), rows.size()));
    PreFilterQuotas quotas;
    quotas.total = c.pre_filter_per_image;
    quotas.two_sided = c.pre_filter_2_sided;
    quotas.three_sided = c.pre_filter_3_sided;
    quotas.four_sided = c.pre_filter_4_sided;
    WaveletImageCoder coder(c.frames_in_image, 32, c.top_coeffs, true, quotas);
    coder.EncodeImages(images);
    // Declared before the hasher that takes its address, so it is destroyed after it.
    PermutationTable table;
    MinHasher hasher(&table, c.min_hash_perm, c.elements_permutation, false);
    hasher.HashImages(coder.sign_images().data(), coder.images_coded(), coder.image_bits());
    LshKeyBuilder keys(c.lsh_keys, c.min_hash_perm);
    keys.Build(hasher.values().data(), hasher.images_hashed());
    KeyIndexer indexer(keys.keys_per_image());
    indexer.Append(keys.keys(), hasher.images_hashed());
    // The payload order is part of the format: packed pre-filter words first, then the tagged
    // keys.
    std::vector<int32_t> expected = coder.PackedPreFilter();
    expected.insert(expected.end(), indexer.tagged().begin(), indexer.tagged().end());
    const std::vector<int32_t> out = RunEngine(c, block);
    ASSERT_GT(out.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(out.begin() + 5, out.end()), expected);
  }
}

TEST(FingerprintEngineTest, SampleCountMustMatchTheConfiguration) {
  FingerprintEngine engine;
  ASSERT_TRUE(engine.Configure(ExampleConfig(0, EngineClip().size())));
  // Configure succeeds, so the empty answer comes from the count being one sample short.
  EXPECT_TRUE(engine.Run(EngineClip().data(), EngineClip().size() - 1).empty());
}

// `algo` picks a working example configuration and `change` then spoils it; `what` names the case
// in a failure message.
struct InvalidCase {
  const char* what;
  int algo;
  std::function<void(FingerprintConfig*)> change;
};

TEST(FingerprintEngineTest, InconsistentConfigurationsGiveNoPipeline) {
  const InvalidCase cases[] = {
      {"unknown algo", 4, [](FingerprintConfig* c) { c->algo = 4; }},
      {"negative algo", 0, [](FingerprintConfig* c) { c->algo = -1; }},
      {"N not a power of two", 0, [](FingerprintConfig* c) { c->fft_length = 500; }},
      {"N of 1", 2, [](FingerprintConfig* c) { c->fft_length = 1; }},
      {"N beyond the block", 0, [](FingerprintConfig* c) { c->fft_length = 65536; }},
      {"hop 0", 0, [](FingerprintConfig* c) { c->fft_hop = 0; }},
      {"window 0", 1, [](FingerprintConfig* c) { c->window_type = 0; }},
      {"window 7", 2, [](FingerprintConfig* c) { c->window_type = 7; }},
      {"cluster length 1 in time mode", 0, [](FingerprintConfig* c) { c->cluster_length = 1; }},
      {"cluster hop 0", 1, [](FingerprintConfig* c) { c->cluster_hop = 0; }},
      {"negative points", 0, [](FingerprintConfig* c) { c->points_per_cluster = -1; }},
      {"bins of 1024 and more", 0, [](FingerprintConfig* c) { c->fft_length = 4096; }},
      {"slice from bin 0", 1, [](FingerprintConfig* c) { c->band_start_freq = 0; }},
      {"slice beyond N/2", 1, [](FingerprintConfig* c) { c->band_end_freq = 4000; }},
      {"image rows 0", 1, [](FingerprintConfig* c) { c->frames_in_image = 0; }},
      {"image hop 0", 2, [](FingerprintConfig* c) { c->image_hop = 0; }},
      {"band start 0", 2, [](FingerprintConfig* c) { c->band_start_freq = 0; }},
      {"band end beyond N/2", 3, [](FingerprintConfig* c) { c->band_end_freq = 4100; }},
      {"no band", 2, [](FingerprintConfig* c) { c->band_count = 0.5f; }},
      {"sample rate 0", 2, [](FingerprintConfig* c) { c->sample_rate = 0; }},
      {"P 101", 2, [](FingerprintConfig* c) { c->min_hash_perm = 101; }},
      {"P 0", 2, [](FingerprintConfig* c) { c->min_hash_perm = 0; }},
      {"E 257", 2, [](FingerprintConfig* c) { c->elements_permutation = 257; }},
      {"K 5", 2, [](FingerprintConfig* c) { c->lsh_keys = 5; }},
      {"K 0 with keys", 3, [](FingerprintConfig* c) { c->lsh_keys = 0; }},
      {"sign image smaller than the table", 2, [](FingerprintConfig* c) { c->frames_in_image = 64; }},
      {"T of 0", 3, [](FingerprintConfig* c) { c->avg_fft_target = 0; }},
      {"pipeline 3 without averaging", 3, [](FingerprintConfig* c) { c->fft_averaging_req = false; }},
      {"quotas beyond the total", 2, [](FingerprintConfig* c) { c->pre_filter_per_image = 6; }},
      {"negative quota", 2, [](FingerprintConfig* c) { c->pre_filter_2_sided = -1; }},
      {"pre-filter quota beyond the header's count", 2,
       [](FingerprintConfig* c) { c->pre_filter_per_image = 32768; }},
      {"pre-filter quota of 2^24 + 8", 3,
       [](FingerprintConfig* c) { c->pre_filter_per_image = 16777224; }},
      {"image hop beyond the header's count", 2, [](FingerprintConfig* c) { c->image_hop = 32768; }},
      {"doubled image hop beyond it", 3,
       [](FingerprintConfig* c) {
         // Doubled by the image skip, 16384 becomes 32768, one more than a header field holds.
         c->image_hop = 16384;
         c->image_skip_for_matcher = true;
       }},
      {"image hop that doubles past the int range", 2,
       [](FingerprintConfig* c) {
         // 2^30 doubled is 2^31, one past the largest int, so a limit check on a product formed in
         // int could not be relied on to see a large number.
         c->image_hop = 1073741824;
         c->image_skip_for_matcher = true;
       }},
      {"pre-filter columns beyond 63", 2,
       [](FingerprintConfig* c) {
         // 32 frames of 128 bands make 4096 cells, more than the 64 by 32 image refused above for
         // its size.
         c->band_count = 128;
         c->frames_in_image = 32;
         c->fft_length = 4096;
       }},
      {"Gaussian window product overflow", 0,
       [](FingerprintConfig* c) {
         c->window_type = 6;
         c->fft_length = 65536;
         // Longer than the 65536-sample transform, so the block length is not a reason to refuse
         // this case.
         c->sample_count = 70000;
       }},
  };
  for (const InvalidCase& test : cases) {
    FingerprintConfig config = ExampleConfig(test.algo, EngineClip().size());
    test.change(&config);
    FingerprintEngine engine;
    EXPECT_FALSE(engine.Configure(config)) << test.what;
    // Sized from the changed configuration, so the count matches and a mismatch cannot be what
    // makes Run answer empty.
    std::vector<int16_t> samples(static_cast<size_t>(config.sample_count), 0);
    EXPECT_TRUE(engine.Run(samples.data(), samples.size()).empty()) << test.what;
  }
}

TEST(FingerprintEngineTest, ValidEdgesOfTheRanges) {
  FingerprintConfig p100 = ExampleConfig(2, EngineClip().size());
  // The last accepted value; 257 is in the refused table.
  p100.elements_permutation = 256;
  p100.lsh_keys = 1;
  EXPECT_FALSE(RunEngine(p100, EngineClip()).empty());
  FingerprintConfig no_prefilter = ExampleConfig(3, EngineClip().size());
  no_prefilter.pre_filt = false;
  // Far beyond the total, which would be refused if pre-filtering were on.
  no_prefilter.pre_filter_2_sided = 99;  // ignored without preFilt
  const std::vector<int32_t> out = RunEngine(no_prefilter, EngineClip());
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(Low(out[3]), 0);
  // The largest counts the header holds.
  FingerprintConfig widest = ExampleConfig(2, EngineClip().size());
  widest.pre_filter_per_image = 32767;
  // Doubled by the skip this is 32766 and still fits, while 16384 would not.
  widest.image_hop = 16383;
  widest.image_skip_for_matcher = true;
  FingerprintEngine widest_engine;
  EXPECT_TRUE(widest_engine.Configure(widest));
  // Without the skip the hop is written as it is, so the full 32767 is allowed.
  widest.image_hop = 32767;
  widest.image_skip_for_matcher = false;
  EXPECT_TRUE(widest_engine.Configure(widest));
  // A quota the header holds for one image but not for the images of the
  // block: the answer is empty, as the header cannot be written.
  FingerprintConfig many = ExampleConfig(2, EngineClip().size());
  many.pre_filter_per_image = 32767;
  EXPECT_TRUE(RunEngine(many, EngineClip()).empty());
  for (int window = 1; window <= 6; ++window) {
    // Spreads the six window types over the pipelines: 4 goes to pipeline 0, 1 and 5 to 1, 2 and 6
    // to 2, and 3 to 3.
    FingerprintConfig c = ExampleConfig(window % 4, EngineClip().size());
    c.window_type = static_cast<int16_t>(window);
    FingerprintEngine engine;
    EXPECT_TRUE(engine.Configure(c)) << window;
  }
}

}  // namespace
}  // namespace fingerprint
