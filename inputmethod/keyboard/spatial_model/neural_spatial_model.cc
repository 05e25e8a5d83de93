/*
 * Turns touch data into one row of log probabilities per frame and answers cost queries on those
 * rows. UpdateTouchData splits the touches into segments, has the feature extractor make frames of
 * the new part, runs them through the network and then adjusts the rows by the options; the cost
 * queries read the result as negated entries. Rows, their touch sources and the gesture flags are
 * parallel lists that must stay the same length. Frame numbers go on counting across updates until
 * a reset, while the rows of the latest update alone are stored. SetOptions has to run before
 * SetKeySymbols, which uses its results.
 */
#include "inputmethod/keyboard/spatial_model/neural_spatial_model.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace spatial_model {
namespace {

using ::fst::kNoSymbol;

// Stands for impossible: rows hold it negated as a log probability, costs hold it as it is.
constexpr float kForbidden = 1e20f;
constexpr int32_t kSpaceCode = 32;
// A key label is 9 + key * number of keys + context; labels below 9 name no key.
constexpr int32_t kFirstKeyLabel = 9;
constexpr int32_t kExtraLabels = 18;
constexpr uint8_t kDefaultProperties = 7;
constexpr uint8_t kContextLabelProperty = 8;
constexpr int32_t kInWordContext = 2;
constexpr int32_t kWordStartContext = 3;
// Key symbols of a keyboard's script number in the hundreds; a table with
// keys far beyond that (from a damaged file) would make the property table
// of its L x L labels gigabytes large.
constexpr int64_t kMaxKeySymbols = 4096;

// Keeps a forbidden cost at exactly the limit, because scaling 1e20 by a weight such as 0.5 would
// drop it below the limit and make it look allowed.
float WeightedCost(float cost, float weight) {
  if (weight >= kForbidden || cost >= kForbidden) return kForbidden;
  return cost * weight;
}

char32 LowerCode(int32_t code) { return decoder::ToLowerCodePoint(code); }

std::string Utf8Of(char32 code) {
  if (!IsValidCodepoint(code)) return std::string();
  char buffer[4];
  return std::string(buffer, EncodeUTF8Codepoint(code, buffer));
}

const NeuralSpatialModelOptions& OptionsOf(const lm::neural::NeuralSpatialModelData& data) {
  return data.options();
}

// Why the bundle cannot run, or empty.
std::string BundleProblem(const lm::neural::NeuralSpatialModelData& data) {
  // Shared by Create, which logs the text and returns null, and the constructor, which dies with
  // it.
  const auto& model = data.model_data();
  const NeuralSpatialModelOptions& options = OptionsOf(data);
  const int64_t outputs = model.nn_config().n_outputs;
  const int64_t output_symbols = static_cast<int64_t>(model.output_syms().NumSymbols());
  if (outputs != output_symbols) {
    return "Number of neural network outputs (" + std::to_string(outputs) +
           ") should be equal to number of entries in model_output_syms (" +
           std::to_string(output_symbols) + ").";
  }
  // Labels index the output rows directly, so equal counts are not enough: labels 0, 1 and 5 with
  // 3 outputs would reach past the end of a row.
  for (const auto& item : model.output_syms()) {
    if (item.Label() < 0 || item.Label() >= outputs) {
      return "Output symbol " + std::to_string(item.Label()) + " is not a network output.";
    }
  }
  if (model.output_syms().Find(options.blank_symbol()) == kNoSymbol) {
    return "Output symbol table doesn't contain blank symbol: " + options.blank_symbol();
  }
  if (model.output_syms().Find(options.space_symbol()) == kNoSymbol) {
    return "Output symbol table doesn't contain space symbol: " + options.space_symbol();
  }
  const std::string extractor = FeatureExtractor::ConfigurationError(
      model.input_syms(), options.space_symbol(), options.feature_extractor_options());
  if (!extractor.empty()) return extractor;
  // Must agree with the extractor's frame length, as ComputeLogProbs copies a whole frame into the
  // network's input. With gesture features and 26 input symbols it is 5 + 4 + 52 = 61.
  const int64_t dimension =
      5 + (options.feature_extractor_options().use_gesture_features() ? 4 : 0) +
      2 * static_cast<int64_t>(model.input_syms().NumSymbols());
  if (dimension != model.nn_config().n_inputs) {
    return "Feature dimension " + std::to_string(dimension) + " differs from the network's " +
           std::to_string(model.nn_config().n_inputs) + " inputs.";
  }
  InputStatistics statistics;
  statistics.FromProto(data.input_statistics());
  if (statistics.means().size() != static_cast<size_t>(dimension) ||
      statistics.StdDevs().size() != static_cast<size_t>(dimension)) {
    return "Input statistics of " + std::to_string(statistics.means().size()) +
           " features do not match the feature dimension " + std::to_string(dimension) + ".";
  }
  // AvailableKey is one past the highest key, not a count, so a single symbol with a huge key is
  // caught too. At 4096 the property table has 4096 * 4096 + 18 = 16777234 entries.
  const int64_t keys = data.key_symbols().AvailableKey();
  if (keys > kMaxKeySymbols) {
    return "Key symbols up to " + std::to_string(keys) + " exceed the " +
           std::to_string(kMaxKeySymbols) + " the model takes.";
  }
  return std::string();
}

}  // namespace

