// StreamingDecoder: the decoder wrapper's AndroidDecoderInterface. It owns
// one per-language decoder per loaded main language model, created through a
// factory in load order (decoder id = position + 1), fans requests out to
// them and keeps what spans requests: the keyboard layout, the experiment
// parameters, the primary language and the freshness of the last results.
//
// Built so far: construction, loading a language (with the rule that two or
// more languages never use the neural spatial model), the layout with its
// neighbour keys, the experiment parameters, the decoder ids, the debug
// state, the version and flag queries, and the operations that only fan out
// to the per-language decoders (user models, terms, n-gram counts, known
// words, character classes, models containing a term).
//
// Still to come with the merging of per-language results and the streaming
// state: DecodeWithFirstDecoder, DecodeText, DecodeTouchInput (false, no
// output, so far also with languages loaded), ShouldFilterResult (false) and
// ApplyCandidateToInputContext (no change); and the language utilities'
// delegate of each loaded language.
//
// Every operation takes mutex_ for its whole duration, except
// SetDropFilteredResults, ReturnsTrue and GetActiveFlag. Lock order: the
// wrapper's locks, then mutex_, then a per-language decoder's lock;
// fresh_mutex_ is taken inside mutex_ or alone.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_STREAMING_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_STREAMING_DECODER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder-interface.h"
#include "proto/android-decoder-params.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class LanguageUtilsDelegator;

class StreamingDecoder : public AndroidDecoderInterface {
 public:
  // A span's frame range when it has no frames.
  static constexpr std::pair<int32_t, int32_t> kNoFrames{-1, -1};
  // The code of the key whose neighbours form the neighbour key set.
  static constexpr int32_t kNeighbourAnchorKeyCode = -10032;

  // `language_utils` and `adaptation_learner` may be null (nothing is told
  // about loaded languages then); a null `decoding_context` is a fatal
  // error. Nothing is owned but the factory.
  StreamingDecoder(const android::AndroidDecoderParams& params,
                   LanguageUtilsDelegator* language_utils,
                   bool use_second_search_params,
                   const DecodingContext* decoding_context,
                   adaptation::AdaptationLearnerInterface* adaptation_learner,
                   FstAndroidDecoderFactory decoder_factory);
  ~StreamingDecoder() override;

  StreamingDecoder(const StreamingDecoder&) = delete;
  StreamingDecoder& operator=(const StreamingDecoder&) = delete;

  // AndroidDecoderInterface.
  bool LoadLanguageModel(const std::string& path, const std::string& locale,
                         int32_t value) override;
  bool DecodeWithFirstDecoder(const TouchData& touch_data, const std::string& context,
                              std::vector<DecoderResult>* results) override;
  bool DecodeText(const std::string& text, const std::string& context,
                  std::vector<DecoderResult>* results) override;
  bool LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool create) override;
  void UnloadDynamicLm(const LanguageModelDescriptor& descriptor) override;
  void SetKeyboardLayout(const KeyboardLayout& layout) override;
  std::vector<std::string> GetLanguageModelsContainingTerms(const std::string& term) override;
  std::vector<std::vector<float>> InitCandidateScores(
      const std::string& left_context, const std::vector<CandidateModels>& items) override;
  void AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                          const std::string& context, int32_t count_change, int32_t time,
                          int32_t decoder_id) override;
  bool FlushDynamicLm(const std::string& lm_name) override;
  bool RemoveTerm(const std::string& lm_name, const std::string& term) override;
  int32_t GetNgramCount(const std::string& lm_name, const std::string& term,
                        const std::string& context) override;
  std::vector<int32_t> DecodersMatching(const std::string& word, bool known_only) override;
  void SetDropFilteredResults(bool drop) override;
  bool ReturnsTrue() override;
  bool DecodeTouchInput(InputContext* context, std::vector<DecoderResult>* results,
                        std::vector<KeyPredictionEntry>* key_predictions) override;
  void ApplyCandidateToInputContext(InputContext* context, const std::string& candidate,
                                    int32_t first_span, int32_t end_span, int32_t span_type,
                                    bool literal, int32_t decoder_id) override;
  int32_t DecoderIdForLocale(const std::string& locale) override;
  void ResetPrimaryDecoder() override;
  DecoderDebugState GetDebugState() override;
  bool GetActiveFlag() override;
  bool ShouldFilterResult(const std::string& text, bool text_given) override;
  std::string GetSpatialModelVersion() override;
  void SetDecoderExperimentParams(const DecoderExperimentParams& params) override;
  int32_t ClassifyCharacter(const std::string& text) override;

  // The drop flag in force: the Android parameters' until the runtime
  // parameters set it.
  bool drop_filtered_results() const;
  // The codes of the word-character keys near the key of code
  // kNeighbourAnchorKeyCode in the last layout; empty without that key.
  std::set<int32_t> neighbour_key_codes();
  int32_t primary_decoder_id();

 private:
  void SetFreshResults(bool fresh);
  // Gives every decoder the experiment parameters, with the neural spatial
  // model off when two or more languages are loaded. mutex_ held.
  void ApplyExperimentParamsLocked();
  void RebuildNeighbourKeysLocked();

  const DecodingContext* const decoding_context_;
  std::vector<std::unique_ptr<FstAndroidDecoderInterface>> decoders_;
  base::Mutex mutex_;
  LanguageUtilsDelegator* const language_utils_;
  const android::AndroidDecoderParams params_;
  adaptation::AdaptationLearnerInterface* const adaptation_learner_;
  KeyboardLayout layout_;
  int32_t primary_decoder_id_ = 0;
  const FstAndroidDecoderFactory decoder_factory_;
  const bool use_second_search_params_;
  std::set<int32_t> neighbour_key_codes_;
  base::Mutex fresh_mutex_;
  bool has_fresh_results_ = false;
  DecoderExperimentParams experiment_params_;
  // Written by the runtime parameters without mutex_ while decodes read it.
  std::atomic<bool> drop_filtered_results_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_STREAMING_DECODER_H_
