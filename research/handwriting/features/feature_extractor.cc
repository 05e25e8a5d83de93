/*
 * Turns handwritten ink into one flat vector of floats whose length depends on the settings alone.
 * Create folds the legacy settings into the current ones, refuses unusable ones through Check, and
 * packs the histogram boundaries into one buffer that the histogrammers point into.
 * PreprocessAndExtract then runs Preprocess on a scratch copy and hands it to ExtractFeatures,
 * which has ComputeInkFeatures fill the feature record inside the ink and appends one family after
 * another to the vector. SizesOf predicts the length of those families; Check bounds it and
 * ExtractFeatures verifies it, so a change to what a family appends has to be made in both places.
 */
#include "research/handwriting/features/feature_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "research/handwriting/features/bitmap.h"
#include "research/handwriting/features/char_global.h"
#include "research/handwriting/features/eight_direction.h"
#include "research/handwriting/features/ink_box.h"
#include "research/handwriting/features/nonlinear_normalization.h"
#include "research/handwriting/features/pointwise.h"
#include "research/handwriting/features/preprocessing.h"
#include "research/handwriting/features/stroke_direction.h"
#include "research/handwriting/util/ink_util.h"

namespace research_handwriting {
namespace {

// Adding several sizes capped here stays far inside 64 bits.
constexpr int64_t kSizeLimit = int64_t{1} << 40;

// A thread keeps at most this much arena between characters: a character
// of ordinary size takes a few dozen KiB, a pathological one may take far
// more, which then goes back to the heap.
constexpr size_t kMaxKeptArenaBytes = size_t{1} << 20;

// Sums and products of sizes saturate far above every bound, so a setting
// that asks for an absurd size fails its bound instead of overflowing.
int64_t SaturatedSize(int64_t n) { return std::min(n, kSizeLimit); }

// The first four are lengths in the finished vector. The last two count the values each point
// carries in the feature record and add nothing to the vector themselves.
struct FamilySizes {
  int64_t pointwise = 0, context = 0, rest = 0, total = 0;
  int64_t point_values = 0, context_values = 0;
};

// Mirrors, family by family, what ExtractFeatures appends. For 16 pointwise histograms of 10 bins
// the pointwise part is 160, or 160 + 160 * 161 / 2 = 13040 with the quadratic expansion.
FamilySizes SizesOf(const InkFeatureSettings& s, int64_t pointwise_histograms,
                    int64_t context_histograms, int64_t bitmap_dimensionality) {
  FamilySizes sizes;
  // Capped on both sides: QuadraticSize answers 2^60 for a large input, and several of those could
  // not be summed in 64 bits.
  auto q = [](int64_t n) { return SaturatedSize(QuadraticSize(SaturatedSize(n))); };
  if (s.pointwise_histograms()) {
    const int64_t n = SaturatedSize(pointwise_histograms * s.pointwise_histogram_bins());
    sizes.pointwise = s.pointwise_histogram_quadratic() ? q(n) : n;
    // PointwiseValueCount is the count before removals; RemovePointwiseFeatures takes the listed
    // ones out after they are computed, so a stored point ends up with the difference.
    sizes.point_values =
        SaturatedSize(PointwiseValueCount(s)) - s.removed_pointwise_features_size();
  }
  if (s.context_histograms()) {
    const int64_t n = SaturatedSize(context_histograms * s.context_histogram_bins());
    sizes.context = s.context_histogram_quadratic() ? q(n) : n;
    // Each radius contributes one square patch: a patch size of 3 with two radii gives 9 * 2 = 18
    // values per point, or (9 + 45) * 2 = 108 when each patch is expanded quadratically.
    const int64_t cells = int64_t{s.context_patch_size()} * s.context_patch_size();
    sizes.context_values =
        SaturatedSize((s.context_quadratic() ? q(cells) : cells) * s.context_patch_radii_size());
  }
  int64_t rest = 0;
  if (s.bitmap_features()) {
    rest += s.bitmap_quadratic() ? q(bitmap_dimensionality) : bitmap_dimensionality;
  }
  // One value per pixel for each of the two SobelImage calls.
  if (s.sobel_features()) rest += 2 * bitmap_dimensionality;
  // Four rotations, each with two values per row of the scaled bitmap.
  if (s.four_direction_features()) rest += 8 * int64_t{s.bitmap_size()};
  if (s.stroke_count_feature()) rest += 1;
  // This family has no switch of its own; a count of zero turns it off.
  rest += s.max_stroke_count();
  if (s.stroke_direction_features()) {
    const int64_t n = int64_t{s.stroke_direction_height()} * s.stroke_direction_width();
    rest += s.stroke_direction_quadratic() ? q(n) : n;
  }
  if (s.char_global_features()) rest += CharGlobalFeaturesDimensionality(s.char_global_settings());
  if (s.baselines_features()) rest += 4;
  if (s.eight_direction_features()) {
    for (const EightDirectionFeatureSettings& e : s.eight_direction_settings()) {
      // End point planes add two to the plane count: a grid of 8 with 8 planes and end points
      // gives 8 * 8 * 10 = 640 entries.
      rest += SaturatedSize(int64_t{e.grid_size()} * e.grid_size() *
                        (int64_t{e.plane_count()} + (e.end_point_planes() ? 2 : 0)));
    }
  }
  sizes.rest = SaturatedSize(rest);
  const int64_t all = SaturatedSize(sizes.pointwise + sizes.context + sizes.rest);
  // This expansion runs over the joined vector, on top of any expansion inside a family, so it
  // also pairs values from different families.
  sizes.total = s.quadratic_features() ? q(all) : all;
  return sizes;
}

// The legacy eight-direction fields become entries of the list (one map
// with pen-up strokes weighted, one ignoring them, or both), then return to
// their defaults.
void MoveLegacyEightDirectionSettings(InkFeatureSettings* s) {
  // An explicit list wins: legacy values are converted only when the list is empty, and are
  // otherwise dropped by the clears below.
  if (s->eight_direction_features() && s->eight_direction_settings_size() == 0) {
    EightDirectionFeatureSettings entry;
    entry.set_family(FEATURE_FAMILY_EIGHT_DIRECTION);
    entry.set_pen_up_weight(s->legacy_pen_up_weight());
    entry.set_connect_strokes(s->legacy_connect_strokes());
    entry.set_bimoment_normalization(s->legacy_bimoment_normalization());
    entry.set_keep_aspect_ratio(s->legacy_keep_aspect_ratio());
    entry.set_render_size(s->legacy_render_size());
    entry.set_grid_size(s->legacy_output_grid());
    entry.set_direction_count(s->legacy_direction_count());
    entry.set_plane_count(s->legacy_plane_count());
    entry.set_end_point_planes(false);
    // The two tests overlap on purpose: a mode that is neither of the named ones passes both and
    // yields two entries, the weighted one first. That order decides the order of the maps in the
    // vector.
    if (s->legacy_eight_direction_mode() != InkFeatureSettings::LEGACY_PEN_UP_IGNORED) {
      *s->add_eight_direction_settings() = entry;
    }
    if (s->legacy_eight_direction_mode() != InkFeatureSettings::LEGACY_PEN_UP_WEIGHTED) {
      entry.set_pen_up_weight(0);
      *s->add_eight_direction_settings() = entry;
    }
  }
  // Cleared even when nothing was converted, so the stored settings describe the maps in one way.
  s->clear_legacy_pen_up_weight();
  s->clear_legacy_eight_direction_mode();
  s->clear_legacy_keep_aspect_ratio();
  s->clear_legacy_connect_strokes();
  s->clear_legacy_bimoment_normalization();
  s->clear_legacy_render_size();
  s->clear_legacy_output_grid();
  s->clear_legacy_direction_count();
  s->clear_legacy_plane_count();
}

// Both ends are inclusive. When high is below low nothing passes, which the check of removed
// indices in Check relies on once no values remain.
bool SettingWithin(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

bool FiniteFloat(float value) { return std::isfinite(value); }

// Cells of the square planes of a valid entry.
int64_t PlaneCells(const EightDirectionFeatureSettings& e) {
  // Counts rendered pixels, not the grid cells that reach the vector, so it bounds working memory
  // where SizesOf bounds output length.
  return int64_t{e.render_size()} * e.render_size() *
         (int64_t{e.plane_count()} + (e.end_point_planes() ? 2 : 0));
}

// Appends v[i] * v[j] for i <= j after the n values from `begin` on.
void ExpandTail(std::vector<float>* v, size_t begin) {
  // Fixed before the loop, so the appended products are not multiplied again. A tail of 2, 3
  // becomes 2, 3, 4, 6, 9, which is the length QuadraticSize(2) = 5.
  const size_t n = v->size() - begin;
  v->reserve(v->size() + n * (n + 1) / 2);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i; j < n; ++j) v->push_back((*v)[begin + i] * (*v)[begin + j]);
  }
}

// Counts x coordinates alone; Preprocess has compared x and y counts of each stroke before it
// calls this.
int64_t InkPointCount(const Ink& ink) {
  int64_t points = 0;
  for (const Stroke& stroke : ink.strokes()) points += stroke.x_size();
  return points;
}

// The points ResampleInk would make of the ink, at most one past `limit`.
int64_t ResampledPointCount(const Ink& ink, float distance, int max_factor, int64_t limit) {
  // Lets Preprocess refuse an ink before any point is made. A stroke of length 10 at distance 3
  // takes ceil(3.33) = 4 steps and so 5 points; with 3 input points and a factor of 1 the steps
  // are cut to 2, giving 3 points.
  int64_t total = 0;
  for (const Stroke& stroke : ink.strokes()) {
    const int n = PointCount(stroke);
    // An empty stroke adds no point, whereas a stroke of a single point has length 0 and still
    // counts as one.
    if (n == 0) continue;
    double length = 0;
    for (int j = 0; j + 1 < n; ++j) {
      const double dx = stroke.x(j + 1) - stroke.x(j), dy = stroke.y(j + 1) - stroke.y(j);
      length += std::sqrt(dx * dx + dy * dy);
    }
    double steps = std::ceil(length / distance);
    if (max_factor >= 1) steps = std::min(steps, static_cast<double>(max_factor) * n - 1);
    // This cap has to come before the conversion below: a huge or infinite length gives a step
    // count that does not fit an integer.
    steps = std::min(steps, static_cast<double>(kMaxResampledPointsPerStroke));
    total += static_cast<int64_t>(steps) + 1;
    // Stopping here also keeps the running total small, however many strokes follow.
    if (total > limit) return limit + 1;
  }
  return total;
}

}  // namespace