std::unique_ptr<NeuralSpatialModel> NeuralSpatialModel::Create(
    const lm::neural::NeuralSpatialModelData* data, SkipSilenceOverride skip_silence) {
  if (data == nullptr) {
    LOG(ERROR) << "'data' Must be non NULL";
    return nullptr;
  }
  std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference =
      nevo::CreateNeuralNetworkInference(&data->model_data().nn_config(), 1, 1, 1);
  if (inference == nullptr) return nullptr;  // the engine said why
  const std::string problem = BundleProblem(*data);
  if (!problem.empty()) {
    LOG(ERROR) << problem;
    return nullptr;
  }
  return std::unique_ptr<NeuralSpatialModel>(
      new NeuralSpatialModel(data, skip_silence, std::move(inference)));
}

// Null data skips the engine, so that the CHECK in the other constructor reports it instead of
// this one reading through a null pointer.
NeuralSpatialModel::NeuralSpatialModel(const lm::neural::NeuralSpatialModelData* data,
                                       SkipSilenceOverride skip_silence)
    : NeuralSpatialModel(
          data, skip_silence,
          data == nullptr ? nullptr
                          : nevo::CreateNeuralNetworkInference(
                                &data->model_data().nn_config(), 1, 1, 1)) {}

// The bundle is read again after construction, by SetOptions, SetKeySymbols and the row
// adjustments, so it has to stay alive as long as the model is used.
NeuralSpatialModel::NeuralSpatialModel(
    const lm::neural::NeuralSpatialModelData* data, SkipSilenceOverride skip_silence,
    std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference)
    : key_symbols_("<unspecified>"),
      data_(data),
      inference_(std::move(inference)),
      skip_silence_(skip_silence) {
  CHECK(data_ != nullptr) << "'data' Must be non NULL";
  input_statistics_.FromProto(data_->input_statistics());
  means_ = input_statistics_.means();
  deviations_ = input_statistics_.StdDevs();
  epsilon_ = input_statistics_.epsilon();
  const auto& model = data_->model_data();
  CHECK(model.nn_config().n_outputs == model.output_syms().NumSymbols())
      << "Number of neural network outputs (" << model.nn_config().n_outputs
      << ") should be equal to number of entries in model_output_syms ("
      << model.output_syms().NumSymbols() << ").";
  CHECK(inference_ != nullptr);
  const std::string problem = BundleProblem(*data_);
  CHECK(problem.empty()) << problem;
  // SetKeySymbols needs options_ for the symbol names and blank_index_ for the separator row, and
  // SetOptions sets both.
  SetOptions(data_->options());
  SetKeySymbols(data_->key_symbols());
  Reset();
}

NeuralSpatialModel::~NeuralSpatialModel() = default;

void NeuralSpatialModel::SetOptions(const NeuralSpatialModelOptions& options) {
  options_ = options;
  BuildFrameParams();
  feature_extractor_ = std::make_unique<FeatureExtractor>(
      data_->model_data().input_syms(), options_.space_symbol(),
      options_.feature_extractor_options());
  // The new extractor starts without a layout, so the stored one is handed over again; during
  // construction there is none yet.
  if (layout_.key_size() > 0) feature_extractor_->SetKeyboardLayout(layout_);
  blank_index_ =
      static_cast<int32_t>(data_->model_data().output_syms().Find(options_.blank_symbol()));
  CHECK(blank_index_ != kNoSymbol)
      << "Output symbol table doesn't contain blank symbol: " << options_.blank_symbol();
}

