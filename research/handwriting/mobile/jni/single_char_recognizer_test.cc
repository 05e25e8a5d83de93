/*
 * Tests the recognizer, its allowed class set and the bundle loader on tiny models built in
 * memory. The helpers make a classifier blob whose class scores are just the given bias bytes,
 * then either pass it with labels and an extractor to FromParts or serialize a bundle for
 * FromBundleBytes and LoadSingleCharRecognizer. Because the ink has no influence on the scores,
 * one fixed stroke serves for ranking and the expected costs follow from the biases alone. Loader
 * refusals are checked by their logged reason as well as by the null result.
 */
#include "research/handwriting/mobile/jni/single_char_recognizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "learning/lib/kelm/models/loglin/small_loglin_blob_writer.h"
#include "platform/host_log.h"
#include "research/handwriting/features/extractor_presets.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsNan;

// The extractor of the tiny models: the stroke count and its indicators.
FeatureExtractorProto TinyRecognizerExtractor() {
  FeatureExtractorProto proto = extractor_presets::BareModel();
  proto.mutable_settings()->set_stroke_count_feature(true);
  return proto;
}

// Asks a real extractor for its feature count instead of writing the number down, so the blobs
// keep matching if the preset changes.
int TinyRecognizerDimension() {
  std::string error;
  return FeatureExtractor::Create(TinyRecognizerExtractor(), &error)->FeatureVectorDimensionality();
}

// One class per label whose raw score is its bias byte alone (every feature
// weight 0), so the costs are known exactly.
std::string TinyRecognizerBlob(const std::vector<uint8_t>& biases, int dimension) {
  // The weights run class by class, each row being one byte per feature and then the bias. For
  // biases {4, 2} and dimension d that is d zeros, 4, d zeros, 2. With offset 0 and scale 1 a bias
  // byte of 4 counts as a score of 4.
  kelm::SmallLogLinModel model;
  model.output_bias = true;
  model.output.inputs = dimension;
  model.output.outputs = static_cast<int32_t>(biases.size());
  model.output.offset = 0;
  model.output.scale = 1;
  for (uint8_t bias : biases) {
    model.output.weights.insert(model.output.weights.end(), dimension, 0);
    model.output.weights.push_back(bias);
  }
  return kelm::WriteSmallLogLinBlob(model);
}

// Label i belongs to class i, and so to bias i of the blob. Nothing here compares the two counts,
// which lets RefusesWithOneReason build a mismatched bundle.
InkReaderProto TinyRecognizerInkReader(const std::vector<std::string>& labels) {
  InkReaderProto reader;
  for (const std::string& label : labels) reader.mutable_alphabet()->add_label(label);
  *reader.mutable_feature_extractor() = TinyRecognizerExtractor();
  return reader;
}

SingleCharacterRecognizerBundle TinyRecognizerBundle(const std::vector<std::string>& labels,
                                                     const std::vector<uint8_t>& biases,
                                                     int32_t limit) {
  SingleCharacterRecognizerBundle bundle;
  *bundle.mutable_ink_reader() = TinyRecognizerInkReader(labels);
  bundle.set_classifier(TinyRecognizerBlob(biases, TinyRecognizerDimension()));
  bundle.set_max_results(limit);
  return bundle;
}

// A null result is reported with EXPECT, because the ASSERT macros of gtest return without a value
// and cannot be used in a function that returns one.
std::unique_ptr<SingleCharRecognizer> TinyRecognizer(const std::vector<std::string>& labels,
                                                     const std::vector<uint8_t>& biases,
                                                     int32_t limit = 10) {
  auto recognizer = SingleCharRecognizer::FromParts(
      TinyRecognizerInkReader(labels), TinyRecognizerBlob(biases, TinyRecognizerDimension()),
      limit);
  EXPECT_NE(recognizer, nullptr);
  return recognizer;
}