// Length of n values once ExpandTail has added their pairwise products, squares included: 3 values
// become 3 + 6 = 9.
int64_t QuadraticSize(int64_t n) {
  // Far past every bound; keeps the product inside 64 bits.
  if (n > (int64_t{1} << 30)) return int64_t{1} << 60;
  return n + n * (n + 1) / 2;
}

// Copies the boundaries into `storage` and keeps a pointer to it. The caller provides room for all
// of them and must keep that memory in place for as long as BinOf is used.
void FeatureHistogrammer::Initialize(const HistogramBoundaries& boundaries, float* storage) {
  CHECK(!initialized_) << "boundaries_ == nullptr Can only initalize FeatureHistogrammer once.";
  initialized_ = true;
  boundary_count_ = boundaries.boundaries_size();
  std::copy(boundaries.boundaries().begin(), boundaries.boundaries().end(), storage);
  boundaries_ = storage;
  // The loop below compares neighbours, so a NaN in first place of a one-element list has to be
  // caught here. A NaN further on fails its comparison.
  ascending_ = boundary_count_ == 0 || !std::isnan(storage[0]);
  // Equal neighbours still count as ascending.
  for (int b = 1; ascending_ && b < boundary_count_; ++b) ascending_ = storage[b - 1] <= storage[b];
  // Short lists get a copy of fixed length, which lets BinOf loop a constant number of times.
  padded_ = ascending_ && boundary_count_ <= kPaddedBoundaries;
  for (int b = 0; b < kPaddedBoundaries; ++b) {
    // Infinity is not below any value, so the padding slots add nothing to the count in BinOf.
    padded_boundaries_[b] =
        b < boundary_count_ ? storage[b] : std::numeric_limits<float>::infinity();
  }
}