void NeuralSpatialModel::BuildFrameParams() {
  std::fill(tap_params_, tap_params_ + kNumFrameParams, kForbidden);
  std::fill(gesture_params_, gesture_params_ + kNumFrameParams, kForbidden);
  tap_params_[0] = options_.tap_label1_cost();
  tap_params_[1] = options_.tap_label2_cost();
  tap_params_[2] = options_.autocorrection_penalty();
  gesture_params_[0] = options_.gesture_label1_cost();
  gesture_params_[1] = options_.gesture_label2_cost();
  gesture_params_[2] = options_.gesture_label3_cost();
}

void NeuralSpatialModel::SetKeySymbols(const ::fst::SymbolTable& symbols) {
  if (key_symbols_.NumSymbols() > 0 && key_symbols_.NumSymbols() != symbols.NumSymbols()) {
    LOG(WARNING) << "Overriding Symbol Table with: " << key_symbols_.NumSymbols()
                 << " symbols with one that has: " << symbols.NumSymbols() << " symbols.";
  }
  key_symbols_ = symbols;
  // One past the highest key, so the arrays can be indexed by key; gaps in the table keep -1 and
  // are scored as missing keys.
  num_keys_ = static_cast<int32_t>(symbols.AvailableKey());
  const int64_t labels = int64_t{num_keys_} * num_keys_ + kExtraLabels;
  label_to_output_.assign(num_keys_, -1);
  key_first_code_.assign(num_keys_, -1);
  ilabel_properties_.assign(labels, kDefaultProperties);
  const ::fst::SymbolTable& outputs = data_->model_data().output_syms();
  for (const auto& item : symbols) {
    const int64_t key = item.Label();
    if (key < 0) continue;
    const std::string text =
        item.Symbol() == options_.silence_symbol() ? options_.space_symbol() : item.Symbol();
    if (!item.Symbol().empty()) {
      char32 first = -1;
      DecodeUTF8CodepointN(&first, item.Symbol().data(), static_cast<int>(item.Symbol().size()));
      key_first_code_[key] = first;
    }
    const int64_t output = outputs.Find(text);
    if (output != kNoSymbol) {
      label_to_output_[key] = static_cast<int32_t>(output);
    } else {
      LOG(WARNING) << "Output symbol table doesn't contain symbol: " << text;
    }
    for (int32_t context : {kInWordContext, kWordStartContext}) {
      // With 30 keys, key 4 in context 2 is label 9 + 4 * 30 + 2 = 131; ScoreLabel undoes it as
      // 122 / 30 = 4 with remainder 2.
      const int64_t label = kFirstKeyLabel + key * num_keys_ + context;
      if (label < labels) ilabel_properties_[label] |= kContextLabelProperty;
    }
  }
  // The separator row lets the space through at cost 0 and forbids the rest. The blank may be
  // opened by the configured value, and an override, which comes last, replaces that.
  separator_row_.assign(outputs.NumSymbols(), -kForbidden);
  space_index_ = static_cast<int32_t>(outputs.Find(options_.space_symbol()));
  CHECK(space_index_ != kNoSymbol);
  separator_row_[space_index_] = 0.0f;
  if (options_.skip_silence_cost() > -kForbidden) {
    separator_row_[blank_index_] = options_.skip_silence_cost();
  }
  if (skip_silence_.set) {
    LOG(INFO) << "Overriding nsm skip_silence_cost to:" << skip_silence_.value;
    separator_row_[blank_index_] = skip_silence_.value;
  }
}

void NeuralSpatialModel::Reset() {
  base::MutexLock lock(&mutex_);
  ResetLocked();
}

void NeuralSpatialModel::ResetLocked() {
  log_probs_.clear();
  is_gesture_.clear();
  frame_to_td_tp_.clear();
  segments_.clear();
  inference_->ResetAllStates();
  frame_offset_ = 0;
}

int32_t NeuralSpatialModel::NumLabels() const {
  return static_cast<int32_t>(ilabel_properties_.size());
}

