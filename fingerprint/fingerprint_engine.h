#ifndef FINGERPRINT_FINGERPRINT_ENGINE_H_
#define FINGERPRINT_FINGERPRINT_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fingerprint/band_energy_stage.h"
#include "fingerprint/band_slicer.h"
#include "fingerprint/cluster_averager.h"
#include "fingerprint/fft_averager.h"
#include "fingerprint/fingerprint_config.h"
#include "fingerprint/fingerprint_header.h"
#include "fingerprint/frame_filter.h"
#include "fingerprint/frame_smoother.h"
#include "fingerprint/huffman_packer.h"
#include "fingerprint/lsh_keys.h"
#include "fingerprint/min_hasher.h"
#include "fingerprint/peak_coder.h"
#include "fingerprint/permutation_table.h"
#include "fingerprint/spectrogram_image_buffer.h"
#include "fingerprint/spectrum_framer.h"
#include "fingerprint/wavelet_image_coder.h"

namespace fingerprint {

// Turns one block of 16-bit samples into a fingerprint: five header words
// followed by the configured pipeline's payload.
//   0  peaks along time of the pitch-weighted decibel spectrum
//   1  2-D peaks of a bin slice averaged over images of frames
//   2  min-hash of Haar-wavelet images of logarithmic band energies
//   3  as 2, on spectra averaged over time first
// One engine serves one block: configure, run once, destroy.
class FingerprintEngine {
 public:
  FingerprintEngine();
  FingerprintEngine(const FingerprintEngine&) = delete;
  FingerprintEngine& operator=(const FingerprintEngine&) = delete;
  ~FingerprintEngine();

  // Sets up the pipeline `config.algo` for a block of `config.sample_count`
  // samples. False, leaving the engine without a pipeline, when `algo` is
  // not 0..3 or the configuration is inconsistent (sizes that cannot
  // produce or hold a fingerprint); Run then gives the empty answer.
  bool Configure(const FingerprintConfig& config);

  // The fingerprint of `count` samples (count must equal the configured
  // sample count); empty when no image forms, when the engine has no
  // pipeline, or when a count or field of the output cannot be represented.
  std::vector<int32_t> Run(const int16_t* samples, size_t count);

 private:
  bool ConfigurePipeline0(const FingerprintConfig& config);
  bool ConfigurePipeline1(const FingerprintConfig& config);
  bool ConfigurePipeline2(const FingerprintConfig& config);
  bool ConfigurePeakCoder(const FingerprintConfig& config, PeakCoder::Mode mode,
                          int width, int bin_offset);

  std::vector<int32_t> RunPipeline0();
  std::vector<int32_t> RunPipeline1();
  std::vector<int32_t> RunPipeline2();
  std::vector<int32_t> RunPipeline3();
  std::vector<int32_t> RunWavelet(bool averaged);
  // Whether the pre-filter values and images coded so far still fit the
  // header's counts (a run past them answers empty).
  bool HeaderHoldsWaveletCounts() const;
  std::vector<int32_t> FinishPeaks();

  // Runs the framer over the block and hands each run of at most
  // kFramesPerRun spectra to `sink` (spectra, frames).
  template <typename Sink>
  void ForEachSpectra(Sink&& sink);

  const double scale_ = 1.0 / 32767;
  PermutationTable permutations_;
  HuffmanCodeTable huffman_;
  FingerprintHeader header_;
  std::vector<int32_t> output_;

  int algo_ = -1;
  size_t sample_count_ = 0;
  int sample_rate_ = 0;
  int fft_hop_ = 0;
  bool pre_filt_ = false;
  bool huffman_required_ = false;
  bool fft_averaging_ = false;
  int min_hash_lists_ = 0;
  int hashed_image_hop_ = 0;
  const int16_t* block_ = nullptr;  // the samples of the current Run

  std::unique_ptr<SpectrumFramer> framer_;
  std::unique_ptr<FrameFilter> filter_;
  std::unique_ptr<FrameSmoother> smoother_;
  std::unique_ptr<BandSlicer> slicer_;
  std::unique_ptr<SpectrogramImageBuffer> images_;
  std::unique_ptr<ClusterAverager> cluster_averager_;
  std::unique_ptr<SpectrogramImageBuffer> clusters_;
  std::unique_ptr<PeakCoder> peak_coder_;
  std::unique_ptr<BandEnergyStage> bands_;
  std::unique_ptr<FftAverager> fft_averager_;
  std::unique_ptr<WaveletImageCoder> wavelet_coder_;
  std::unique_ptr<MinHasher> min_hasher_;
  std::unique_ptr<LshKeyBuilder> key_builder_;
  std::unique_ptr<KeyIndexer> key_indexer_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_FINGERPRINT_ENGINE_H_