// The bin is the number of boundaries strictly below the value. With boundaries -0.5, 0, 0.5, 1
// and 4 bins, 0.2 lands in bin 2, 0 in bin 1 and anything above 1 in bin 3. NaN skips every branch
// and lands in bin 0.
int FeatureHistogrammer::BinOf(float value, int bins) const {
  int index = 0;
  if (padded_ && !std::isnan(value)) {
    for (int b = 0; b < kPaddedBoundaries; ++b) index += padded_boundaries_[b] < value;
    // A value above all boundaries belongs in the last bin even when the list is shorter than the
    // bins: with 3 boundaries and 10 bins it goes to bin 9, not bin 3.
    if (index == boundary_count_) index = bins - 1;
  } else if (ascending_ && !std::isnan(value)) {
    // In an ascending list the boundaries below the value are the ones
    // lower_bound passes; counting them takes no branch per boundary.
    for (int b = 0; b < boundary_count_; ++b) index += boundaries_[b] < value;
    if (index == boundary_count_) index = bins - 1;
  } else if (!std::isnan(value)) {
    index = static_cast<int>(std::lower_bound(boundaries_, boundaries_ + boundary_count_, value) -
                             boundaries_);
    if (index == boundary_count_) index = bins - 1;
  }
  // Covers lists longer than the bins: index 11 of 12 boundaries falls into bin 9 of 10.
  // AppendHistograms uses the result as an array index without a further check.
  return std::min(index, bins - 1);
}

// Returns null for unusable settings and puts the reason in `error` if one was passed; on success
// `error` is left as it was.
std::unique_ptr<FeatureExtractor> FeatureExtractor::Create(const FeatureExtractorProto& proto,
                                                           std::string* error) {
  std::unique_ptr<FeatureExtractor> extractor(new FeatureExtractor);
  extractor->settings_ = proto.settings();
  // Has to precede Check and SizesOf, which look at the list of eight-direction entries and not at
  // the legacy fields.
  MoveLegacyEightDirectionSettings(&extractor->settings_);
  const std::string reason = extractor->Check(proto);
  if (!reason.empty()) {
    LOG(ERROR) << "Refusing feature extractor settings: " << reason;
    if (error != nullptr) *error = reason;
    return nullptr;
  }
  FeatureExtractor& e = *extractor;
  e.num_pointwise_histograms_ = proto.num_pointwise_histograms();
  e.num_context_histograms_ = proto.num_context_histograms();
  e.bitmap_dimensionality_ = proto.bitmap_dimensionality();
  size_t total = 0;
  // The proto may hold more boundary lists than histograms; the surplus is ignored here and in the
  // loops below.
  for (int k = 0; k < e.num_pointwise_histograms_; ++k) {
    total += proto.pointwise_histogram_boundaries(k).boundaries_size();
  }
  for (int k = 0; k < e.num_context_histograms_; ++k) {
    total += proto.context_histogram_boundaries(k).boundaries_size();
  }
  // Sized once, before any histogrammer is initialised: they keep raw pointers into this buffer,
  // and growing it later could move it away from under them.
  e.storage_for_boundaries_.resize(total);
  e.pointwise_histogrammers_.resize(e.num_pointwise_histograms_);
  e.context_histogrammers_.resize(e.num_context_histograms_);
  size_t offset = 0;
  for (int k = 0; k < e.num_pointwise_histograms_; ++k) {
    e.pointwise_histogrammers_[k].Initialize(proto.pointwise_histogram_boundaries(k),
                                             e.storage_for_boundaries_.data() + offset);
    offset += proto.pointwise_histogram_boundaries(k).boundaries_size();
  }
  for (int k = 0; k < e.num_context_histograms_; ++k) {
    e.context_histogrammers_[k].Initialize(proto.context_histogram_boundaries(k),
                                           e.storage_for_boundaries_.data() + offset);
    offset += proto.context_histogram_boundaries(k).boundaries_size();
  }
  CHECK(e.storage_for_boundaries_.size() == offset) << "storage_for_boundaries_.size() == offset";
  // The divisors set the length. Check made sure there are at least as many offsets, and surplus
  // offsets are dropped.
  for (int j = 0; j < proto.features_range_size(); ++j) {
    e.features_range_.push_back(proto.features_range(j));
    e.features_avg_.push_back(proto.features_avg(j));
  }
  // Kept because ComputeInkFeatures compares them with the lists of every stored point.
  const FamilySizes sizes = SizesOf(e.settings_, e.num_pointwise_histograms_,
                                    e.num_context_histograms_, e.bitmap_dimensionality_);
  e.point_values_ = sizes.point_values;
  e.context_values_ = sizes.context_values;
  return extractor;
}