std::vector<InkPointStroke> OneStrokeInk() {
  return {{{0, 0, 0, 1}, {10, 5, 10, 1}, {20, 20, 20, 1}}};
}

struct Ranking {
  std::vector<std::string> labels;
  std::vector<float> costs;
};

// The outputs start as "keep" and -7 so that a test can see which entries Recognize left alone. A
// real cost is a negative log probability and thus at least 0, so -7 cannot be mistaken for one.
Ranking RankOf(const SingleCharRecognizer& recognizer, size_t size = 10) {
  Ranking ranking{std::vector<std::string>(size, "keep"), std::vector<float>(size, -7.0f)};
  recognizer.Recognize(OneStrokeInk(), 100, 100, &ranking.labels, &ranking.costs);
  return ranking;
}

// -log softmax of the biases.
std::vector<float> ExpectedCosts(const std::vector<float>& biases) {
  // The identity used is -log(exp(b) / sum) = log(sum) - b. For biases {4, 2} the sum is about
  // 61.99 and its log 4.127, so the costs are about 0.127 and 2.127.
  double sum = 0;
  for (float b : biases) sum += std::exp(b);
  std::vector<float> costs;
  for (float b : biases) costs.push_back(static_cast<float>(std::log(sum) - b));
  return costs;
}

TEST(AllowedClassSetTest, MergesAndCounts) {
  // Intervals are half open: {2, 3} holds only 2, and joined with {3, 4} it gives {2, 4}, which
  // counts 2.
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> added;
    std::vector<std::pair<int32_t, int32_t>> intervals;
    int32_t count;
  };
  // In the fourth case {2, 5} closes the gap between {1, 2} and {5, 6}, giving {1, 6} with 5
  // values. {4, 4} and the reversed {6, 2} are empty and add nothing. The last case spans
  // 4294967295 values, more than int32_t holds, so Count has to stop at 2147483647 instead of
  // overflowing.
  const Case cases[] = {
      {{{2, 3}, {3, 4}}, {{2, 4}}, 2},
      {{{5, 6}, {5, 6}}, {{5, 6}}, 1},
      {{{3, 4}, {2, 3}}, {{2, 4}}, 2},
      {{{1, 2}, {5, 6}, {2, 5}}, {{1, 6}}, 5},
      {{{1, 3}, {6, 8}, {0, 10}}, {{0, 10}}, 10},
      {{{1, 3}, {5, 7}}, {{1, 3}, {5, 7}}, 4},
      {{{4, 4}, {6, 2}}, {}, 0},
      {{{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}},
       {{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}},
       std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    AllowedClassSet set;
    for (const auto& interval : c.added) set.Add(interval.first, interval.second);
    std::vector<std::pair<int32_t, int32_t>> intervals(set.intervals().begin(),
                                                       set.intervals().end());
    EXPECT_EQ(intervals, c.intervals);
    EXPECT_EQ(set.Count(), c.count);
  }
  AllowedClassSet set;
  set.Add(2, 4);
  set.Add(7, 8);
  // The sweep includes the interval ends 4 and 8, which must not be contained.
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(set.Contains(i), i == 2 || i == 3 || i == 7) << i;
}

TEST(SingleCharRecognizerTest, RanksByCostThenByLabelBytes) {
  // Equal scores tie: "A" before "B", "a" before "ab"; U+00E9 (bytes above
  // 0x7F) after every ASCII label.
  auto recognizer = TinyRecognizer({"B", "ab", "\xC3\xA9", "A", "a", "c"}, {5, 3, 3, 5, 3, 1});
  const Ranking ranking = RankOf(*recognizer, 8);
  EXPECT_THAT(ranking.labels,
              ElementsAre("A", "B", "a", "ab", "\xC3\xA9", "c", "keep", "keep"));
  const std::vector<float> expected = ExpectedCosts({5, 3, 3, 5, 3, 1});
  // The ranking is in rank order, expected in class order. Rank 0 is "A" with bias 5, the same as
  // class 0; rank 2 is "a" with bias 3, the same as class 1; rank 5 is "c", which is class 5. The
  // values are about 0.886, 2.886 and 4.886.
  EXPECT_NEAR(ranking.costs[0], expected[0], 1e-5);
  EXPECT_NEAR(ranking.costs[2], expected[1], 1e-5);
  EXPECT_NEAR(ranking.costs[5], expected[5], 1e-5);
  EXPECT_EQ(ranking.costs[6], -7.0f);
  // Outputs shorter than the ranking take its head.
  EXPECT_THAT(RankOf(*recognizer, 2).labels, ElementsAre("A", "B"));
}

