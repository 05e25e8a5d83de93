/*
 * Tests the two registries, the empty-string recognizer and the log-linear recognizer. The
 * registry tests look at the entries made at load and take out any names they add, so they do not
 * depend on running in a certain order. The log-linear tests use a fixture whose tiny model has
 * scores fixed by its bias values, which makes rankings, ties and cut-offs predictable by hand.
 * The last test loads a digits model from disk and recognizes a real ink through the same calls.
 */
#include "research/handwriting/service/recognizer.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "learning/lib/kelm/models/loglin/small_loglin_blob_writer.h"
#include "platform/host_log.h"
#include "research/handwriting/features/extractor_presets.h"
#include "research/handwriting/mobile/jni/single_char_recognizer.h"
#include "research/handwriting/service/small_loglin_recognizer.h"
#include "tools/handwriting/heldout_inks.h"
#include "tools/models/model_paths.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Works for both registries, since it uses just the key that ForEach passes. Collecting into a set
// removes any dependence on the order of iteration.
template <typename Table>
std::set<std::string> ServiceTableKeys(const Table& table) {
  std::set<std::string> keys;
  table.ForEach([&keys](const std::string& key, const auto&) { keys.insert(key); });
  return keys;
}

TEST(RecognizerRegistryTest, BothRecognizersAreRegisteredAtLoad) {
  // The match is exact, so another recognizer linked into this test has to be added to both lists.
  EXPECT_THAT(ServiceTableKeys(*RecognizerRegistry::Get()),
              UnorderedElementsAre("SmallLogLinRecognizer", "EmptyStringRecognizer"));
  EXPECT_THAT(ServiceTableKeys(*RecognizerAliasRegistry::Get()),
              UnorderedElementsAre("smallloglin", "empty_string"));
  auto small = RecognizerRegistry::Get()->find("SmallLogLinRecognizer");
  EXPECT_EQ(small.value().second, "research/handwriting/service/small_loglin_recognizer");
  // The factory returns a new object that the caller owns, hence the unique_ptr.
  std::unique_ptr<AbstractRecognizer> made(small.value().first->Run());
  // name() is independent of the registry key: the key is spelled "SmallLogLinRecognizer", with a
  // capital L in the middle. Lookups have to use the key.
  EXPECT_EQ(made->name(), "SmallLoglinRecognizer");
  made.reset(RecognizerRegistry::Get()->find("EmptyStringRecognizer").value().first->Run());
  EXPECT_EQ(made->name(), "EmptyStringRecognizer");
  EXPECT_EQ(RecognizerAliasRegistry::Get()->find("empty_string").value().first,
            "EmptyStringRecognizer");
}

AbstractRecognizer* NewServiceTestRecognizer() { return new EmptyStringRecognizer(); }

// A second registration under the same name and file is accepted but changes nothing. Comparing
// the stored factory pointer before and after shows that the entry was not replaced.
TEST(RecognizerRegistryTest, SameFileKeepsTheFirstFactory) {
  auto* first = RecognizerRegistry::Get()->find("EmptyStringRecognizer").value().first;
  RecognizerRegistry::Register("EmptyStringRecognizer",
                               NewPermanentCallback(&NewServiceTestRecognizer),
                               "research/handwriting/service/recognizer");
  EXPECT_EQ(RecognizerRegistry::Get()->find("EmptyStringRecognizer").value().first, first);
  RecognizerAliasRegistry::Register("empty_string", "EmptyStringRecognizer",
                                    "research/handwriting/service/recognizer");
  {
    // The block ends the object's lifetime, and its destructor must remove both the name and the
    // alias.
    RecognizerRegistration temporary("ServiceTestRecognizer", "service_test",
                                      &NewServiceTestRecognizer, "test");
    EXPECT_NE(RecognizerRegistry::Get()->find("ServiceTestRecognizer"),
              RecognizerRegistry::Get()->end());
  }
  EXPECT_EQ(RecognizerRegistry::Get()->find("ServiceTestRecognizer"),
            RecognizerRegistry::Get()->end());
  EXPECT_EQ(RecognizerAliasRegistry::Get()->find("service_test"),
            RecognizerAliasRegistry::Get()->end());
}