// Everything that would otherwise stop, divide by zero, read outside a list
// or grow without bound at the first recognition because of the settings
// alone. Empty when the settings are usable.
std::string FeatureExtractor::Check(const FeatureExtractorProto& proto) const {
  // The settings come from the member, where legacy fields are already converted; the proto is
  // consulted for counts, boundary lists and normalisation vectors.
  const InkFeatureSettings& s = settings_;
  const bool pointwise = s.pointwise_histograms(), context = s.context_histograms();
  const bool bitmap = s.bitmap_features(), sobel = s.sobel_features();
  const bool four = s.four_direction_features();
  // Context features are computed from a rendered bitmap even when the bitmap family itself is
  // off, so they need valid pen and height settings too.
  const bool renders = bitmap || sobel || four || context;

  // Create indexes the boundary lists up to this count, and a negative count is refused as well.
  if (!SettingWithin(proto.num_pointwise_histograms(), 0, proto.pointwise_histogram_boundaries_size())) {
    return "pointwise histogram count outside the boundary lists";
  }
  if (!SettingWithin(proto.num_context_histograms(), 0, proto.context_histogram_boundaries_size())) {
    return "context histogram count outside the boundary lists";
  }
  if (proto.features_avg_size() < proto.features_range_size()) {
    return "fewer normalisation offsets than divisors";
  }
  // ExtractFeatures reads the bitmap of the record for both, and ComputeInkFeatures leaves one
  // there when the bitmap family is on.
  if ((sobel || four) && !bitmap) return "Sobel or four-direction features without the bitmap";

  const CharLevelPreprocessingSettings& level = s.char_level_preprocessing();
  // ResampledPointCount divides by this distance.
  if (level.resample() && !(FiniteFloat(level.resample_distance()) && level.resample_distance() > 0)) {
    return "resample distance not positive";
  }
  if (!(FiniteFloat(level.box_margin()) && level.box_margin() >= 0 && level.box_margin() <= 100)) {
    return "box margin outside 0 ... 100";
  }
  if (!FiniteFloat(level.guide_scale_limit())) return "guide scale limit not finite";
  const float bitmap_margin = s.word_level_preprocessing().bitmap_margin();
  if (renders && !(FiniteFloat(bitmap_margin) && bitmap_margin >= 0 && bitmap_margin <= 100)) {
    return "bitmap margin outside 0 ... 100";
  }

  if (pointwise) {
    if (!SettingWithin(s.pointwise_histogram_bins(), 1, kMaxFeatureDimensionality)) {
      return "pointwise histogram bins outside 1 ... the vector bound";
    }
    if (!SettingWithin(s.pointwise_window(), 0, kMaxPointwiseWindow)) return "pointwise window out of range";
    if (s.augmented_delta_features()) {
      const AugmentedDeltaFeatureSettings& d = s.augmented_delta_settings();
      // The two lists are parallel, one direction setting for each delta.
      if (d.deltas_size() != d.directions_size()) return "augmented deltas without directions";
      for (int g : d.deltas()) {
        if (!SettingWithin(g, 1, kMaxPointwiseWindow)) return "augmented delta not positive or too long";
      }
    }
    if (s.relative_height_features() &&
        !SettingWithin(s.relative_height_levels(), 0, kMaxRelativeHeightLevels)) {
      return "relative height levels out of range";
    }
    if (s.pointwise_eight_direction_features()) {
      // Pointwise direction values use the same entries as the eight-direction family but have a
      // switch of their own, so the entries are checked for each user, here against a separate
      // bound that also allows for a canvas longer than it is high.
      for (const EightDirectionFeatureSettings& e : s.eight_direction_settings()) {
        if (!ValidEightDirectionSettings(e)) return "eight-direction settings out of range";
        if (PlaneCells(e) * kMaxDirectionCanvasAspect > kMaxPointDirectionPlaneCells) {
          return "eight-direction planes too large";
        }
      }
    }
  }
  if (context) {
    if (!SettingWithin(s.context_histogram_bins(), 1, kMaxFeatureDimensionality)) {
      return "context histogram bins outside 1 ... the vector bound";
    }
    if (!SettingWithin(s.context_patch_size(), 1, kMaxContextPatchSize)) return "context patch size out of range";
    for (int r : s.context_patch_radii()) {
      if (!SettingWithin(r, 0, kMaxContextPatchRadius)) return "context patch radius out of range";
    }
  }
  if (renders) {
    if (s.pen_height() <= 0) return "Pen size is non positive.";
    if (s.bitmap_height() <= 0) return "Bitmap height should be positive.";
    if (s.pen_height() >= s.bitmap_height()) return "Pen height must be smaller than bitmap height";
    if (s.bitmap_height() > kMaxBitmapHeight) return "bitmap height too large";
  }
  // Context features alone do not need this size: it applies to the scaled copy that
  // ExtractFeatures makes for the other three.
  if ((bitmap || sobel || four) && !SettingWithin(s.bitmap_size(), 1, kMaxImageSide)) {
    return "bitmap size out of range";
  }
  // SizesOf trusts the stored dimensionality while ExtractFeatures appends the actual pixels, so a
  // bitmap size of 16 has to come with 256; a mismatch would stop the process at a CHECK there.
  if ((bitmap || sobel) &&
      int64_t{proto.bitmap_dimensionality()} != int64_t{s.bitmap_size()} * s.bitmap_size()) {
    return "bitmap dimensionality is not bitmap size squared";
  }
  if (!SettingWithin(s.max_stroke_count(), 0, kMaxStrokeCountIndicators)) {
    return "stroke count indicators out of range";
  }
  if (s.stroke_direction_features() &&
      !(SettingWithin(s.stroke_direction_width(), 1, kMaxImageSide) &&
        SettingWithin(s.stroke_direction_height(), 0, kMaxImageSide))) {
    return "stroke-direction image size out of range";
  }
  if (s.char_global_features() && !ValidCharGlobalSettings(s.char_global_settings())) {
    return "character-global settings out of range";
  }
  if (s.eight_direction_features()) {
    for (const EightDirectionFeatureSettings& e : s.eight_direction_settings()) {
      if (!ValidEightDirectionSettings(e)) return "eight-direction settings out of range";
      if (PlaneCells(e) > kMaxDirectionPlaneCells) return "eight-direction planes too large";
    }
  }

  // Placed after the range checks, so that the products in SizesOf have bounded factors such as
  // the patch size and the image sides.
  const FamilySizes sizes = SizesOf(s, proto.num_pointwise_histograms(),
                                    proto.num_context_histograms(), proto.bitmap_dimensionality());
  if (sizes.total > kMaxFeatureDimensionality) return "feature vector too long";
  if (pointwise) {
    // Bounded before removals, because each point holds the full list until
    // RemovePointwiseFeatures has run.
    const int64_t carried = SaturatedSize(PointwiseValueCount(s));
    if (carried > kMaxPointValues) return "too many pointwise values per point";
    // Each removal must name a value present at that moment (last listed
    // first).
    int64_t remaining = carried;
    for (int k = s.removed_pointwise_features_size() - 1; k >= 0; --k) {
      // Indices refer to the list as it stands after the removals already made. With 5 values, the
      // list 3, 4 passes: 4 is tested against 0 ... 4, then 3 against 0 ... 3. The list 4, 4 fails
      // on its second test.
      if (!SettingWithin(s.removed_pointwise_features(k), 0, remaining - 1)) {
        return "removed pointwise index outside the values";
      }
      --remaining;
    }
    // AppendHistograms reads one value per histogram from each point without a bounds check, and
    // this keeps it inside the list. The context check below does the same.
    if (proto.num_pointwise_histograms() > remaining) {
      return "more pointwise histograms than pointwise values";
    }
  }
  if (context) {
    if (sizes.context_values > kMaxPointValues) return "too many context values per point";
    if (proto.num_context_histograms() > sizes.context_values) {
      return "more context histograms than context values";
    }
  }
  // Normalisation switched on without any divisors is accepted; ExtractFeatures then leaves the
  // vector unscaled.
  if (s.normalize_features() && proto.features_range_size() > 0 &&
      proto.features_range_size() != sizes.total) {
    return "normalisation vectors do not match the vector length";
  }
  return "";
}