void NeuralSpatialModel::SetKeyboardLayout(const decoder::KeyboardLayout& layout) {
  if (layout.key_size() == 0) return;
  base::MutexLock lock(&mutex_);
  layout_ = NormalizeLayout(layout);
  feature_extractor_->SetKeyboardLayout(layout_);
}

// Keeps one key per folded letter: of two at (5, 5) and (5, 15) the first, as the smaller y wins
// and then the smaller x. The choice is made before excluded keys are dropped, so a letter whose
// chosen key is excluded ends up with none.
decoder::KeyboardLayout NeuralSpatialModel::NormalizeLayout(
    const decoder::KeyboardLayout& layout) {
  // Folded code -> representative key index.
  std::map<char32, int> representative;
  for (int i = 0; i < layout.key_size(); ++i) {
    const decoder::Key& key = layout.key(i);
    const char32 folded = LowerCode(decoder::CharToBaseLetter(key.code()));
    const auto [it, inserted] = representative.emplace(folded, i);
    if (inserted) continue;
    const decoder::Key& best = layout.key(it->second);
    if (key.y() < best.y() || (key.y() == best.y() && key.x() < best.x())) it->second = i;
  }
  decoder::KeyboardLayout normalized = layout;
  normalized.clear_key();
  for (int i = 0; i < layout.key_size(); ++i) {
    const decoder::Key& key = layout.key(i);
    const char32 folded = LowerCode(decoder::CharToBaseLetter(key.code()));
    if (representative[folded] != i || key.excluded()) continue;
    decoder::Key* kept = normalized.add_key();
    *kept = key;
    kept->set_code(folded);
  }
  return normalized;
}

float NeuralSpatialModel::GetCostParam() const { return options_.autocorrection_penalty(); }

void NeuralSpatialModel::SetCostParam(float cost) {
  options_.set_autocorrection_penalty(cost);
  BuildFrameParams();
}

std::string NeuralSpatialModel::GetVersion() const { return "NSM_" + options_.model_name(); }

int32_t NeuralSpatialModel::NumFrames() const {
  return frame_offset_ + static_cast<int32_t>(log_probs_.size());
}

// Answers whether the touch data continued the stored segments. If it did, extractor and network
// go on from the first new point; otherwise the state is reset and the data split afresh.
bool NeuralSpatialModel::UpdateTouchData(const decoder::TouchPointRange& touch_data,
                                         bool incremental) {
  base::MutexLock lock(&mutex_);
  bool continued = false;
  size_t start_segment = 0;
  int start_point = 0;
  if (!segments_.empty()) {
    const size_t stored = segments_.size();
    const int last_points = segments_.back().touch_points_size();
    // The match gets segments_ to change, so the old segment count and the old length of the last
    // segment are read before it.
    if (incremental && decoder::TouchDataMatchesSegments(&segments_, touch_data)) {
      continued = true;
      if (segments_.size() == stored) {
        // No new segment: go on after the points already seen. If the last segment grew from 5
        // points to 8, the start is point 5.
        start_segment = stored - 1;
        start_point = last_points;
      } else {
        start_segment = stored;
      }
    }
  }
  if (!continued) {
    ResetLocked();
    decoder::SplitTouchDataIntoSegments(touch_data, 0, &segments_);
  }
  ClearFrames();
  if (start_segment >= segments_.size()) return continued;
  const ExtractedFeatures features =
      feature_extractor_->ExtractFeatures(segments_, static_cast<int>(start_segment),
                                          start_point);
  ComputeLogProbs(features);
  // The gesture flags come first, since both the blank bias and the row adjustments choose by
  // them.
  UpdateIsGesture();
  AddBlankBias();
  AdjustLogProbs();
  return continued;
}

void NeuralSpatialModel::ClearFrames() {
  // With 7 stored rows at offset 0 the next row becomes frame 7, so numbers already given out keep
  // their meaning.
  frame_offset_ += static_cast<int32_t>(log_probs_.size());
  log_probs_.clear();
  is_gesture_.clear();
  frame_to_td_tp_.clear();
}

