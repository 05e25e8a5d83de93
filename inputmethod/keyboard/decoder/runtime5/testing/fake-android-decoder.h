// Fakes of what a decoder wrapper owns, for tests of the wrapper and of the
// registry: a streaming decoder and an adaptation learner that record what
// reaches them, and a latch that holds a call inside them.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_FAKE_ANDROID_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_FAKE_ANDROID_DECODER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace testing {

// Opens once; waiters pass from then on.
class Latch {
 public:
  void Open();
  void Wait();
  bool is_open();

 private:
  // Not mutable, so a const member function could not lock it. That is why is_open() is declared
  // without const.
  std::mutex mutex_;
  std::condition_variable opened_;
  // The state has to live in a flag beside the condition variable: a notification sent before
  // anyone waits is lost, and a wait may wake without one.
  bool open_ = false;
};

// One ApplyCandidateToInputContext call as it reached the fake.
struct AppliedCandidate {
  // The fields follow, in order and type, the parameters of ApplyCandidateToInputContext after the
  // InputContext pointer. The context itself is not kept, so a test that needs it must inspect its
  // own.
  std::string text;
  int32_t first_span;
  int32_t end_span;
  int32_t span_type;
  bool literal;
  int32_t decoder_id;
};

// Stands in for the streaming decoder and keeps what it is passed in vectors that tests read as
// copies. To catch a call in flight, a test passes a latch, waits until entered() rises from 0 to
// 1, does what should overlap with the call, and then opens the latch from a thread other than the
// held one.
class FakeAndroidDecoder : public AndroidDecoderInterface {
 public:
  // GetSpatialModelVersion answers `version`; with `hold`, it first counts
  // itself in `entered()` and waits until the latch opens.
  explicit FakeAndroidDecoder(std::string version = "", Latch* hold = nullptr);
  ~FakeAndroidDecoder() override;

  // Called from the destructor.
  void set_on_destroy(std::function<void()> on_destroy) { on_destroy_ = std::move(on_destroy); }
  // Reads an atomic, so a test can poll it while another thread is still held at the latch.
  int entered() const { return entered_.load(); }
  bool load_succeeds = true;

  // Copies of what reached it.
  std::vector<std::string> loaded();
  // Returned by value, like the other record accessors, so the caller's vector does not change
  // when later calls arrive.
  std::vector<bool> drop_flags();
  std::vector<DecoderExperimentParams> experiment_params();
  std::vector<KeyboardLayout> layouts();
  std::vector<AppliedCandidate> applied();
  // Answers of DecodeText, whatever the text.
  std::vector<DecoderResult> text_results;

  bool LoadLanguageModel(const std::string& path, const std::string& locale,
                         int32_t value) override;
  bool DecodeWithFirstDecoder(const TouchData&, const std::string&,
                              std::vector<DecoderResult>*) override;
  bool DecodeText(const std::string&, const std::string&, std::vector<DecoderResult>*) override;
  bool LoadDynamicLm(const LanguageModelDescriptor&, bool) override;
  void UnloadDynamicLm(const LanguageModelDescriptor&) override;
  void SetKeyboardLayout(const KeyboardLayout& layout) override;
  void ForEachLanguageModelContaining(const std::string&,
                                      absl::FunctionRef<void(const std::string&)>) override;
  std::vector<float> InitCandidateScores(
      const std::string&, const std::vector<CandidateModels>&) override;
  void AddOrIncrementTerm(const std::string&, const std::string&, const std::string&, int32_t,
                          int32_t, int32_t) override;
  bool FlushDynamicLm(const std::string&) override;
  bool RemoveTerm(const std::string&, const std::string&) override;
  int32_t GetNgramCount(const std::string&, const std::string&, const std::string&) override;
  std::vector<int32_t> DecodersMatching(const std::string&, bool) override;
  void SetDropFilteredResults(bool drop) override;
  bool ReturnsTrue() override;
  bool DecodeTouchInput(InputContext*, std::vector<DecoderResult>*,
                        std::vector<KeyPredictionEntry>*) override;
  void ApplyCandidateToInputContext(InputContext*, const std::string&, int32_t, int32_t,
                                    int32_t, bool, int32_t) override;
  int32_t DecoderIdForLocale(const std::string&) override;
  void ResetPrimaryDecoder() override;
  DecoderDebugState GetDebugState() override;
  bool GetActiveFlag() override;
  bool ShouldFilterResult(const std::string&, bool) override;
  std::string GetSpatialModelVersion() override;
  void SetDecoderExperimentParams(const DecoderExperimentParams& params) override;
  int32_t ClassifyCharacter(const std::string&) override;

 private:
  const std::string version_;
  // Borrowed, never owned: the latch must outlive any call that may still be waiting on it. Null
  // means no call is held.
  Latch* const hold_;
  std::atomic<int> entered_{0};
  // The setter stores it without taking the mutex, so set it before other threads can destroy the
  // decoder.
  std::function<void()> on_destroy_;
  // Not mutable, so const methods cannot lock it; the record accessors are therefore non-const.
  std::mutex mutex_;
  std::vector<std::string> loaded_;
  std::vector<bool> drop_flags_;
  std::vector<DecoderExperimentParams> experiment_params_;
  std::vector<KeyboardLayout> layouts_;
  std::vector<AppliedCandidate> applied_;
};

// Stands in for the learner; whether a flush succeeds is fixed at construction, while the counter
// and the copied records grow during the test.
class FakeAdaptationLearner : public adaptation::AdaptationLearnerInterface {
 public:
  explicit FakeAdaptationLearner(bool flush_succeeds = true) : flush_succeeds_(flush_succeeds) {}

  // Atomic and public, so a test can read it directly from its own thread while another thread
  // flushes.
  std::atomic<int> flushes{0};
  struct Loaded {
    std::string locale;
    int32_t decoder_id;
    // Held by value, so a record does not follow later changes to the caller's object.
    DecoderAdaptationParams base_params;
    // A bare pointer with no ownership. A test that calls through it must know that the callback
    // object still exists, since the record can outlive it.
    adaptation::AdaptationCallbackInterface* callback;
  };
  // Copies of what reached it.
  std::vector<AdaptationSettings> settings();
  std::vector<Loaded> loaded();

  void SetAdaptationSettings(const AdaptationSettings& new_settings) override;
  bool LoadLocale(const std::string& locale, int32_t decoder_id,
                  const DecoderAdaptationParams& base_params,
                  adaptation::AdaptationCallbackInterface* callback) override;
  bool FlushToDisk() override;
  AdaptationStats LearnFromContextChange(const InputContext&, InputContext*) override;
  int32_t ActiveModuleFlags() const override;
  AdaptationDebugState GetDebugState() const override;

 private:
  const bool flush_succeeds_;
  // Not mutable, so the const overrides ActiveModuleFlags and GetDebugState cannot lock it.
  // Reading the vectors from them would first need this changed.
  std::mutex mutex_;
  std::vector<AdaptationSettings> settings_;
  std::vector<Loaded> loaded_;
};

}  // namespace testing
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_TESTING_FAKE_ANDROID_DECODER_H_
