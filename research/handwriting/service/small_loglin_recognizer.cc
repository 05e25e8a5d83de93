/*
 * Scores an ink with a log-linear classifier and turns the scores into ranked results. Each entry
 * point obtains an ink, passes it to Score, and ends in FillResponse, which sorts and applies the
 * result limit. Batch and single-ink recognition first apply the custom restriction and then a
 * score threshold, while Recognize ranks the classes directly. A class number is an index into
 * both the scores and the reader's labels, so the two must stay aligned. Without a model, Score
 * fails and the response is left untouched.
 */
#include "research/handwriting/service/small_loglin_recognizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

#include "base/logging.h"
#include "research/handwriting/classifiers/util.h"
#include "research/handwriting/util/char_classes_util.h"
#include "research/handwriting/util/ink_util.h"
#include "util/ascii_ctype.h"

namespace research_handwriting {
namespace {

AbstractRecognizer* NewSmallLogLinRecognizer() { return new SmallLogLinRecognizer(); }

const RecognizerRegistration small_loglin_registration(
    "SmallLogLinRecognizer", "smallloglin", &NewSmallLogLinRecognizer,
    "research/handwriting/service/small_loglin_recognizer");

// Costs ascending, NaN last, then label bytes.
bool LogLinPairBefore(const std::pair<float, const std::string*>& a,
                      const std::pair<float, const std::string*>& b) {
  // NaN compares false with everything, which would break the ordering the sort relies on, so it
  // is handled first. Two NaN costs fall through to the label comparison.
  const bool a_nan = std::isnan(a.first);
  const bool b_nan = std::isnan(b.first);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.first != b.first) return a.first < b.first;
  return *a.second < *b.second;
}

}  // namespace

std::unique_ptr<InkReader> InkReader::Create(const InkReaderProto& proto) {
  std::string reason;
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<InkReader> reader(new InkReader());
  reader->extractor_ = FeatureExtractor::Create(proto.feature_extractor(), &reason);
  if (reader->extractor_ == nullptr) {
    LOG(ERROR) << "Ink reader refused: feature extractor settings: " << reason;
    return nullptr;
  }
  reader->labels_.assign(proto.alphabet().label().begin(), proto.alphabet().label().end());
  return reader;
}

SmallLogLinRecognizer::SmallLogLinRecognizer() = default;
SmallLogLinRecognizer::~SmallLogLinRecognizer() = default;

bool SmallLogLinRecognizer::Init(const RecognizerSpec&) {
  LOG(ERROR) << "Init not supported on Android?";
  return false;
}

// Takes over the classifier, borrows the reader and copies the spec. Custom restrictions set
// earlier stay in force.
void SmallLogLinRecognizer::SetModelForTesting(
    std::unique_ptr<kelm::SmallLogLinClassifier> classifier, const InkReader* ink_reader,
    const RecognizerSpec& spec) {
  classifier_ = std::move(classifier);
  ink_reader_ = ink_reader;
  spec_ = spec;
}

// On success there are at most as many scores as labels, which lets the callers index labels()
// without a check of their own.
bool SmallLogLinRecognizer::Score(const Ink& ink, std::vector<float>* scores) const {
  scores->clear();
  if (classifier_ == nullptr || ink_reader_ == nullptr) return false;
  std::vector<float> features;
  if (!ink_reader_->extractor().PreprocessAndExtract(ink, &features)) return false;
  if (classifier_->Classify(features, scores) < 0) return false;
  // A reader naming fewer classes than the classifier scores only those.
  if (scores->size() > ink_reader_->labels().size()) scores->resize(ink_reader_->labels().size());
  return true;
}

void SmallLogLinRecognizer::FillResponse(std::vector<std::pair<float, const std::string*>> pairs,
                                         RecognitionResponse* response) const {
  // Tested before the cast below, where a negative limit would turn into a huge unsigned number.
  if (spec_.max_results() <= 0) return;
  const size_t n = std::min(pairs.size(), static_cast<size_t>(spec_.max_results()));
  // Orders just the first n entries. The pairs point at labels owned by the ink reader, so moving
  // them around copies no strings.
  std::partial_sort(pairs.begin(), pairs.begin() + n, pairs.end(), LogLinPairBefore);
  for (size_t i = 0; i < n; ++i) {
    RecognitionResult* result = response->add_results();
    result->set_label(*pairs[i].second);
    result->set_cost(pairs[i].first);
  }
}

