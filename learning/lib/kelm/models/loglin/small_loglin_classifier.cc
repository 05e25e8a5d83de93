/*
 * Parses a model blob into zero-padded rows of weight bytes and scores feature vectors against
 * them. Load fills the members; Classify and ScoreClasses then both call OutputInput, which runs
 * the features through the hidden layers, and combine Base with one Score per class. Hidden layers
 * quantise their input and multiply integers, while the output layer multiplies bytes by floats.
 * Working buffers belong to the thread, so scoring writes no member.
 */
#include "learning/lib/kelm/models/loglin/small_loglin_classifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "learning/lib/kelm/models/loglin/byte_dot.h"

namespace kelm {
namespace {

// 16 stays 16 and 17 becomes 32.
int64_t RoundUpTo16(int64_t n) { return (n + 15) / 16 * 16; }

// Reads the blob front to back; every read checks that the item fits.
class BlobReader {
 public:
  explicit BlobReader(const std::string& blob) : blob_(blob) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return blob_.size() - pos_; }

  bool ReadInt32(int32_t* value) {
    uint32_t bits;
    if (!ReadWord(&bits)) return false;
    *value = static_cast<int32_t>(bits);
    return true;
  }
  bool ReadFloat(float* value) {
    uint32_t bits;
    if (!ReadWord(&bits)) return false;
    std::memcpy(value, &bits, sizeof(bits));
    return true;
  }
  bool ReadByte(uint8_t* value) {
    if (remaining() < 1) return false;
    *value = static_cast<uint8_t>(blob_[pos_++]);
    return true;
  }
  // `rows` rows of `row` bytes, each copied into `padded` bytes (zeros after
  // the row) of `out`.
  bool ReadRows(int64_t rows, int64_t row, int64_t padded, AlignedVector<uint8_t, 16>* out) {
    // The size is tested before anything is allocated, so a huge row count in a short blob costs
    // no memory. With 7 bytes left and rows of 3, 7 / 3 allows 2 rows; the row > 0 test keeps the
    // division from being by zero.
    if (rows < 0 || row < 0 || (row > 0 && rows > static_cast<int64_t>(remaining()) / row)) {
      return false;
    }
    // Padding grows a row to at most 16 times its bytes; on 32-bit targets
    // that can still pass what a size_t holds.
    if (static_cast<uint64_t>(rows * padded) > std::numeric_limits<size_t>::max() / 2) {
      return false;
    }
    out->assign(static_cast<size_t>(rows * padded), 0);
    for (int64_t r = 0; r < rows; ++r) {
      std::memcpy(out->data() + r * padded, blob_.data() + pos_, static_cast<size_t>(row));
      pos_ += static_cast<size_t>(row);
    }
    return true;
  }

 private:
  bool ReadWord(uint32_t* value) {
    if (remaining() < 4) return false;
    // Unsigned bytes matter: a plain char of 0x80 or more may be negative and would smear its sign
    // over the higher bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(blob_.data() + pos_);
    *value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    pos_ += 4;
    return true;
  }

  // A reference, so the blob must outlive the reader.
  const std::string& blob_;
  size_t pos_ = 0;
};

// The input of a layer: `values` (through tanh when asked) in a buffer of
// `padded` floats, zeros after them and 1.0 at `bias_position` when there
// is a bias input.
template <typename Buffer>
void PrepareInput(const float* values, int n, bool use_tanh, bool bias, int bias_position,
                  int padded, Buffer* input) {
  // The buffer is reused between calls; assign wipes the earlier values, so the padding really is
  // zero.
  input->assign(padded, 0.0f);
  for (int m = 0; m < n; ++m) (*input)[m] = use_tanh ? std::tanh(values[m]) : values[m];
  // Set after the tanh pass, so the bias input stays exactly 1.0.
  if (bias) (*input)[bias_position] = 1.0f;
}

}  // namespace

