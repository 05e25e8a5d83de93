/*
 * Builds a recognizer from model bytes and answers which labels fit an ink. The loaders parse a
 * bundle and meet in FromBundle, where FromParts checks that extractor, classifier and alphabet
 * agree in size before the language tables are added. Recognize and GestureSearch both turn an ink
 * into features and hand them to the classifier; the first ranks the allowed classes, the second
 * scores given candidates. The allow methods only widen one shared set of class indices, which
 * Recognize reads as no restriction while it is empty.
 */
#include "research/handwriting/mobile/jni/single_char_recognizer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/hooked_mmap.h"
#include "base/logging.h"
#include "base/strerror.h"
#include "research/handwriting/util/char_classes_util.h"
#include "util/utf8.h"

namespace research_handwriting {

// Replaces all intervals that overlap or touch the new one by their union. With [2, 5) and [8, 10)
// held, adding [5, 8) starts at [2, 5), because its end 5 reaches begin, goes on through [8, 10),
// because 8 <= end, and leaves the single interval [2, 10).
void AllowedClassSet::Add(int32_t begin, int32_t end) {
  if (end <= begin) return;
  auto first = intervals_.upper_bound(begin);
  if (first != intervals_.begin()) {
    // One step back is enough: the intervals are disjoint and ordered, so an earlier one ends
    // before this one begins.
    auto previous = std::prev(first);
    if (previous->second >= begin) first = previous;
  }
  int32_t merged_begin = begin;
  int32_t merged_end = end;
  auto last = first;
  // An interval beginning at `end` touches the new one and is merged too.
  while (last != intervals_.end() && last->first <= end) {
    merged_begin = std::min(merged_begin, last->first);
    merged_end = std::max(merged_end, last->second);
    ++last;
  }
  intervals_.erase(first, last);
  intervals_.emplace(merged_begin, merged_end);
}

// Only the last interval that begins at or before the index can hold it, so one lookup decides.
// With [2, 5) held, 4 is inside and 5 is not.
bool AllowedClassSet::Contains(int32_t index) const {
  auto it = intervals_.upper_bound(index);
  if (it == intervals_.begin()) return false;
  --it;
  return index < it->second;
}

int32_t AllowedClassSet::Count() const {
  int64_t count = 0;
  // Summed in 64 bits because even one interval can be longer than an int32_t holds, as [-2^31,
  // 2^31 - 1) is; the answer is capped instead of wrapping.
  for (const auto& interval : intervals_) count += int64_t{interval.second} - interval.first;
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

void FillInkFromStrokes(const std::vector<InkPointStroke>& strokes, int32_t width,
                        int32_t height, Ink* ink) {
  ink->Clear();
  WritingGuide* guide = ink->mutable_writing_guide();
  guide->set_width(static_cast<float>(width));
  guide->set_height(static_cast<float>(height));
  guide->set_left(0);
  guide->set_top(0);
  for (const InkPointStroke& points : strokes) {
    Stroke* stroke = ink->add_strokes();
    const int n = static_cast<int>(points.size());
    // Sized once per stroke, so that the four arrays do not grow step by step as points are added.
    stroke->mutable_x()->Reserve(n);
    stroke->mutable_y()->Reserve(n);
    stroke->mutable_t()->Reserve(n);
    stroke->mutable_p()->Reserve(n);
    for (const InkPoint& point : points) {
      stroke->add_x(point.x);
      stroke->add_y(point.y);
      stroke->add_t(point.t);
      stroke->add_p(point.p);
    }
  }
}

Ink InkFromStrokes(const std::vector<InkPointStroke>& strokes, int32_t width, int32_t height) {
  Ink ink;
  FillInkFromStrokes(strokes, width, height, &ink);
  return ink;
}

namespace {

// What an ink the thread keeps for recognition may hold on to: a few
// thousand points, far more than a character takes.
constexpr size_t kMaxKeptInkBytes = size_t{1} << 18;

// The code point whose UTF-8 (as EncodeUTF8Codepoint writes it, surrogates
// included) is exactly `label`, or -1.
int64_t SingleCodepointOf(const std::string& label) {
  const size_t n = label.size();
  // UTF-8 takes one to four bytes per code point, so other lengths cannot be a single one.
  if (n == 0 || n > 4) return -1;
  const auto byte = [&label](size_t i) { return static_cast<uint8_t>(label[i]); };
  uint32_t c;
  if (n == 1) {
    c = byte(0);
  } else {
    // Indexed by the label's length: the bits of the lead byte that carry the value. For C3 A9 the
    // lead gives 3, and (3 << 6) | 0x29 is 0xE9.
    static constexpr uint8_t kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    c = byte(0) & kLeadMask[n];
    for (size_t i = 1; i < n; ++i) c = (c << 6) | (byte(i) & 0x3F);
  }
  char encoded[4];
  // The decoding above accepts malformed bytes, so the value is encoded again and must give back
  // the label. C1 81 decodes to 0x41, which encodes as one byte instead of two, and is refused; so
  // is a lone byte E9, whose value takes two bytes.
  const int length = EncodeUTF8Codepoint(static_cast<char32>(c), encoded);
  if (static_cast<size_t>(length) != n || label.compare(0, n, encoded, n) != 0) return -1;
  return c;
}

bool CostOrderBefore(const std::pair<float, const std::string*>& a,
                     const std::pair<float, const std::string*>& b) {
  // NaN costs rank last so that the order stays strict and weak.
  const bool a_nan = std::isnan(a.first);
  const bool b_nan = std::isnan(b.first);
  // With exactly one NaN, the other entry goes first. Two NaNs fall through to the labels, as two
  // equal costs do.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.first != b.first) return a.first < b.first;
  return *a.second < *b.second;  // char_traits compares as unsigned bytes
}

}  // namespace

// Checks each part before a recognizer exists, so that a caller gets either a complete one or
// null. The size checks need both the extractor and the loaded classifier and therefore come after
// them.
std::unique_ptr<SingleCharRecognizer> SingleCharRecognizer::FromParts(
    const InkReaderProto& ink_reader, const std::string& classifier_blob, int32_t result_limit) {
  if (result_limit < 0) {
    LOG(ERROR) << "Recognizer refused: negative result limit " << result_limit;
    return nullptr;
  }
  std::string reason;
  std::unique_ptr<FeatureExtractor> extractor =
      FeatureExtractor::Create(ink_reader.feature_extractor(), &reason);
  if (extractor == nullptr) {
    LOG(ERROR) << "Recognizer refused: feature extractor settings: " << reason;
    return nullptr;
  }
  auto classifier = std::make_unique<kelm::SmallLogLinClassifier>();
  if (!classifier->Load(classifier_blob)) {
    LOG(ERROR) << "Recognizer refused: the classifier blob does not load";
    return nullptr;
  }
  const int label_count = ink_reader.alphabet().label_size();
  // Class indices are used directly as positions in labels_, so the two counts must be equal.
  if (label_count != classifier->num_classes()) {
    LOG(ERROR) << "Recognizer refused: " << label_count << " labels for "
               << classifier->num_classes() << " classes";
    return nullptr;
  }
  // The extractor's output is passed to the classifier as it is, so both must agree on its length.
  if (extractor->FeatureVectorDimensionality() != classifier->num_features()) {
    LOG(ERROR) << "Recognizer refused: " << extractor->FeatureVectorDimensionality()
               << " features for a classifier reading " << classifier->num_features();
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<SingleCharRecognizer> recognizer(new SingleCharRecognizer());
  recognizer->feature_extractor_ = std::move(extractor);
  recognizer->classifier_ = std::move(classifier);
  recognizer->labels_.assign(ink_reader.alphabet().label().begin(),
                             ink_reader.alphabet().label().end());
  for (int32_t i = 0; i < label_count; ++i) {
    // emplace keeps the entry already there, so a repeated label maps to its first class: with
    // labels a, b, a, the label a maps to 0.
    recognizer->first_index_of_label_.emplace(recognizer->labels_[i], i);
  }
  recognizer->result_limit_ = result_limit;
  return recognizer;
}

std::unique_ptr<SingleCharRecognizer> SingleCharRecognizer::FromBundleBytes(const void* data,
                                                                            size_t size) {
  SingleCharacterRecognizerBundle bundle;
  // The parser takes the length as an int, so a larger size is refused before the cast. A partial
  // parse does not fail on missing required fields.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !bundle.ParsePartialFromArray(data, static_cast<int>(size))) {
    LOG(ERROR) << "Recognizer refused: the bundle does not parse";
    return nullptr;
  }
  return FromBundle(bundle);
}

std::unique_ptr<SingleCharRecognizer> SingleCharRecognizer::FromBundle(
    const SingleCharacterRecognizerBundle& bundle) {
  std::unique_ptr<SingleCharRecognizer> recognizer =
      FromParts(bundle.ink_reader(), bundle.classifier(), bundle.max_results());
  if (recognizer == nullptr) return nullptr;
  if (!bundle.char_classes_text().empty()) {
    std::map<std::string, std::string> definitions;
    // A refused text leaves no definitions; languages then log each class
    // as missing.
    if (ParseCharClassDefinitions(bundle.char_classes_text(), &definitions)) {
      recognizer->char_class_definitions_ = std::move(definitions);
    }
  }
  for (const CharClassesForLanguage& entry : bundle.char_classes_for_languages()) {
    // Several entries for one language add up: the names of each are appended to those before.
    std::vector<std::string>& names = recognizer->classes_by_language_[entry.language()];
    names.insert(names.end(), entry.class_names().begin(), entry.class_names().end());
  }
  return recognizer;
}

bool SingleCharRecognizer::Features(const Ink& ink, std::vector<float>* features) const {
  // Recognize passes the same vector for each character, so the values of the previous one are
  // dropped first.
  features->clear();
  return feature_extractor_->PreprocessAndExtract(ink, features);
}

void SingleCharRecognizer::Recognize(const std::vector<InkPointStroke>& strokes, int32_t width,
                                     int32_t height, std::vector<std::string>* labels_out,
                                     std::vector<float>* costs_out) const {
  // The thread keeps the ink and the working vectors from one character to
  // the next, so that the steady state takes nothing from the heap here; an
  // ink far larger than characters are is let go after use.
  struct Scratch {
    Ink ink;
    std::vector<float> features;
    std::vector<float> log_probabilities;
    std::vector<std::pair<float, const std::string*>> pairs;
  };
  thread_local Scratch scratch;
  // A destructor does the release so that it happens on the early returns below as well.
  struct ReleaseLargeInk {
    Ink* ink;
    ~ReleaseLargeInk() {
      // Clear would keep the allocated strokes for reuse. Swapping with a temporary hands them
      // over to it, and they are freed at the end of the statement.
      if (ink->ByteSizeLong() > kMaxKeptInkBytes) Ink().Swap(ink);
    }
  } release{&scratch.ink};
  FillInkFromStrokes(strokes, width, height, &scratch.ink);
  std::vector<float>& features = scratch.features;
  // On both early returns the outputs keep what the caller put there.
  if (!Features(scratch.ink, &features)) return;
  std::vector<float>& log_probabilities = scratch.log_probabilities;
  if (classifier_->Classify(features, &log_probabilities) < 0) return;
  std::vector<std::pair<float, const std::string*>>& pairs = scratch.pairs;
  // The scratch is shared by all recognizers used on this thread, so pairs left from before may
  // point to labels of one that is already gone.
  pairs.clear();
  pairs.reserve(log_probabilities.size());
  for (int32_t i = 0; i < static_cast<int32_t>(log_probabilities.size()); ++i) {
    // The restriction only leaves classes out; the remaining costs are not rescaled to the allowed
    // ones.
    if (!allowed_.empty() && !allowed_.Contains(i)) continue;
    // Points to the label instead of copying it; labels_ does not change once the recognizer is
    // built.
    pairs.emplace_back(-log_probabilities[i], &labels_[i]);
  }
  // The shortest of the three sets the count: 62 ranked classes with outputs of 10 and 5 entries
  // give 5. Only these leading places are sorted.
  const size_t n = std::min({pairs.size(), labels_out->size(), costs_out->size()});
  std::partial_sort(pairs.begin(), pairs.begin() + n, pairs.end(), CostOrderBefore);
  for (size_t i = 0; i < n; ++i) {
    (*labels_out)[i] = *pairs[i].second;
    (*costs_out)[i] = pairs[i].first;
  }
}

// Finds the class of each candidate, scores those classes and writes the negated scores over a
// result filled with NaN. Whatever is not overwritten stays NaN, which is how absent, unknown and
// duplicate candidates are answered.
std::vector<float> SingleCharRecognizer::GestureSearch(
    const Ink& ink, const std::vector<std::optional<std::string>>& candidates,
    bool normalize) const {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> result(candidates.size(), nan);
  // The last position of each label wins, and for a label the alphabet
  // repeats, its last class.
  std::unordered_map<std::string, size_t> position_of_label;
  // For the candidates a, b, a, the label a ends at position 2; position 0 keeps class -1 below
  // and so answers NaN.
  for (size_t j = 0; j < candidates.size(); ++j) {
    if (candidates[j].has_value()) position_of_label[*candidates[j]] = j;
  }
  std::vector<int32_t> class_of_position(candidates.size(), -1);
  // Walks the classes in rising order, so a later class with the same label overwrites an earlier
  // one.
  for (int32_t k = 0; k < static_cast<int32_t>(labels_.size()); ++k) {
    auto it = position_of_label.find(labels_[k]);
    if (it != position_of_label.end()) class_of_position[it->second] = k;
  }
  std::vector<float> features;
  if (!Features(ink, &features)) return result;
  std::vector<float> scores;
  // Positions without a class are passed along as -1, which keeps scores and candidates on the
  // same index.
  classifier_->ScoreClasses(features, class_of_position, &scores);
  if (normalize) {
    // Subtracting the largest score keeps every exponent at or below 0, so exp cannot overflow.
    // Scores 1000 and 999 become 1 and 0.368, and after the division about 0.731 and 0.269.
    double m = -DBL_MAX;
    for (size_t j = 0; j < scores.size(); ++j) {
      if (class_of_position[j] >= 0) m = std::max<double>(m, scores[j]);
    }
    double sum = 0;
    for (size_t j = 0; j < scores.size(); ++j) {
      if (class_of_position[j] < 0) continue;
      scores[j] = static_cast<float>(std::exp(scores[j] - m));
      sum += scores[j];
    }
    // With no class among the candidates the sum is 0, but then the loop below copies none of
    // these quotients.
    for (float& score : scores) score = static_cast<float>(score / sum);
  }
  for (size_t j = 0; j < scores.size(); ++j) {
    if (class_of_position[j] >= 0) result[j] = -scores[j];
  }
  return result;
}

// Adds to what is already allowed and skips labels the alphabet lacks. A repeated label allows
// only its first class. An answer of 0 means the set is still empty, which Recognize takes as no
// restriction.
int32_t SingleCharRecognizer::AllowLabels(const std::set<std::string>& labels) {
  for (const std::string& label : labels) {
    auto it = first_index_of_label_.find(label);
    if (it != first_index_of_label_.end()) allowed_.Add(it->second, it->second + 1);
  }
  return allowed_.Count();
}

// Walks the alphabet and not the range, so even the full int32_t range costs one pass over the
// labels. Every class with a matching label is allowed, repeated ones included.
int32_t SingleCharRecognizer::AllowCodepointRange(int32_t first, int32_t last) {
  if (first > last) return allowed_.Count();
  // Out-of-range values encode as the replacement character.
  const bool holds_replacement = (first <= 0xFFFD && 0xFFFD <= last) || first < 0 ||
                                 last > 0x10FFFF;
  for (int32_t i = 0; i < static_cast<int32_t>(labels_.size()); ++i) {
    const int64_t c = SingleCodepointOf(labels_[i]);
    if (c < 0) continue;
    // U+FFFD is tested apart from the rest: [-5, 0x20] allows it because of the negative values,
    // though 0xFFFD itself lies outside that range.
    const bool inside = c == 0xFFFD ? holds_replacement : (first <= c && c <= last);
    // Neighbouring classes merge in Add, so a run of matches ends up as one interval.
    if (inside) allowed_.Add(i, i + 1);
  }
  return allowed_.Count();
}

// Goes from the language to its class names, from each name to its definition and from there to
// characters, which AllowLabels then looks up. An unknown language changes nothing.
int32_t SingleCharRecognizer::AllowLanguage(const std::string& language) {
  auto entry = classes_by_language_.find(language);
  if (entry == classes_by_language_.end()) {
    LOG(INFO) << "We don't know anything about this language: " << language;
    return allowed_.Count();
  }
  // A set, so that a character several classes share is looked up once.
  std::set<std::string> characters;
  for (const std::string& name : entry->second) {
    auto definition = char_class_definitions_.find(name);
    if (definition == char_class_definitions_.end()) {
      LOG(INFO) << "Don't have char class: " << name;
      // A missing class costs only its own characters; the other classes of the language still
      // count.
      continue;
    }
    LOG(INFO) << "char_class: " << name << " -> " << definition->second;
    std::vector<std::string> expanded;
    ExpandCharClassDefinition(definition->second, name, &expanded);
    characters.insert(expanded.begin(), expanded.end());
  }
  return AllowLabels(characters);
}

// Maps the region read-only, parses it, unmaps it and builds from the parsed bundle. The region
// check compares length with the maximum minus start before it forms start + length, so that sum
// cannot overflow. Only regular files are compared with their size.
std::unique_ptr<SingleCharRecognizer> LoadSingleCharRecognizer(int fd, int64_t start,
                                                               int64_t length) {
  LOG(INFO) << "initJNIFromFile fd = " << fd << " start = " << start << " length=" << length;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved first, because the logging calls may change errno.
    const int error = errno;
    LOG(ERROR) << "Recognizer refused: fstat failed with " << error << " : "
               << base::StrError(error);
    return nullptr;
  }
  // A region past the end of a file would map, and the first read there
  // would raise SIGBUS.
  if (start < 0 || length < 0 || length > std::numeric_limits<int64_t>::max() - start ||
      (S_ISREG(st.st_mode) && start + length > static_cast<int64_t>(st.st_size)) ||
      length > static_cast<int64_t>(std::numeric_limits<int>::max())) {
    LOG(ERROR) << "Recognizer refused: bundle region outside the file";
    return nullptr;
  }
  const long page_size = sysconf(_SC_PAGESIZE);
  const int64_t unit = page_size > 0 ? page_size : 4096;
  // mmap takes only offsets that are multiples of the page size, so the mapping starts at the page
  // boundary at or before start. With 4096-byte pages, start 10000 and length 500, it begins at
  // 8192, spans 2308 bytes, and the bundle is read from byte 1808 of it.
  const int64_t aligned = start - start % unit;
  const size_t mapped_length = static_cast<size_t>(length + (start - aligned));
  void* mapped =
      base::HookedMmap64(nullptr, mapped_length, PROT_READ, MAP_SHARED, fd, aligned);
  if (mapped == MAP_FAILED) {
    const int error = errno;
    LOG(INFO) << "mmap failed with " << error << " : " << base::StrError(error);
    return nullptr;
  }
  SingleCharacterRecognizerBundle bundle;
  const bool parsed = bundle.ParsePartialFromArray(static_cast<const char*>(mapped) + (start - aligned),
                                            static_cast<int>(length));
  // Parsing has copied the contents into the bundle, so the mapping can go before the result is
  // checked, and neither outcome leaves it behind.
  base::HookedMunmap(mapped, mapped_length);
  if (!parsed) {
    LOG(ERROR) << "Recognizer refused: the bundle does not parse";
    return nullptr;
  }
  return SingleCharRecognizer::FromBundle(bundle);
}

}  // namespace research_handwriting
