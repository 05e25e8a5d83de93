// The log-linear recognizer of the registry: the feature extractor and
// labels of an ink reader, and a log-linear classifier. On this platform it
// cannot be initialised (Init fails), so a recognizer made by its factory has
// no model and answers every request with an empty response; tests hand it a
// model through SetModelForTesting.

#ifndef RESEARCH_HANDWRITING_SERVICE_SMALL_LOGLIN_RECOGNIZER_H_
#define RESEARCH_HANDWRITING_SERVICE_SMALL_LOGLIN_RECOGNIZER_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "learning/lib/kelm/models/loglin/small_loglin_classifier.h"
#include "research/handwriting/features/feature_extractor.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"
#include "research/handwriting/service/recognizer.h"

namespace research_handwriting {

// The feature extractor of an InkReaderProto and the label of each class.
class InkReader {
 public:
  // Null, with the reason logged, for extractor settings the extractor
  // refuses.
  static std::unique_ptr<InkReader> Create(const InkReaderProto& proto);

  const FeatureExtractor& extractor() const { return *extractor_; }
  const std::vector<std::string>& labels() const { return labels_; }

 private:
  InkReader() = default;
  std::unique_ptr<FeatureExtractor> extractor_;
  std::vector<std::string> labels_;
};

class SmallLogLinRecognizer : public AbstractRecognizer {
 public:
  SmallLogLinRecognizer();
  ~SmallLogLinRecognizer() override;

  // Logs "Init not supported on Android?" and fails.
  bool Init(const RecognizerSpec& spec) override;
  using AbstractRecognizer::Recognize;
  // Every class ranked by cost, up to the result limit (RecognizerSpec field 12).
  void Recognize(const RecognitionRequest& request, RecognitionResponse* response) override;
  // Per list of segment indices, the classes scoring at least the k-th
  // largest score (k = min(result limit, classes)), after the custom
  // restriction of the request's ink.
  void RecognizeBatch(const RecognitionRequest& request,
                      const std::vector<std::vector<int>>& segment_indices,
                      std::vector<RecognitionResponse>* responses) override;
  void RecognizeInk(const Ink& ink, RecognitionResponse* response) override;
  // Keys are stored as given; inks' keys are lower-cased before the lookup.
  void SetCustomCharacterRestriction(const std::string& key,
                                     const std::string& definition) override;
  std::string name() const override { return "SmallLoglinRecognizer"; }

  // The model a real Init would have set up. The ink reader stays the
  // caller's; it must outlive the recognizer and name the classifier's
  // classes.
  void SetModelForTesting(std::unique_ptr<kelm::SmallLogLinClassifier> classifier,
                          const InkReader* ink_reader, const RecognizerSpec& spec);

 private:
  // Log-probabilities of the ink's classes; false without a model or for an
  // ink the extractor refuses.
  bool Score(const Ink& ink, std::vector<float>* scores) const;
  void ApplyCustomRestriction(const Ink& ink, std::vector<float>* scores) const;
  void SelectByThreshold(const std::vector<float>& scores, RecognitionResponse* response) const;
  void FillResponse(std::vector<std::pair<float, const std::string*>> pairs,
                    RecognitionResponse* response) const;

  std::unique_ptr<kelm::SmallLogLinClassifier> classifier_;
  const InkReader* ink_reader_ = nullptr;
  RecognizerSpec spec_;
  std::map<std::string, std::set<std::string>> custom_restrictions_;
};

}  // namespace research_handwriting

#endif  // RESEARCH_HANDWRITING_SERVICE_SMALL_LOGLIN_RECOGNIZER_H_
