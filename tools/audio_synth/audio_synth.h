#ifndef TOOLS_AUDIO_SYNTH_AUDIO_SYNTH_H_
#define TOOLS_AUDIO_SYNTH_AUDIO_SYNTH_H_

#include <cstdint>
#include <string>
#include <vector>

namespace audio_synth {

// Synthetic audio for fingerprint tests, benchmarks and the demo: no
// recorded sample is shipped or downloaded. Everything is deterministic for
// a seed, on every processor (own random generator, no library
// distributions).

// A music-like track: a melody and a bass line of harmonic notes with
// attack/decay envelopes, and short noise bursts on some beats. Samples in
// -0.6..0.6, so gains up to 1.5 do not clip.
std::vector<double> SynthesizeTrack(uint32_t seed, double seconds, int sample_rate);

// Adds white Gaussian noise at `snr_db` below the signal's mean power.
void AddWhiteNoise(uint32_t seed, double snr_db, std::vector<double>* signal);

// 16-bit samples of `signal` times `gain`, rounded and clipped.
std::vector<int16_t> ToPcm(const std::vector<double>& signal, double gain);

// Writes samples as 16-bit little-endian raw PCM; false on an I/O error.
bool WriteRawPcm(const std::string& path, const std::vector<int16_t>& samples);

// Reads a mono 16-bit PCM WAV file (as written by speech synthesizers);
// false when the file is missing or has another form.
bool ReadWav(const std::string& path, std::vector<int16_t>* samples, int* sample_rate);

}  // namespace audio_synth

#endif  // TOOLS_AUDIO_SYNTH_AUDIO_SYNTH_H_