// Asks for a space between two segments, once, before the first replica of the later segment's
// first point. Nothing is added before the first segment, next to an empty one, or when the later
// one opens with a space tap of its own.
bool NeuralSpatialModel::NeedsSeparatorFrame(const ExtractedFeatures& features,
                                             size_t i) const {
  const auto [s, p] = features.sources[i];
  if (s <= 0 || p != 0) return false;
  if (segments_[s].touch_points_size() == 0 || segments_[s - 1].touch_points_size() == 0) {
    return false;
  }
  if (i > 0 && features.sources[i - 1].first == s) return false;
  return segments_[s].touch_points(0).key_code() != kSpaceCode;
}

void NeuralSpatialModel::ComputeLogProbs(const ExtractedFeatures& features) {
  const size_t outputs = separator_row_.size();
  for (size_t i = 0; i < features.frames.size(); ++i) {
    if (NeedsSeparatorFrame(features, i)) {
      // This row bypasses the network. Its source of -1, -1 marks it for the later steps, which
      // must not look up a touch for it.
      log_probs_.push_back(separator_row_);
      frame_to_td_tp_.emplace_back(-1, -1);
    }
    const std::vector<float>& frame = features.frames[i];
    inference_->ClearBatch();
    float* input = inference_->MutableInput(0);
    for (size_t j = 0; j < frame.size(); ++j) {
      // A positive epsilon_ keeps a deviation of 0 from dividing by 0.
      input[j] = (frame[j] - means_[j]) / (deviations_[j] + epsilon_);
    }
    // If Compute fails the row stays forbidden throughout, but it is still stored to keep rows and
    // sources in step.
    std::vector<float> row(outputs, -kForbidden);
    if (inference_->Compute()) {
      const float* out = inference_->Output(0);
      // A NaN (from a NaN statistic) would compare as neither better nor
      // worse than anything: it is no output the search may take.
      for (size_t o = 0; o < outputs; ++o) row[o] = std::isnan(out[o]) ? -kForbidden : out[o];
    } else {
      LOG(ERROR) << "The spatial model's network did not compute a frame.";
    }
    log_probs_.push_back(std::move(row));
    frame_to_td_tp_.push_back(features.sources[i]);
  }
}

void NeuralSpatialModel::UpdateIsGesture() {
  CHECK(frame_to_td_tp_.size() == log_probs_.size());
  is_gesture_.assign(log_probs_.size(), false);
  for (size_t r = 0; r < frame_to_td_tp_.size(); ++r) {
    const int32_t s = frame_to_td_tp_[r].first;
    is_gesture_[r] = s >= 0 && segments_[s].is_gesture();
  }
}

void NeuralSpatialModel::AddBlankBias() {
  for (size_t frame = 0; frame < log_probs_.size(); ++frame) {
    CHECK(frame < is_gesture_.size());
    // Separator rows count as taps here. A blank forbidden at -1e20 is unchanged by a bias of
    // ordinary size, which float precision swallows.
    log_probs_[frame][blank_index_] +=
        is_gesture_[frame] ? options_.gesture_blank_bias() : options_.tap_blank_bias();
  }
}

const decoder::TouchPoint& NeuralSpatialModel::PointOfRow(size_t r) const {
  const auto [s, p] = frame_to_td_tp_[r];
  return segments_[s].touch_points(p);
}

// A forced touch goes to ForcedRow and skips the other steps. Other rows have the runner-up
// changed first, then are scaled, and the gesture or tap rule works on the scaled values.
void NeuralSpatialModel::AdjustLogProbs() {
  for (size_t r = 0; r < log_probs_.size(); ++r) {
    if (frame_to_td_tp_[r].first < 0) continue;
    const decoder::TouchPoint& q = PointOfRow(r);
    if (q.key_code() > 0 && IsForcedTouchPoint(q)) {
      ForcedRow(r, q);
      continue;
    }
    std::vector<float>& row = log_probs_[r];
    AdjustSecondBest(&row);
    ScaleRow(is_gesture_[r], &row);
    if (is_gesture_[r]) {
      AdjustGestureRow(q, &row);
    } else if (row[blank_index_] < -options_.max_tap_blank_cost()) {
      row[blank_index_] = -kForbidden;
    }
  }
}

