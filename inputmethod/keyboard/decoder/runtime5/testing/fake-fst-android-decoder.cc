/*
 * Plays back a script in place of a real per-language decoder and logs what it is asked. The
 * factory's function picks the script by locale and builds a decoder; Decode and DecodeText both
 * go through Answer, which logs the call and wraps copies of the scripted hypotheses in a result
 * object. When that result is merged into a candidate list, it reports back to its decoder through
 * RecordMerge, so the decoder must still be alive then. Each decoder has one non-recursive mutex
 * for its record and the hypotheses that can change, and the factory has its own for its lists.
 */
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {
namespace {

// The scripted hypotheses as one decode's result.
class FakeDecoderResult : public FstDecoderResultInterface {
 public:
  // The vectors are this result's own, so a later SetHypotheses on the decoder does not change
  // results already handed out.
  FakeDecoderResult(FakeFstAndroidDecoder* owner, std::vector<FstDecoderHypothesis> hypotheses,
                    std::vector<FstDecoderHypothesis> intermediate,
                    std::vector<KeyString> key_strings)
      : owner_(owner),
        hypotheses_(std::move(hypotheses)),
        intermediate_(std::move(intermediate)),
        key_strings_(std::move(key_strings)) {}

  void SetDecoderId(int id) override { decoder_id_ = id; }
  // Caps the finished hypotheses at max_new_candidates but adds every intermediate one. With three
  // finished, one intermediate and a cap of 2, it offers two finished and the intermediate.
  // max_paths is recorded and has no other effect.
  void AddCandidates(int max_new_candidates, int max_paths, float cost_offset,
                     CandidateList* list) override {
    // Logged before anything is added, so a merge that adds nothing still shows. This locks the
    // decoder's mutex, so the caller must not hold it. The id is 0 unless SetDecoderId came first.
    owner_->RecordMerge({decoder_id_, max_new_candidates, max_paths, cost_offset});
    // The list may already hold other decoders' candidates, so the cap applies to its growth:
    // starting at 5 with a cap of 2, the loop stops once the size is 7.
    const size_t before = list->candidates().size();
    for (const FstDecoderHypothesis& hypothesis : hypotheses_) {
      // A cap of 0 stops before the first hypothesis. A negative cap becomes a huge size_t, which
      // in effect means no cap.
      if (list->candidates().size() - before >= static_cast<size_t>(max_new_candidates)) break;
      list->AddCandidate(Prepared(hypothesis, cost_offset), /*intermediate=*/false);
    }
    for (const FstDecoderHypothesis& hypothesis : intermediate_) {
      list->AddCandidate(Prepared(hypothesis, cost_offset), /*intermediate=*/true);
    }
  }
  std::vector<int32_t> GetBestPathInputLabels() const override { return {}; }
  void AddIntermediateResults(const std::vector<IntermediatePath>&, float) override {}
  void SetKeyStrings(std::vector<KeyString> key_strings) override {
    key_strings_ = std::move(key_strings);
  }
  const std::vector<KeyString>& key_strings() const override { return key_strings_; }

 private:
  // Works on a copy, so merging the same result twice starts from the scripted score both times
  // and does not subtract the offset twice.
  FstDecoderHypothesis Prepared(const FstDecoderHypothesis& hypothesis, float cost_offset) const {
    FstDecoderHypothesis copy = hypothesis;
    // Keeps the low 8 bits: id 256 would become 0 here, while the merge record keeps the full
    // number.
    copy.decoder_id = static_cast<uint8_t>(decoder_id_);
    // The offset is a cost, so it lowers the score: -3.0 with an offset of 0.5 becomes -3.5.
    copy.lm_score -= cost_offset;
    return copy;
  }

  FakeFstAndroidDecoder* const owner_;
  const std::vector<FstDecoderHypothesis> hypotheses_;
  const std::vector<FstDecoderHypothesis> intermediate_;
  std::vector<KeyString> key_strings_;
  int decoder_id_ = 0;
};

}  // namespace

// Text and segments are taken as given and not checked against each other, so the caller must keep
// them in agreement. Fields not set here keep their defaults.
FstDecoderHypothesis FakeHypothesis(const std::string& text, float score, float lm_score,
                                    const std::vector<FakeSegment>& segments) {
  FstDecoderHypothesis hypothesis;
  hypothesis.text = text;
  hypothesis.score = score;
  hypothesis.lm_score = lm_score;
  for (const FakeSegment& segment : segments) {
    ResultWord word;
    word.word = segment.word;
    word.start_frame = segment.first_frame;
    word.end_frame = segment.last_frame;
    hypothesis.words.push_back(word);
  }
  return hypothesis;
}

// The script is copied, so changing the caller's script afterwards has no effect on this decoder.
FakeFstAndroidDecoder::FakeFstAndroidDecoder(const std::string& locale,
                                             const FakeDecoderScript& script,
                                             const DecoderExperimentParams& experiment_params)
    : locale_(locale), script_(script) {
  // Recorded at once, so record() shows the construction parameters until SetExperimentParams
  // replaces them.
  record_.experiment_params = experiment_params;
}

FakeFstAndroidDecoder::~FakeFstAndroidDecoder() {
  // Calling an empty std::function throws, so a decoder made without a callback needs this test.
  // The members still exist while the callback runs.
  if (on_destroy_) on_destroy_();
}

FakeDecoderRecord FakeFstAndroidDecoder::record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

void FakeFstAndroidDecoder::ApplyAdaptationParams(const DecoderAdaptationParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.adaptation_params_applied.push_back(params);
}

bool FakeFstAndroidDecoder::LoadLanguageModel(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Noted before the answer, so failed loads appear in the record too.
  record_.loaded_paths.push_back(path);
  return script_.load_succeeds;
}

// Takes ownership but does not keep the model, which is gone once the call is over. Paths share
// one list with LoadLanguageModel, so their relative order can be checked, but not which method a
// path came through.
bool FakeFstAndroidDecoder::SetFstModel(const std::string& path,
                                        std::unique_ptr<fst::FstModel> model) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.loaded_paths.push_back(path);
  // A null model fails even when the script says that loads succeed.
  return model != nullptr && script_.load_succeeds;
}

