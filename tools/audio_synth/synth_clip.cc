// Writes a synthetic music clip as 16-bit little-endian raw PCM, for the
// fingerprint JVM tests and the demo.
//
// Usage: synth_clip SEED SECONDS SAMPLE_RATE OUTPUT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/audio_synth/audio_synth.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: synth_clip SEED SECONDS SAMPLE_RATE OUTPUT\n");
    return 2;
  }
  const unsigned long seed = std::strtoul(argv[1], nullptr, 10);
  const double seconds = std::strtod(argv[2], nullptr);
  const long rate = std::strtol(argv[3], nullptr, 10);
  if (!(seconds > 0 && seconds <= 600) || rate < 1000 || rate > 192000) {
    std::fprintf(stderr, "synth_clip: seconds must be in (0, 600], rate in 1000..192000\n");
    return 2;
  }
  const auto track = audio_synth::SynthesizeTrack(static_cast<uint32_t>(seed), seconds,
                                                  static_cast<int>(rate));
  if (!audio_synth::WriteRawPcm(argv[4], audio_synth::ToPcm(track, 1.0))) {
    std::fprintf(stderr, "synth_clip: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