// Ties the runner-up to the winner: with a best of -0.1, a second of -3 and a weight of 0.5 it
// becomes -0.1 - 1.5 = -1.6. Rows won by output 0 are left alone.
void NeuralSpatialModel::AdjustSecondBest(std::vector<float>* row) const {
  if (row->size() < 2) return;
  // On equal entries the lower output counts as higher.
  size_t best = 0, second = 1;
  if ((*row)[1] > (*row)[0]) std::swap(best, second);
  for (size_t o = 2; o < row->size(); ++o) {
    if ((*row)[o] > (*row)[best]) {
      second = best;
      best = o;
    } else if ((*row)[o] > (*row)[second]) {
      second = o;
    }
  }
  if (best == 0) return;
  (*row)[second] = (*row)[best] + (*row)[second] * options_.second_best_weight();
}

void NeuralSpatialModel::ScaleRow(bool gesture, std::vector<float>* row) const {
  const float f = gesture ? options_.gesture_scale() : options_.tap_scale();
  const float g = gesture ? options_.gesture_blank_scale() : options_.tap_blank_scale();
  // The blank is scaled by g alone; multiplying it by f and then g / f
  // would turn it into a NaN with f = 0.
  const float blank = (*row)[blank_index_];
  for (float& entry : *row) entry *= f;
  (*row)[blank_index_] = blank * g;
}

void NeuralSpatialModel::AdjustGestureRow(const decoder::TouchPoint& q,
                                          std::vector<float>* row) const {
  (*row)[space_index_] = -kForbidden;
  const ::fst::SymbolTable& outputs = data_->model_data().output_syms();
  for (const decoder::Key& key : layout_.key()) {
    // Written as a negated test so that a NaN coordinate skips the key.
    if (!(std::fabs(q.x() - key.x()) <= key.width() / 2 &&
          std::fabs(q.y() - key.y()) <= key.height() / 2)) {
      continue;
    }
    const std::string text = Utf8Of(LowerCode(key.code()));
    if (text.empty()) continue;
    const int64_t o = outputs.Find(text);
    // Entries are log probabilities, so a factor below 1 helps the key: -2 * 0.5 = -1.
    if (o != kNoSymbol) (*row)[o] *= options_.gesture_key_boost();
  }
  const int64_t apostrophe = outputs.Find("'");
  if (apostrophe != kNoSymbol) (*row)[apostrophe] = -kForbidden;
}

// True when the position says little about the key: it lies off the keyboard, with a margin on the
// right and at the bottom, or the reported code has no key in the layout. ForcedRow then goes by
// the reported code.
bool NeuralSpatialModel::IsForcedTouchPoint(const decoder::TouchPoint& q) const {
  if (q.x() < 0 || q.y() < 0 || q.x() > layout_.keyboard_width() + layout_.distance_scale() ||
      q.y() > layout_.keyboard_height() + layout_.neighbour_distance_unit()) {
    return true;
  }
  const char32 lower = LowerCode(q.key_code());
  for (const decoder::Key& key : layout_.key()) {
    if (key.code() == lower) return false;
  }
  return true;
}

void NeuralSpatialModel::ForcedRow(size_t r, const decoder::TouchPoint& q) {
  const std::string text = Utf8Of(LowerCode(q.key_code()));
  const int64_t k = text.empty() ? kNoSymbol : key_symbols_.Find(text);
  if (k == kNoSymbol) return;
  std::vector<float> row(log_probs_[r].size(), -kForbidden);
  // For a tap with two replicas the first row emits the blank at cost 0 and the second the key, so
  // the key comes out once.
  if (r + 1 < log_probs_.size() && frame_to_td_tp_[r + 1] == frame_to_td_tp_[r]) {
    // Every replica of the touch but the last emits the blank.
    row[blank_index_] = 0.0f;
  } else {
    const int32_t o = k < static_cast<int64_t>(label_to_output_.size()) ? label_to_output_[k] : -1;
    if (o >= 0 && static_cast<size_t>(o) < row.size()) {
      row[o] = 0.0f;
    } else {
      // The code is what the user typed: it stays out of the log.
      LOG(WARNING) << "Tapped code was not found in keys.";
    }
  }
  log_probs_[r] = std::move(row);
}

float NeuralSpatialModel::GetCost(int32_t frame, int32_t label) const {
  return ScoreLabel(frame, label, /*on_key=*/true);
}

// Differs from GetCost for context labels alone, where it matches on the later rows of a touch
// instead of the first.
float NeuralSpatialModel::GetExitCost(int32_t frame, int32_t label) const {
  return ScoreLabel(frame, label, /*on_key=*/false);
}

