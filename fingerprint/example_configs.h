#ifndef FINGERPRINT_EXAMPLE_CONFIGS_H_
#define FINGERPRINT_EXAMPLE_CONFIGS_H_

#include "fingerprint/fingerprint_config.h"

namespace fingerprint {

// Typical configurations of each pipeline, for tests and benchmarks:
// 8 kHz audio; peaks from 64 ms frames every 16 ms; wavelet images of 32
// logarithmic bands between 318 Hz and 2 kHz over 128 frames of 256 ms
// every 8 ms (2 R B = 8192 sign-image bits), 100 min-hash lists.
inline FingerprintConfig ExampleConfig(int algo, int sample_count,
                                       int sample_rate = 8000) {
  FingerprintConfig c;
  c.algo = algo;
  c.sample_count = sample_count;
  c.sample_rate = sample_rate;
  c.window_type = 2;
  if (algo <= 1) {
    c.fft_length = 512;
    c.fft_hop = 128;
    c.band_start_freq = 300;
    c.band_end_freq = 3000;
    c.frames_in_image = 4;
    c.image_hop = 2;
    c.cluster_length = algo == 0 ? 32 : 16;
    c.cluster_hop = algo == 0 ? 32 : 14;
    c.points_per_cluster = 20;
    return c;
  }
  c.fft_length = 2048;
  c.fft_hop = 64;
  c.band_start_freq = 318;
  c.band_end_freq = 2000;
  c.band_count = 32;
  c.frames_in_image = 128;
  c.image_hop = 32;
  c.top_coeffs = 200;
  c.min_hash_perm = 100;
  c.elements_permutation = 255;
  c.lsh_keys = 4;
  c.pre_filt = true;
  c.pre_filter_per_image = 8;
  c.pre_filter_2_sided = 3;
  c.pre_filter_3_sided = 2;
  c.pre_filter_4_sided = 2;
  c.fft_averaging_req = algo == 3;
  c.avg_fft_target = c.fft_length + 3 * c.fft_hop;  // T = 4 frames
  return c;
}

}  // namespace fingerprint

#endif  // FINGERPRINT_EXAMPLE_CONFIGS_H_