// Each statement runs in a child process, so the registries of this process stay as they were.
TEST(RecognizerRegistryDeathTest, ConflictsAreFatal) {
  EXPECT_DEATH(RecognizerRegistry::Register("EmptyStringRecognizer",
                                            NewPermanentCallback(&NewServiceTestRecognizer),
                                            "elsewhere"),
               "Object EmptyStringRecognizer is defined in different files");
  EXPECT_DEATH(RecognizerAliasRegistry::Register("empty_string", "EmptyStringRecognizer",
                                                 "elsewhere"),
               "Alias empty_string is defined in two different files");
  // The file agrees with the first registration here, so the differing name is what triggers the
  // failure, with its own message.
  EXPECT_DEATH(RecognizerAliasRegistry::Register("empty_string", "Other",
                                                 "research/handwriting/service/recognizer"),
               "was defined for two different names");
}

// Makes one stroke per entry, with that many points; an entry of 0 gives a stroke without points.
// In {4, 0, 4} the middle stroke is empty. x counts the points and y is the stroke's index, so
// both lists have equal length.
Ink ServiceTestInk(const std::vector<int>& points) {
  Ink ink;
  for (size_t s = 0; s < points.size(); ++s) {
    Stroke* stroke = ink.add_strokes();
    for (int p = 0; p < points[s]; ++p) {
      stroke->add_x(static_cast<float>(p));
      stroke->add_y(static_cast<float>(s));
    }
  }
  return ink;
}

TEST(EmptyStringRecognizerTest, OneEmptyResultAndTheWholeInkAsRange) {
  EmptyStringRecognizer recognizer;
  struct Case {
    std::vector<int> points;
    std::vector<int> range;  // empty: no range
  };
  // Ranges are start stroke, start point, end stroke, end point. For {5, 7} the last stroke is 1
  // and its last point 6, giving {0, 0, 1, 6}.
  const Case cases[] = {{{5, 5}, {0, 0, 1, 4}}, {{5, 7}, {0, 0, 1, 6}}, {{}, {}}};
  for (const Case& c : cases) {
    RecognitionRequest request;
    *request.mutable_ink() = ServiceTestInk(c.points);
    RecognitionResponse plain;
    recognizer.Recognize(request, &plain);
    ASSERT_EQ(plain.results_size(), 1);
    EXPECT_EQ(plain.results(0).label(), "");
    EXPECT_EQ(plain.results(0).cost(), 0.0f);
    EXPECT_FALSE(plain.results(0).has_external_segmentation());
    request.set_external_segmentation(true);
    RecognitionResponse response;
    // Goes through the base-class overload with a null debug argument, which must reach the same
    // implementation.
    recognizer.Recognize(request, &response, nullptr);
    ASSERT_EQ(response.results(0).external_segmentation().segments_size(), 1);
    const ExternalSegment& segment = response.results(0).external_segmentation().segments(0);
    EXPECT_TRUE(segment.has_label());
    std::vector<int> range;
    // The vector stays empty when the segment has no range, which is what the ink without strokes
    // expects.
    for (const ExternalInkRange& r : segment.ranges()) {
      range = {r.start_stroke(), r.start_point(), r.end_stroke(), r.end_point()};
    }
    EXPECT_EQ(range, c.range);
    // Holds only if each range has all its required fields, the end point among them.
    EXPECT_TRUE(response.IsInitialized());
  }
  // Created before the three unsupported calls so that it captures their messages.
  platform::LogCapture capture;
  RecognitionResponse none;
  recognizer.RecognizeInk(Ink(), &none);
  std::vector<RecognitionResponse> responses(1);
  recognizer.RecognizeBatch(RecognitionRequest(), {{0}}, &responses);
  recognizer.SetCustomCharacterRestriction("a", "b");
  EXPECT_EQ(none.results_size(), 0);
  EXPECT_EQ(responses[0].results_size(), 0);
  std::string log;
  for (const auto& entry : capture.entries()) log += entry.text + "\n";
  EXPECT_THAT(log, ::testing::HasSubstr("RecognizeInk not implemented."));
  EXPECT_THAT(log, ::testing::HasSubstr("RecognizeBatch not implemented."));
  EXPECT_THAT(log, ::testing::HasSubstr("SetCustomCharacterRestriction is not supported"));
}

