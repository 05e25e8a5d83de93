// The single-character recognizer: one handwritten character in, ranked
// labels with costs out. It owns a feature extractor, a log-linear
// classifier whose output i the label i names, a result limit, the set of
// classes recognition may answer, and the tables that turn a language into
// its characters.
//
// Bundles and parts come from model files the application ships or
// downloads: every loader refuses what it cannot run (one error logged, a
// null recognizer), and once built, no ink, label or range reaches a fatal
// check.
//
// Recognize and GestureSearch only read; the allow and clear operations
// change the allowed classes and must not overlap any other call on the
// same recognizer. Different recognizers are independent.

#ifndef RESEARCH_HANDWRITING_MOBILE_JNI_SINGLE_CHAR_RECOGNIZER_H_
#define RESEARCH_HANDWRITING_MOBILE_JNI_SINGLE_CHAR_RECOGNIZER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "learning/lib/kelm/models/loglin/small_loglin_classifier.h"
#include "research/handwriting/features/feature_extractor.h"
#include "research/handwriting/proto/portable_ink.pb.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"
#include "research/handwriting/proto/portable_recognizer_bundle_proto.pb.h"

namespace research_handwriting {

// One point of a stroke; a point made before it is filled is {0, 0, 0, 1}.
struct InkPoint {
  float x = 0;
  float y = 0;
  float t = 0;
  float p = 1.0f;
};
using InkPointStroke = std::vector<InkPoint>;

// Half-open intervals [begin, end) of class indices, kept disjoint and
// never touching: an interval that ends where another begins is merged
// with it. Empty means no restriction.
class AllowedClassSet {
 public:
  // Adds [begin, end); an interval with end <= begin adds nothing.
  void Add(int32_t begin, int32_t end);
  bool Contains(int32_t index) const;
  // The sum of end - begin over the intervals.
  int32_t Count() const;
  bool empty() const { return intervals_.empty(); }
  void Clear() { intervals_.clear(); }
  // Ordered by begin.
  const std::map<int32_t, int32_t>& intervals() const { return intervals_; }

 private:
  std::map<int32_t, int32_t> intervals_;  // begin -> end
};

// The ink recognition reads: the writing guide holds width and height
// (left and top 0), one stroke per stroke with x, y, t and p.
Ink InkFromStrokes(const std::vector<InkPointStroke>& strokes, int32_t width, int32_t height);
// The same into `ink`, cleared first; its strokes and point arrays are
// reused, so a kept ink takes nothing from the heap for a character no
// larger than an earlier one.
void FillInkFromStrokes(const std::vector<InkPointStroke>& strokes, int32_t width,
                        int32_t height, Ink* ink);

class SingleCharRecognizer {
 public:
  // From the parts of a model: the ink reader (alphabet and extractor
  // settings), the classifier blob and the result limit. Null, with the
  // reason logged, for parts that do not make a working recognizer.
  static std::unique_ptr<SingleCharRecognizer> FromParts(const InkReaderProto& ink_reader,
                                                         const std::string& classifier_blob,
                                                         int32_t result_limit);
  // From a bundle's bytes, with its class text and class lists by
  // language. Null, with the reason logged, as FromParts, and for bytes that
  // do not parse.
  static std::unique_ptr<SingleCharRecognizer> FromBundleBytes(const void* data, size_t size);
  static std::unique_ptr<SingleCharRecognizer> FromBundle(
      const SingleCharacterRecognizerBundle& bundle);

  SingleCharRecognizer(const SingleCharRecognizer&) = delete;
  SingleCharRecognizer& operator=(const SingleCharRecognizer&) = delete;

  // Ranks the allowed classes by cost (-log-probability over all classes)
  // and then by label bytes, and fills the leading entries of both outputs,
  // as many as the shorter of them and the ranked classes; later entries
  // keep what the caller put there. An ink the extractor refuses ranks
  // nothing.
  void Recognize(const std::vector<InkPointStroke>& strokes, int32_t width, int32_t height,
                 std::vector<std::string>* labels_out, std::vector<float>* costs_out) const;

  // One value per candidate, regardless of the allowed classes: the negated
  // raw score of the candidate's class, or with `normalize` its negated
  // probability among the candidates that are classes; NaN for an absent
  // candidate, one that is no class, an earlier duplicate, and for every
  // candidate of an ink the extractor refuses.
  std::vector<float> GestureSearch(const Ink& ink,
                                   const std::vector<std::optional<std::string>>& candidates,
                                   bool normalize) const;

  // Each answers the allowed set's count afterwards.
  int32_t AllowLabels(const std::set<std::string>& labels);
  // Allows the classes whose label is the UTF-8 of one code point in
  // [first, last]; the replacement character stands for every value above
  // U+10FFFF and every negative one.
  int32_t AllowCodepointRange(int32_t first, int32_t last);
  int32_t AllowLanguage(const std::string& language);
  void ClearAllowedClasses() { allowed_.Clear(); }

  const std::vector<std::string>& labels() const { return labels_; }
  int32_t result_limit() const { return result_limit_; }
  const AllowedClassSet& allowed_classes() const { return allowed_; }

 private:
  SingleCharRecognizer() = default;
  // The feature vector of the ink, or false when the extractor refuses it.
  bool Features(const Ink& ink, std::vector<float>* features) const;

  // Members are destroyed in reverse order: the language tables first, the
  // extractor last.
  std::unique_ptr<FeatureExtractor> feature_extractor_;
  std::unique_ptr<kelm::SmallLogLinClassifier> classifier_;
  std::vector<std::string> labels_;
  std::unordered_map<std::string, int32_t> first_index_of_label_;
  int32_t result_limit_ = 0;
  AllowedClassSet allowed_;
  std::map<std::string, std::string> char_class_definitions_;
  std::map<std::string, std::vector<std::string>> classes_by_language_;
};

// The recognizer of the bundle stored in bytes [start, start + length) of
// the open file `fd` (which stays the caller's). Null, with the reason
// logged, for a region outside the file or one that cannot be mapped, and
// for every refusal of FromBundleBytes.
std::unique_ptr<SingleCharRecognizer> LoadSingleCharRecognizer(int fd, int64_t start,
                                                               int64_t length);

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_MOBILE_JNI_SINGLE_CHAR_RECOGNIZER_H_