bool FakeFstAndroidDecoder::SetKeyboardLayout(const KeyboardLayout& layout) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++record_.layouts_set;
  record_.last_layout = layout;
  return true;
}

// Replaces both lists: leaving out the second argument clears the intermediate hypotheses. The
// scripted key strings stay as they are.
void FakeFstAndroidDecoder::SetHypotheses(std::vector<FstDecoderHypothesis> hypotheses,
                                          std::vector<FstDecoderHypothesis> intermediate) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.hypotheses = std::move(hypotheses);
  script_.intermediate_hypotheses = std::move(intermediate);
}

void FakeFstAndroidDecoder::RecordMerge(const FakeMergeCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.merges.push_back(call);
}

// The common path of Decode and DecodeText. Takes the mutex itself, so callers must have released
// it.
bool FakeFstAndroidDecoder::Answer(const std::string& input, const std::string& context,
                                   bool is_primary,
                                   std::unique_ptr<FstDecoderResultInterface>* result) {
  // Held through the busy wait below, so decodes on one fake run one after another and record()
  // blocks until a running decode ends. Different fakes do not hold each other up.
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged on the calling thread before the wait, so the id is that of the thread that does the
  // work.
  record_.decodes.push_back({std::this_thread::get_id(), is_primary, input, context});
  if (script_.decode_microseconds > 0) {
    // Busy, as a search keeps its core busy.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(script_.decode_microseconds);
    // Spins instead of sleeping; the steady clock keeps the length independent of wall clock
    // changes. A script value of 500 gives at least 500 microseconds.
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  // A caller may pass null when it wants no candidates; the call has been logged and timed by
  // then.
  if (result == nullptr) return script_.decode_result;
  *result = std::make_unique<FakeDecoderResult>(this, script_.hypotheses,
                                                script_.intermediate_hypotheses,
                                                script_.key_strings);
  // The result object is filled in even when the scripted answer is false.
  return script_.decode_result;
}

bool FakeFstAndroidDecoder::Decode(const TouchData& touch_data, const std::string& context,
                                   bool is_primary,
                                   std::unique_ptr<FstDecoderResultInterface>* result) {
  {
    // This scope must close before Answer runs: Answer locks the same mutex, which a thread cannot
    // lock twice.
    std::lock_guard<std::mutex> lock(mutex_);
    num_frames_ = touch_data.touch_points_size();
  }
  // Only the number of points reaches the record: three touch points are logged as "points:3".
  return Answer("points:" + std::to_string(touch_data.touch_points_size()), context, is_primary,
                result);
}

bool FakeFstAndroidDecoder::DecodeText(const std::string& text, const std::string& context,
                                       bool is_primary,
                                       std::unique_ptr<FstDecoderResultInterface>* result) {
  // Leaves the frame count alone, so NumFrames keeps answering for the last Decode, or 0 if there
  // was none.
  return Answer(text, context, is_primary, result);
}

std::vector<Prediction> FakeFstAndroidDecoder::GetPunctuationPredictions(
    const std::string&, const std::vector<Prediction>&, int32_t) {
  return {};
}

void FakeFstAndroidDecoder::AddOrIncrementTerm(const std::string& lm_name,
                                               const std::string& term, const std::string&,
                                               int32_t, int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Term "hello" for model "user" is logged as "user:hello". The context, count and time are
  // dropped, so tests cannot check them here.
  record_.terms_incremented.push_back(lm_name + ":" + term);
}

int32_t FakeFstAndroidDecoder::GetNgramCount(const std::string&, const std::string&,
                                             const std::string&) {
  // Read without the lock because SetHypotheses changes only the hypothesis lists; the rest of the
  // script stays fixed after construction. A new setter for another field would need locking here
  // and in the similar getters.
  return script_.ngram_count;
}

int32_t FakeFstAndroidDecoder::NumFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return num_frames_;
}

