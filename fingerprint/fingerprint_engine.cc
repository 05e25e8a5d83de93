#include "fingerprint/fingerprint_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fingerprint/haar_transform.h"

namespace fingerprint {
namespace {

// No buffer of one call may exceed this many bytes: beyond it a
// configuration is refused rather than left to overflow a 32-bit size.
constexpr uint64_t kMaxBufferBytes = 0x7fffffff;

// Frames transformed per run: even, so frame pairs stay as in one push.
constexpr int kFramesPerRun = 64;

bool Fits(uint64_t count, uint64_t element_size) {
  return count <= kMaxBufferBytes / element_size;
}

bool IsPowerOfTwo(int32_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// Images that `rows` rows give: (rows - R) / G + 1, or 0.
uint64_t ImagesFor(uint64_t rows, int rows_per_image, int hop) {
  if (rows < static_cast<uint64_t>(rows_per_image)) return 0;
  return (rows - rows_per_image) / hop + 1;
}

}  // namespace

FingerprintEngine::FingerprintEngine() = default;
FingerprintEngine::~FingerprintEngine() = default;

bool FingerprintEngine::Configure(const FingerprintConfig& config) {
  algo_ = -1;
  framer_.reset();
  filter_.reset();
  smoother_.reset();
  slicer_.reset();
  images_.reset();
  cluster_averager_.reset();
  clusters_.reset();
  peak_coder_.reset();
  bands_.reset();
  fft_averager_.reset();
  wavelet_coder_.reset();
  min_hasher_.reset();
  key_builder_.reset();
  key_indexer_.reset();
  sample_count_ = static_cast<size_t>(std::max(config.sample_count, 0));
  sample_rate_ = config.sample_rate;
  pre_filt_ = config.pre_filt;
  huffman_required_ = config.is_huffman_required;
  fft_averaging_ = config.fft_averaging_req;

  const int32_t n = config.fft_length;
  if (config.algo < 0 || config.algo > 3) return false;
  if (!IsPowerOfTwo(n) || n > config.sample_count || config.fft_hop <= 0 ||
      !WindowTable::IsValidType(config.window_type) ||
      !Fits(config.sample_count, 2 * sizeof(double)) ||
      !Fits(static_cast<uint64_t>(kFramesPerRun) * n, sizeof(double))) {
    return false;
  }
  if (config.window_type == 6 &&
      static_cast<int64_t>(n) * n > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  framer_.reset(new SpectrumFramer(n, config.fft_hop, config.window_type));
  fft_hop_ = config.fft_hop;
  // Peaks are compared in decibels; the wavelet pipelines sum magnitudes.
  framer_->set_decibels(config.algo <= 1);

  bool ok = false;
  switch (config.algo) {
    case 0:
      ok = ConfigurePipeline0(config);
      break;
    case 1:
      ok = ConfigurePipeline1(config);
      break;
    default:
      ok = ConfigurePipeline2(config);
      break;
  }
  if (!ok) return false;
  algo_ = config.algo;
  return true;
}

bool FingerprintEngine::ConfigurePeakCoder(const FingerprintConfig& config,
                                           PeakCoder::Mode mode, int width,
                                           int bin_offset) {
  const int min_rows = mode == PeakCoder::kAlongTime ? 2 : 1;
  if (config.cluster_length < min_rows || config.cluster_hop <= 0 ||
      config.points_per_cluster < 0) {
    return false;
  }
  // Peak words hold bins below 1024 only.
  const int largest_bin = mode == PeakCoder::kAlongTime ? width - 1 : width - 2 + bin_offset;
  if (largest_bin >= 1024) return false;
  clusters_.reset(new SpectrogramImageBuffer(config.cluster_length,
                                             config.cluster_hop, width));
  peak_coder_.reset(new PeakCoder(mode, width, bin_offset, config.cluster_length,
                                  config.cluster_hop, config.points_per_cluster));
  return true;
}

bool FingerprintEngine::ConfigurePipeline0(const FingerprintConfig& config) {
  const int bins = config.fft_length / 2;
  const uint64_t frames =
      SpectrumFramer::FramesFor(config.sample_count, config.fft_length, config.fft_hop);
  if (!Fits(frames / 2 * bins, sizeof(double))) return false;
  filter_.reset(new FrameFilter(config.fft_length));
  smoother_.reset(new FrameSmoother(bins));
  return ConfigurePeakCoder(config, PeakCoder::kAlongTime, bins, 0);
}

bool FingerprintEngine::ConfigurePipeline1(const FingerprintConfig& config) {
  int first = 0;
  int last = 0;
  if (!BandSlicer::Bounds(config.band_start_freq, config.band_end_freq,
                          config.fft_length, config.sample_rate, &first, &last)) {
    return false;
  }
  if (config.frames_in_image <= 0 || config.image_hop <= 0) return false;
  slicer_.reset(new BandSlicer(first, last));
  const int width = slicer_->width();
  // The framer computes the slice's bins only; its spectra are the slices.
  framer_->set_bin_range(first - 1, last + 1);
  const uint64_t frames =
      SpectrumFramer::FramesFor(config.sample_count, config.fft_length, config.fft_hop);
  if (!Fits(frames * width, sizeof(double))) return false;
  filter_.reset(new FrameFilter(config.fft_length));
  framer_->set_pre_emphasis(filter_.get());
  images_.reset(new SpectrogramImageBuffer(config.frames_in_image,
                                           config.image_hop, width));
  cluster_averager_.reset(new ClusterAverager());
  return ConfigurePeakCoder(config, PeakCoder::kTimeAndFrequency, width, first - 1);
}

bool FingerprintEngine::ConfigurePipeline2(const FingerprintConfig& config) {
  const int n = config.fft_length;
  LogBandEdges edges;
  if (!edges.Compute(config.band_start_freq, config.band_end_freq,
                     config.band_count, n, config.sample_rate)) {
    return false;
  }
  const int b = edges.bands();
  const int r = config.frames_in_image;
  if (r <= 0 || config.image_hop <= 0 || config.top_coeffs < 0) return false;
  const int p = config.min_hash_perm;
  const int e = config.elements_permutation;
  if (p < 1 || p > PermutationTable::kLists || e < 1 ||
      e > PermutationTable::kListLength) {
    return false;
  }
  if (!config.is_huffman_required && (config.lsh_keys < 1 || config.lsh_keys > 4)) {
    return false;
  }
  // Every index the lists use must fall inside a sign image of 2 R B bits.
  const uint64_t image_bits = 2 * static_cast<uint64_t>(r) * b;
  if (image_bits <= static_cast<uint64_t>(permutations_.MaxIndex(p, e))) return false;

  PreFilterQuotas quotas;
  if (config.pre_filt) {
    quotas.total = config.pre_filter_per_image;
    quotas.two_sided = config.pre_filter_2_sided;
    quotas.three_sided = config.pre_filter_3_sided;
    quotas.four_sided = config.pre_filter_4_sided;
    const int64_t five_sided = static_cast<int64_t>(quotas.total) - quotas.two_sided -
                               quotas.three_sided - quotas.four_sided;
    if (quotas.two_sided < 0 || quotas.three_sided < 0 || quotas.four_sided < 0 ||
        five_sided < 0) {
      return false;
    }
    // A pre-filter value is c | 64 | r << 7 in 16 bits.
    if (quotas.total > 0 && (b > 64 || r > 512)) return false;
    // Every image pads its quota, and the header counts the values in a
    // 16-bit field: a quota that one image overflows could only be padded
    // at length and thrown away.
    if (quotas.total > FingerprintHeader::kMaxCount) return false;
  }
  // The header carries the frames between hashed images the same way.
  const int64_t hashed_image_hop =
      static_cast<int64_t>(config.image_hop) * (config.image_skip_for_matcher ? 2 : 1);
  if (hashed_image_hop > FingerprintHeader::kMaxCount) return false;

  const uint64_t frames =
      SpectrumFramer::FramesFor(config.sample_count, n, config.fft_hop);
  const uint64_t images = ImagesFor(frames, r, config.image_hop);
  if (!Fits(frames * b, sizeof(double)) || !Fits(static_cast<uint64_t>(r) * b, sizeof(double)) ||
      !Fits(images * image_bits, 1) || !Fits(images * p, 1) ||
      !Fits(images * quotas.total, sizeof(uint16_t))) {
    return false;
  }

  // Only the bins the bands sum are computed (and averaged): every bin's
  // value is independent of the others.
  int bin_begin = 0;
  int bin_end = 0;
  BandEnergyStage::SpannedBins(edges, n / 2, &bin_begin, &bin_end);
  const int width = bin_end - bin_begin;
  if (config.fft_averaging_req) {
    const int64_t target = (static_cast<int64_t>(config.avg_fft_target) - n) / config.fft_hop + 1;
    if (target <= 0) return false;
    if (!Fits(std::min<uint64_t>(target, frames) * width, sizeof(double))) return false;
    fft_averager_.reset(new FftAverager(static_cast<int>(target), width));
  } else if (config.algo == 3) {
    return false;  // pipeline 3 averages by definition
  }

  framer_->set_bin_range(bin_begin, bin_end);
  bands_.reset(new BandEnergyStage(edges, width, bin_begin));
  images_.reset(new SpectrogramImageBuffer(r, config.image_hop, b));
  wavelet_coder_.reset(new WaveletImageCoder(r, b, config.top_coeffs,
                                             config.pre_filt, quotas));
  min_hash_lists_ = p;
  min_hasher_.reset(new MinHasher(&permutations_, p, e, config.image_skip_for_matcher));
  hashed_image_hop_ = static_cast<int>(hashed_image_hop);
  if (!config.is_huffman_required) {
    key_builder_.reset(new LshKeyBuilder(config.lsh_keys, p));
    key_indexer_.reset(new KeyIndexer(key_builder_->keys_per_image()));
  }
  return true;
}

std::vector<int32_t> FingerprintEngine::Run(const int16_t* samples, size_t count) {
  if (algo_ < 0 || count != sample_count_) return {};
  block_ = samples;
  output_.clear();
  switch (algo_) {
    case 0:
      return RunPipeline0();
    case 1:
      return RunPipeline1();
    case 2:
      return RunPipeline2();
    default:
      return RunPipeline3();
  }
}

// The block goes through the stages in runs of frames, so no buffer grows
// with the block beyond the sign images and the output. Every stage carries
// what it has not used into its next push, which makes the runs equal to a
// single push of the whole block; the framer is fed so that each push cuts
// exactly kFramesPerRun frames, keeping the transform's frame pairs where a
// single push puts them.
template <typename Sink>
void FingerprintEngine::ForEachSpectra(Sink&& sink) {
  const size_t n = static_cast<size_t>(framer_->frame_length());
  const size_t hop = static_cast<size_t>(fft_hop_);
  std::vector<double> samples;
  std::vector<double> spectra(static_cast<size_t>(kFramesPerRun) * framer_->bins());
  for (size_t position = 0; position < sample_count_;) {
    const size_t wanted = position == 0 ? n + (kFramesPerRun - 1) * hop : kFramesPerRun * hop;
    const size_t take = std::min(wanted, sample_count_ - position);
    samples.resize(take);
    for (size_t i = 0; i < take; ++i) samples[i] = block_[position + i] * scale_;
    position += take;
    const int frames = framer_->SplitFrames(samples.data(), take);
    for (int first = 0; first < frames; first += kFramesPerRun) {
      const int count = std::min(kFramesPerRun, frames - first);
      framer_->Transform(first, count, spectra.data());
      sink(spectra.data(), count);
    }
  }
}

std::vector<int32_t> FingerprintEngine::RunPipeline0() {
  bool any_image = false;
  std::vector<double> rows;
  ForEachSpectra([&](double* spectra, int frames) {
    filter_->AddWeights(spectra, frames);
    rows.clear();
    smoother_->Push(spectra, frames, &rows);
    if (clusters_->Push(rows.data(), rows.size())) {
      any_image = true;
      peak_coder_->EncodeImages(*clusters_);
    }
  });
  if (!any_image) return {};
  return FinishPeaks();
}

std::vector<int32_t> FingerprintEngine::RunPipeline1() {
  bool any_image = false;
  bool any_cluster = false;
  std::vector<double> rows;
  ForEachSpectra([&](double* spectra, int frames) {
    // The spectra are the slices (the framer's bin range).
    if (!images_->Push(spectra, static_cast<size_t>(frames) * slicer_->width())) return;
    any_image = true;
    rows.clear();
    cluster_averager_->Average(*images_, &rows);
    if (clusters_->Push(rows.data(), rows.size())) {
      any_cluster = true;
      peak_coder_->EncodeImages(*clusters_);
    }
  });
  if (!any_image || !any_cluster) return {};
  return FinishPeaks();
}

std::vector<int32_t> FingerprintEngine::FinishPeaks() {
  std::vector<int32_t> words;
  if (!peak_coder_->Words(&words)) return {};
  header_ = FingerprintHeader();
  header_.format = algo_;
  header_.counts[0] = static_cast<int64_t>(words.size());
  header_.counts[1] = static_cast<int64_t>(words.size());
  if (!header_.Pack(&output_)) return {};
  output_.insert(output_.end(), words.begin(), words.end());
  return output_;
}

bool FingerprintEngine::HeaderHoldsWaveletCounts() const {
  // Past this, even every second image hashed is more than the field holds.
  const uint64_t most_images = 2 * FingerprintHeader::kMaxCount;
  return wavelet_coder_->pre_filter_values().size() <=
             static_cast<uint64_t>(FingerprintHeader::kMaxCount) &&
         static_cast<uint64_t>(wavelet_coder_->images_coded()) <= most_images;
}

std::vector<int32_t> FingerprintEngine::RunPipeline2() { return RunWavelet(false); }

std::vector<int32_t> FingerprintEngine::RunPipeline3() { return RunWavelet(true); }

std::vector<int32_t> FingerprintEngine::RunWavelet(bool averaged) {
  const int b = bands_->bands();
  bool any_image = false;
  // Once the counts outgrow the header the answer is empty: the rest of
  // the block is not coded.
  bool beyond_header = false;
  std::vector<double> rows;
  std::vector<double> averages;
  std::vector<double> scratch(b);
  ForEachSpectra([&](double* spectra, int frames) {
    const double* input = spectra;
    size_t values = static_cast<size_t>(frames) * framer_->bins();
    if (averaged) {
      averages.clear();
      fft_averager_->Average(spectra, values, &averages);
      input = averages.data();
      values = averages.size();
    }
    rows.clear();
    bands_->ProcessFrames(input, values, &rows);
    for (size_t row = 0; row < rows.size(); row += b) {
      HaarDecompose(rows.data() + row, b, scratch.data());
    }
    if (beyond_header) return;
    if (images_->Push(rows.data(), rows.size())) {
      any_image = true;
      wavelet_coder_->EncodeImages(*images_);
      beyond_header = !HeaderHoldsWaveletCounts();
    }
  });
  if (!any_image || beyond_header) return {};
  min_hasher_->HashImages(wavelet_coder_->sign_images().data(),
                          wavelet_coder_->images_coded(), wavelet_coder_->image_bits());

  const std::vector<int32_t> pre_filter = wavelet_coder_->PackedPreFilter();
  const std::vector<uint8_t>& values = min_hasher_->values();
  const int hashed = min_hasher_->images_hashed();
  std::vector<int32_t> payload;
  header_ = FingerprintHeader();
  header_.format = algo_;
  header_.pre_filt = pre_filt_;
  header_.huffman = huffman_required_;
  if (huffman_required_) {
    payload = HuffmanPack(huffman_, values.data(), values.size());
    header_.counts[1] = static_cast<int64_t>(hashed) * min_hash_lists_;
  } else {
    key_builder_->Build(values.data(), hashed);
    key_indexer_->Append(key_builder_->keys(), hashed);
    payload = key_indexer_->tagged();
    header_.counts[1] = static_cast<int64_t>(payload.size());
  }
  header_.counts[0] = static_cast<int64_t>(pre_filter.size() + payload.size());
  header_.counts[2] = static_cast<int64_t>(wavelet_coder_->pre_filter_values().size());
  header_.counts[3] = 0;  // images coded before this block: one block per engine
  header_.counts[4] = hashed;
  header_.counts[5] = hashed_image_hop_;
  if (!header_.Pack(&output_)) return {};
  output_.insert(output_.end(), pre_filter.begin(), pre_filter.end());
  output_.insert(output_.end(), payload.begin(), payload.end());
  return output_;
}

}  // namespace fingerprint
