/*
 * Routes each decoder call to the current wrapper and replaces that wrapper without destroying it
 * under a running call. A handler goes through WithCurrent, which takes the current entry's lock
 * as reader, runs the wrapper operation and releases the lock on scope exit. CreateOrReset
 * registers the successor first, then flushes and destroys the previous entry, either on its own
 * thread or on a detached one. The entry's destructor takes the same lock as writer, which is how
 * it waits for calls in progress. Detached destructions are counted, and the registry's destructor
 * waits for that count to reach zero.
 */
#include "inputmethod/keyboard/decoder/runtime5/decoders.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// std::thread throws std::system_error when no thread can be started. That becomes false here, so
// the caller can do the work itself; it must keep what it needs for that, because the function
// object has been moved from.
bool StartDetachedThread(std::function<void()> work) {
  try {
    // Nobody joins the thread; the count in Destructions is what lets the registry wait for its
    // work.
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Gives an acquired entry back when the handler's scope ends, also when the
// wrapper operation throws.
class HeldEntry {
 public:
  HeldEntry(Decoders* decoders, DecoderInfo* entry) : decoders_(decoders), entry_(entry) {}
  ~HeldEntry() {
    if (entry_ != nullptr) decoders_->ReleaseDecoder(entry_);
  }
  // A copy would release the same reader lock a second time.
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;

 private:
  Decoders* const decoders_;
  DecoderInfo* const entry_;
};

}  // namespace

DecoderInfo::DecoderInfo(std::vector<std::string> languages,
                         std::unique_ptr<AndroidDecoderWrapper> wrapper)
    : languages_(std::move(languages)), wrapper_(std::move(wrapper)) {}

DecoderInfo::~DecoderInfo() {
  // The wrapper is reset explicitly while the writer lock is held. Left to member destruction, it
  // would go only after this lock had been released.
  WriterRwLock lock(&lock_);
  wrapper_.reset();
}

Decoders::Decoders() : Decoders(StartDetachedThread) {}

Decoders::Decoders(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}

// The loop rechecks the count after each wakeup. The mutex is released at the end of the body,
// before the members, and with them the remaining entries, are destroyed.
Decoders::~Decoders() {
  base::MutexLock lock(&destructions_->mutex);
  while (destructions_->running > 0) destructions_->finished.Wait(&destructions_->mutex);
}

// Nothing is held on the returned entry, so it may be destroyed once it has been replaced. Code
// that calls the wrapper uses AcquireCurrentDecoder instead.
DecoderInfo* Decoders::CurrentDecoder() {
  ReaderRwLock lock(&lock_);
  return current_;
}

DecoderInfo* Decoders::AcquireCurrentDecoder() {
  lock_.ReaderLock();
  DecoderInfo* entry = current_;
  // The entry lock is taken before the registry lock is given up. With a gap between the two,
  // RemoveDecoder could destroy the entry after its pointer was read.
  if (entry != nullptr) entry->lock()->ReaderLock();
  lock_.ReaderUnlock();
  return entry;
}

void Decoders::ReleaseDecoder(DecoderInfo* entry) { entry->lock()->ReaderUnlock(); }

void Decoders::AddDecoder(std::unique_ptr<DecoderInfo> entry) {
  WriterRwLock lock(&lock_);
  entries_.push_back(std::move(entry));
  // The argument has been moved from, so the pointer is read back from the vector. It stays valid
  // when the vector grows, because only the owning pointers move, not the entries.
  current_ = entries_.back().get();
}

// Region counts as part of the language: "en-US" matches "en-US" but not "en-GB". One match among
// several languages is enough, and an empty list matches nothing.
bool Decoders::SharesLanguageWithRegisteredDecoder(const std::vector<std::string>& languages) {
  WriterRwLock lock(&lock_);
  for (const auto& entry : entries_) {
    for (const std::string& language : entry->languages()) {
      if (std::find(languages.begin(), languages.end(), language) != languages.end()) {
        return true;
      }
    }
  }
  return false;
}

// current_ is not updated, so the entry must already have been replaced as current. The calling
// thread must not hold the entry's lock, or the destructor would wait for its own caller.
void Decoders::RemoveDecoder(DecoderInfo* entry) {
  WriterRwLock lock(&lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [entry](const std::unique_ptr<DecoderInfo>& registered) {
                           return registered.get() == entry;
                         });
  if (it == entries_.end()) return;
  // Ownership is taken out first, so erasing drops an empty slot and the destruction happens at
  // the explicit reset below.
  std::unique_ptr<DecoderInfo> removed = std::move(*it);
  entries_.erase(it);
  // The destructor waits for the calls still using the entry; new calls
  // wait on the registry lock meanwhile, and calls on this entry never need
  // it, so the wait ends.
  removed.reset();
}

// The inner scope ends before RemoveDecoder for two reasons: the entry's destructor needs as
// writer the lock held here as reader, and destroy_mutex_ must not be held together with the
// registry lock. The flush result is not examined, so a false does not stop the removal.
void Decoders::DestroyDecoder(DecoderInfo* entry) {
  {
    base::MutexLock lock(&destroy_mutex_);
    ReaderRwLock entry_lock(entry->lock());
    entry->wrapper()->FlushPersonalizedData();
  }
  RemoveDecoder(entry);
}

void Decoders::CreateOrReset(std::vector<std::string> languages,
                             std::unique_ptr<AndroidDecoderWrapper> wrapper) {
  // Two overlapping calls would both dispose of the same previous entry.
  base::MutexLock create_lock(&create_mutex_);
  DecoderInfo* const previous = CurrentDecoder();
  // Before the new entry is registered: this compares with the previous
  // decoder and with any still awaiting destruction.
  const bool shares_language =
      previous != nullptr && SharesLanguageWithRegisteredDecoder(languages);
  // From here on new calls reach the successor, so there is no moment without a current decoder.
  // The languages are moved away, which is another reason to compare them beforehand.
  AddDecoder(std::make_unique<DecoderInfo>(std::move(languages), std::move(wrapper)));
  if (previous == nullptr) return;
  if (shares_language) {
    // The successor will open the same user files: the old decoder's data
    // must be on disk first.
    DestroyDecoder(previous);
    return;
  }
  std::shared_ptr<Destructions> destructions = destructions_;
  {
    base::MutexLock lock(&destructions->mutex);
    // Counted before the thread starts; otherwise the registry's destructor could see zero while a
    // thread is about to use the registry.
    ++destructions->running;
  }
  // Captures the shared counter and not the registry, which may be gone as soon as the count
  // reaches zero. Going from 2 to 1 signals nothing; going from 1 to 0 wakes the destructor.
  const auto finished = [destructions] {
    base::MutexLock lock(&destructions->mutex);
    if (--destructions->running == 0) destructions->finished.SignalAll();
  };
  // DestroyDecoder uses the registry, so finished must come last in the thread's work.
  if (!start_thread_([this, previous, finished] {
        DestroyDecoder(previous);
        finished();
      })) {
    LOG(ERROR) << "thread constructor failed";
    // The work has not run, so this thread destroys the entry and balances the count. It may block
    // here until calls on the old decoder end.
    DestroyDecoder(previous);
    finished();
  }
}

// With a single replacement pending the count can be 2, and it returns to 1 once the old entry is
// erased.
size_t Decoders::NumRegistered() {
  ReaderRwLock lock(&lock_);
  return entries_.size();
}

// The result type is deduced from the fallback value. The returned value is built before the held
// entry is released, so the wrapper is still alive while the call produces it.
template <typename Result, typename Call>
Result Decoders::WithCurrent(Result none, Call call) {
  DecoderInfo* const entry = AcquireCurrentDecoder();
  if (entry == nullptr) return none;
  HeldEntry held(this, entry);
  return call(entry->wrapper());
}

template <typename Call>
void Decoders::WithCurrent(Call call) {
  DecoderInfo* const entry = AcquireCurrentDecoder();
  if (entry == nullptr) return;
  HeldEntry held(this, entry);
  call(entry->wrapper());
}

void Decoders::SetKeyboardLayout(const KeyboardLayout& layout) {
  // Capturing by reference is fine because the call runs before the handler returns.
  WithCurrent([&](AndroidDecoderWrapper* w) { w->SetKeyboardLayout(layout); });
}

void Decoders::SetRuntimeParams(const KeyboardRuntimeParams& params) {
  WithCurrent([&](AndroidDecoderWrapper* w) { w->SetRuntimeParams(params); });
}

void Decoders::SetDecoderExperimentParams(const DecoderExperimentParams& params) {
  WithCurrent([&](AndroidDecoderWrapper* w) { w->SetDecoderExperimentParams(params); });
}

void Decoders::LoadShortcutMap(const ShortcutMap& map) {
  WithCurrent([&](AndroidDecoderWrapper* w) { w->LoadShortcutMap(map); });
}

void Decoders::LoadEmojiShortcutMap(const ShortcutMap& map) {
  WithCurrent([&](AndroidDecoderWrapper* w) { w->LoadEmojiShortcutMap(map); });
}

// True is also the answer with no current decoder, so it does not prove that anything was loaded.
bool Decoders::AddLexiconAndLm(const LanguageModelDescriptor& descriptor) {
  return WithCurrent(true, [&](AndroidDecoderWrapper* w) {
    return w->AddLexiconAndLm(descriptor, 0);
  });
}

bool Decoders::LoadLanguageModel(const LanguageModelDescriptor& descriptor) {
  return WithCurrent(true, [&](AndroidDecoderWrapper* w) {
    return w->LoadLanguageModel(descriptor);
  });
}

void Decoders::UnloadLanguageModel(const LanguageModelDescriptor& descriptor) {
  WithCurrent([&](AndroidDecoderWrapper* w) { w->UnloadLanguageModel(descriptor); });
}

// Addresses the current decoder only. DestroyDecoder flushes through the entry's own wrapper,
// since by then the successor is current.
bool Decoders::FlushPersonalizedData() {
  return WithCurrent(false, [](AndroidDecoderWrapper* w) { return w->FlushPersonalizedData(); });
}

std::vector<std::string> Decoders::GetLanguageModelsContainingTerms(const std::string& term) {
  return WithCurrent(std::vector<std::string>(), [&](AndroidDecoderWrapper* w) {
    return w->GetLanguageModelsContainingTerms(term);
  });
}

std::string Decoders::GetSpatialModelVersion() {
  // The fallback is a std::string object because a plain literal would make the deduced result
  // type a character pointer.
  return WithCurrent(std::string(),
                     [](AndroidDecoderWrapper* w) { return w->GetSpatialModelVersion(); });
}

// A decode that overlaps CreateOrReset finishes on the decoder it started with, while one that
// starts after the switch uses the successor.
KeyboardDecoderResponse Decoders::Decode(const KeyboardDecoderRequest& request) {
  return WithCurrent(KeyboardDecoderResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->Decode(request); });
}

