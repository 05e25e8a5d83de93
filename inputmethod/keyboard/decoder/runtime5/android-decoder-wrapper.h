// AndroidDecoderWrapper: the decoder object behind every decoder native. The
// registry holds one per decoder entry and calls one operation per native
// with the parsed request; the operation answers with the response message.
// The wrapper owns the runtime components of one decoder. What each member
// holds and the lock order are stated at the members, the editing
// operations' context cycle at its steps (AcceptContext).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_WRAPPER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_WRAPPER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/base/rwmutex.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist-assembly.h"
#include "inputmethod/keyboard/decoder/runtime5/decoder-results-response-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/commit-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/delete-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/key-press-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/revert-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/selection-recapitalization-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/suggestion-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/user-history-learner.h"
#include "inputmethod/keyboard/decoder/runtime5/voice-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/decoder_operation.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-parser.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-pool.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/prefix-search-table-wrapper.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard-language-params.pb.h"
#include "proto/keyboard.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// Appends to *metadata the spans committed by the change from old_context
// to new_context (their commit ids above the old last_commit_id), the
// original spans of reverted spans committed by it, and the non-separator
// spans of history chains committed by it. Nothing when last_commit_id did
// not change.
void CollectCommittedSpans(const InputContext& old_context, const InputContext& new_context,
                           DecoderResponseMetadata* metadata);

// The transformers through which the editing operations change the
// context. An absent one leaves its operation without effect: a key press
// without a key press transformer stores the context unchanged.
struct EditingTransformers {
  std::unique_ptr<KeyPressTransformerInterface> key_press;
  std::unique_ptr<CommitTransformerInterface> commit;
  std::unique_ptr<DeleteTransformerInterface> deletion;
  std::unique_ptr<RevertTransformerInterface> revert;
  std::unique_ptr<SuggestionTransformerInterface> suggestion;
  std::unique_ptr<VoiceTransformerInterface> voice;
  std::unique_ptr<SegmentationTransformersInterface> segmentation;
  std::unique_ptr<SelectionRecapitalizationTransformerInterface> recapitalization;
};

class AndroidDecoderWrapper {
 public:
  // Every operation works with the components it was given; an absent one
  // has nothing to do (an absent learner learns nothing, an absent blacklist
  // holds no word, an absent adaptation learner counts as flushed).
  //
  // Takes ownership of everything; `adaptation_learner` and
  // `language_utils` may be null (without language utilities nothing is
  // parsed or decoded); without a store the wrapper keeps an InputContextStore, and without
  // prefix search tables an empty PrefixSearchTableWrapper. The streaming decoder may point at
  // `language_utils`, and the user-history learner at `blacklist`.
  AndroidDecoderWrapper(
      std::unique_ptr<AndroidDecoderInterface> android_decoder,
      std::unique_ptr<DecodingContext> decoding_context,
      std::unique_ptr<adaptation::AdaptationLearnerInterface> adaptation_learner,
      std::unique_ptr<LanguageUtilsDelegator> language_utils = nullptr,
      std::unique_ptr<InputContextStoreInterface> input_context_store = nullptr,
      EditingTransformers editing = EditingTransformers(),
      std::unique_ptr<PrefixSearchTableWrapperInterface> prefix_search_tables = nullptr,
      std::unique_ptr<UserHistoryLearnerInterface> user_history_learner = nullptr,
      std::unique_ptr<BlacklistAssembly> blacklist = nullptr);
  virtual ~AndroidDecoderWrapper();

  AndroidDecoderWrapper(const AndroidDecoderWrapper&) = delete;
  AndroidDecoderWrapper& operator=(const AndroidDecoderWrapper&) = delete;