// Includes the quadratic expansion, so this can be more than histograms times bins.
int FeatureExtractor::PointwiseHistogramDimensionality() const {
  return static_cast<int>(SizesOf(settings_, num_pointwise_histograms_, num_context_histograms_,
                                  bitmap_dimensionality_)
                              .pointwise);
}

int FeatureExtractor::ContextHistogramDimensionality() const {
  return static_cast<int>(SizesOf(settings_, num_pointwise_histograms_, num_context_histograms_,
                                  bitmap_dimensionality_)
                              .context);
}

// Length of the vector that a successful ExtractFeatures returns.
int FeatureExtractor::FeatureVectorDimensionality() const {
  return static_cast<int>(SizesOf(settings_, num_pointwise_histograms_, num_context_histograms_,
                                  bitmap_dimensionality_)
                              .total);
}

// Writes a normalised copy of `input` to `output`, which is empty whenever this returns false. The
// two must be different objects, since the output is cleared before the input is read.
bool FeatureExtractor::Preprocess(const Ink& input, Ink* output) const {
  output->Clear();
  for (const Stroke& stroke : input.strokes()) {
    if (stroke.x_size() != stroke.y_size()) {
      LOG(ERROR) << "Stroke has to have the same number of x and y points";
      return false;
    }
  }
  // Tested before the copy, so an oversized ink costs no more than the count.
  if (InkPointCount(input) > kMaxPreprocessedPoints || !internal::HasFiniteCoordinates(input)) {
    return false;
  }
  *output = input;
  const CharLevelPreprocessingSettings& level = settings_.char_level_preprocessing();
  if (level.shift_time()) {
    ShiftTimeToZero(output);
    // Stored time values move with the ink's.
    if (output->has_features() && output->features().strokes_size() == output->strokes_size() &&
        output->features().strokes_size() > 0 &&
        output->features().strokes(0).points_size() > 0 &&
        output->features().strokes(0).points(0).values_size() > 2) {
      // Read before the loop, which overwrites this very value: times 5.0 and 5.2 become 0 and
      // 0.2. Origin is the first point of the first stroke, for all strokes.
      const float first = output->features().strokes(0).points(0).values(2);
      for (StrokeFeatures& stroke : *output->mutable_features()->mutable_strokes()) {
        for (PointFeatures& point : *stroke.mutable_points()) {
          if (point.values_size() > 2) point.set_values(2, point.values(2) - first);
        }
      }
    }
  }
  // From here on each step works on the result of the one before, so the order matters:
  // resampling, for example, measures its distance in the scale left by the guide and box steps.
  if (level.scale_to_guide()) ScaleToWritingGuide(level.guide_scale_limit(), false, output);
  if (level.normalize_to_guide()) {
    // The normalising functions read one ink and write another, hence the copy as their source.
    ScratchInk copy(*output);
    *copy = *output;
    NormalizeToGuideBox(*copy, level.box_margin(), false, output);
  }
  if (level.normalize_box()) {
    ScratchInk copy(*output);
    *copy = *output;
    NormalizeBoundingBox(*copy, level.box_margin(), false, output);
  }
  if (level.resample()) {
    // A wild guide or box can leave coordinates that are no longer numbers,
    // or strokes far longer than the distance.
    if (!internal::HasFiniteCoordinates(*output) ||
        ResampledPointCount(*output, level.resample_distance(), level.resample_max_factor(),
                            kMaxPreprocessedPoints) > kMaxPreprocessedPoints) {
      output->Clear();
      return false;
    }
    ScratchInk copy(*output);
    *copy = *output;
    ResampleInk(*copy, level.resample_distance(), level.resample_max_factor(), output);
  }
  if (level.nonlinear_normalization()) {
    // Tested here as well because this step can run with resampling off.
    if (!internal::HasFiniteCoordinates(*output)) {
      output->Clear();
      return false;
    }
    ScratchInk copy(*output);
    *copy = *output;
    NormalizeInkNonlinearly(*copy, output);
  }
  return true;
}