// Zero classes is the state OutputInput tests for, so after this call scoring is refused until a
// Load succeeds.
void SmallLogLinClassifier::Clear() {
  num_classes_ = 0;
  output_inputs_ = 0;
  spare_word_ = 0;
  output_row_ = 0;
  output_padded_row_ = 0;
  output_bias_ = has_hidden_layers_ = first_layer_bias_ = tanh_ = has_layer_count_ = false;
  output_offset_ = output_scale_ = 0;
  output_weights_.clear();
  layers_.clear();
}

bool SmallLogLinClassifier::Load(const std::string& blob) {
  Clear();
  BlobReader in(blob);
  // The header is read straight into the members, so a refusal has to clear them again or a
  // half-read model would answer calls.
  auto refuse = [&](const char* what) {
    LOG(ERROR) << "Classifier model refused (" << what << ") at byte " << in.pos() << " of "
               << blob.size();
    Clear();
    return false;
  };
  uint8_t flags;
  if (!in.ReadInt32(&num_classes_) || !in.ReadInt32(&output_inputs_) ||
      !in.ReadInt32(&spare_word_) || !in.ReadByte(&flags) || !in.ReadFloat(&output_offset_) ||
      !in.ReadFloat(&output_scale_)) {
    return refuse("pos == sin.size(): header cut short");
  }
  output_bias_ = flags & 1;
  has_hidden_layers_ = flags & 2;
  first_layer_bias_ = flags & 4;
  tanh_ = flags & 16;
  has_layer_count_ = flags & 32;
  if (num_classes_ <= 0) return refuse("no class");
  if (output_inputs_ < 0) return refuse("negative input count");
  // Widened first: an input count of 2^31 - 1 plus the bias would overflow 32 bits.
  const int64_t output_row = int64_t{output_inputs_} + output_bias_;
  // A model with no inputs but a bias is accepted, its row being the one bias weight.
  if (output_row == 0) return refuse("empty output row");
  output_row_ = static_cast<int32_t>(output_row);
  output_padded_row_ = static_cast<int32_t>(RoundUpTo16(output_row));
  if (!in.ReadRows(num_classes_, output_row, output_padded_row_, &output_weights_)) {
    return refuse("pos == sin.size(): output weights cut short");
  }

  if (has_hidden_layers_) {
    int32_t count = 1;
    if (has_layer_count_ && !in.ReadInt32(&count)) {
      return refuse("pos == sin.size(): layer count cut short");
    }
    // Every layer takes at least 16 bytes of the blob.
    if (count < 0 || count > static_cast<int64_t>(in.remaining()) / 16) {
      return refuse("bad layer count");
    }
    layers_.resize(count);
    for (int i = 0; i < count; ++i) {
      HiddenLayer& layer = layers_[i];
      if (!in.ReadInt32(&layer.inputs) || !in.ReadInt32(&layer.outputs) ||
          !in.ReadFloat(&layer.offset) || !in.ReadFloat(&layer.scale)) {
        return refuse("pos == sin.size(): layer header cut short");
      }
      if (layer.inputs < 0 || layer.outputs < 0) return refuse("negative layer size");
      if (i > 0 && layer.inputs != layers_[i - 1].outputs) {
        return refuse("layer reads a count its predecessor does not write");
      }
      layer.bias = i == 0 ? first_layer_bias_ : true;
      const int64_t row = int64_t{layer.inputs} + layer.bias;
      if (row == 0) return refuse("empty layer row");
      layer.padded_row = static_cast<int32_t>(RoundUpTo16(row));
      if (!in.ReadRows(layer.outputs, row, layer.padded_row, &layer.weights)) {
        return refuse("pos == sin.size(): layer weights cut short");
      }
      // The sums depend on the weights alone, so they are taken once here and RunHiddenLayer only
      // scales them by the low end of its input range.
      layer.row_sums.resize(layer.outputs);
      for (int j = 0; j < layer.outputs; ++j) {
        const uint8_t* w = layer.weights.data() + static_cast<size_t>(j) * layer.padded_row;
        uint32_t sum = 0;
        for (int64_t m = 0; m < row; ++m) sum += w[m];
        layer.row_sums[j] = sum;
      }
    }
    // With a layer count of 0 the output layer reads the features directly and there is nothing to
    // chain.
    if (!layers_.empty() && layers_.back().outputs != output_inputs_) {
      return refuse("output layer reads a count the last layer does not write");
    }
  }
  if (in.remaining() != 0) return refuse("pos == sin.size(): bytes left over");
  return true;
}

