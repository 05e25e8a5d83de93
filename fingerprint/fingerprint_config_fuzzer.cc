// A fingerprint configuration as the application hands it through the
// native (every field any value), with a block of samples: configuring and
// running the engine must end without crashing, overflowing or allocating
// beyond the answer, and a non-empty answer must be a whole header with the
// payload it counts.
//
// Input: the record's fields in declaration order (bools as one byte,
// numbers little-endian, the window type as 16 bits), then samples (16-bit,
// repeated to the record's sample count).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/fingerprint_config.h"
#include "fingerprint/fingerprint_engine.h"

namespace {

// Blocks past this many samples, or framings transforming more than
// kMaxTransformedValues values, cost a good part of a second per input
// under the sanitizers with nothing the smaller ones do not reach (every
// stage works frame by frame, and the counts that could overflow are
// products the fields reach alone).
constexpr int32_t kMaxSamples = 1 << 15;
constexpr int64_t kMaxTransformedValues = int64_t{1} << 21;

class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  bool Read(T* value) {
    if (size_ - at_ < sizeof(T)) return false;
    std::memcpy(value, data_ + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool Read(bool* value) {
    uint8_t byte;
    if (!Read(&byte)) return false;
    *value = (byte & 1) != 0;
    return true;
  }
  size_t at() const { return at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fingerprint::FingerprintConfig c;
  Fields f(data, size);
  if (!(f.Read(&c.algo) && f.Read(&c.pre_filt) && f.Read(&c.is_huffman_required) &&
        f.Read(&c.image_skip_for_matcher) && f.Read(&c.fft_averaging_req) &&
        f.Read(&c.pre_filter_2_sided) && f.Read(&c.pre_filter_3_sided) &&
        f.Read(&c.pre_filter_4_sided) && f.Read(&c.pre_filter_per_image) &&
        f.Read(&c.sample_count) && f.Read(&c.sample_rate) && f.Read(&c.fft_length) &&
        f.Read(&c.avg_fft_target) && f.Read(&c.fft_hop) && f.Read(&c.band_start_freq) &&
        f.Read(&c.band_end_freq) && f.Read(&c.band_count) && f.Read(&c.frames_in_image) &&
        f.Read(&c.image_hop) && f.Read(&c.top_coeffs) && f.Read(&c.min_hash_perm) &&
        f.Read(&c.elements_permutation) && f.Read(&c.lsh_keys) && f.Read(&c.cluster_length) &&
        f.Read(&c.cluster_hop) && f.Read(&c.points_per_cluster) && f.Read(&c.window_type))) {
    return 0;
  }
  if (c.sample_count < 0 || c.sample_count > kMaxSamples) return 0;
  if (c.fft_length > 0 && c.fft_hop > 0 && c.sample_count >= c.fft_length) {
    const int64_t frames = (int64_t{c.sample_count} - c.fft_length) / c.fft_hop + 1;
    if (frames * c.fft_length > kMaxTransformedValues) return 0;
  }
  std::vector<int16_t> samples(static_cast<size_t>(c.sample_count));
  const size_t sample_bytes = (size - f.at()) / 2 * 2;
  for (size_t i = 0; i < samples.size() && sample_bytes > 0; ++i) {
    std::memcpy(&samples[i], data + f.at() + (2 * i) % sample_bytes, 2);
  }
  fingerprint::FingerprintEngine engine;
  if (!engine.Configure(c)) return 0;
  const std::vector<int32_t> words = engine.Run(samples.data(), samples.size());
  if (words.empty()) return 0;
  // Words w2..w4 hold the counts; A (bits 0..15 of w2) is the payload length.
  if (words.size() < 5 || words.size() != 5 + static_cast<size_t>(words[2] & 0xFFFF)) {
    std::abort();
  }
  return 0;
}