bool FakeFstAndroidDecoder::LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the file path is kept, and it is kept whatever the scripted answer. Loads and unloads are
  // not matched against each other.
  record_.dynamic_lms_loaded.push_back(descriptor.file_path());
  return script_.load_dynamic_lm_result;
}

bool FakeFstAndroidDecoder::UnloadDynamicLm(const LanguageModelDescriptor& descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.dynamic_lms_unloaded.push_back(descriptor.file_path());
  return script_.unload_dynamic_lm_result;
}

bool FakeFstAndroidDecoder::FlushDynamicLm(const std::string&) {
  return script_.flush_dynamic_lm_result;
}

bool FakeFstAndroidDecoder::RemoveTerm(const std::string&, const std::string&) {
  return script_.remove_term_result;
}

const fst::FstModelParams& FakeFstAndroidDecoder::GetFstModelParams() {
  // A reference into this decoder's script, valid only as long as the decoder lives.
  return script_.model_params;
}

DecoderAdaptationParams FakeFstAndroidDecoder::GetDecoderAdaptationParams() {
  return script_.adaptation_params;
}

// As a model does it: a word outside the vocabulary, or marked already,
// breaks phrases; a word of the vocabulary gets its mark, which a phrase
// found over it clears again.
bool FakeFstAndroidDecoder::IsBadPhrase(const std::vector<std::string>& words, bool,
                                        std::vector<bool>* marks) {
  // With no bad phrases scripted, marks is left untouched, so known words do not get their mark
  // either.
  if (script_.bad_phrases.empty() || words.empty()) return false;
  // Kept apart from marks, since the passes below set and clear marks while the phrase search
  // still needs to know which words were eligible at the start.
  std::vector<bool> usable(words.size(), false);
  for (size_t i = 0; i < words.size(); ++i) {
    // marks must have at least as many entries as words. A word marked on entry is not usable, so
    // no phrase covers it and its mark is never cleared here.
    if ((marks != nullptr && (*marks)[i]) || script_.known_words.count(words[i]) == 0) continue;
    usable[i] = true;
    if (marks != nullptr) (*marks)[i] = true;
  }
  bool found = false;
  for (size_t i = 0; i < words.size(); ++i) {
    // j is one past the phrase's last word, and the loop ends at the first unusable word. For
    // words a, b, x, c with x unknown and {a, b} bad, the marks first become 1, 1, 0, 1; the
    // phrase at [0, 2) then clears two of them, leaving 0, 0, 0, 1.
    for (size_t j = i + 1; j <= words.size() && usable[j - 1]; ++j) {
      const std::vector<std::string> phrase(words.begin() + i, words.begin() + j);
      if (script_.bad_phrases.count(phrase) == 0) continue;
      // The search goes on after a hit, so overlapping and longer phrases clear their marks too.
      found = true;
      if (marks != nullptr) {
        for (size_t w = i; w < j; ++w) (*marks)[w] = false;
      }
    }
  }
  return found;
}