  // Key codes are rewritten on a copy: a key labelled with a conjunct gets
  // the conjunct's private-use code point, and every code that is not
  // negative is lower-cased by the current language. The dynamic rules are
  // compiled here, once per layout.
  virtual void SetKeyboardLayout(const KeyboardLayout& layout);
  virtual void SetRuntimeParams(const KeyboardRuntimeParams& params);
  // Replaces the rules of one language, the current one when it is the
  // first language loaded. Fatal before any language is loaded.
  virtual void SetKeyboardLanguageParams(const KeyboardLanguageParams& params);
  // Loads a locale's main model into the streaming decoder (`value` is
  // passed on), then the models that waited for it.
  virtual bool AddLexiconAndLm(const LanguageModelDescriptor& descriptor, int32_t value);
  // A blacklist (type 7), a prefix search table (15) or a dynamic model
  // (any other type; 3 is the user history). A dynamic model whose locale
  // has no main model yet waits for it (answer true). A descriptor without
  // a file path is refused.
  virtual bool LoadLanguageModel(const LanguageModelDescriptor& descriptor);
  // Unloads the descriptor's model, or forgets it while it waits; every
  // loaded descriptor of its type and path goes. A blacklist goes unsaved
  // (FlushPersonalizedData saves).
  virtual void UnloadLanguageModel(const LanguageModelDescriptor& descriptor);
  // Flushes the user models, the blacklist and the adaptation state; all
  // run, and the answer is true when all succeeded (an absent one counts as
  // flushed).
  virtual bool FlushPersonalizedData();
  virtual KeyPressResponse OnKeyPress(const KeyPressRequest& request);
  virtual RecapitalizeSelectionResponse RecapitalizeSelection(
      const RecapitalizeSelectionRequest& request);
  virtual ScrubDeleteResponse OnScrubDelete(const ScrubDeleteRequest& request);
  virtual BatchDeleteResponse OnBatchDelete(const BatchDeleteRequest& request);
  virtual SuggestionPressResponse OnSuggestionPress(const SuggestionPressRequest& request);
  virtual VoiceTranscriptionResponse OnVoiceTranscription(
      const VoiceTranscriptionRequest& request);
  // The candidates of the word being typed: decodes the last composing span
  // (its touches, its typed text, or next words when nothing is composed),
  // turns the results into the span's candidates, commits a finished
  // gesture, predicts the next characters on request, learns, and stores
  // the new context; the response carries the client diff with the
  // candidates and prefix-search suggestions. Never fills `input_context`.
  virtual KeyboardDecoderResponse Decode(const KeyboardDecoderRequest& request);
  // A word is spelled correctly when it is not word-like or a loaded model
  // holds it, as typed, in lower case or capitalised (a word only the user
  // history holds needs two uses); otherwise the answer carries what the
  // first max_suggestions results the word decodes to hold, leaving out the
  // word's own forms.
  virtual CheckSpellingResponse CheckSpelling(const CheckSpellingRequest& request);
  virtual std::vector<std::string> GetLanguageModelsContainingTerms(const std::string& term);
  // The learners see the change from `old_context` to `new_context`; the
  // adaptation learner's records of the judged spans are written into
  // `new_context`, which the caller stores.
  virtual void LearnFromContextChange(const InputContext& old_context, InputContext* new_context,
                                      DecoderResponseMetadata* metadata);
  virtual void LearnCommittedContext(const InputContext& context,
                                     DecoderResponseMetadata* metadata, int32_t value);
  virtual ParseInputContextResponse ParseInputContext(const ParseInputContextRequest& request);
  virtual PruneInputContextResponse PruneInputContext(const PruneInputContextRequest& request);
  // Replace the shortcut maps; lists of unequal length are paired over the
  // shorter one (logged). A later equal shortcut replaces an earlier one.
  virtual void LoadShortcutMap(const ShortcutMap& map);
  virtual void LoadEmojiShortcutMap(const ShortcutMap& map);
  virtual AbortComposingResponse AbortComposing(const AbortComposingRequest& request);
  virtual GetInputContextResponse GetInputContext(const GetInputContextRequest& request);
  virtual GetDebugStateResponse GetDebugState();

  // Fatal without a streaming decoder.
  void SetDecoderExperimentParams(const DecoderExperimentParams& params);
  std::string GetSpatialModelVersion();
  GetBlacklistedWordsResponse GetBlacklistedWords();
  OverrideDecodedCandidatesResponse OverrideDecodedCandidates(
      const OverrideDecodedCandidatesRequest& request);
  GetDebugInputContextResponse GetDebugInputContext();

  // The components' view of the runtime parameters.
  const DecodingContext* decoding_context() const { return decoding_context_.get(); }
  // Null when the wrapper was built without one.
  const LanguageUtilsDelegator* language_utils() const { return language_utils_.get(); }
  // The transformers; members may be null.
  const EditingTransformers& editing() const { return editing_; }
  // Copies, read under the wrapper lock.
  LoadedLanguageModels loaded_language_models();
  std::vector<LanguageModelDescriptor> pending_language_models();
  KeyboardLayout keyboard_layout();

 protected:
  // The input-context cycle of the editing operations: a request is
  // answered with version 0 when context tracking is off or the store finds
  // it stale; a stored context that does not validate is answered with its
  // error code; otherwise the operation edits a copy of the stored context
  // and the store records it with the client diff (StoreContextChange). The
  // context a request carries is never read.
  //
  // The accepted context as the store lends it: never changed in place.
  using LentContext = std::shared_ptr<const InputContext>;
  // Cycle steps 1 to 3: false when the operation stops there, with
  // *version_zero set for an untracked or stale request and *error for a
  // stored context that does not validate (logged with its description).
  bool AcceptContext(DecoderOperation operation, const DecoderRequestMetadata& metadata,
                     LentContext* accepted, bool* version_zero, int32_t* error);
  // Records `updated` as the change of `accepted`, fills *diff, and
  // collects the committed spans when the runtime parameters ask for them.
  // The store takes `updated` (see ApplyClientUpdate).
  void StoreContextChange(DecoderOperation operation, LentContext accepted,
                          InputContext&& updated, const DecoderRequestMetadata& metadata,
                          bool keep_suggestions, DecoderResponseMetadata* response_metadata,
                          ClientDiff* diff);

  // The texts a forget press of `word` removes from the user's models (the
  // word, its lower case and what the word decodes to, as the context
  // would case them); the last composing span's literal candidate is
  // rebuilt when that span holds the word.
  std::vector<std::string> ForgetWord(const std::string& word, InputContext* context);

