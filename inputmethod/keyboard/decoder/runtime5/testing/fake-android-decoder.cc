/*
 * Stands in for the decoder and the adaptation learner in tests: calls that matter are recorded,
 * and the rest return fixed, mostly empty answers. Recorded lists are written and read under a
 * mutex, and the readers return copies, so a test can inspect them while another thread is still
 * calling. A Latch given to the decoder can hold one of its calls open until the test releases it,
 * which makes overlapping calls repeatable.
 */
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"

#include <utility>

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {

// The flag is set under the lock, so a waiter cannot miss the change between testing it and going
// to sleep. All waiters are woken, not just one.
void Latch::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

// The predicate covers both a spurious wakeup and a latch that was opened before the wait began;
// in the second case the call returns at once.
void Latch::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
}

bool Latch::is_open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

// The latch is kept as a plain pointer and may be null. When given, it must stay alive for as long
// as a call may be waiting on it.
FakeAndroidDecoder::FakeAndroidDecoder(std::string version, Latch* hold)
    : version_(std::move(version)), hold_(hold) {}

// The callback runs in the destructor's body, before the members are destroyed, so a test can
// observe when the decoder goes away.
FakeAndroidDecoder::~FakeAndroidDecoder() {
  if (on_destroy_) on_destroy_();
}

// The attempt is recorded as locale and path joined by a colon, such as "en:main", whether or not
// load_succeeds makes it fail.
bool FakeAndroidDecoder::LoadLanguageModel(const std::string& path, const std::string& locale,
                                           int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_.push_back(locale + ":" + path);
  return load_succeeds;
}

bool FakeAndroidDecoder::DecodeWithFirstDecoder(const TouchData&, const std::string&,
                                                std::vector<DecoderResult>*) {
  return false;
}

// Overwrites the caller's list with the prepared results, even when these are empty, and reports
// success only if there is at least one. The caller may pass null to get just the return value.
bool FakeAndroidDecoder::DecodeText(const std::string&, const std::string&,
                                    std::vector<DecoderResult>* results) {
  if (results != nullptr) *results = text_results;
  return !text_results.empty();
}

bool FakeAndroidDecoder::LoadDynamicLm(const LanguageModelDescriptor&, bool) { return false; }

void FakeAndroidDecoder::UnloadDynamicLm(const LanguageModelDescriptor&) {}

void FakeAndroidDecoder::SetKeyboardLayout(const KeyboardLayout& layout) {
  std::lock_guard<std::mutex> lock(mutex_);
  layouts_.push_back(layout);
}

// Returns a copy made under the lock; a reference would let the caller read the list while another
// thread appends to it.
std::vector<std::string> FakeAndroidDecoder::loaded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

std::vector<bool> FakeAndroidDecoder::drop_flags() {
  std::lock_guard<std::mutex> lock(mutex_);
  return drop_flags_;
}

std::vector<DecoderExperimentParams> FakeAndroidDecoder::experiment_params() {
  std::lock_guard<std::mutex> lock(mutex_);
  return experiment_params_;
}

std::vector<KeyboardLayout> FakeAndroidDecoder::layouts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return layouts_;
}

// The callback is ignored, so callers see a decoder in which no model contains the term.
void FakeAndroidDecoder::ForEachLanguageModelContaining(
    const std::string&, absl::FunctionRef<void(const std::string&)>) {}

std::vector<float> FakeAndroidDecoder::InitCandidateScores(
    const std::string&, const std::vector<CandidateModels>&) {
  return {};
}

void FakeAndroidDecoder::AddOrIncrementTerm(const std::string&, const std::string&,
                                            const std::string&, int32_t, int32_t, int32_t) {}

bool FakeAndroidDecoder::FlushDynamicLm(const std::string&) { return false; }

bool FakeAndroidDecoder::RemoveTerm(const std::string&, const std::string&) { return false; }

int32_t FakeAndroidDecoder::GetNgramCount(const std::string&, const std::string&,
                                          const std::string&) {
  return 0;
}

