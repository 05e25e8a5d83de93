// DecoderResultsResponseUpdater: turns the ranked results of one decode into
// the candidates of the last composing span, and fills the parts of the
// response that depend on the decode. Besides the results the span gets the
// verbatim text, a shortcut or emoji-shortcut expansion, the literal that a
// revert restores and "www" at a sentence start; exactly one result is
// tested for autocorrection per request; per-model scores and predicted keys
// are written last.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODER_RESULTS_RESPONSE_UPDATER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODER_RESULTS_RESPONSE_UPDATER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "proto/decoder-params.pb.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// A text shortcut's expansion; the flag asks a finished gesture to offer the
// expansion in first place.
struct ShortcutExpansion {
  std::string expansion;
  bool flag = false;
};
using ShortcutMapData = std::map<std::string, ShortcutExpansion>;
using EmojiShortcutMapData = std::map<std::string, std::string>;
// Descriptors of loaded models by descriptor type.
using LoadedLanguageModels = std::map<int32_t, std::vector<LanguageModelDescriptor>>;

// What one decode produced, as the updater reads it.
struct DecodeOutcome {
  // The decode produced results that may become an autocorrection.
  bool decoded = false;
  // The results are punctuation suggestions.
  bool punctuation = false;
  // Best first.
  std::vector<DecoderResult> results;
  std::vector<KeyPredictionEntry> key_predictions;
  // The composing spans' texts joined by U+200B.
  std::string composing_text;
};

class DecoderResultsResponseUpdater {
 public:
  // What the updater asks the wrapper about words and models.
  class DecoderUtils {
   public:
    virtual ~DecoderUtils() = default;
    // Bit t set when a loaded model of descriptor type t holds the word.
    virtual int32_t LanguageModelTypesContaining(const std::string& word) = 0;
    virtual bool IsBlacklisted(const std::string& word) = 0;
    // The items' scores one after another, one float per model path of
    // each item. A shorter list scores the items it holds whole; the rest
    // go without.
    virtual std::vector<float> InitCandidateScores(
        const std::string& left_context, const std::vector<CandidateModels>& items) = 0;
    // 0 when the word is on no greylist.
    virtual float GetGreylistWeight(const std::string& word) = 0;
    virtual const LoadedLanguageModels& GetLoadedLanguageModels() = 0;
  };

  // Nothing is owned; every pointer but `left_context` must be set (fatal).
  DecoderResultsResponseUpdater(AndroidDecoderInterface* android_decoder,
                                const KeyboardDecoderRequest* request,
                                const DecodingContext* decoding_context,
                                const DecoderExperimentParams* decoder_experiment_params,
                                const LanguageUtilsInterface* language_utils_delegator,
                                DecoderUtils* decoder_utils, const ShortcutMapData* shortcuts,
                                const EmojiShortcutMapData* emoji_shortcuts,
                                const std::string* left_context, InputContext* new_input_context,
                                KeyboardDecoderResponse* response);

  DecoderResultsResponseUpdater(const DecoderResultsResponseUpdater&) = delete;
  DecoderResultsResponseUpdater& operator=(const DecoderResultsResponseUpdater&) = delete;

  // Replaces the last composing span's candidates with those of `outcome`
  // and fills the response's blacklisted texts and key predictions. One
  // updater per Decode call, on its stack, and Update once; `outcome` is read
  // only while Update runs. Update runs without the wrapper lock: the maps
  // it is handed must not change meanwhile (the wrapper hands it immutable
  // snapshots).
  void Update(const DecodeOutcome& outcome);

 private:
  using Groups = std::unordered_map<std::string, std::vector<std::string>>;

  // Update's steps, with outcome_ set.
  void UpdateWithOutcome();
  TextSpan* span();
  DecodedCandidate* AddCandidate(const std::string& text);
  void AddBlacklisted(const std::string& text);
  DecodedCandidate* AddVerbatimCandidate();
  DecodedCandidate* AddShortcutCandidate(int n, bool* swap);
  int FindAutocorrectIndex();
  bool ReachesGreylistThreshold(const std::string& text);
  bool IsAutocorrectAllowed();
  // Cases results as the context asks (result_case_), words mixed with
  // symbols excepted.
  std::string RecaseResult(const std::string& text);
  void AddResultCandidates(int n, DecodedCandidate* verbatim, DecodedCandidate* shortcut,
                           Groups* groups, bool decided);
  void RecordInstrumentation();
  void ComputeLmScores(Groups* groups);
  // Views of the loaded descriptors' paths, which outlive the updater.
  std::vector<std::string_view> LanguageModelPathsForMask(int32_t mask);
  void AddKeyPredictions();

  AndroidDecoderInterface* const android_decoder_;
  const KeyboardDecoderRequest* const request_;
  const DecodingContext* const decoding_context_;
  const DecoderExperimentParams* const decoder_experiment_params_;
  const LanguageUtilsInterface* const language_utils_delegator_;
  DecoderUtils* const decoder_utils_;
  const ShortcutMapData* const shortcuts_;
  const EmojiShortcutMapData* const emoji_shortcuts_;
  const std::string* const left_context_;
  InputContext* const new_input_context_;
  KeyboardDecoderResponse* const response_;
  // How AddResultCandidates cases its results: the context it reads does
  // not change while it adds them.
  TypedTextCase result_case_ = TypedTextCase::kAsIs;
  // The outcome Update was handed, while it runs.
  const DecodeOutcome* outcome_ = nullptr;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODER_RESULTS_RESPONSE_UPDATER_H_