// Brings `record` in line with the settings and reports failure with false, possibly leaving it
// half filled. ExtractFeatures passes the record that belongs to `ink` itself, so nothing here may
// replace the ink's strokes.
bool FeatureExtractor::ComputeInkFeatures(const Ink& ink, InkFeatures* record) const {
  const InkFeatureSettings& s = settings_;
  // Reuse is decided by counts: strokes, points per stroke, and values per point for the histogram
  // families that are on.
  bool up_to_date = record->strokes_size() == ink.strokes_size();
  for (int i = 0; up_to_date && i < ink.strokes_size(); ++i) {
    const StrokeFeatures& stroke = record->strokes(i);
    up_to_date = stroke.points_size() == ink.strokes(i).x_size();
    for (const PointFeatures& point : stroke.points()) {
      if (!up_to_date) break;
      // Only lists this extractor wrote can be read without checks.
      if ((s.pointwise_histograms() && point.values_size() != point_values_) ||
          (s.context_histograms() && point.context_values_size() != context_values_)) {
        up_to_date = false;
      }
    }
  }
  if (!up_to_date) {
    // Drops everything in the record, baselines and bitmap included, then adds one empty entry per
    // ink point for the calls below to fill.
    record->Clear();
    for (const Stroke& stroke : ink.strokes()) {
      StrokeFeatures* entry = record->add_strokes();
      for (int j = 0; j < stroke.x_size(); ++j) entry->add_points();
    }
  }
  // Follows the clear above, which would wipe the lines again. A reused record that already has
  // them keeps them.
  if (s.baselines_features() && !record->baselines().is_computed()) EstimateBaselines(ink, record);
  if (!up_to_date && s.pointwise_histograms()) {
    if (!ComputePointwiseFeatures(ink, s, record)) return false;
    // Tied to the computation above: removing from a reused record would drop further values.
    // Afterwards each point has the count that the reuse test expects on the next call.
    RemovePointwiseFeatures({s.removed_pointwise_features().begin(),
                             s.removed_pointwise_features().end()},
                            record);
  }
  if (s.bitmap_features() && !RenderInkBitmap(ink, s, record)) return false;
  if (!up_to_date && s.context_histograms()) {
    // Renders a bitmap just for the context patches; it is cleared again below so that the record
    // does not carry a family that is off.
    if (!s.bitmap_features() && !RenderInkBitmap(ink, s, record)) return false;
    if (!ComputeContextFeatures(ink, s, record)) return false;
    if (!s.bitmap_features()) record->clear_bitmap();
  }
  if (s.stroke_count_feature()) record->set_stroke_count(ink.strokes_size());
  // Indicators are written afresh: a reused or incoming record must not
  // keep an earlier list in front of them.
  record->clear_stroke_count_indicators();
  const int indicators = s.max_stroke_count();
  // With a maximum of 4, two strokes give 0, 1, 0, 0 and six strokes give 0, 0, 0, 1, as the last
  // entry stands for "4 or more". An ink without strokes gives zeros. ExtractFeatures reads
  // exactly this many entries.
  if (indicators > 0) {
    const int strokes = ink.strokes_size();
    for (int i = 1; i < indicators; ++i) record->add_stroke_count_indicators(strokes == i ? 1 : 0);
    record->add_stroke_count_indicators(strokes >= indicators ? 1 : 0);
  }
  if (s.stroke_direction_features() && !StrokeDirectionImage(ink, s, record)) return false;
  if (s.char_global_features()) ComputeCharGlobalFeatures(ink, s, record);
  return true;
}