std::vector<int32_t> FakeAndroidDecoder::DecodersMatching(const std::string&, bool) {
  return {};
}

// Keeps the whole sequence of values rather than the latest, so a test can check how often and in
// what order the flag was sent.
void FakeAndroidDecoder::SetDropFilteredResults(bool drop) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_flags_.push_back(drop);
}

bool FakeAndroidDecoder::ReturnsTrue() { return true; }

bool FakeAndroidDecoder::DecodeTouchInput(InputContext*, std::vector<DecoderResult>*,
                                          std::vector<KeyPredictionEntry>*) {
  return false;
}

// Records the arguments and leaves the input context unchanged, so a test has to look at applied()
// and not expect new text in the spans.
void FakeAndroidDecoder::ApplyCandidateToInputContext(InputContext*, const std::string& text,
                                                      int32_t first_span, int32_t end_span,
                                                      int32_t span_type, bool literal,
                                                      int32_t decoder_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  applied_.push_back({text, first_span, end_span, span_type, literal, decoder_id});
}

std::vector<AppliedCandidate> FakeAndroidDecoder::applied() {
  std::lock_guard<std::mutex> lock(mutex_);
  return applied_;
}

int32_t FakeAndroidDecoder::DecoderIdForLocale(const std::string&) { return 0; }

void FakeAndroidDecoder::ResetPrimaryDecoder() {}

// Places the version string in the locale field, which lets a test tell from the debug state which
// fake answered.
DecoderDebugState FakeAndroidDecoder::GetDebugState() {
  DecoderDebugState state;
  state.add_per_locale()->set_locale(version_);
  return state;
}

bool FakeAndroidDecoder::GetActiveFlag() { return false; }

bool FakeAndroidDecoder::ShouldFilterResult(const std::string&, bool) { return false; }

// The counter goes up before the wait, so a test can see that a call has entered and then act
// while it is blocked. The mutex is not held here, which leaves the recording methods usable from
// other threads in the meantime.
std::string FakeAndroidDecoder::GetSpatialModelVersion() {
  if (hold_ != nullptr) {
    ++entered_;
    hold_->Wait();
  }
  return version_;
}

void FakeAndroidDecoder::SetDecoderExperimentParams(const DecoderExperimentParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  experiment_params_.push_back(params);
}

int32_t FakeAndroidDecoder::ClassifyCharacter(const std::string&) { return 0; }

void FakeAdaptationLearner::SetAdaptationSettings(const AdaptationSettings& new_settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.push_back(new_settings);
}

std::vector<AdaptationSettings> FakeAdaptationLearner::settings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

std::vector<FakeAdaptationLearner::Loaded> FakeAdaptationLearner::loaded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

// Stores the request together with the callback pointer but does not invoke it; a test that wants
// the callback to fire has to do so itself through loaded().
bool FakeAdaptationLearner::LoadLocale(const std::string& locale, int32_t decoder_id,
                                       const DecoderAdaptationParams& base_params,
                                       adaptation::AdaptationCallbackInterface* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_.push_back({locale, decoder_id, base_params, callback});
  return true;
}

// Counts the attempt before giving the configured answer, so failed flushes are included in the
// total.
bool FakeAdaptationLearner::FlushToDisk() {
  ++flushes;
  return flush_succeeds_;
}

// Returns default statistics and does not write to the output context, so callers find it as they
// passed it in.
AdaptationStats FakeAdaptationLearner::LearnFromContextChange(const InputContext&,
                                                              InputContext*) {
  return AdaptationStats();
}

int32_t FakeAdaptationLearner::ActiveModuleFlags() const { return 0; }

// The fixed locale marks this state as coming from the learner, as opposed to the decoder's state,
// which carries a version.
AdaptationDebugState FakeAdaptationLearner::GetDebugState() const {
  AdaptationDebugState state;
  state.add_locales()->set_locale("adapted");
  return state;
}

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