int32_t SmallLogLinClassifier::num_features() const {
  return layers_.empty() ? output_inputs_ : layers_.front().inputs;
}

// Each input is replaced by lo + r * u with u a whole number from 0 to 255, and each weight is
// offset + scale * w. Multiplied out over the n real positions, a row gives scale * (lo * sum(w) +
// r * sum(u * w) + ratio * (n * lo + r * sum(u))). The last term, c, is the same for all rows;
// sum(w) is known from Load, which leaves one integer dot per row.
void SmallLogLinClassifier::RunHiddenLayer(const HiddenLayer& layer, const Floats& x,
                                           std::vector<float>* output) const {
  const int padded = layer.padded_row;
  const int n = layer.inputs + layer.bias;
  float lo = x[0];
  float hi = x[0];
  // Padding zeros count towards the range: 17 inputs of 0.5 are quantised over [0, 0.5]. The first
  // element exists because Load refuses empty rows.
  for (int m = 1; m < padded; ++m) {
    lo = std::min(lo, x[m]);
    hi = std::max(hi, x[m]);
  }
  // A constant input would divide by zero. With the range widened, its bytes all become 0 and lo
  // carries the value.
  if (hi - lo < 1e-5f) hi = lo + 1e-5f;
  const float q = 255.0f / (hi - lo);
  const float r = 1.0f / q;

  // Bytes widened to 16 bits: products of 16-bit pairs summed in pairs are
  // the vector multiply-add both processors have.
  thread_local AlignedVector<int16_t, kAlignUnit> u;
  u.resize(padded);
  for (int m = 0; m < padded; ++m) {
    // Clamped so that values that are not numbers give a defined byte;
    // finite values already lie in [0, 255].
    float v = (x[m] - lo) * q;
    if (!(v >= 0.0f)) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    // Half away from zero, as std::round, without a library call: the
    // fraction of a float in [0, 255] is exact.
    const int whole = static_cast<int>(v);
    u[m] = static_cast<int16_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
  }
  // Stops at n, unlike the dot below. When lo is negative the padding zeros quantise to nonzero
  // values, which would add offset for inputs that do not exist; in the dot they meet zero weight
  // bytes and vanish.
  float su = 0;
  for (int m = 0; m < n; ++m) su += static_cast<float>(u[m]);
  const float ratio = layer.offset / layer.scale;
  // Inputs (1, 0, 1) with weight bytes (2, 3, 4), offset 0.5 and scale 1: lo is 0, r is 1/255 and
  // u is (255, 0, 255). That makes c = 2 * 0.5 = 1 and d = 255 * 6 = 1530, so the row gives 1530 /
  // 255 + 1 = 7.
  const float c = (static_cast<float>(n) * lo + su * r) * ratio;

  const ByteDotFunction dot = ByteDotForThisProcessor();
  output->resize(layer.outputs);
  for (int j = 0; j < layer.outputs; ++j) {
    const uint8_t* w = layer.weights.data() + static_cast<size_t>(j) * padded;
    // A block of kDotBlock products fits a signed 32-bit sum, the row total
    // may not.
    int64_t d = 0;
    for (int block = 0; block < padded; block += kDotBlock) {
      d += dot(u.data() + block, w + block, std::min(padded - block, kDotBlock));
    }
    (*output)[j] = (lo * static_cast<float>(layer.row_sums[j]) + static_cast<float>(d) * r + c) *
                   layer.scale;
  }
}

