// StreamingDecoder: the decoder wrapper's AndroidDecoderInterface. It owns
// one per-language decoder per loaded main language model, created through a
// factory in load order (decoder id = position + 1), fans every decode out to
// them (one short-lived thread per language when two or more are loaded),
// chooses the primary language from the words before the cursor, merges the
// per-language hypotheses into one ranked list and keeps a streaming state,
// so that a composing region the user keeps extending is decoded
// incrementally and committed span by span. It also writes a chosen
// candidate back into the spans of an input context. The streaming state and
// the locks are described at the members.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_STREAMING_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_STREAMING_DECODER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder-interface.h"
#include "proto/android-decoder-params.pb.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class LanguageUtilsDelegator;

class StreamingDecoder : public AndroidDecoderInterface {
 public:
  // Starts `task` on a new thread into *thread; false when no thread could
  // be started (the task then runs on the calling thread).
  using ThreadLauncher =
      std::function<bool(const std::function<void()>& task, std::thread* thread)>;

  // A span's frame range when it has no frames.
  static constexpr std::pair<int32_t, int32_t> kNoFrames{-1, -1};
  // The code of the key whose neighbours form the neighbour key set.
  static constexpr int32_t kNeighbourAnchorKeyCode = -10032;

  // `language_utils` and `adaptation_learner` may be null (nothing is told
  // about loaded languages then, words are compared as they are and none is
  // blocked; mapping hypotheses onto spans needs the language utilities and
  // checks for them fatally); a null `decoding_context` is a fatal error.
  // Nothing is owned but the factory.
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
  void ForEachLanguageModelContaining(
      const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) override;
  std::vector<float> InitCandidateScores(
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

  // The streaming state, for tests and benchmarks.
  int32_t streaming_start_index();
  std::vector<std::pair<int32_t, int32_t>> span_to_frame_indices();
  TouchData streaming_touch_data();
  int32_t committed_span_index();

  // Replaces how per-language threads are started (tests inject failures).
  void SetThreadLauncherForTesting(ThreadLauncher launcher);
  // Extends the streaming state by the context's composing region, or
  // rebuilds it when the region no longer extends it.
  void UpdateStreamingStateForTesting(InputContext* context);

 private:
  // A hypothesis mapped onto the spans of the streaming range.
  struct StreamingCandidate {
    // The hypothesis in the decode's merged list, scored there in place:
    // a candidate is moved around while it is ranked, a pointer cheaply.
    // Read only during the decode that made the candidate.
    DecoderResult* result = nullptr;
    // One text per span from streaming_start_index_ to the last composing
    // span.
    std::vector<std::string> span_texts;
    int32_t first_changed_span = 0;
  };
  // What one span of the streaming range holds, as every candidate of a
  // decode is compared with it: worked out on first use, once per decode.
  struct SpanTyping {
    bool shape_known = false;
    // The span's text is capitalized (and so not lower case).
    bool capitalized = false;
    bool typed_known = false;
    // What the user typed there, folded to lower-case base letters.
    std::vector<char32> typed_folded;
    bool typed_lower = true;
  };
  using ResultSlots = std::vector<std::unique_ptr<FstDecoderResultInterface>>;
  using DecodeCall = std::function<void(FstAndroidDecoderInterface* decoder, bool is_primary,
                                        std::unique_ptr<FstDecoderResultInterface>* slot)>;

  // Everything below runs with mutex_ held.

  // The parameters of decoder `id`; of the first decoder for an id without
  // one. At least one decoder must be loaded.
  const fst::FstModelParams& ParamsOf(int32_t id);
  int32_t MinStreamingWindow();
  std::string Lower(const std::string& text);
  int32_t ChoosePrimaryDecoder(const std::string& context);
  // One decoder: 1. Several: the choice from the context when there is one.
  void UpdatePrimaryDecoder(const std::string& context);
  // Runs `call` for every decoder, each on its own thread, and joins them
  // all in decoder order.
  void RunPerLanguage(const DecodeCall& call, ResultSlots* slots);
  CandidateList GetHypotheses(const ResultSlots& slots);
  bool ShouldFilterResultLocked(const std::string& text, bool text_given);
  // Whether a leading hypothesis was filtered. A filtered leading
  // hypothesis that is still offered goes second; *kept_back gets its text.
  // The candidates point into the finalized `merged`, each entry once.
  bool FilterHypotheses(CandidateList* merged, std::vector<FstDecoderHypothesis*>* candidates,
                        std::string* kept_back);

  // Decodes the streaming range as the state stands; DecodeTouchInput's
  // answer for it.
  bool DecodeStreamingRange(InputContext* context, std::vector<DecoderResult>* results,
                            std::vector<KeyPredictionEntry>* key_predictions);

  // Streaming state.
  bool ShouldResetStreaming(const InputContext& context);
  void ResetStreamingState(InputContext* context);
  void UpdateStreamingState(InputContext* context);
  void SetSpanFrameRange(int32_t index, int32_t last_frame);
  bool MergeSpanFrames(InputContext* context, int32_t first, int32_t end);

  // Streaming results.
  // `kept_back` names a filtered hypothesis that must not come first. The
  // hypotheses are charged in place and their texts taken over: they are
  // not read afterwards.
  void UpdateStreamingCandidates(InputContext* context,
                                 const std::vector<FstDecoderHypothesis*>& hypotheses,
                                 const std::string& kept_back,
                                 std::vector<DecoderResult>* results);
  // False when a word segment lies in no span's frames. *span_texts gets one
  // text per span, replacing what it held.
  // `typing` has one entry per span of start .. end - 1.
  bool MapHypothesisToSpans(const FstDecoderHypothesis& hypothesis,
                            const InputContext& context, int32_t start, int32_t end,
                            std::vector<SpanTyping>* typing,
                            std::vector<std::string>* span_texts);
  // MapHypothesisToSpans and ScoreAgainstTypedText for a range of one span
  // with one frame range (span `start`): the candidates of `hypotheses` that
  // map onto it are appended to *candidates, charged. What the span holds
  // is worked out once for them all; `typing` is the span's.
  void MapAndChargeOneSpan(const InputContext& context, int32_t start,
                           const std::vector<FstDecoderHypothesis*>& hypotheses,
                           SpanTyping* typing, std::vector<StreamingCandidate>* candidates);
  // The text of one span for `words` (not a single word taken as it is):
  // capitalized, and opened by a space, as given. It lies in *scratch.
  std::string_view JoinOneSpanText(const std::vector<ResultWord>& words, bool capitalized,
                                   bool spaced, std::string* scratch);
  void ScoreAgainstTypedText(const std::vector<std::string>& span_texts, int32_t start,
                             const InputContext& context, std::vector<SpanTyping>* typing,
                             DecoderResult* result);
  // What was typed in `span`; its folding and case in *typed_form, worked
  // out on first use.
  const std::string& TypedForm(const TextSpan& span, SpanTyping* typed_form);
  // Charges `candidate`, a candidate's non-empty text for a span (not a
  // separator) where `typed` was typed, against it: into *adjustment, the
  // candidate's adjustment so far, and result's neighbour-key mark.
  // `typed_form` is the span's (TypedForm); `decoder` and `params` are the
  // candidate's.
  void ChargeAgainstTypedText(std::string_view candidate, const std::string& typed,
                              const SpanTyping& typed_form, FstAndroidDecoderInterface* decoder,
                              const fst::FstModelParams& params, float* adjustment,
                              DecoderResult* result);
  // The decoder of a candidate's id; fatal for an id that names none.
  FstAndroidDecoderInterface* CandidateDecoder(int32_t id);
  void PruneCandidates(bool sentence_start, std::vector<StreamingCandidate>* candidates);
  bool CanRewriteEarlierSpans(const InputContext& context,
                              const std::vector<StreamingCandidate>& candidates);
  bool PrimaryLeadIsSafe(const std::vector<DecoderResult>& results);
  // Reorders (*results)[first + 1 ..] for the strip (OrderStripAlternatives)
  // after the word being typed in the context's last composing span.
  void OrderStrip(const InputContext& context, size_t first,
                  std::vector<DecoderResult>* results);
  void ClearWeakForeignAutocorrect(std::vector<DecoderResult>* results);
  bool FinishStreamingDecode(InputContext* context, bool filtered,
                             std::vector<DecoderResult>* results);

  // Applying a candidate.
  struct AppliedCandidate;
  void WriteCandidateToSpan(InputContext* context, int32_t span_index, const std::string& piece,
                            bool last_piece, const AppliedCandidate& applied);

  void SetFreshResults(bool fresh);
  // Gives every decoder the experiment parameters, with the neural spatial
  // model off when two or more languages are loaded. mutex_ held.
  void ApplyExperimentParamsLocked();
  void RebuildNeighbourKeysLocked();

  // The streaming range is the spans from streaming_start_index() to the
  // last composing span; the state holds their touch points in order, the
  // number of search frames the first language reported after each number of
  // points, and each span's range of frames, so that a multi-word hypothesis
  // can be mapped back onto the spans it was typed in.
  //
  // Every operation takes mutex_ for its whole duration, except
  // SetDropFilteredResults, ReturnsTrue and GetActiveFlag. Lock order: the
  // wrapper's locks, then mutex_, then a per-language decoder's lock;
  // fresh_mutex_ is taken inside mutex_ or alone. The per-language threads
  // touch only their own decoder and result slot and are joined before the
  // results are merged.
  const DecodingContext* const decoding_context_;
  int32_t streaming_start_index_ = 0;
  // Accumulated touch points -> the first decoder's frames after them, by
  // number of points (none where no decode ended there): a tree node per tap
  // cost an allocation and a free.
  std::vector<std::optional<int32_t>> frame_counts_;
  // (first frame, last frame) per span of the streaming range.
  std::vector<std::pair<int32_t, int32_t>> span_to_frame_indices_;
  TouchData streaming_touch_data_;
  std::vector<std::unique_ptr<FstAndroidDecoderInterface>> decoders_;
  base::Mutex mutex_;
  LanguageUtilsDelegator* const language_utils_;
  const android::AndroidDecoderParams params_;
  adaptation::AdaptationLearnerInterface* const adaptation_learner_;
  KeyboardLayout layout_;
  int32_t primary_decoder_id_ = 0;
  const FstAndroidDecoderFactory decoder_factory_;
  const bool use_second_search_params_;
  // The composing span up to which the last touch decode's lead was safe;
  // -1 for none.
  int32_t committed_span_index_ = -1;
  std::set<int32_t> neighbour_key_codes_;
  base::Mutex fresh_mutex_;
  bool has_fresh_results_ = false;
  // The last touch decode saw one span, which also ends the composing range.
  bool single_span_context_ = false;
  // The results of the last decode of an unfinished gesture.
  std::vector<DecoderResult> cached_results_;
  DecoderExperimentParams experiment_params_;
  // The lower-cased pieces of the hypothesis being filtered, kept to reuse
  // their room from one hypothesis to the next.
  std::vector<std::string> filter_pieces_;
  // Per-candidate scratch of MapHypothesisToSpans, kept for the same reason
  // (bytes, not bits: a bit vector's assign is a call per candidate).
  std::vector<uint8_t> mapping_available_;
  std::vector<int32_t> mapping_word_spans_;
  // The decoders' model parameters, in decoders_' order, taken once as each
  // decoder loads (a decoder keeps its model for life): every decode asks
  // several times, every candidate and strip alternative once more, and
  // each decoder's own answer takes its lock.
  std::vector<const fst::FstModelParams*> decoder_params_;
  // The candidates UpdateStreamingCandidates ranks, and their ranking, kept
  // for their room too.
  std::vector<StreamingCandidate> streaming_candidates_;
  std::vector<std::pair<float, size_t>> candidate_order_;
  std::vector<StreamingCandidate> ranked_candidates_;
  // The span texts of the previous decode's candidates, handed to the next
  // decode's candidates: each would allocate its vector (and long texts)
  // anew.
  std::vector<std::vector<std::string>> spare_span_texts_;
  // The text of a hypothesis mapped onto one span, where it is not its word
  // as it is, kept for its room.
  std::string one_span_text_;
  // A decode's hypotheses past the filter and what its spans hold, kept for
  // their room as well (each span's folded typed text among it); the
  // pointers are read only during the decode whose list they point into.
  std::vector<FstDecoderHypothesis*> filtered_hypotheses_;
  std::vector<SpanTyping> span_typing_;
  // OrderStrip's folded typed text and ranking keys, kept for their room.
  std::vector<char32> strip_typed_folded_;
  std::vector<std::pair<float, size_t>> strip_keys_;
  // OrderStrip's literal costs: the first decoder's, then each decoder's by
  // id.
  std::vector<double> strip_literal_costs_;
  ThreadLauncher thread_launcher_;
  // Written by the runtime parameters without mutex_ while decodes read it.
  std::atomic<bool> drop_filtered_results_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_STREAMING_DECODER_H_
