// The decoder registry: owns every decoder wrapper the application created
// and designates the current one, which every decoder native addresses. At
// rest it holds exactly the current entry; a replaced decoder goes once the
// calls still using it have finished (CreateOrReset). The runtime's lock
// order is stated at the registry's locks.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODERS_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODERS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/base/rwmutex.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// One created decoder: its languages ("<language_code>-<region>"), its
// entry lock and its wrapper.
class DecoderInfo {
 public:
  DecoderInfo(std::vector<std::string> languages,
              std::unique_ptr<AndroidDecoderWrapper> wrapper);
  // Waits, through the entry lock taken as writer, until no call uses the
  // entry any more, then destroys the wrapper.
  virtual ~DecoderInfo();

  DecoderInfo(const DecoderInfo&) = delete;
  DecoderInfo& operator=(const DecoderInfo&) = delete;

  const std::vector<std::string>& languages() const { return languages_; }
  RwMutex* lock() { return &lock_; }
  AndroidDecoderWrapper* wrapper() { return wrapper_.get(); }

 private:
  const std::vector<std::string> languages_;
  RwMutex lock_;
  std::unique_ptr<AndroidDecoderWrapper> wrapper_;
};

class Decoders {
 public:
  // Runs `work` on a new detached thread; false when no thread could be
  // started (the work has not run then).
  using ThreadStarter = std::function<bool(std::function<void()> work)>;

  // Empty, with no current entry; replaced decoders are destroyed on
  // threads that `start_thread` starts (by default plain detached threads).
  Decoders();
  explicit Decoders(ThreadStarter start_thread);
  // Waits for the destructions still running on other threads (they use
  // the registry), then destroys every registered entry.
  virtual ~Decoders();

  Decoders(const Decoders&) = delete;
  Decoders& operator=(const Decoders&) = delete;

  DecoderInfo* CurrentDecoder();
  // The current entry with its lock held as reader (to be given back with
  // ReleaseDecoder), or null with nothing held.
  DecoderInfo* AcquireCurrentDecoder();
  void ReleaseDecoder(DecoderInfo* entry);
  // Registers the entry and makes it current.
  void AddDecoder(std::unique_ptr<DecoderInfo> entry);
  // Whether a registered entry has a language equal, byte for byte, to one
  // of `languages`.
  bool SharesLanguageWithRegisteredDecoder(const std::vector<std::string>& languages);
  // Unregisters and destroys the entry; nothing when it is not registered.
  void RemoveDecoder(DecoderInfo* entry);
  // Flushes the entry's personalized data, then removes it.
  virtual void DestroyDecoder(DecoderInfo* entry);
  // Registers a new entry for `wrapper`, makes it current and disposes of
  // the previous current entry. Overlapping calls are serialised. A native
  // call holds the entry it started with, as reader, for its whole
  // duration; the previous entry is flushed and destroyed only after the
  // calls still using it have finished, on a detached thread unless a
  // registered decoder shares a language with its successor (then on this
  // thread, before CreateOrReset returns).
  void CreateOrReset(std::vector<std::string> languages,
                     std::unique_ptr<AndroidDecoderWrapper> wrapper);

  // The handlers of the decoder natives: each calls the wrapper operation
  // of its name on the current decoder, or answers as with no decoder: the
  // empty response, nothing, true (AddLexiconAndLm, LoadLanguageModel),
  // false (FlushPersonalizedData), an empty list or an empty string.
  void SetKeyboardLayout(const KeyboardLayout& layout);
  void SetRuntimeParams(const KeyboardRuntimeParams& params);
  void SetDecoderExperimentParams(const DecoderExperimentParams& params);
  void LoadShortcutMap(const ShortcutMap& map);
  void LoadEmojiShortcutMap(const ShortcutMap& map);
  bool AddLexiconAndLm(const LanguageModelDescriptor& descriptor);
  bool LoadLanguageModel(const LanguageModelDescriptor& descriptor);
  void UnloadLanguageModel(const LanguageModelDescriptor& descriptor);
  bool FlushPersonalizedData();
  std::vector<std::string> GetLanguageModelsContainingTerms(const std::string& term);
  std::string GetSpatialModelVersion();
  KeyboardDecoderResponse Decode(const KeyboardDecoderRequest& request);
  CheckSpellingResponse CheckSpelling(const CheckSpellingRequest& request);
  KeyPressResponse OnKeyPress(const KeyPressRequest& request);
  RecapitalizeSelectionResponse RecapitalizeSelection(
      const RecapitalizeSelectionRequest& request);
  ScrubDeleteResponse OnScrubDelete(const ScrubDeleteRequest& request);
  BatchDeleteResponse OnBatchDelete(const BatchDeleteRequest& request);
  SuggestionPressResponse OnSuggestionPress(const SuggestionPressRequest& request);
  VoiceTranscriptionResponse OnVoiceTranscription(const VoiceTranscriptionRequest& request);
  ParseInputContextResponse ParseInputContext(const ParseInputContextRequest& request);
  PruneInputContextResponse PruneInputContext(const PruneInputContextRequest& request);
  AbortComposingResponse AbortComposing(const AbortComposingRequest& request);
  GetBlacklistedWordsResponse GetBlacklistedWords();
  GetDebugInputContextResponse GetDebugInputContext();
  GetInputContextResponse GetInputContext(const GetInputContextRequest& request);
  OverrideDecodedCandidatesResponse OverrideDecodedCandidates(
      const OverrideDecodedCandidatesRequest& request);
  GetDebugStateResponse GetDebugState();

  // Registered entries, current or awaiting destruction.
  size_t NumRegistered();

 private:
  // The destructions started on other threads and not yet finished. Each
  // such thread holds the object as well, so it outlives the registry's
  // wait for it.
  struct Destructions {
    base::Mutex mutex;
    base::CondVar finished;
    int running = 0;  // guarded by mutex
  };

  // Runs `call` on the current wrapper with its entry held, or answers
  // `none`.
  template <typename Result, typename Call>
  Result WithCurrent(Result none, Call call);
  template <typename Call>
  void WithCurrent(Call call);

  // Lock order of the decoder runtime, outermost first: lock_ (the
  // registry's); an entry lock (reader for a whole handler call, writer
  // only in the entry's destructor); the wrapper's lock; the streaming
  // decoder's mutex; a per-language decoder's mutex; then the component
  // locks. create_mutex_ comes before all of them and is taken by
  // CreateOrReset alone; destroy_mutex_ is taken only by DestroyDecoder,
  // before an entry lock and never together with lock_.
  base::Mutex destroy_mutex_;
  std::vector<std::unique_ptr<DecoderInfo>> entries_;
  RwMutex lock_;
  DecoderInfo* current_ = nullptr;
  base::Mutex create_mutex_;
  const ThreadStarter start_thread_;
  const std::shared_ptr<Destructions> destructions_ = std::make_shared<Destructions>();
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODERS_H_