bool SmallLogLinClassifier::OutputInput(const std::vector<float>& features, Floats* input) const {
  // An empty classifier is turned down silently; only a wrong feature count on a loaded one is
  // logged.
  if (num_classes_ == 0 || static_cast<int64_t>(features.size()) != num_features()) {
    if (num_classes_ != 0) {
      LOG(ERROR) << "Classifier given " << features.size() << " features, expects "
                 << num_features();
    }
    return false;
  }
  // Kept by the thread: a classification in the steady state takes
  // nothing from the heap for its layers.
  thread_local std::vector<float> h;
  thread_local std::vector<float> next;
  thread_local Floats x;
  h.assign(features.begin(), features.end());
  for (size_t i = 0; i < layers_.size(); ++i) {
    const HiddenLayer& layer = layers_[i];
    // The first hidden layer reads the raw features, so it is exempt from tanh. The output layer
    // below is not, even when it reads the features itself.
    PrepareInput(h.data(), static_cast<int>(h.size()), tanh_ && i > 0, layer.bias, layer.inputs,
                 layer.padded_row, &x);
    RunHiddenLayer(layer, x, &next);
    // Swapping hands the result on without a copy and leaves both buffers their capacity.
    h.swap(next);
  }
  PrepareInput(h.data(), static_cast<int>(h.size()), tanh_, output_bias_,
               static_cast<int>(h.size()), output_padded_row_, input);
  return true;
}

// The offset's share of a score is the same for all classes, so it is computed once per input. It
// is divided by the scale here because Score multiplies the whole sum by it.
float SmallLogLinClassifier::Base(const Floats& input) const {
  const float k = output_offset_ / output_scale_;
  float base = 0;
  for (int m = 0; m < output_row_; ++m) base += k * input[m];
  return base;
}

// With offset 0.5, scale 2, input (3, 5) and weight bytes (1, 0), base is 0.25 * 8 = 2, dot is 3
// and the score is (2 + 3) * 2 = 10.
float SmallLogLinClassifier::Score(const Floats& input, float base, int32_t j) const {
  const uint8_t* w = output_weights_.data() + static_cast<size_t>(j) * output_padded_row_;
  float dot = 0;
  for (int m = 0; m < output_padded_row_; ++m) dot += static_cast<float>(w[m]) * input[m];
  return (base + dot) * output_scale_;
}

int32_t SmallLogLinClassifier::Classify(const std::vector<float>& features,
                                        std::vector<float>* output) const {
  CHECK(output != nullptr);
  thread_local Floats input;
  if (!OutputInput(features, &input)) {
    output->clear();
    return -1;
  }
  const float base = Base(input);
  output->resize(num_classes_);
  int32_t best = 0;
  // Only a strictly greater score replaces the best, so ties go to the lower index, and class 0 is
  // the answer when no score compares greater, as with NaN.
  float best_score = std::numeric_limits<float>::lowest();
  for (int32_t j = 0; j < num_classes_; ++j) {
    const float s = Score(input, base, j);
    (*output)[j] = s;
    if (s > best_score) {
      best_score = s;
      best = j;
    }
  }
  // Log-sum-exp around the first largest score.
  int32_t top = 0;
  for (int32_t j = 1; j < num_classes_; ++j) {
    if ((*output)[j] > (*output)[top]) top = j;
  }
  const float m = (*output)[top];
  float sum = 0;
  for (int32_t j = 0; j < num_classes_; ++j) {
    // Subtracting the maximum keeps the exponents at or below 0, so exp cannot overflow. The top
    // class's own term is exp(0) = 1, which log1p supplies. Scores 3 and 5 give sum 0.1353 and lse
    // 5.1269, hence -2.1269 and -0.1269.
    if (j != top) sum += std::exp((*output)[j] - m);
  }
  const float lse = m + std::log1p(sum);
  for (float& s : *output) s -= lse;
  return best;
}

void SmallLogLinClassifier::ScoreClasses(const std::vector<float>& features,
                                         const std::vector<int32_t>& classes,
                                         std::vector<float>* output) const {
  CHECK(output != nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Filled before the input is checked, so the early return below already leaves one NaN per
  // listed class.
  output->assign(classes.size(), nan);
  thread_local Floats input;
  if (!OutputInput(features, &input)) return;
  const float base = Base(input);
  for (size_t i = 0; i < classes.size(); ++i) {
    const int32_t e = classes[i];
    // An index listed twice is simply scored twice.
    if (e >= 0 && e < num_classes_) (*output)[i] = Score(input, base, e);
  }
}

}  // namespace kelm
