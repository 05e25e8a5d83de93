// What users of a fingerprint rely on: the same audio at another level, or
// under noise, keeps (nearly) its fingerprint, and other audio does not
// share it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fingerprint/example_configs.h"
#include "fingerprint/fingerprint_engine.h"
#include "platform/testing/child_process.h"
#include "tools/audio_synth/audio_synth.h"

namespace fingerprint {
namespace {

// Each call runs a new engine, so nothing carried over from one fingerprint can reach the next. A
// rejected configuration is recorded as a failure, but the run still goes on.
std::vector<int32_t> Fingerprint(const FingerprintConfig& config,
                                 const std::vector<int16_t>& samples) {
  FingerprintEngine engine;
  EXPECT_TRUE(engine.Configure(config));
  return engine.Run(samples.data(), samples.size());
}

// Payload words after the header and the pre-filter words.
std::vector<int32_t> Payload(const std::vector<int32_t>& fingerprint) {
  // Fewer than five words cannot hold the header, so the payload counts as empty. The test also
  // keeps the read of word 3 and begin() + 5 in range.
  if (fingerprint.size() < 5) return {};
  // The low 16 bits of word 3 count the pre-filter values, packed two per word: 5 values take (5 +
  // 1) / 2 = 3 words, so the payload starts at word 8.
  const int pre_filter = (static_cast<uint32_t>(fingerprint[3]) & 0xFFFF);
  return std::vector<int32_t>(fingerprint.begin() + 5 + (pre_filter + 1) / 2, fingerprint.end());
}

// Share of `reference`'s peak words found in `other`.
double PeakAgreement(const std::vector<int32_t>& reference, const std::vector<int32_t>& other) {
  const std::vector<int32_t> a = Payload(reference);
  const std::vector<int32_t> words = Payload(other);
  // The set drops repeats and positions, so count() is 0 or 1 for each reference word. Reference
  // {7, 7, 9} against {7, 8} finds 2 of 3.
  const std::set<int32_t> b(words.begin(), words.end());
  if (a.empty()) return 0;
  size_t found = 0;
  for (int32_t w : a) found += b.count(w);
  return static_cast<double>(found) / a.size();
}

// Share of positions where both fingerprints have the same hash key.
double KeyAgreement(const std::vector<int32_t>& reference, const std::vector<int32_t>& other) {
  const std::vector<int32_t> a = Payload(reference);
  const std::vector<int32_t> b = Payload(other);
  const size_t n = std::min(a.size(), b.size());
  // Zero when either payload is empty, which also keeps the divisor below above zero.
  if (n == 0) return 0;
  size_t same = 0;
  for (size_t i = 0; i < n; ++i) same += a[i] == b[i];
  // Dividing by the longer length counts an unmatched tail as disagreement: 20 equal positions of
  // lengths 20 and 25 give 0.8, not 1.
  return static_cast<double>(same) / std::max(a.size(), b.size());
}

// Algorithms 0 and 1 match words wherever they occur; the others match position by position, so a
// shift by one word would count against them.
double Agreement(int algo, const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  return algo <= 1 ? PeakAgreement(a, b) : KeyAgreement(a, b);
}

// Min-hash values one per key, so agreement counts values.
FingerprintConfig RobustnessConfig(int algo, size_t samples, int rate) {
  FingerprintConfig config = ExampleConfig(algo, static_cast<int>(samples), rate);
  config.lsh_keys = 1;
  return config;
}

// The inputs of one run: altered copies of `track` must stay close to its fingerprint, while
// `unrelated` shows how much agreement arises by chance.
struct Tracks {
  std::vector<double> track;
  std::vector<double> unrelated;
};

const Tracks& Music() {
  // Synthesised on the first call and shared afterwards, hence the const reference.
  static const Tracks tracks = {audio_synth::SynthesizeTrack(11, 8.0, 8000),
                                audio_synth::SynthesizeTrack(12, 8.0, 8000)};
  return tracks;
}

// Takes `track` at gain 1.0 as the reference of each algorithm. The configuration is built from
// that clean sample count and also serves the unrelated track, so both tracks should have the same
// length.
void ExpectRobust(const Tracks& tracks, int rate, const char* what) {
  // The noise goes into a copy, because the clean track still feeds the gain runs below.
  std::vector<double> noisy = tracks.track;
  audio_synth::AddWhiteNoise(99, 20.0, &noisy);
  const std::vector<int16_t> clean = audio_synth::ToPcm(tracks.track, 1.0);
  for (int algo = 0; algo < 4; ++algo) {
    const FingerprintConfig config = RobustnessConfig(algo, clean.size(), rate);
    const std::vector<int32_t> reference = Fingerprint(config, clean);
    // Shares of a handful of words would say little, so more than 20 are required. A failure
    // returns from this function, leaving the remaining algorithms untested.
    ASSERT_GT(Payload(reference).size(), 20u) << what << " algo " << algo;
    const double quiet = Agreement(algo, reference, Fingerprint(config, audio_synth::ToPcm(tracks.track, 0.5)));
    // A track with a peak of 0.6 reaches 0.9 at this gain, still below 1.
    const double loud = Agreement(algo, reference, Fingerprint(config, audio_synth::ToPcm(tracks.track, 1.5)));
    const double noise = Agreement(algo, reference, Fingerprint(config, audio_synth::ToPcm(noisy, 1.0)));
    const double other = Agreement(algo, reference, Fingerprint(config, audio_synth::ToPcm(tracks.unrelated, 1.0)));
    std::printf("%s algo %d: gain 0.5 %.3f, gain 1.5 %.3f, 20 dB SNR %.3f, unrelated %.3f\n",
                what, algo, quiet, loud, noise, other);
    // Rounding to 16 bits moves a few weak peaks of the quieter copy.
    EXPECT_GE(quiet, 0.85) << what << " algo " << algo;
    EXPECT_GE(loud, 0.85) << what << " algo " << algo;
    EXPECT_GE(noise, 0.3) << what << " algo " << algo;
    // The floor alone could be met by chance agreement, so noise must also beat the unrelated
    // track fourfold: at 0.32 the other may reach at most 0.08.
    EXPECT_GE(noise, 4 * other) << what << " algo " << algo;
  }
}

TEST(RobustnessTest, SynthesisedMusic) { ExpectRobust(Music(), 8000, "music"); }

// Speech from Debian's espeak-ng (scripts/setup installs it). Empty when it
// cannot be had, with the reason in *error.
bool Speak(const std::string& text, std::vector<double>* samples, int* rate,
           std::string* error) {
  const std::string program = "/usr/bin/espeak-ng";
  if (access(program.c_str(), X_OK) != 0) {
    *error = program + " is missing: run scripts/setup";
    return false;
  }
  // Holds both the speech file and the program's output, so it has to stay in scope until they
  // have been read.
  platform::TempDir folder;
  const std::string wav = folder.path() + "/speech.wav";
  platform::ChildProcess speaker;
  int status = 0;
  if (!speaker.Start({program, "-w", wav, text}, {}, folder.path() + "/output.txt")) {
    *error = "cannot start " + program;
    return false;
  }
  // The limit is in milliseconds: 120000 is the two minutes of the message.
  if (!speaker.Wait(120000, &status)) {
    *error = program + " did not end within two minutes";
    return false;
  }
  std::vector<int16_t> pcm;
  // The order matters: WEXITSTATUS means something only after WIFEXITED, and the file is read only
  // after an exit status of 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !audio_synth::ReadWav(wav, &pcm, rate) ||
      pcm.empty()) {
    *error = program + " gave no speech: " +
             platform::ReadFileOrEmpty(folder.path() + "/output.txt");
    return false;
  }
  samples->resize(pcm.size());
  // Level the speech to the synthesised tracks' peak of 0.6.
  int peak = 1;
  // Starting from 1 keeps silent speech from dividing by zero. As an int, -32768 has the
  // representable magnitude 32768.
  for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // The product is formed first, in double, so no integer division occurs: 8000 with a peak of
  // 16000 becomes 0.3.
  for (size_t i = 0; i < pcm.size(); ++i) (*samples)[i] = 0.6 * pcm[i] / peak;
  return true;
}

// Two different sentences serve as track and unrelated audio. Without the speech program the test
// fails with Speak's reason; it is not skipped.
TEST(RobustnessTest, Speech) {
  Tracks speech;
  int rate = 0, other_rate = 0;
  std::string error;
  ASSERT_TRUE(Speak("The quick brown fox jumps over the lazy dog while the radio keeps "
                    "playing an old song about summer rain",
                    &speech.track, &rate, &error))
      << error;
  ASSERT_TRUE(Speak("Seven silver spoons were left on the kitchen table after a long "
                    "dinner with friends from the north",
                    &speech.unrelated, &other_rate, &error))
      << error;
  // ExpectRobust takes a single rate for both tracks.
  ASSERT_EQ(rate, other_rate);
  // Cutting both to the shorter length lets one configuration fit both and keeps a length
  // difference from lowering the key agreement.
  const size_t length = std::min(speech.track.size(), speech.unrelated.size());
  speech.track.resize(length);
  speech.unrelated.resize(length);
  ExpectRobust(speech, rate, "speech");
}

}  // namespace
}  // namespace fingerprint
