#ifndef FINGERPRINT_FINGERPRINT_CONFIG_H_
#define FINGERPRINT_FINGERPRINT_CONFIG_H_

#include <cstdint>

namespace fingerprint {

// What one call fingerprints and how: the caller's configuration object,
// field by field, plus the block's sample count. Field meanings follow the
// Java names in the comments; which pipeline reads which field is told at
// each stage. Whether a record is consistent is decided by
// FingerprintEngine::Configure.
struct FingerprintConfig {
  int32_t algo = 0;                  // algo: pipeline 0..3
  bool pre_filt = false;             // preFilt
  bool is_huffman_required = false;  // isHuffmanRequired
  bool image_skip_for_matcher = false;  // imageSkipForMatcher
  bool fft_averaging_req = false;    // fftAveragingReq
  int32_t pre_filter_2_sided = 0;    // noofPreFilteringCoeff2Sided
  int32_t pre_filter_3_sided = 0;    // noofPreFilteringCoeff3Sided
  int32_t pre_filter_4_sided = 0;    // noofPreFilteringCoeff4Sided
  int32_t pre_filter_per_image = 0;  // noOfPreFiltHash
  int32_t sample_count = 0;          // length of the sample array
  int32_t sample_rate = 0;           // sampleRate, Hz
  int32_t fft_length = 0;            // lengthOfFft: frame length N
  int32_t avg_fft_target = 0;        // avgFftTarget: moving average span
  int32_t fft_hop = 0;               // fftWindowHop: hop H
  float band_start_freq = 0;         // bandStartFreq, Hz
  float band_end_freq = 0;           // bandEndFreq, Hz
  float band_count = 0;              // bandCount
  int32_t frames_in_image = 0;       // noOfFramesInImage
  int32_t image_hop = 0;             // imageHop
  int32_t top_coeffs = 0;            // noOfTopCoeffs
  int32_t min_hash_perm = 0;         // noOfMinHashPerm
  int32_t elements_permutation = 0;  // elementsPermutation
  int32_t lsh_keys = 0;              // noOfLshKeys
  int32_t cluster_length = 0;        // clusterLength
  int32_t cluster_hop = 0;           // clusterHop
  int32_t points_per_cluster = 0;    // pointsPerCluster
  int16_t window_type = 0;           // windowType 1..6
};

}  // namespace fingerprint

#endif  // FINGERPRINT_FINGERPRINT_CONFIG_H_