float NeuralSpatialModel::ScoreLabel(int32_t frame, int32_t label, bool on_key) const {
  base::MutexLock lock(&mutex_);
  if (label < kFirstKeyLabel || num_keys_ <= 0) return options_.missing_key_cost();
  const int32_t key = (label - kFirstKeyLabel) / num_keys_;
  const int32_t context = (label - kFirstKeyLabel) % num_keys_;
  if (key >= static_cast<int32_t>(label_to_output_.size()) || label_to_output_[key] == -1) {
    return options_.missing_key_cost();
  }
  // Frames dropped by ClearFrames give a negative value here and fail the CHECK, unlike the
  // queries that go through StoredRow.
  const int64_t offset_frame = int64_t{frame} - frame_offset_;
  CHECK(offset_frame >= 0 && offset_frame < static_cast<int64_t>(log_probs_.size()));
  CHECK(log_probs_.size() > 0);
  float cost;
  if (context == kInWordContext || context == kWordStartContext) {
    cost = ScoreContextLabel(static_cast<size_t>(offset_frame), key, context, on_key);
  } else {
    const size_t key_index = label_to_output_[key];
    CHECK(key_index < log_probs_[0].size());
    cost = -log_probs_[offset_frame][key_index];
  }
  return std::isnan(cost) ? kForbidden : cost;
}

// Uses the match weight when the key's first code is the one reported, the context fits the
// position in the word and the row is the right one for on_key; otherwise the mismatch weight. The
// caller holds mutex_.
float NeuralSpatialModel::ScoreContextLabel(size_t r, int32_t key, int32_t context,
                                            bool on_key) const {
  size_t o = label_to_output_[key];
  const std::vector<float>& row = log_probs_[r];
  const auto [s, p] = frame_to_td_tp_[r];
  if (s < 0) return WeightedCost(-row[o], options_.context_mismatch_weight());
  const decoder::TouchData& segment = segments_[s];
  const decoder::TouchPoint& q = segment.touch_points(p);
  const char32 reported = LowerCode(q.key_code());
  // With taps h, space, t in one segment, h and t are both at a word start: h has no point before
  // it and t follows a space.
  const bool inside_word = p > 0 && segment.touch_points(p - 1).key_code() != kSpaceCode;
  const bool matches = context == kInWordContext ? inside_word : !inside_word;
  // Replicas of a touch share its point number, so a row whose predecessor has the same number
  // does not count as the first.
  const bool first_row = r == 0 || frame_to_td_tp_[r - 1].second != p;
  const char32 first = key_first_code_[key];
  if (first != -1 && first == reported && matches && on_key == first_row) {
    if (on_key && IsForcedTouchPoint(q)) o = 0;
    return WeightedCost(-row[o], options_.context_match_weight());
  }
  return WeightedCost(-row[o], options_.context_mismatch_weight());
}

// Turns a frame number into a row index: with offset 7 and 3 rows, frames 7 to 9 give 0 to 2.
// Other numbers are logged and give -1, for which the callers have fallbacks.
int64_t NeuralSpatialModel::StoredRow(int32_t frame, const char* query) const {
  const int64_t r = int64_t{frame} - frame_offset_;
  if (r < 0 || r >= static_cast<int64_t>(log_probs_.size())) {
    LOG(ERROR) << query << ": frame " << frame << " is not a stored frame of the spatial model.";
    return -1;
  }
  return r;
}

// An unknown frame gets the tap parameters. The pointer refers to the model's own array, so
// SetCostParam and SetOptions change what it points to.
const float* NeuralSpatialModel::GetFrameParams(int32_t frame) const {
  const int64_t r = StoredRow(frame, "GetFrameParams");
  return r >= 0 && is_gesture_[r] ? gesture_params_ : tap_params_;
}

float NeuralSpatialModel::GetBlankCost(int32_t frame) const {
  const int64_t r = StoredRow(frame, "GetBlankCost");
  return r < 0 ? kForbidden : -log_probs_[r][blank_index_];
}

bool NeuralSpatialModel::IsTapFrame(int32_t frame) const {
  const int64_t r = StoredRow(frame, "IsTapFrame");
  return r < 0 || !is_gesture_[r];
}

}  // namespace spatial_model
}  // namespace keyboard