bool FakeFstAndroidDecoder::IsKnownWord(const std::string& word) {
  // Leaves out added_words, as IsBadPhrase does; IsKnownOrAddedWord is the one that looks at both
  // sets.
  return script_.known_words.count(word) > 0;
}

bool FakeFstAndroidDecoder::IsKnownOrAddedWord(const std::string& word) {
  return script_.known_words.count(word) > 0 || script_.added_words.count(word) > 0;
}

std::string FakeFstAndroidDecoder::GetLocale() const { return locale_; }

void FakeFstAndroidDecoder::ForEachLanguageModelContaining(
    const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) {
  auto it = script_.models_containing.find(term);
  if (it == script_.models_containing.end()) return;
  // No lock is held here, so the visitor may call back into this decoder.
  for (const std::string& name : it->second) visit(name);
}

void FakeFstAndroidDecoder::FixPrefix() {}

int32_t FakeFstAndroidDecoder::NumFixedPrefixLabels() { return 0; }

bool FakeFstAndroidDecoder::GetUnigramCost(const std::string& word, float* cost) {
  auto it = script_.unigram_costs.find(word);
  // On a miss, *cost keeps whatever the caller had in it.
  if (it == script_.unigram_costs.end()) return false;
  *cost = it->second;
  return true;
}

DecoderDebugStatePerLocale FakeFstAndroidDecoder::GetDebugStatePerLocale() {
  DecoderDebugStatePerLocale state;
  state.set_current_beam(script_.current_beam);
  return state;
}

void FakeFstAndroidDecoder::ProcessPendingOovWords() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++record_.pending_oov_calls;
}

std::string FakeFstAndroidDecoder::GetSpatialModelVersion() {
  return script_.spatial_model_version;
}

int32_t FakeFstAndroidDecoder::TouchPointCountAtFrame(int32_t frame) {
  auto it = script_.touch_point_counts.find(frame);
  return it == script_.touch_point_counts.end() ? -1 : it->second;
}

int32_t FakeFstAndroidDecoder::ClassifyCharacter(int32_t code_point) {
  auto it = script_.character_classes.find(code_point);
  // An unlisted code point gives 0, which a test cannot tell from a scripted 0.
  return it == script_.character_classes.end() ? 0 : it->second;
}

void FakeFstAndroidDecoder::SetExperimentParams(const DecoderExperimentParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_.experiment_params = params;
}

void FakeDecoderFactory::SetScript(const std::string& locale, const FakeDecoderScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Affects decoders made from now on; those already made hold their own copy of the earlier
  // script.
  scripts_[locale] = script;
}

FstAndroidDecoderFactory FakeDecoderFactory::AsFunction() {
  // Captures the factory by pointer, as does the destroy callback below.
  return [this](const android::AndroidDecoderParams&, int32_t decoder_id,
                const std::string& locale, bool use_second_search_params,
                const DecoderExperimentParams& experiment_params)
             -> std::unique_ptr<FstAndroidDecoderInterface> {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(locale);
    auto decoder = std::make_unique<FakeFstAndroidDecoder>(
        locale, it == scripts_.end() ? FakeDecoderScript() : it->second, experiment_params);
    // Taken while the unique_ptr is still here; ownership goes to the caller on return, and the
    // factory keeps only this address for its live list.
    FakeFstAndroidDecoder* const made = decoder.get();
    decoder->set_on_destroy([this, made] {
      // Runs on whichever thread destroys the decoder and takes the factory's mutex, so no decoder
      // may be destroyed while that mutex is held.
      std::lock_guard<std::mutex> lock(mutex_);
      // The decoder was listed before the caller received it, so the search finds it; erasing
      // end() would be undefined. Erasing keeps the others in creation order.
      live_.erase(std::find(live_.begin(), live_.end(), made));
      ++destroyed_;
    });
    // Never removed, so creations() also covers decoders that have since been destroyed.
    creations_.push_back({decoder_id, locale, use_second_search_params});
    live_.push_back(made);
    return decoder;
  };
}

std::vector<FakeDecoderFactory::Creation> FakeDecoderFactory::creations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return creations_;
}

std::vector<FakeFstAndroidDecoder*> FakeDecoderFactory::live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The vector is a copy but the pointers are not owned: each is good only until the decoder's
  // owner destroys it.
  return live_;
}

int FakeDecoderFactory::destroyed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
