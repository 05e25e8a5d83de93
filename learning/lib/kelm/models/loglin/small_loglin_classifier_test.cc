/*
 * Tests loading and scoring on blobs put together field by field, independently of the blob
 * writer, so a wrong byte order or field order in the loader shows up. OutputLayer writes the
 * header and output rows, and tests with hidden layers append those records to the result.
 * Expected scores are worked out by hand or, for the two-layer case, by a forward pass in double
 * with an error bound. Refusal is tested with truncated, overlong and contradictory blobs.
 */
#include "learning/lib/kelm/models/loglin/small_loglin_classifier.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace kelm {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::HasSubstr;
using ::testing::IsNan;

// Writes the big-endian model format.
class Blob {
 public:
  // Returns the blob itself so that fields can be chained in the order Load reads them.
  Blob& Int(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>(u >> shift));
    return *this;
  }
  Blob& Float(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return Int(static_cast<int32_t>(u));
  }
  Blob& Byte(uint8_t b) {
    bytes_.push_back(static_cast<char>(b));
    return *this;
  }
  Blob& Row(const std::vector<uint8_t>& row) {
    for (uint8_t b : row) Byte(b);
    return *this;
  }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

// C classes over N inputs with the given flags, offset, scale and rows.
Blob OutputLayer(int32_t c, int32_t n, uint8_t flags, float offset, float scale,
                 const std::vector<std::vector<uint8_t>>& rows) {
  Blob blob;
  // The 77 fills the spare word, which Load stores but no score uses. The counts are not checked
  // against the rows, which lets the refusal tests describe blobs that contradict themselves.
  blob.Int(c).Int(n).Int(77).Byte(flags).Float(offset).Float(scale);
  for (const auto& row : rows) blob.Row(row);
  return blob;
}

// Returned by pointer because the classifier cannot be copied or moved. EXPECT rather than ASSERT,
// since a fatal assertion cannot be used in a function that returns a value; after a failed load
// the caller gets an empty classifier.
std::unique_ptr<SmallLogLinClassifier> Loaded(const std::string& blob) {
  auto classifier = std::make_unique<SmallLogLinClassifier>();
  EXPECT_TRUE(classifier->Load(blob));
  return classifier;
}

// Unnormalised scores of all classes in index order, so a test can check them apart from the
// log-probabilities.
std::vector<float> Raw(const SmallLogLinClassifier& classifier, const std::vector<float>& features) {
  std::vector<int32_t> all;
  for (int j = 0; j < classifier.num_classes(); ++j) all.push_back(j);
  std::vector<float> scores;
  classifier.ScoreClasses(features, all, &scores);
  return scores;
}

TEST(SmallLogLinClassifierTest, IdentityRowsGiveTheFeaturesAsScores) {
  SmallLogLinClassifier classifier;
  ASSERT_TRUE(classifier.Load(OutputLayer(2, 2, 0, 0, 1, {{1, 0}, {0, 1}}).str()));
  EXPECT_EQ(classifier.num_classes(), 2);
  EXPECT_EQ(classifier.num_features(), 2);
  EXPECT_THAT(Raw(classifier, {3, 5}), ElementsAre(3, 5));
  std::vector<float> log_probs;
  EXPECT_EQ(classifier.Classify({3, 5}, &log_probs), 1);
  // The larger score is factored out: log(e^3 + e^5) = 5 + log(1 + e^-2).
  const float lse = 5 + std::log1p(std::exp(-2.0f));
  EXPECT_THAT(log_probs, ElementsAre(FloatEq(3 - lse), FloatEq(5 - lse)));
}