// Drops strokes without points before scoring, and does not consult the custom restrictions.
void SmallLogLinRecognizer::Recognize(const RecognitionRequest& request,
                                      RecognitionResponse* response) {
  Ink ink;
  RequestToInk(request, &ink);
  RemoveEmptyStrokes(&ink);
  std::vector<float> scores;
  if (!Score(ink, &scores)) return;
  std::vector<std::pair<float, const std::string*>> pairs;
  for (size_t i = 0; i < scores.size(); ++i) {
    // Negating turns the highest score into the lowest cost: 5 becomes -5 and sorts before -3.
    pairs.emplace_back(-scores[i], &ink_reader_->labels()[i]);
  }
  FillResponse(std::move(pairs), response);
}

void SmallLogLinRecognizer::ApplyCustomRestriction(const Ink& ink,
                                                   std::vector<float>* scores) const {
  std::string key = ink.restriction_key();
  AsciiLowerInPlace(&key);
  auto restriction = custom_restrictions_.find(key);
  if (restriction == custom_restrictions_.end()) return;
  for (size_t i = 0; i < scores->size(); ++i) {
    const std::string& label = ink_reader_->labels()[i];
    // Disallowed labels get the lowest finite score instead of being removed, so indices still
    // match the labels and these classes can appear at the end of the results.
    if (label != "\xE2\x8A\xA5" && restriction->second.count(label) == 0) {
      (*scores)[i] = -FLT_MAX;
    }
  }
}

void SmallLogLinRecognizer::SelectByThreshold(const std::vector<float>& scores,
                                              RecognitionResponse* response) const {
  // An empty list would make k zero and k - 1 below wrap around.
  if (spec_.max_results() <= 0 || scores.empty()) return;
  const size_t k = std::min(scores.size(), static_cast<size_t>(spec_.max_results()));
  // The k-th largest score; NaN counts below every number.
  std::vector<float> sorted = scores;
  const auto larger = [](float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a > b;
  };
  // Works on a copy, because positions in scores are class numbers. With scores 5, 3, 3, 1, 0 and
  // k = 2 the threshold is 3.
  std::nth_element(sorted.begin(), sorted.begin() + (k - 1), sorted.end(), larger);
  const float threshold = sorted[k - 1];
  std::vector<std::pair<float, const std::string*>> pairs;
  for (size_t i = 0; i < scores.size(); ++i) {
    // Keeps every score not below the threshold, ties included. A NaN threshold, which means fewer
    // than k real numbers, lets all classes through.
    if (!larger(threshold, scores[i])) pairs.emplace_back(-scores[i], &ink_reader_->labels()[i]);
  }
  CHECK_GE(pairs.size(), k) << "score_vec.size() >= max_results";
  FillResponse(std::move(pairs), response);
}

void SmallLogLinRecognizer::RecognizeBatch(const RecognitionRequest& request,
                                           const std::vector<std::vector<int>>& segment_indices,
                                           std::vector<RecognitionResponse>* responses) {
  const size_t N = segment_indices.size();
  CHECK_EQ(N, responses->size());
  for (size_t i = 0; i < N; ++i) {
    // The copy keeps the ink and cuts while its segment indices are replaced by the current list.
    RecognitionRequest part = request;
    part.clear_segment_indices();
    for (int index : segment_indices[i]) part.add_segment_indices(index);
    Ink ink;
    RequestToInk(part, &ink);
    std::vector<float> scores;
    // A list that cannot be scored leaves its own response unchanged, and the later ones still
    // line up with their lists.
    if (!Score(ink, &scores)) continue;
    ApplyCustomRestriction(request.ink(), &scores);
    SelectByThreshold(scores, &(*responses)[i]);
  }
}

void SmallLogLinRecognizer::RecognizeInk(const Ink& ink, RecognitionResponse* response) {
  std::vector<float> scores;
  if (!Score(ink, &scores)) return;
  // Must come before the selection, or disallowed labels would help set the threshold.
  ApplyCustomRestriction(ink, &scores);
  SelectByThreshold(scores, response);
}

void SmallLogLinRecognizer::SetCustomCharacterRestriction(const std::string& key,
                                                          const std::string& definition) {
  std::vector<std::string> characters;
  ExpandCharClassDefinition(definition, "custom_restrict", &characters);
  // Replaces any earlier set stored under the same key.
  custom_restrictions_[key] = std::set<std::string>(characters.begin(), characters.end());
}

}  // namespace research_handwriting