// Histogram k counts the k-th value of each point over the whole ink, which makes its length
// independent of the number of points. The histograms are appended one after another, each with
// all its bins.
void FeatureExtractor::AppendHistograms(const InkFeatures& record, bool context,
                                        std::vector<float>* features) const {
  const std::vector<FeatureHistogrammer>& histogrammers =
      context ? context_histogrammers_ : pointwise_histogrammers_;
  const int count = context ? num_context_histograms_ : num_pointwise_histograms_;
  const int bins = context ? settings_.context_histogram_bins() : settings_.pointwise_histogram_bins();
  thread_local std::vector<uint16_t> kept_counts;
  KeptScratch<uint16_t> scratch(&kept_counts);
  std::vector<uint16_t>& counts = *scratch;
  // The buffer is reused between calls, so the counters have to be reset as well as resized.
  counts.assign(static_cast<size_t>(count) * bins, 0);
  for (const StrokeFeatures& stroke : record.strokes()) {
    for (const PointFeatures& point : stroke.points()) {
      // ComputeInkFeatures made sure every point carries at least `count`.
      const float* values = context ? point.context_values().data() : point.values().data();
      for (int k = 0; k < count; ++k) {
        uint16_t& counter = counts[static_cast<size_t>(k) * bins +
                                   histogrammers[k].BinOf(values[k], bins)];
        // Stops at 65535; wrapping round would turn the fullest bin into an empty one.
        if (counter < std::numeric_limits<uint16_t>::max()) ++counter;
      }
    }
  }
  for (int k = 0; k < count; ++k) {
    const uint16_t* row = counts.data() + static_cast<size_t>(k) * bins;
    // Dividing by 1 leaves the raw counts when normalisation is off.
    float sum = 1;
    if (settings_.normalize_histograms()) {
      sum = 0;
      for (int b = 0; b < bins; ++b) sum += row[b];
      // Happens for an ink without points. The zeros are still appended, because the vector must
      // keep its length.
      if (sum == 0) {
        LOG(WARNING) << "Normalizing an empty histogram. All entries 0.";
        sum = 1;
      }
    }
    for (int b = 0; b < bins; ++b) {
      float value = row[b] / sum;
      // Taken after the division: counts 1, 3, 0 become 0.25, 0.75, 0 and then 0.5, 0.87, 0.
      if (settings_.sqrt_histograms()) value = std::sqrt(value);
      features->push_back(value);
    }
  }
}