 private:
  class DecoderUtils;

  // What an editing operation leaves the context cycle to do once it has
  // edited its copy: store the copy, keeping the suggestions shown or not,
  // or nothing (the operation has answered by itself).
  enum class EditEnd { kStore, kStoreKeepingSuggestions, kAnswered };
  // The context cycle around one editing operation: accepts the stored
  // context (a refused one is answered at once), calls
  //   EditEnd edit(LentContext* accepted, InputContext* working, Response* response)
  // with the accepted context and a copy of it to change, and stores the
  // copy as the change of the accepted context when `edit` asks (an edit
  // may put another accepted context in place of the lent one). The
  // editing operations' file defines it, the only place it is used.
  template <typename Response, typename Edit>
  Response RunEditCycle(DecoderOperation operation, const DecoderRequestMetadata& metadata,
                        Edit edit);

  // Bit t set when a loaded model of type t (under `models`) is named by the
  // streaming decoder for a word of `word`.
  int32_t DirectLanguageModelTypes(const std::string& word, const LoadedLanguageModels& models);
  // The direct types of `word`, else those of its lower case.
  int32_t LanguageModelTypesContaining(const std::string& word,
                                       const LoadedLanguageModels& models);
  bool IsKnownWord(const std::string& word, const LoadedLanguageModels& models);
  // LoadLanguageModel's part for a dynamic model; model_change_mutex_ held.
  bool LoadDynamicModelLocked(const LanguageModelDescriptor& descriptor);
  // Whether the blacklist holds the text, or for a text of several words
  // one, two or three neighbouring words of it.
  bool IsBlacklisted(const std::string& text);
  std::shared_ptr<const LoadedLanguageModels> loaded_language_models_snapshot();
  void MaybeSetNeedsMoreContext(const InputContext& context, DecoderResponseMetadata* metadata);
  // The shift state and the dynamic keys for the edited context.
  void UpdateKeyboardState(InputContext* context);
  void UpdateDynamicKeys(InputContext* context);

  // Calls arrive on Java threads while the caller holds the registry entry
  // as reader, so operations of one wrapper run concurrently. Lock order:
  // the registry's locks, model_change_mutex_, mutex_, the user-history
  // learner's lock, the streaming decoder's lock, the per-language decoders'
  // locks, the dynamic-LM manager's; the learner's lock also comes before
  // the blacklists'. mutex_ is never held across a model load: model changes
  // copy the maps and replace them whole under mutex_ as writer. Loads and
  // unloads of language models (blacklists and prefix tables aside) hold
  // model_change_mutex_ from start to end, so one never runs in the middle
  // of another; decodes never take it.
  //
  // Members go in reverse order, the locks last (the destructor's comment
  // says which transformers go first).
  RwMutex mutex_;
  base::Mutex model_change_mutex_;
  std::unique_ptr<AndroidDecoderInterface> android_decoder_;  // the streaming decoder
  // The language delegator; may be null.
  std::unique_ptr<LanguageUtilsDelegator> language_utils_;
  EditingTransformers editing_;
  // Learns what the user types; may be null.
  std::unique_ptr<UserHistoryLearnerInterface> user_history_learner_;
  // The blacklists of the loaded languages; may be null.
  std::unique_ptr<BlacklistAssembly> blacklist_;
  // The decoder's copy of the text around the cursor.
  std::unique_ptr<InputContextStoreInterface> input_context_store_;
  // The edit cycles' contexts, kept for their allocations.
  InputContextPool context_pool_;
  std::unique_ptr<DecodingContext> decoding_context_;  // the runtime parameters
  // The last layout, key codes rewritten, and its dynamic rules, compiled.
  KeyboardLayout keyboard_layout_;           // guarded by mutex_
  DynamicRuleIndexes dynamic_rule_indexes_;  // guarded by mutex_
  // The maps a decode reads after it releases mutex_ are immutable
  // snapshots, replaced whole under mutex_ as writer; a decode keeps the
  // ones it took for as long as it runs.
  std::shared_ptr<const LoadedLanguageModels> loaded_language_models_;  // guarded by mutex_
  // Descriptors waiting for their locale's main model.
  std::vector<LanguageModelDescriptor> pending_language_models_;  // guarded by mutex_
  // Plain text to contexts; null without language utilities.
  std::unique_ptr<InputContextParser> parser_;
  std::shared_ptr<const ShortcutMapData> shortcuts_;              // guarded by mutex_
  std::shared_ptr<const EmojiShortcutMapData> emoji_shortcuts_;   // guarded by mutex_
  // May be null.
  std::unique_ptr<adaptation::AdaptationLearnerInterface> adaptation_learner_;
  std::unique_ptr<PrefixSearchTableWrapperInterface> prefix_search_tables_;
  // The last experiment parameters.
  std::shared_ptr<const DecoderExperimentParams> decoder_experiment_params_;  // guarded by mutex_
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ANDROID_DECODER_WRAPPER_H_
