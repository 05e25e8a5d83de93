// Turns one handwritten character into the fixed-length vector the
// log-linear classifier scores: preprocessing, then every enabled feature
// family in a fixed order (pointwise and context histograms, bitmap, Sobel,
// four-direction profiles, character-global statistics, baselines, stroke
// count and its indicators, stroke-direction image, eight-direction maps),
// an optional quadratic expansion and the final normalisation. Stored
// classifiers were trained on exactly these vectors.
//
// Models and inks come from outside. Create refuses settings that could
// stop the process, divide by zero, read outside a list or ask for sizes
// beyond the bounds below; the extraction steps refuse inks they cannot
// handle (a refused ink gives an empty vector and false). Once the settings
// have passed, no ink reaches a fatal check.

#ifndef RESEARCH_HANDWRITING_FEATURES_FEATURE_EXTRACTOR_H_
#define RESEARCH_HANDWRITING_FEATURES_FEATURE_EXTRACTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {

// The most points an ink may have when features are extracted from it
// (after preprocessing), and the most the preprocessing may make of one:
// the character-global statistics compare every pair of segments.
constexpr int kMaxExtractionPoints = 10000;
constexpr int64_t kMaxPreprocessedPoints = 100000;
// The longest feature vector, and the most values one point may carry.
constexpr int64_t kMaxFeatureDimensionality = 1 << 20;
constexpr int64_t kMaxPointValues = 4096;
// Bounds of single settings that scale work per point or per ink.
constexpr int kMaxPointwiseWindow = 1024;
constexpr int kMaxStrokeCountIndicators = 1 << 16;
constexpr int kMaxRelativeHeightLevels = 8;
constexpr int kMaxBitmapHeight = 1024;
constexpr int kMaxContextPatchRadius = 64;
// Cells of the direction planes of one map (render size squared times the
// planes), and of the widest per-point canvas.
constexpr int64_t kMaxDirectionPlaneCells = int64_t{1} << 22;
constexpr int64_t kMaxPointDirectionPlaneCells = int64_t{1} << 24;

// One histogram's bins: a value falls into the first bin whose upper
// boundary is at least the value (NaN into bin 0); values above every
// boundary, and indices past the last bin, into the last bin.
class FeatureHistogrammer {
 public:
  // Copies the boundaries into `storage` (room for all of them); once only.
  void Initialize(const HistogramBoundaries& boundaries, float* storage);
  int boundary_count() const { return boundary_count_; }
  int BinOf(float value, int bins) const;

 private:
  bool initialized_ = false;
  const float* boundaries_ = nullptr;
  int boundary_count_ = 0;
  // No boundary above the next and none that is not a number.
  bool ascending_ = false;
  // An ascending list of at most kPaddedBoundaries, then +infinity, which
  // no value passes: the count below a value is a fixed-length loop.
  static constexpr int kPaddedBoundaries = 16;
  bool padded_ = false;
  float padded_boundaries_[kPaddedBoundaries];
};

class FeatureExtractor {
 public:
  // The extractor of a model, or null with the reason in *error (when not
  // null) for settings it refuses.
  static std::unique_ptr<FeatureExtractor> Create(const FeatureExtractorProto& proto,
                                                  std::string* error);

  FeatureExtractor(const FeatureExtractor&) = delete;
  FeatureExtractor& operator=(const FeatureExtractor&) = delete;

  // The output becomes the input run through the enabled character-level
  // preprocessing steps. False, with an empty output, for an ink with a
  // coordinate that is not a finite number, a stroke whose x and y lists
  // differ in length, or more points than kMaxPreprocessedPoints before or
  // after resampling.
  bool Preprocess(const Ink& input, Ink* output) const;

  // Fills the (empty) vector from a preprocessed ink, refreshing the ink's
  // feature record (a record that matches the ink and this extractor's
  // value counts keeps its point values). False, with the vector empty, for
  // an ink with a non-finite coordinate, a stroke whose x and y lists differ
  // in length, more than kMaxExtractionPoints points, or one a family
  // refuses.
  bool ExtractFeatures(Ink* ink, std::vector<float>* features) const;

  // Preprocess, then ExtractFeatures on the result.
  bool PreprocessAndExtract(const Ink& input, std::vector<float>* features) const;

  int PointwiseHistogramDimensionality() const;
  int ContextHistogramDimensionality() const;
  int FeatureVectorDimensionality() const;

  // The settings with the legacy eight-direction fields turned into entries.
  const InkFeatureSettings& settings() const { return settings_; }

 private:
  FeatureExtractor() = default;
  std::string Check(const FeatureExtractorProto& proto) const;
  bool ComputeInkFeatures(const Ink& ink, InkFeatures* record) const;
  void AppendHistograms(const InkFeatures& record, bool context,
                        std::vector<float>* features) const;

  std::vector<FeatureHistogrammer> pointwise_histogrammers_;
  std::vector<FeatureHistogrammer> context_histogrammers_;
  std::vector<float> storage_for_boundaries_;
  int num_pointwise_histograms_ = 0;
  int num_context_histograms_ = 0;
  int bitmap_dimensionality_ = 0;
  std::vector<float> features_range_;
  std::vector<float> features_avg_;
  InkFeatureSettings settings_;
  // Values a point entry carries after removals, and context values.
  int64_t point_values_ = 0;
  int64_t context_values_ = 0;
};

// Sizes of the families, computed in 64 bits from settings that may ask for
// any size; for a created extractor they fit an int.
int64_t QuadraticSize(int64_t n);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_FEATURES_FEATURE_EXTRACTOR_H_