TEST(SingleCharRecognizerTest, RestrictionKeepsCostsAndTrailingEntries) {
  auto recognizer = TinyRecognizer({"0", "1", "2", "3", "4", "5"}, {1, 2, 3, 4, 5, 6});
  const Ranking all = RankOf(*recognizer);
  EXPECT_EQ(recognizer->AllowLabels({"1", "3", "5", "not a class"}), 3);
  const Ranking some = RankOf(*recognizer);
  EXPECT_THAT(some.labels,
              ElementsAre("5", "3", "1", "keep", "keep", "keep", "keep", "keep", "keep", "keep"));
  // Costs are compared exactly because a restriction only picks entries and must not renormalise
  // over the allowed classes. The full ranking runs 5, 4, 3, 2, 1, 0, so "3" stood at rank 2 and
  // "1" at rank 4.
  EXPECT_EQ(some.costs[0], all.costs[0]);
  EXPECT_EQ(some.costs[1], all.costs[2]);
  EXPECT_EQ(some.costs[2], all.costs[4]);
  for (size_t i = 3; i < some.costs.size(); ++i) EXPECT_EQ(some.costs[i], -7.0f);
  recognizer->ClearAllowedClasses();
  EXPECT_EQ(RankOf(*recognizer).labels[5], "0");
}