// Labels whose raw scores are their bias bytes (the stroke count's weight
// is 0): the costs are known exactly.
class SmallLogLinRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InkReaderProto proto;
    // The position of a label is its class number, so this order must match the order of the
    // biases in SetModel.
    for (const char* label : {"a", "b", "c", "\xE2\x8A\xA5", "d"}) {
      proto.mutable_alphabet()->add_label(label);
    }
    *proto.mutable_feature_extractor() = extractor_presets::BareModel();
    // Switching on the stroke count gives the extractor its single feature. The dimension asserted
    // below has to equal the model's one input.
    proto.mutable_feature_extractor()->mutable_settings()->set_stroke_count_feature(true);
    reader_ = InkReader::Create(proto);
    ASSERT_NE(reader_, nullptr);
    ASSERT_EQ(reader_->extractor().FeatureVectorDimensionality(), 1);
  }

  // May be called again within a test: it replaces the classifier and the result limit, while
  // custom restrictions already set on the recognizer remain.
  void SetModel(int32_t limit) {
    kelm::SmallLogLinModel model;
    model.output_bias = true;
    model.output.inputs = 1;
    model.output.outputs = 5;
    // Each output takes two entries, the feature's weight and then the bias. The scores therefore
    // rank a (5), b and c (3 each), the three-byte label (1) and d (0).
    for (uint8_t bias : {5, 3, 3, 1, 0}) {
      model.output.weights.push_back(0);
      model.output.weights.push_back(bias);
    }
    auto classifier = std::make_unique<kelm::SmallLogLinClassifier>();
    ASSERT_TRUE(classifier->Load(kelm::WriteSmallLogLinBlob(model)));
    RecognizerSpec spec;
    spec.set_max_results(limit);
    recognizer_.SetModelForTesting(std::move(classifier), reader_.get(), spec);
  }

  static std::vector<std::string> Labels(const RecognitionResponse& response) {
    std::vector<std::string> labels;
    for (const RecognitionResult& result : response.results()) labels.push_back(result.label());
    return labels;
  }

  // The recognizer keeps a plain pointer to the reader. Members are destroyed in reverse order, so
  // declaring the reader first lets it outlive the recognizer.
  std::unique_ptr<InkReader> reader_;
  SmallLogLinRecognizer recognizer_;
};

TEST_F(SmallLogLinRecognizerTest, RecognizesTheRequestedSegments) {
  SetModel(3);
  RecognitionRequest request;
  *request.mutable_ink() = ServiceTestInk({4, 0, 4});
  Cut* cut = request.mutable_cuts()->add_cuts();
  // The cut lies at the start of the third stroke, so segment 1 is that stroke alone.
  cut->set_stroke_index(2);
  cut->set_point_index(0);
  request.add_segment_indices(1);
  RecognitionResponse response;
  recognizer_.Recognize(request, &response);
  EXPECT_THAT(Labels(response), ElementsAre("a", "b", "c"));
  // Costs are negated scores, so the best label has the lowest cost. b and c tie at a bias of 3
  // and are ordered by their label bytes.
  EXPECT_LT(response.results(0).cost(), response.results(1).cost());
  EXPECT_EQ(response.results(1).cost(), response.results(2).cost());
  // A limit of 0 means no results, not an unlimited number.
  SetModel(0);
  RecognitionResponse none;
  recognizer_.Recognize(request, &none);
  EXPECT_EQ(none.results_size(), 0);
}

TEST_F(SmallLogLinRecognizerTest, BatchKeepsScoresAtTheThreshold) {
  SetModel(2);
  RecognitionRequest request;
  *request.mutable_ink() = ServiceTestInk({3, 3});
  request.mutable_cuts()->add_cuts()->set_stroke_index(1);
  std::vector<RecognitionResponse> responses(2);
  recognizer_.RecognizeBatch(request, {{0}, {0, 1}}, &responses);
  // Scores 5, 3, 3, 1, 0: the threshold is 3, ties included, the limit 2.
  EXPECT_THAT(Labels(responses[0]), ElementsAre("a", "b"));
  EXPECT_THAT(Labels(responses[1]), ElementsAre("a", "b"));
  // The caller has to size the responses to match the lists; one response for two lists is fatal.
  std::vector<RecognitionResponse> wrong(1);
  EXPECT_DEATH(recognizer_.RecognizeBatch(request, {{0}, {1}}, &wrong), "N == responses->size()");
}

