/*
 * Generates reproducible synthetic music and noise, and converts between sample buffers and 16-bit
 * PCM files. SynthesizeTrack draws pitches, lengths and loudness from one seeded Random, sums
 * notes from AddNote and noise bursts into a buffer of doubles, and scales the sum at the end.
 * AddWhiteNoise can degrade such a buffer before ToPcm quantizes it for WriteRawPcm; ReadWav
 * brings samples in from a file. The draws share one generator state, so adding, removing or
 * reordering one changes the later draws for the same seed.
 */
#include "tools/audio_synth/audio_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace audio_synth {
namespace {

constexpr double kPi = 3.141592653589793;

// splitmix32-style generator: small, exact on every platform.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ += 0x9E3779B9u;
    uint32_t z = state_;
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return z ^ (z >> 16);
  }
  // Uniform in [0, 1).
  double Uniform() { return (Next() >> 8) * (1.0 / 16777216.0); }
  // Uniform stays below 1, so the result is in 0..n-1 for positive n.
  int Below(int n) { return static_cast<int>(Uniform() * n); }
  double Gaussian() {
    // Box-Muller transform. Flipping the range to (0, 1] keeps the logarithm finite, and drawing u
    // and v in separate statements fixes their order.
    const double u = 1.0 - Uniform();
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * v);
  }

 private:
  uint32_t state_;
};

// Equal temperament around note 69 at 440 Hz; note 57, an octave lower, gives 220 Hz.
double MidiToHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Adds one harmonic note starting at `start` for `length` samples.
void AddNote(double hz, double amplitude, size_t start, size_t length, int rate,
             std::vector<double>* out) {
  static const double kHarmonics[] = {1.0, 0.5, 0.35, 0.2, 0.12};
  const double attack = 0.01 * rate;
  const double decay = 0.35 * length;
  for (size_t i = 0; i < length && start + i < out->size(); ++i) {
    // A linear 10 ms rise multiplies an exponential decay that scales with the note's length. At
    // 16000 Hz the rise takes 160 samples.
    const double envelope = std::min(1.0, i / attack) * std::exp(-(i / decay));
    double v = 0;
    for (int h = 0; h < 5; ++h) {
      const double f = hz * (h + 1);
      // Partials at or above half the sample rate would alias. At 8000 Hz, a 1760 Hz note keeps
      // 1760 and 3520 and drops 5280 onward.
      if (f >= rate / 2.0) break;
      v += kHarmonics[h] * std::sin(2 * kPi * f * i / rate);
    }
    (*out)[start + i] += amplitude * envelope * v;
  }
}

}  // namespace

std::vector<double> SynthesizeTrack(uint32_t seed, double seconds, int sample_rate) {
  Random random(seed);
  const size_t total = static_cast<size_t>(seconds * sample_rate);
  std::vector<double> out(total, 0.0);
  static const int kScale[] = {0, 2, 4, 5, 7, 9, 11};
  const int key = 55 + random.Below(8);
  const double beat = 0.18 + 0.08 * random.Uniform();  // seconds
  size_t position = 0;
  int step = 0;
  while (position < total) {
    const int beats = 1 + random.Below(3);
    const size_t length = static_cast<size_t>(beats * beat * sample_rate);
    const int degree = random.Below(14);
    // Degrees 7..13 are the scale one octave up: degree 9 gives key + 12 + 4.
    const int note = key + 12 * (degree / 7) + kScale[degree % 7];
    AddNote(MidiToHz(note), 0.5 + 0.5 * random.Uniform(), position, length,
            sample_rate, &out);
    // Every fourth melody note also starts a bass note four beats long, which may overlap later
    // notes because AddNote sums into the buffer.
    if (step % 4 == 0) {
      AddNote(MidiToHz(key - 12 + kScale[random.Below(7)]), 0.6, position,
              static_cast<size_t>(4 * beat * sample_rate), sample_rate, &out);
    }
    if (random.Below(3) == 0) {  // a short noise burst
      const size_t burst = static_cast<size_t>(0.05 * sample_rate);
      for (size_t i = 0; i < burst && position + i < total; ++i) {
        out[position + i] += 0.4 * random.Gaussian() * std::exp(-8.0 * i / burst);
      }
    }
    // The loop ends only if length is above zero, so the sample rate must be high enough for the
    // shortest beat, 0.18 s, to span a sample.
    position += length;
    ++step;
  }
  double peak = 0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  // A silent or empty track has no peak to divide by and stays as it is.
  if (peak > 0) {
    for (double& v : out) v *= 0.6 / peak;
  }
  return out;
}

void AddWhiteNoise(uint32_t seed, double snr_db, std::vector<double>* signal) {
  double power = 0;
  for (double v : *signal) power += v * v;
  power /= std::max<size_t>(signal->size(), 1);
  // At 20 dB the noise power is a hundredth of the signal's, so sigma is a tenth of its RMS value.
  const double sigma = std::sqrt(power / std::pow(10.0, snr_db / 10));
  Random random(seed);
  for (double& v : *signal) v += sigma * random.Gaussian();
}

std::vector<int16_t> ToPcm(const std::vector<double>& signal, double gain) {
  std::vector<int16_t> pcm(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) {
    const double v = std::round(signal[i] * gain * 32767);
    // Clamping comes before the cast because converting an out-of-range double to int16_t is
    // undefined.
    pcm[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return pcm;
}

bool WriteRawPcm(const std::string& path, const std::vector<int16_t>& samples) {
  std::vector<char> bytes(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    // Splitting the value by shifts keeps the file little-endian on any host: -2 becomes FE FF.
    bytes[2 * i] = static_cast<char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  // Writing beside the target and renaming keeps partly written data away from path. The inner
  // scope closes the stream before the rename.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool ReadWav(const std::string& path, std::vector<int16_t>* samples, int* sample_rate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  // These readers do not check bounds; callers must first establish that the bytes exist.
  const auto u16 = [&](size_t o) { return static_cast<uint32_t>(b[o] | (b[o + 1] << 8)); };
  const auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 12) != "WAVE") {
    return false;
  }
  bool format_ok = false;
  for (size_t o = 12; o + 8 <= b.size();) {
    const std::string id(b.begin() + o, b.begin() + o + 4);
    const size_t size = u32(o + 4);
    const size_t body = o + 8;
    // The loop condition guarantees body <= b.size(), so this subtraction cannot wrap.
    if (size > b.size() - body) return false;
    if (id == "fmt " && size >= 16) {
      // Accepts only format tag 1 (PCM), one channel and 16 bits. A data chunk is used only after
      // such a fmt chunk.
      format_ok = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
      *sample_rate = static_cast<int>(u32(body + 4));
    } else if (id == "data" && format_ok) {
      samples->resize(size / 2);
      for (size_t i = 0; i < samples->size(); ++i) {
        (*samples)[i] = static_cast<int16_t>(static_cast<uint16_t>(u16(body + 2 * i)));
      }
      return true;
    }
    // RIFF chunks are padded to an even length, so a 5-byte chunk advances 6 bytes past its body.
    o = body + size + (size & 1);
  }
  return false;
}

}  // namespace audio_synth