CheckSpellingResponse Decoders::CheckSpelling(const CheckSpellingRequest& request) {
  return WithCurrent(CheckSpellingResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->CheckSpelling(request); });
}

KeyPressResponse Decoders::OnKeyPress(const KeyPressRequest& request) {
  return WithCurrent(KeyPressResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->OnKeyPress(request); });
}

RecapitalizeSelectionResponse Decoders::RecapitalizeSelection(
    const RecapitalizeSelectionRequest& request) {
  return WithCurrent(RecapitalizeSelectionResponse(), [&](AndroidDecoderWrapper* w) {
    return w->RecapitalizeSelection(request);
  });
}

ScrubDeleteResponse Decoders::OnScrubDelete(const ScrubDeleteRequest& request) {
  return WithCurrent(ScrubDeleteResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->OnScrubDelete(request); });
}

BatchDeleteResponse Decoders::OnBatchDelete(const BatchDeleteRequest& request) {
  return WithCurrent(BatchDeleteResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->OnBatchDelete(request); });
}

// Each handler acquires the current entry afresh, so a press may reach a different decoder than
// the decode before it if a replacement came in between.
SuggestionPressResponse Decoders::OnSuggestionPress(const SuggestionPressRequest& request) {
  return WithCurrent(SuggestionPressResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->OnSuggestionPress(request); });
}