// Expects an empty vector and stops the process otherwise. The computed record stays in `ink`; on
// false the vector is empty.
bool FeatureExtractor::ExtractFeatures(Ink* ink, std::vector<float>* features) const {
  CHECK(features->empty()) << "featurevector->size() == 0";
  int64_t points = 0;
  for (const Stroke& stroke : ink->strokes()) {
    if (stroke.x_size() != stroke.y_size()) {
      LOG(ERROR) << "Stroke has to have the same number of x and y points";
      return false;
    }
    points += stroke.x_size();
  }
  // Repeated from Preprocess, with a bound of its own, because callers may pass an ink that has
  // not been through it.
  if (points > kMaxExtractionPoints || !internal::HasFiniteCoordinates(*ink)) return false;
  const InkFeatureSettings& s = settings_;
  InkFeatures* record = ink->mutable_features();
  if (!ComputeInkFeatures(*ink, record)) {
    features->clear();
    return false;
  }
  features->reserve(FeatureVectorDimensionality());
  const FamilySizes sizes =
      SizesOf(s, num_pointwise_histograms_, num_context_histograms_, bitmap_dimensionality_);

  if (s.pointwise_histograms()) {
    AppendHistograms(*record, false, features);
    // Pointwise histograms come first, so the expansion can start at 0; later families have to
    // remember where they begin.
    if (s.pointwise_histogram_quadratic()) ExpandTail(features, 0);
    CHECK_EQ(static_cast<int64_t>(features->size()), sizes.pointwise);
  }
  if (s.context_histograms()) {
    const size_t begin = features->size();
    AppendHistograms(*record, true, features);
    // Starting at `begin` keeps the pointwise entries out of the products.
    if (s.context_histogram_quadratic()) ExpandTail(features, begin);
    CHECK_EQ(static_cast<int64_t>(features->size()), sizes.pointwise + sizes.context);
  }
  if (s.bitmap_features() || s.sobel_features()) {
    // Kept by the thread, with the room of their pixels.
    thread_local Image scaled;
    thread_local FloatImage image;
    if (!ScaleImageToFit(record->bitmap(), s.bitmap_size(), s.bitmap_size(), &scaled) ||
        !ImageToFloatImage(scaled, &image)) {
      features->clear();
      return false;
    }
    if (s.bitmap_features()) {
      const size_t begin = features->size();
      // Through uint8_t, because a plain char may be signed and would turn pixels above 127
      // negative.
      for (char pixel : scaled.pixels()) features->push_back(static_cast<uint8_t>(pixel));
      // The division follows the expansion, so products are divided by 255 once: two pixels of 255
      // yield 1, 1 and products of 255. Swapping the two lines would change the scale of every
      // product.
      if (s.bitmap_quadratic()) ExpandTail(features, begin);
      for (size_t e = begin; e < features->size(); ++e) (*features)[e] /= 255;
    }
    if (s.sobel_features()) {
      SobelImage(image, 0, features);
      SobelImage(image, 1, features);
    }
  }
  if (s.four_direction_features()) {
    thread_local Image scaled;
    thread_local FloatImage image;
    if (!ScaleImageToFit(record->bitmap(), s.bitmap_size(), s.bitmap_size(), &scaled) ||
        !ImageToFloatImage(scaled, &image)) {
      features->clear();
      return false;
    }
    // Each rotation appends 2 * bitmap_size values, the 8 * bitmap_size that SizesOf counts.
    for (int rotation = 0; rotation < 4; ++rotation) FourDirectionProfile(image, rotation, features);
  }
  // The order of the blocks fixes the meaning of each index in the vector. The closing length
  // check would not notice two blocks changing places, but the normalisation vectors would no
  // longer fit.
  if (s.char_global_features()) ExtractCharGlobalFeatures(*record, s.char_global_settings(), features);
  if (s.baselines_features()) {
    const BaselinesFeatures& lines = record->baselines();
    features->push_back(lines.ascender_line());
    features->push_back(lines.midline());
    features->push_back(lines.baseline());
    features->push_back(lines.descender_line());
  }
  if (s.stroke_count_feature()) features->push_back(static_cast<float>(record->stroke_count()));
  // Independent of the plain count above; both can be present.
  for (int i = 0; i < s.max_stroke_count(); ++i) {
    features->push_back(static_cast<float>(record->stroke_count_indicators(i)));
  }
  if (s.stroke_direction_features()) {
    const size_t begin = features->size();
    for (char pixel : record->stroke_direction_image().pixels()) {
      features->push_back(static_cast<uint8_t>(pixel));
    }
    if (s.stroke_direction_quadratic()) ExpandTail(features, begin);
    // As with the bitmap, scaling comes after the expansion, so products are divided once.
    if (s.scale_stroke_direction_image()) {
      for (size_t e = begin; e < features->size(); ++e) (*features)[e] /= 255;
    }
  }
  if (s.eight_direction_features()) {
    for (const EightDirectionFeatureSettings& entry : s.eight_direction_settings()) {
      // Works from the ink itself rather than from the record, and appends directly. A failure
      // after other families have been written is why the vector is cleared.
      if (!EightDirectionFeatures(*ink, entry, features)) {
        features->clear();
        return false;
      }
    }
  }
  if (s.quadratic_features()) ExpandTail(features, 0);
  // Comes last because the offsets and divisors are indexed by position in the finished, expanded
  // vector. A value of 7 with offset 5 and divisor 4 becomes 0.5.
  if (s.normalize_features() && !features_range_.empty()) {
    CHECK_EQ(features->size(), features_range_.size());
    CHECK_EQ(features->size(), features_avg_.size());
    for (size_t e = 0; e < features->size(); ++e) {
      (*features)[e] = ((*features)[e] - features_avg_[e]) / features_range_[e];
    }
  }
  CHECK_EQ(static_cast<int64_t>(features->size()), sizes.total);
  return true;
}

// Unlike ExtractFeatures this accepts a vector with old content and clears it, so callers can
// reuse one. The input is left untouched, as the record is written to the preprocessed copy.
bool FeatureExtractor::PreprocessAndExtract(const Ink& input, std::vector<float>* features) const {
  features->clear();
  // The preprocessed ink, its copies and its feature record live on an
  // arena whose first block this thread keeps from one character to the
  // next, grown to what the largest character so far took: in the steady
  // state a character takes none of them from the heap.
  thread_local std::vector<char> block;
  google::protobuf::ArenaOptions options;
  // On a thread's first call the block is empty and the arena takes its memory from the heap.
  options.initial_block = block.data();
  options.initial_block_size = block.size();
  bool extracted = false;
  size_t used = 0;
  {
    // The inner scope ends the arena before the block is resized; resizing can free the memory
    // that the arena's messages live in.
    google::protobuf::Arena arena(options);
    Ink* preprocessed = google::protobuf::Arena::CreateMessage<Ink>(&arena);
    // A failed Preprocess skips extraction and leaves the vector empty. The message belongs to the
    // arena and is not deleted separately.
    extracted = Preprocess(input, preprocessed) && ExtractFeatures(preprocessed, features);
    // Has to be read while the arena still exists. The figure includes the initial block, so it
    // exceeds the block's size just when more was needed.
    used = arena.SpaceAllocated();
  }
  // Grows the block for the next character: from empty, a use of 40000 bytes makes it 40000, while
  // a use of 5 MiB makes it 1 MiB. Smaller characters leave it as it is.
  if (used > block.size()) block.resize(std::min<size_t>(used, kMaxKeptArenaBytes));
  return extracted;
}

}  // namespace research_handwriting