TEST(SingleCharRecognizerTest, AllowsCodepointRanges) {
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  // Labels: '0', 'A', U+20AC, U+1F600, a surrogate as encoded, U+FFFD, and
  // two labels of more than one code point.
  const std::vector<std::string> labels = {"0",  "A", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\xED\xA0\x80", "\xEF\xBF\xBD", "AB", "\xC0\x80"};
  struct Case {
    int32_t first, last;
    int32_t count;
  };
  // Both ends are inclusive, and only labels of a single code point can match, hence at most 6 of
  // the 8. 0x20AC to 0x1F600 takes in U+20AC, the surrogate U+D800, U+FFFD and U+1F600. The ranges
  // wholly above 0x10FFFF or below 0 must still match one label, so they cannot simply be cut to
  // nothing.
  const Case cases[] = {
      {0x30, 0x39, 1},      {0x41, 0x41, 1},       {0x42, 0x20AB, 0},
      {0x39, 0x30, 0},      {0x20AC, 0x1F600, 4},  {0xD800, 0xD800, 1},
      {0xFFFD, 0xFFFD, 1},  {0x110000, kMax, 1},   {kMin, -1, 1},
      {kMin, kMax, 6},      {0, 0x10FFFF, 6},
  };
  for (const Case& c : cases) {
    // Each case gets a new recognizer, so that classes allowed by one range do not carry over to
    // the next.
    auto recognizer = TinyRecognizer(labels, {1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(recognizer->AllowCodepointRange(c.first, c.last), c.count)
        << c.first << ".." << c.last;
    // A range that matches nothing leaves everything allowed.
    if (c.count == 0) {
      EXPECT_TRUE(recognizer->allowed_classes().empty());
    }
  }
}

TEST(SingleCharRecognizerTest, AllowsLanguagesFromTheBundle) {
  SingleCharacterRecognizerBundle bundle =
      TinyRecognizerBundle({"0", "1", "a", "b", "c"}, {1, 1, 1, 1, 1}, 5);
  // A definition is a name, one space and the members, given as a bracketed range of hexadecimal
  // code points or as the characters themselves; 30-39 are the digits 0 to 9.
  bundle.set_char_classes_text("# classes\ndigits [[30-39]]\nab ab\n");
  CharClassesForLanguage* en = bundle.add_char_classes_for_languages();
  en->set_language("en");
  en->add_class_names("ab");
  en->add_class_names("missing");
  // A second entry for the same language adds to the first: "ab" gives 2 classes and "digits" 2
  // more, the 4 expected below. The undefined "missing" is logged and does not stop the rest.
  CharClassesForLanguage* en_again = bundle.add_char_classes_for_languages();
  en_again->set_language("en");
  en_again->add_class_names("digits");
  const std::string bytes = bundle.SerializeAsString();
  auto recognizer = SingleCharRecognizer::FromBundleBytes(bytes.data(), bytes.size());
  ASSERT_NE(recognizer, nullptr);

  platform::LogCapture capture;
  EXPECT_EQ(recognizer->AllowLanguage("fr"), 0);
  EXPECT_EQ(recognizer->AllowLanguage("en"), 4);
  std::string log;
  for (const platform::LogEntry& entry : capture.entries()) log += entry.text + "\n";
  EXPECT_THAT(log, HasSubstr("We don't know anything about this language: fr"));
  EXPECT_THAT(log, HasSubstr("Don't have char class: missing"));
  EXPECT_THAT(log, HasSubstr("char_class: digits -> [[30-39]]"));
  EXPECT_THAT(RankOf(*recognizer).labels, ElementsAre("0", "1", "a", "b", "keep", "keep", "keep",
                                                      "keep", "keep", "keep"));
}

TEST(SingleCharRecognizerTest, RefusedClassTextLeavesNoDefinitions) {
  SingleCharacterRecognizerBundle bundle = TinyRecognizerBundle({"0", "a"}, {1, 1}, 2);
  // The second space makes the class text invalid. The bundle still loads, but without class
  // definitions, so the language is known while its class is not.
  bundle.set_char_classes_text("digits  [[30-39]]\n");
  CharClassesForLanguage* en = bundle.add_char_classes_for_languages();
  en->set_language("en");
  en->add_class_names("digits");
  const std::string bytes = bundle.SerializeAsString();
  auto recognizer = SingleCharRecognizer::FromBundleBytes(bytes.data(), bytes.size());
  ASSERT_NE(recognizer, nullptr);
  platform::LogCapture capture;
  EXPECT_EQ(recognizer->AllowLanguage("en"), 0);
  bool logged = false;
  for (const platform::LogEntry& entry : capture.entries()) {
    logged |= entry.text.find("Don't have char class: digits") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(SingleCharRecognizerTest, GestureSearchScoresCandidates) {
  auto recognizer = TinyRecognizer({"x", "y", "z"}, {4, 2, 1});
  const Ink ink = InkFromStrokes(OneStrokeInk(), 100, 100);
  // Allowed classes play no part.
  recognizer->AllowLabels({"z"});
  std::vector<float> scores = recognizer->GestureSearch(
      ink, {std::string("x"), std::string("no label"), std::string("x"), std::nullopt,
            std::string("y")},
      false);
  // Without normalisation the result is the negated raw score, so "x" gives -4 and "y" -2. Of two
  // equal candidates the last gets the score and the earlier one NaN, like the unknown and the
  // null entry.
  EXPECT_THAT(scores, ElementsAre(IsNan(), IsNan(), -4.0f, IsNan(), -2.0f));
  scores = recognizer->GestureSearch(ink, {std::string("x"), std::string("y"), std::nullopt},
                                     true);
  ASSERT_EQ(scores.size(), 3u);
  // Normalised scores are negated softmax values over the scored candidates alone, about -0.881
  // for "x" and -0.119 for "y"; the class "z" has no share in them.
  EXPECT_NEAR(scores[0] + scores[1], -1.0f, 1e-6);
  EXPECT_NEAR(scores[0], -1 / (1 + std::exp(-2.0)), 1e-6);
  EXPECT_THAT(scores[2], IsNan());
}

TEST(SingleCharRecognizerTest, RefusedInksRankNothing) {
  auto recognizer = TinyRecognizer({"x", "y"}, {4, 2});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One NaN coordinate is enough to refuse the whole ink. Recognize then leaves its outputs
  // untouched, while GestureSearch still returns one NaN for each candidate.
  const std::vector<InkPointStroke> bad = {{{0, 0, 0, 1}, {nan, 1, 1, 1}}};
  std::vector<std::string> labels(2, "keep");
  std::vector<float> costs(2, -7.0f);
  recognizer->Recognize(bad, 10, 10, &labels, &costs);
  EXPECT_THAT(labels, ElementsAre("keep", "keep"));
  EXPECT_THAT(recognizer->GestureSearch(InkFromStrokes(bad, 10, 10),
                                        {std::string("x"), std::string("y")}, true),
              ElementsAre(IsNan(), IsNan()));
  // An ink without strokes is the extractor's to rank or refuse; either way
  // no crash and at most both classes.
  recognizer->Recognize({}, 0, 0, &labels, &costs);
}

TEST(SingleCharRecognizerTest, InkFromStrokesFillsGuideAndPoints) {
  const Ink ink = InkFromStrokes({{{1, 2, 3, 4}}, {}}, 640, 480);
  EXPECT_EQ(ink.writing_guide().width(), 640.0f);
  EXPECT_EQ(ink.writing_guide().height(), 480.0f);
  EXPECT_TRUE(ink.writing_guide().has_left());
  EXPECT_TRUE(ink.writing_guide().has_top());
  ASSERT_EQ(ink.strokes_size(), 2);
  EXPECT_THAT(ink.strokes(0).x(), ElementsAre(1.0f));
  EXPECT_THAT(ink.strokes(0).y(), ElementsAre(2.0f));
  EXPECT_THAT(ink.strokes(0).t(), ElementsAre(3.0f));
  EXPECT_THAT(ink.strokes(0).p(), ElementsAre(4.0f));
  EXPECT_EQ(ink.strokes(1).x_size(), 0);
}

// A file in the test's temporary folder holding `bytes` at `offset`.
class RecognizerFile {
 public:
  // Writing at an offset leaves a hole before the bytes, so even the 3 GiB case needs little disk
  // space on a file system with sparse files. A negative total lets the file end with the bytes;
  // otherwise ftruncate sets the size, padding with zeros.
  RecognizerFile(const std::string& bytes, int64_t offset, int64_t total = -1) {
    const char* dir = std::getenv("TEST_TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/recognizer_bundle_XXXXXX";
    // mkstemp replaces the XXXXXX in place, so path_ afterwards holds the real name that the
    // destructor unlinks.
    fd_ = mkstemp(&path_[0]);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(pwrite(fd_, bytes.data(), bytes.size(), offset),
              static_cast<ssize_t>(bytes.size()));
    if (total >= 0) {
      EXPECT_EQ(ftruncate(fd_, total), 0);
    }
  }
  ~RecognizerFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string LoaderLog(const platform::LogCapture& capture) {
  std::string log;
  for (const platform::LogEntry& entry : capture.entries()) log += entry.text + "\n";
  return log;
}

TEST(LoadSingleCharRecognizerTest, LoadsRegionsAnywhereInTheFile) {
  const std::string bytes = TinyRecognizerBundle({"x", "y"}, {4, 2}, 2).SerializeAsString();
  struct Case {
    int64_t offset;
    int64_t total;
  };
  // 12345 is not a multiple of the page size, which mmap demands of its offset; with 4096-byte
  // pages a mapping has to begin at 12288 and skip 57 bytes. The 3 GiB offset exceeds a signed
  // 32-bit value, so the shift is done in int64_t.
  const Case cases[] = {{0, -1}, {12345, 40000}, {int64_t{3} << 30, -1}};
  for (const Case& c : cases) {
    RecognizerFile file(bytes, c.offset, c.total);
    platform::LogCapture capture;
    auto recognizer =
        LoadSingleCharRecognizer(file.fd(), c.offset, static_cast<int64_t>(bytes.size()));
    ASSERT_NE(recognizer, nullptr) << c.offset << "\n" << LoaderLog(capture);
    EXPECT_THAT(LoaderLog(capture),
                HasSubstr("initJNIFromFile fd = " + std::to_string(file.fd()) +
                          " start = " + std::to_string(c.offset) +
                          " length=" + std::to_string(bytes.size())));
    EXPECT_THAT(RankOf(*recognizer, 2).labels, ElementsAre("x", "y"));
    EXPECT_EQ(recognizer->result_limit(), 2);
  }
}

TEST(LoadSingleCharRecognizerTest, RefusesWithOneReason) {
  const int dimension = TinyRecognizerDimension();
  struct Case {
    const char* name;
    SingleCharacterRecognizerBundle bundle;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"labels", TinyRecognizerBundle({"x"}, {4, 2}, 2), "1 labels for 2 classes"});
  cases.push_back({"limit", TinyRecognizerBundle({"x", "y"}, {4, 2}, -1),
                   "negative result limit -1"});
  {
    SingleCharacterRecognizerBundle b = TinyRecognizerBundle({"x", "y"}, {4, 2}, 2);
    // One byte too many must be enough for a refusal: the blob's length has to fit its contents
    // exactly.
    b.set_classifier(b.classifier() + "!");
    cases.push_back({"blob", b, "the classifier blob does not load"});
  }
  {
    SingleCharacterRecognizerBundle b = TinyRecognizerBundle({"x", "y"}, {4, 2}, 2);
    b.set_classifier(TinyRecognizerBlob({4, 2}, dimension + 1));
    cases.push_back({"dimension", b, "features for a classifier reading"});
  }
  {
    SingleCharacterRecognizerBundle b = TinyRecognizerBundle({"x", "y"}, {4, 2}, 2);
    b.mutable_ink_reader()->mutable_feature_extractor()->mutable_settings()->set_bitmap_features(
        true);
    b.mutable_ink_reader()->mutable_feature_extractor()->mutable_settings()->set_bitmap_size(0);
    cases.push_back({"extractor", b, "feature extractor settings"});
  }
  {
    SingleCharacterRecognizerBundle b;
    b.set_max_results(5);
    cases.push_back({"defaults", b, "feature extractor settings"});
    // A bundle with nothing set serializes to 0 bytes, and mmap refuses a length of 0 with EINVAL,
    // which is 22 on Linux. The limit set in the bundle above keeps that one from being empty, so
    // it gets as far as the extractor check.
    cases.push_back({"empty", SingleCharacterRecognizerBundle(), "mmap failed with 22 : "});
  }
  for (const Case& c : cases) {
    const std::string bytes = c.bundle.SerializeAsString();
    RecognizerFile file(bytes, 0);
    platform::LogCapture capture;
    EXPECT_EQ(LoadSingleCharRecognizer(file.fd(), 0, static_cast<int64_t>(bytes.size())),
              nullptr)
        << c.name;
    EXPECT_THAT(LoaderLog(capture), HasSubstr(c.reason)) << c.name;
  }
  const std::string bytes = TinyRecognizerBundle({"x", "y"}, {4, 2}, 2).SerializeAsString();
  const int64_t size = static_cast<int64_t>(bytes.size());
  RecognizerFile file(bytes, 0);
  struct Region {
    int64_t start, length;
    const char* reason;
  };
  // {0, size + 1} and {1, size} end one byte past the file. Near the int64_t maximum start +
  // length would overflow, so the bounds check cannot rely on that sum. {3, size - 3} lies inside
  // the file and passes the check, but starts in the middle of the message.
  const Region regions[] = {
      {0, size + 1, "bundle region outside the file"},
      {1, size, "bundle region outside the file"},
      {-1, 2, "bundle region outside the file"},
      {0, -1, "bundle region outside the file"},
      {std::numeric_limits<int64_t>::max() - 1, 5, "bundle region outside the file"},
      {3, size - 3, "the bundle does not parse"},
  };
  for (const Region& r : regions) {
    platform::LogCapture capture;
    EXPECT_EQ(LoadSingleCharRecognizer(file.fd(), r.start, r.length), nullptr) << r.start;
    EXPECT_THAT(LoaderLog(capture), HasSubstr(r.reason)) << r.start;
  }
  platform::LogCapture capture;
  EXPECT_EQ(LoadSingleCharRecognizer(-1, 0, 1), nullptr);
  // 0xFF has its continuation bit set, so as a lone byte it is an unfinished varint.
  EXPECT_EQ(SingleCharRecognizer::FromBundleBytes("\xff", 1), nullptr);
  EXPECT_THAT(LoaderLog(capture), HasSubstr("the bundle does not parse"));
}

TEST(LoadSingleCharRecognizerTest, DamagedBundlesLoadOrAreRefused) {
  SingleCharacterRecognizerBundle bundle = TinyRecognizerBundle({"x", "y", "z"}, {4, 2, 1}, 3);
  bundle.set_char_classes_text("xy xy\n");
  bundle.add_char_classes_for_languages()->set_language("en");
  const std::string bytes = bundle.SerializeAsString();
  platform::SetLogStderrEcho(false);
  // Either outcome is accepted, null or a working recognizer; what counts is that neither loading
  // nor use crashes.
  auto exercise = [](const std::string& damaged) {
    auto recognizer = SingleCharRecognizer::FromBundleBytes(damaged.data(), damaged.size());
    if (recognizer == nullptr) return;
    RankOf(*recognizer);
    recognizer->AllowLanguage("en");
    recognizer->AllowCodepointRange(0, 0x10FFFF);
  };
  for (size_t n = 0; n < bytes.size(); ++n) exercise(bytes.substr(0, n));
  // A fixed seed makes a failing round repeatable. Each round flips up to three bits; picking the
  // same bit twice restores it.
  std::mt19937 random(54);
  for (int round = 0; round < 500; ++round) {
    std::string damaged = bytes;
    for (int flips = 0; flips < 3; ++flips) {
      damaged[random() % damaged.size()] ^= static_cast<char>(1 << (random() % 8));
    }
    exercise(damaged);
  }
  platform::SetLogStderrEcho(true);
}

TEST(SingleCharRecognizerTest, RecognizesOnManyThreads) {
  std::vector<std::unique_ptr<SingleCharRecognizer>> recognizers;
  for (int k = 0; k < 3; ++k) recognizers.push_back(TinyRecognizer({"x", "y", "z"}, {4, 2, 1}));
  std::vector<std::thread> threads;
  // The index t - 3 runs from 0 to 2, so recognizer 0 serves four threads and the other two serve
  // one each. The threads only rank and score; none of them changes the allowed classes.
  for (int t = 0; t < 6; ++t) {
    // Threads 0-2 share recognizer 0; threads 3-5 use one each.
    SingleCharRecognizer* recognizer = recognizers[t < 3 ? 0 : t - 3].get();
    threads.emplace_back([recognizer] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(RankOf(*recognizer, 1).labels[0], "x");
        recognizer->GestureSearch(InkFromStrokes(OneStrokeInk(), 10, 10), {std::string("y")},
                                  true);
      }
    });
  }
  // The threads hold bare pointers to the recognizers, so they have to be joined before the vector
  // that owns them goes out of scope.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace research_handwriting