TEST(SmallLogLinClassifierTest, OutputLayerVariants) {
  struct Case {
    const char* name;
    Blob blob;
    std::vector<float> features;
    std::vector<float> want_scores;
    int want_best;
  };
  const std::vector<Case> cases = {
      // The bias input adds its weight times 1.0.
      {"Bias", OutputLayer(2, 2, 1, 0, 1, {{1, 0, 2}, {0, 1, 4}}), {3, 5}, {5, 9}, 1},
      // Equal scores: the first class wins.
      {"Tie", OutputLayer(3, 2, 0, 0, 1, {{0, 0}, {1, 1}, {1, 1}}), {1, 1}, {0, 2, 2}, 1},
      // Weight q stands for 0.5 + 2q: (2.5, 0.5) . (3, 5) = 10.
      {"OffsetAndScale", OutputLayer(2, 2, 0, 0.5f, 2, {{1, 0}, {0, 0}}), {3, 5}, {10, 4}, 0},
      // Without hidden layers the tanh flag applies to the features.
      {"Tanh", OutputLayer(2, 2, 16, 0, 1, {{1, 0}, {0, 1}}), {0.5f, -1},
       {std::tanh(0.5f), std::tanh(-1.0f)}, 0},
      // Rows longer than 16 bytes are padded to 32.
      {"LongRow", OutputLayer(1, 17, 0, 0, 1, {std::vector<uint8_t>(17, 255)}),
       std::vector<float>(17, 1), {17 * 255}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = Loaded(c.blob.str());
    const SmallLogLinClassifier& classifier = *loaded;
    EXPECT_THAT(Raw(classifier, c.features), testing::Pointwise(FloatEq(), c.want_scores));
    std::vector<float> log_probs;
    EXPECT_EQ(classifier.Classify(c.features, &log_probs), c.want_best);
    ASSERT_EQ(log_probs.size(), c.want_scores.size());
    float total = 0;
    // Log-probabilities must exponentiate to a total of 1, whatever the scores were.
    for (float p : log_probs) total += std::exp(p);
    EXPECT_NEAR(total, 1, 1e-5);
  }
}

TEST(SmallLogLinClassifierTest, ScoreClassesTakesAnyIndexList) {
  const auto loaded = Loaded(OutputLayer(2, 2, 0, 0, 1, {{1, 0}, {0, 1}}).str());
  const SmallLogLinClassifier& classifier = *loaded;
  // The old 42 must disappear: the output is replaced, not appended to.
  std::vector<float> scores = {42};
  // Indices 2 and -7 lie outside the two classes and get NaN just as -1 does, without disturbing
  // the valid entries around them.
  classifier.ScoreClasses({3, 5}, {1, -1, 0, 2, -7}, &scores);
  EXPECT_THAT(scores, ElementsAre(5, IsNan(), 3, IsNan(), IsNan()));
  classifier.ScoreClasses({3, 5}, {}, &scores);
  EXPECT_TRUE(scores.empty());
}

// One hidden layer (bias on layer 0) whose inputs quantise exactly: values
// 0 and 1 only, so the quantised product equals the real one.
TEST(SmallLogLinClassifierTest, HiddenLayerWithExactInputs) {
  for (bool tanh : {false, true}) {
    // Bit 32 is left out, so no layer count follows the output rows and the loader assumes a
    // single hidden layer.
    Blob blob = OutputLayer(2, 2, 2 | 4 | (tanh ? 16 : 0), 0, 1, {{1, 0}, {0, 1}});
    // The third byte of each row is the weight of the bias input, which flag 4 asks for.
    blob.Int(2).Int(2).Float(0.5f).Float(1).Row({2, 3, 4}).Row({1, 1, 1});
    const auto loaded = Loaded(blob.str());
    const SmallLogLinClassifier& classifier = *loaded;
    EXPECT_EQ(classifier.num_features(), 2);
    // (2.5, 3.5, 4.5) . (1, 0, 1) = 7 and (1.5, 1.5, 1.5) . (1, 0, 1) = 3.
    const std::vector<float> scores = Raw(classifier, {1, 0});
    // The identity output layer passes the hidden values through, so tanh on its input is the
    // whole difference between the two runs.
    const float h0 = tanh ? std::tanh(7.0f) : 7.0f;
    const float h1 = tanh ? std::tanh(3.0f) : 3.0f;
    EXPECT_NEAR(scores[0], h0, 1e-4);
    EXPECT_NEAR(scores[1], h1, 1e-4);
  }
}

// Rows of full bytes against full inputs: the row's byte products pass
// what a 32-bit sum holds once a row is longer than about 33,000 inputs,
// and must still add up exactly (an overflow would move the score by
// millions).
TEST(SmallLogLinClassifierTest, LongRowsOfFullBytesSumExactly) {
  // One full product is 255 * 255 = 65025, so a signed 32-bit sum is passed from 33026 products
  // on. 33100 lies just beyond that and 70001 beyond the unsigned range too, while 17 covers a
  // padded short row.
  for (int inputs : {17, 32767, 32768, 33100, 70001}) {
    SCOPED_TRACE(inputs);
    Blob blob = OutputLayer(1, 1, 2, 0, 1, {{1}});
    blob.Int(inputs).Int(1).Float(0).Float(1).Row(std::vector<uint8_t>(inputs, 255));
    const auto loaded = Loaded(blob.str());
    // One zero input sets the range to [0, 1]: every other input quantises
    // to 255 and stands for exactly 1.
    std::vector<float> features(inputs, 1.0f);
    // 32768 is a multiple of 16 and gets no padding zeros, so without this explicit zero its
    // inputs would all be equal and quantise to 0, leaving the long sum untested.
    features[inputs / 2] = 0;
    // The one zero input contributes nothing, hence inputs - 1.
    const double want = 255.0 * (inputs - 1);
    EXPECT_NEAR(Raw(*loaded, features)[0], want, want * 1e-6);
  }
}

// The regrouped integer arithmetic against the plain product of the
// dequantised weights with the inputs, within the input quantisation error,
// through two hidden layers (layer count present, tanh between layers).
TEST(SmallLogLinClassifierTest, HiddenLayersMatchTheRealProduct) {
  const int inputs = 20, mid = 5, out = 3, classes = 4;
  // The negative s1 makes larger bytes stand for smaller weights: byte 0 is 0.25 and byte 100 is
  // -0.75. The arithmetic has to hold for either sign.
  const float a0 = -1.5f, s0 = 0.0125f, a1 = 0.25f, s1 = -0.01f, ao = -0.3f, so = 0.004f;
  std::vector<std::vector<uint8_t>> w0(mid), w1(out), wo(classes);
  // A fixed seed gives the same weights on each run, so a failure can be repeated. The unsigned
  // multiplication wraps by definition, and the byte is taken from the upper half because the low
  // bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (auto& row : w0) for (int m = 0; m < inputs; ++m) row.push_back(next());  // no bias
  // The loop runs to mid inclusive: the extra byte is the bias weight that layers after the first
  // always have.
  for (auto& row : w1) for (int m = 0; m <= mid; ++m) row.push_back(next());    // bias
  for (auto& row : wo) for (int m = 0; m <= out; ++m) row.push_back(next());    // bias
  // Flag 4 is absent, so the first hidden layer has no bias and its rows hold exactly 20 bytes;
  // flag 32 calls for the count written next.
  Blob blob = OutputLayer(classes, out, 1 | 2 | 16 | 32, ao, so, wo);
  blob.Int(2);
  blob.Int(inputs).Int(mid).Float(a0).Float(s0);
  for (const auto& row : w0) blob.Row(row);
  blob.Int(mid).Int(out).Float(a1).Float(s1);
  for (const auto& row : w1) blob.Row(row);
  const auto loaded = Loaded(blob.str());
  const SmallLogLinClassifier& classifier = *loaded;
  EXPECT_EQ(classifier.num_features(), inputs);

  std::vector<float> features;
  for (int m = 0; m < inputs; ++m) features.push_back(std::sin(1.7 * m) * 3);

  // Real-valued forward pass; quantising an input range [lo, hi] moves each
  // value by at most (hi - lo) / 510.
  auto layer = [](const std::vector<double>& x, const std::vector<std::vector<uint8_t>>& w,
                  double a, double s, double* bound) {
    double lo = 0, hi = 0;  // padding zeros are part of the range
    for (double v : x) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    std::vector<double> y;
    double worst = 0;
    for (const auto& row : w) {
      double sum = 0, weight_mass = 0;
      for (size_t m = 0; m < row.size(); ++m) {
        sum += (a + s * row[m]) * x[m];
        weight_mass += std::fabs(a + s * row[m]);
      }
      y.push_back(sum);
      // An input error of at most (hi - lo) / 510 reaches the output multiplied by the absolute
      // weights of the row; the worst row speaks for the layer.
      worst = std::max(worst, weight_mass * (hi - lo) / 510);
    }
    *bound = worst;
    return y;
  };
  double bound0, bound1;
  std::vector<double> x(features.begin(), features.end());
  std::vector<double> h = layer(x, w0, a0, s0, &bound0);
  for (double& v : h) v = std::tanh(v);
  // Appended after tanh, as in PrepareInput, so that the bias stays 1 and does not become tanh(1).
  h.push_back(1);
  std::vector<double> g = layer(h, w1, a1, s1, &bound1);
  for (double& v : g) v = std::tanh(v);
  g.push_back(1);
  const std::vector<float> scores = Raw(classifier, features);
  for (int j = 0; j < classes; ++j) {
    double want = 0, mass = 0;
    for (size_t m = 0; m < g.size(); ++m) {
      want += (ao + so * wo[j][m]) * g[m];
      mass += std::fabs(ao + so * wo[j][m]);
    }
    // tanh is 1-Lipschitz: each hidden error passes on at most scaled by
    // the next layer's weight mass.
    const double tolerance = mass * (bound1 + bound0 * 3) + 1e-4;
    EXPECT_NEAR(scores[j], want, tolerance) << j;
  }
}

TEST(SmallLogLinClassifierTest, ConstantLayerInputQuantisesToZero) {
  // 16 inputs, no bias, no padding: every prepared value is 0.5.
  Blob blob = OutputLayer(1, 1, 2, 0, 1, {{1}});
  // With lo at 0.5 and all input bytes 0, the integer dot is 0 and the result rests on the other
  // two terms: 0.5 * 48 from the row sum plus 16 * 0.5 * 0.5 from the offset is 28, times scale
  // 0.5 gives 14.
  blob.Int(16).Int(1).Float(0.25f).Float(0.5f).Row(std::vector<uint8_t>(16, 3));
  const auto loaded = Loaded(blob.str());
  const SmallLogLinClassifier& classifier = *loaded;
  const std::vector<float> scores = Raw(classifier, std::vector<float>(16, 0.5f));
  // 16 * (0.25 + 0.5 * 3) * 0.5 = 14.
  ASSERT_TRUE(std::isfinite(scores[0]));
  EXPECT_NEAR(scores[0], 14, 1e-3);
}

TEST(SmallLogLinClassifierTest, WrongFeatureCountsAndEmptyClassifiers) {
  const auto loaded = Loaded(OutputLayer(2, 2, 0, 0, 1, {{1, 0}, {0, 1}}).str());
  const SmallLogLinClassifier& classifier = *loaded;
  std::vector<float> out = {1, 2};
  // 17 features also exceed the 16 floats of the padded row, so they must be refused before being
  // copied in.
  EXPECT_EQ(classifier.Classify({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, &out),
            -1);
  EXPECT_TRUE(out.empty());
  // Even on refusal the output has one entry per listed class, where Classify leaves it empty.
  classifier.ScoreClasses({1}, {0, 1}, &out);
  EXPECT_THAT(out, ElementsAre(IsNan(), IsNan()));

  const SmallLogLinClassifier empty;
  // Zero features match the empty classifier's count of 0, so it is the check for zero classes
  // that refuses this call.
  EXPECT_EQ(empty.Classify({}, &out), -1);
  EXPECT_TRUE(out.empty());
}

TEST(SmallLogLinClassifierTest, MalformedBlobsAreRefused) {
  // The good blob is 51 bytes: a 21-byte header, 4 output weights, the 4-byte count, a 16-byte
  // layer header and 6 layer weights. The prefixes below therefore end inside each kind of record
  // as well as between them.
  Blob hidden = OutputLayer(2, 2, 2 | 4 | 32, 0, 1, {{1, 0}, {0, 1}});
  hidden.Int(1).Int(2).Int(2).Float(0).Float(1).Row({1, 2, 3}).Row({4, 5, 6});
  const std::string good = hidden.str();
  ASSERT_TRUE(SmallLogLinClassifier().Load(good));

  // Every shorter prefix and one byte more.
  for (size_t size = 0; size < good.size(); ++size) {
    SmallLogLinClassifier classifier;
    EXPECT_FALSE(classifier.Load(good.substr(0, size))) << size;
    EXPECT_EQ(classifier.num_classes(), 0);
  }
  {
    platform::LogCapture log;
    SmallLogLinClassifier classifier;
    EXPECT_FALSE(classifier.Load(good + '\0'));
    // A refusal logs one entry, not one for each check it passes through.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_THAT(log.entries()[0].text, HasSubstr("pos == sin.size()"));
    std::vector<float> out;
    EXPECT_EQ(classifier.Classify({1, 0}, &out), -1);
  }

  struct Case {
    const char* name;
    Blob blob;
  };
  // The first layer writes 2 values and the second reads 3. The rest of the blob is complete and
  // the last layer does write the 3 values the output layer reads, so nothing but the check
  // between neighbours can refuse it.
  Blob unchained = OutputLayer(1, 3, 2 | 32, 0, 1, {{1, 1, 1}});
  unchained.Int(2).Int(1).Int(2).Float(0).Float(1).Row({1}).Row({1});
  unchained.Int(3).Int(3).Float(0).Float(1).Row({1, 1, 1, 1}).Row({1, 1, 1, 1}).Row({1, 1, 1, 1});
  // Here the only hidden layer writes 2 values while the output layer reads 3.
  Blob wrong_output = OutputLayer(1, 3, 2, 0, 1, {{1, 1, 1}});
  wrong_output.Int(1).Int(2).Float(0).Float(1).Row({1}).Row({1});
  Blob negative_layers = OutputLayer(1, 1, 2 | 32, 0, 1, {{1}});
  negative_layers.Int(-1);
  // No bytes follow the count, so it must be refused before the layer list is resized to it.
  Blob many_layers = OutputLayer(1, 1, 2 | 32, 0, 1, {{1}});
  many_layers.Int(0x7fffffff);
  // HugeRowCount claims 2^31 - 1 rows of 2^31 bytes but supplies three bytes; it must fail on the
  // size check, not on an allocation. In NegativeInputs the bias would bring the row length to 0,
  // yet the negative count is refused first.
  const std::vector<Case> cases = {
      {"NoClass", OutputLayer(0, 2, 0, 0, 1, {})},
      {"NegativeClasses", OutputLayer(-2, 1, 0, 0, 1, {})},
      {"NegativeInputs", OutputLayer(1, -1, 1, 0, 1, {{}})},
      {"EmptyRow", OutputLayer(5, 0, 0, 0, 1, {})},
      {"HugeRowCount", OutputLayer(0x7fffffff, 0x7fffffff, 1, 0, 1, {{1, 2, 3}})},
      {"Unchained", unchained},
      {"OutputReadsOtherCount", wrong_output},
      {"NegativeLayerCount", negative_layers},
      {"HugeLayerCount", many_layers},
  };
  for (const Case& c : cases) {
    SmallLogLinClassifier classifier;
    EXPECT_FALSE(classifier.Load(c.blob.str())) << c.name;
  }
}

TEST(SmallLogLinClassifierTest, ReloadReplacesTheModel) {
  SmallLogLinClassifier classifier;
  ASSERT_TRUE(classifier.Load(OutputLayer(2, 2, 0, 0, 1, {{1, 0}, {0, 1}}).str()));
  ASSERT_TRUE(classifier.Load(OutputLayer(1, 1, 0, 0, 1, {{2}}).str()));
  // A single score of 2 * 3 shows that neither the second class nor the old weights survived the
  // reload.
  EXPECT_THAT(Raw(classifier, {3}), ElementsAre(6));
}

}  // namespace
}  // namespace kelm