VoiceTranscriptionResponse Decoders::OnVoiceTranscription(
    const VoiceTranscriptionRequest& request) {
  return WithCurrent(VoiceTranscriptionResponse(), [&](AndroidDecoderWrapper* w) {
    return w->OnVoiceTranscription(request);
  });
}

ParseInputContextResponse Decoders::ParseInputContext(const ParseInputContextRequest& request) {
  return WithCurrent(ParseInputContextResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->ParseInputContext(request); });
}

PruneInputContextResponse Decoders::PruneInputContext(const PruneInputContextRequest& request) {
  return WithCurrent(PruneInputContextResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->PruneInputContext(request); });
}

AbortComposingResponse Decoders::AbortComposing(const AbortComposingRequest& request) {
  return WithCurrent(AbortComposingResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->AbortComposing(request); });
}

GetBlacklistedWordsResponse Decoders::GetBlacklistedWords() {
  return WithCurrent(GetBlacklistedWordsResponse(),
                     [](AndroidDecoderWrapper* w) { return w->GetBlacklistedWords(); });
}

GetDebugInputContextResponse Decoders::GetDebugInputContext() {
  return WithCurrent(GetDebugInputContextResponse(),
                     [](AndroidDecoderWrapper* w) { return w->GetDebugInputContext(); });
}

GetInputContextResponse Decoders::GetInputContext(const GetInputContextRequest& request) {
  return WithCurrent(GetInputContextResponse(),
                     [&](AndroidDecoderWrapper* w) { return w->GetInputContext(request); });
}

OverrideDecodedCandidatesResponse Decoders::OverrideDecodedCandidates(
    const OverrideDecodedCandidatesRequest& request) {
  return WithCurrent(OverrideDecodedCandidatesResponse(), [&](AndroidDecoderWrapper* w) {
    return w->OverrideDecodedCandidates(request);
  });
}

// A missing decoder is not reported as an error; the caller gets a default-constructed response.
GetDebugStateResponse Decoders::GetDebugState() {
  return WithCurrent(GetDebugStateResponse(),
                     [](AndroidDecoderWrapper* w) { return w->GetDebugState(); });
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