TEST_F(SmallLogLinRecognizerTest, CustomRestrictionsLowerCaseTheInkKey) {
  SetModel(5);
  // "LoWeR" becomes "lower" and finds this entry. c and d stay allowed and the three-byte label is
  // exempt, so a and b sink to the end, where the limit of 5 still returns them.
  recognizer_.SetCustomCharacterRestriction("lower", "cd");
  // Stored in capitals, this key cannot match a lower-cased ink key, so both "upper" and "UPPER"
  // leave the ranking unrestricted.
  recognizer_.SetCustomCharacterRestriction("UPPER", "cd");
  struct Case {
    const char* ink_key;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"LoWeR", {"c", "\xE2\x8A\xA5", "d", "a", "b"}},
      {"upper", {"a", "b", "c", "\xE2\x8A\xA5", "d"}},
      {"UPPER", {"a", "b", "c", "\xE2\x8A\xA5", "d"}},
      {"", {"a", "b", "c", "\xE2\x8A\xA5", "d"}},
  };
  for (const Case& c : cases) {
    Ink ink = ServiceTestInk({3});
    ink.set_restriction_key(c.ink_key);
    RecognitionResponse response;
    recognizer_.RecognizeInk(ink, &response);
    EXPECT_EQ(Labels(response), c.labels) << c.ink_key;
  }
}

TEST_F(SmallLogLinRecognizerTest, UnsetAndRefusedAnswerEmpty) {
  platform::LogCapture capture;
  SmallLogLinRecognizer made;
  EXPECT_FALSE(made.Init(RecognizerSpec()));
  // The comparison with false means the text must be found in the last log entry.
  EXPECT_EQ(capture.entries().back().text.find("Init not supported on Android?") ==
                std::string::npos,
            false);
  RecognitionRequest request;
  *request.mutable_ink() = ServiceTestInk({3});
  RecognitionResponse response;
  made.Recognize(request, &response);
  made.RecognizeInk(request.ink(), &response);
  EXPECT_EQ(response.results_size(), 0);
  SetModel(5);
  Ink unequal = ServiceTestInk({3});
  // The stroke now has four x values and three y values. The extractor refuses it, and the
  // response stays as it was.
  unequal.mutable_strokes(0)->add_x(9);
  recognizer_.RecognizeInk(unequal, &response);
  EXPECT_EQ(response.results_size(), 0);
}

}  // namespace
}  // namespace research_handwriting

namespace research_handwriting {
namespace {

// Reads the file in binary mode so that no bytes are translated. A file that cannot be opened
// yields an empty string without an error here.
std::string ServiceModelBytes(const std::string& file) {
  std::ifstream in(nl_models::HandwritingModelDir("digits") + "/" + file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(SmallLogLinRecognizerModelTest, DigitsModelRecognizesAHeldOutSeven) {
  InkReaderProto proto;
  ASSERT_TRUE(proto.ParseFromString(ServiceModelBytes("ink_reader.pb")));
  std::unique_ptr<InkReader> reader = InkReader::Create(proto);
  ASSERT_NE(reader, nullptr);
  auto classifier = std::make_unique<kelm::SmallLogLinClassifier>();
  ASSERT_TRUE(classifier->Load(ServiceModelBytes("classifier.blob")));
  SmallLogLinRecognizer recognizer;
  RecognizerSpec spec;
  spec.set_max_results(3);
  // The reader is declared before the recognizer and so is destroyed after it, as the borrowed
  // pointer requires.
  recognizer.SetModelForTesting(std::move(classifier), reader.get(), spec);
  const auto inks = handwriting_models::ReadHeldOutInks(
      nl_models::HandwritingModelDir("digits") + "/heldout_inks.txt");
  // Points into inks, which has to stay alive and unchanged while it is used.
  const handwriting_models::HeldOutInk* seven = nullptr;
  for (const auto& ink : inks) {
    // The null check keeps the first matching ink.
    if (ink.label == "7" && seven == nullptr) seven = &ink;
  }
  ASSERT_NE(seven, nullptr);
  RecognitionRequest request;
  *request.mutable_ink() = InkFromStrokes(seven->strokes, 300, 300);
  RecognitionResponse response;
  recognizer.Recognize(request, &response);
  ASSERT_EQ(response.results_size(), 3);
  EXPECT_EQ(response.results(0).label(), "7");
  // The same strokes as segments 1 and 0 of a cut after the first stroke
  // (the request's ink without its writing guide).
  request.mutable_cuts()->add_cuts()->set_stroke_index(1);
  request.add_segment_indices(1);
  request.add_segment_indices(0);
  // A fresh response is needed because Recognize appends; reusing the earlier one would leave six
  // results.
  RecognitionResponse again;
  recognizer.Recognize(request, &again);
  ASSERT_EQ(again.results_size(), 3);
  EXPECT_EQ(again.results(0).label(), "7");
}

}  // namespace
}  // namespace research_handwriting
