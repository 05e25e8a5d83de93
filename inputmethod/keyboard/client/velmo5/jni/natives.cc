/*
 * Turns the serialised request of a native call into a call on one of three process-wide objects:
 * the decoder registry, the user-model holder or the language identifier. Most functions are thin
 * wrappers over a few templates that mark the operation with the crash handler, parse, take a
 * counted reference and run a handler. The registry and the user-model holder are swapped under a
 * spin lock while running calls keep the object they began with; the identifier is a plain pointer
 * behind a reader-writer lock. The two Install functions must run before calls on those objects
 * have any effect, and CreateOrResetDecoder needs the registry in place.
 */
#include "inputmethod/keyboard/client/velmo5/jni/natives.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/spinlock.h"
#include "inputmethod/keyboard/decoder/base/rwmutex.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/metrics/metrics_manager.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/language-identifier-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/fst-android-decoder.h"
#include "proto/default_android_decoder_params.h"

namespace keyboard {
namespace client {
namespace velmo5 {
namespace {

using decoder::runtime5::Decoders;
using decoder::runtime5::DynamicLmWrapper;
using decoder::runtime5::LanguageIdentifierWrapper;
using decoder::runtime5::crash::CrashHandler;
using decoder::runtime5::crash::NativeCaller;

// Set once by CreateCrashHandlerOnce and never replaced or deleted, so a raw pointer read from it
// stays valid for the rest of the process. Until then it is null, and the null is what
// NativeCaller receives.
std::atomic<CrashHandler*> g_crash_handler{nullptr};
// The current registry and user-model holder. Each native call holds a
// reference for its whole run, so one replaced by a later initialisation is
// destroyed when the last call still using it returns. The holders are
// never destroyed themselves: a Java thread may still call in while the
// process exits.
std::shared_ptr<Decoders>* const g_decoders = new std::shared_ptr<Decoders>;
std::shared_ptr<DynamicLmWrapper>* const g_dynamic_lm_wrapper =
    new std::shared_ptr<DynamicLmWrapper>;
// Guards both holders: a call copies one under it (two natives per tap
// each take a reference), an initialisation swaps one in. Held only for a
// pointer copy or swap, never while an object is destroyed. Constant
// initialised, so usable by any call at any time.
base::SpinLock g_holders_lock;

template <typename T>
std::shared_ptr<T> LoadHolder(const std::shared_ptr<T>& holder) {
  // The return value is copied before the lock object is destroyed, so the copy happens under the
  // lock. Without it the copy would race with the swap in ExchangeHolder, because one shared_ptr
  // object may not be read and written at the same time.
  base::SpinLockHolder lock(&g_holders_lock);
  return holder;
}

// The replaced object goes when the caller's returned reference and the
// calls still holding it do.
template <typename T>
std::shared_ptr<T> ExchangeHolder(std::shared_ptr<T>* holder, std::shared_ptr<T> next) {
  base::SpinLockHolder lock(&g_holders_lock);
  // After the swap `next` holds the previous object, and the return hands it to the caller. Its
  // count therefore cannot reach zero while the spin lock is held; a plain assignment to the
  // holder would run the old object's destructor under the lock whenever no call was using it.
  holder->swap(next);
  return next;
}

// The language-identifier lock exists from load on and is never destroyed:
// a Java thread may still hold it while the process exits.
decoder::RwMutex* const g_language_identifier_lock = new decoder::RwMutex;
// Guarded by g_language_identifier_lock; null while no slot exists.
LanguageIdentifierWrapper* g_language_identifier = nullptr;

// The native operation numbers marked in flight.
enum Operation : uint32_t {
  // The values are written out and 4 is absent, so an enumerator can be added or moved without
  // shifting the numbers of the others.
  kCreateOrResetDecoder = 1,
  kSetKeyboardLayout = 2,
  kSetRuntimeParams = 3,
  kDecompressFstLanguageModel = 5,
  kLoadShortcutMap = 6,
  kLoadEmojiShortcutMap = 7,
  kLoadLanguageModel = 8,
  kUnloadLanguageModel = 9,
  kFlushPersonalizedData = 10,
  kDecode = 11,
  kCheckSpelling = 12,
  kOnKeyPress = 13,
  kRecapitalizeSelection = 14,
  kOnScrubDelete = 15,
  kOnSuggestionPress = 16,
  kOnVoiceTranscription = 17,
  kGetLanguageModelsContainingTerms = 18,
  kParseInputContext = 19,
  kPruneInputContext = 20,
  kAbortComposing = 21,
  kGetBlacklistedWords = 22,
  kGetDebugInputContext = 23,
  kGetInputContext = 24,
  kOverrideDecodedCandidates = 25,
  kGetDebugState = 26,
  kGetSpatialModelVersion = 27,
  kOpenDynamicLm = 28,
  kCloseDynamicLm = 29,
  kFlushDynamicLm = 30,
  kClearDynamicLm = 31,
  kGetNgramFromDynamicLm = 32,
  kSetNgramInDynamicLm = 33,
  kIncrementNgramInDynamicLm = 34,
  kPruneDynamicLmIfNeeded = 35,
  kIterateOverDynamicLm = 36,
  kGetDynamicLmStats = 37,
  kIdentifyLanguage = 38,
  kReadLanguageIdentifier = 39,
  kSetDecoderExperimentParams = 40,
  kGetLmContentVersion = 41,
  kOnBatchDelete = 42,
};

// ParseFromString clears the message first, so nothing of an earlier request survives in a reused
// one. On failure the message may be partly filled, so callers must leave without reading it. Only
// the type name is logged, which keeps typed text out of the log.
template <typename Request>
bool ParseRequest(const std::string& bytes, Request* request) {
  if (request->ParseFromString(bytes)) return true;
  LOG(ERROR) << "Cannot parse request of type " << request->GetTypeName();
  return false;
}

// Requests of at most this many bytes parse into their thread's kept
// message; so a thread keeps at most about this much per request type.
constexpr size_t kKeptRequestBytes = 4096;

// The message a request parses into. The per-tap natives come many times a
// second from the same thread: each thread keeps one message per request
// type, whose submessages and strings stay allocated from one request to
// the next (parsing clears it first), rather than allocating and freeing
// them per call. The kept message serves one call at a time; a call while
// it is in use, or a larger request, parses into a message of its own.
template <typename Request>
class RequestMessage {
 public:
  explicit RequestMessage(size_t bytes) {
    // A thread_local inside a class template's constructor is separate for each Request type as
    // well as for each thread, so no lock is needed and requests of different types never share a
    // message.
    thread_local Kept kept;
    // The size test counts serialised bytes: a request of 4096 bytes may use the kept message, one
    // of 4097 gets its own. The in_use test covers a nested call on the same thread with the same
    // type, which would otherwise clear the message the outer call is still reading.
    if (bytes <= kKeptRequestBytes && !kept.in_use) {
      kept.in_use = true;
      kept_ = &kept;
      request_ = &kept.request;
    } else {
      own_ = std::make_unique<Request>();
      request_ = own_.get();
    }
  }
  // A copy would release the kept message twice, the first time while the other object was still
  // using it.
  RequestMessage(const RequestMessage&) = delete;
  RequestMessage& operator=(const RequestMessage&) = delete;
  ~RequestMessage() {
    // Only the object that claimed the kept message releases it; one that allocated its own leaves
    // the flag of the outer call alone. The content is not cleared here but by the next parse.
    if (kept_ != nullptr) kept_->in_use = false;
  }

  Request* get() { return request_; }

 private:
  struct Kept {
    Request request;
    bool in_use = false;
  };
  // Null when this object parses into its own message, which is how the destructor knows there is
  // nothing to release.
  Kept* kept_ = nullptr;
  std::unique_ptr<Request> own_;
  // Points either into the thread's kept message or at own_, so it is valid only during this
  // object's life and on the thread that created it.
  Request* request_;
};

// Parses the request and runs `handler` on the registry, or answers the
// empty response.
template <typename Request, typename Response>
Response CallRegistry(Operation operation, const std::string& bytes,
                      Response (Decoders::*handler)(const Request&)) {
  // Declared first and so destroyed last: the operation stays marked while the request is parsed,
  // while the handler runs and while the registry reference is dropped. That last step can destroy
  // a whole registry if a later initialisation has replaced it meanwhile.
  NativeCaller guard(CurrentCrashHandler(), operation);
  RequestMessage<Request> request(bytes.size());
  if (!ParseRequest(bytes, request.get())) return Response();
  // This reference is held in a local until the handler has returned. Calling through a temporary
  // pointer taken from the holder would let InstallNewDecoders destroy the registry in the middle
  // of the call.
  const std::shared_ptr<Decoders> decoders = CurrentDecoders();
  if (decoders == nullptr) return Response();
  return (decoders.get()->*handler)(*request.get());
}

// Works like CallRegistry for handlers without an answer, but parses into a fresh message on each
// call instead of the thread's kept one, so its memory is freed when the call ends.
template <typename Request>
void CallRegistryVoid(Operation operation, const std::string& bytes,
                      void (Decoders::*handler)(const Request&)) {
  NativeCaller guard(CurrentCrashHandler(), operation);
  Request request;
  if (!ParseRequest(bytes, &request)) return;
  const std::shared_ptr<Decoders> decoders = CurrentDecoders();
  if (decoders != nullptr) (decoders.get()->*handler)(request);
}

// `none` is the answer without a registry.
template <typename Response>
Response CallRegistryNoRequest(Operation operation, Response none,
                               Response (Decoders::*handler)()) {
  // The caller supplies `none` because there are no bytes to parse and the fallback need not be a
  // default value; it is returned only when no registry is installed.
  NativeCaller guard(CurrentCrashHandler(), operation);
  const std::shared_ptr<Decoders> decoders = CurrentDecoders();
  if (decoders == nullptr) return none;
  return (decoders.get()->*handler)();
}

// Parses a request whose user-model descriptor is `descriptor_of` it, and
// runs `operation` with the holder, the descriptor and the request. Without
// a holder the answer is `none`, the answer for a model that is not open.
template <typename Request, typename Response, typename DescriptorOf, typename Operate>
Response CallDynamicLm(Operation operation, const std::string& bytes, Response none,
                       DescriptorOf descriptor_of, Operate operate) {
  // Response is deduced from `none` alone, so the type of that argument fixes the return type and
  // the result of `operate` converts to it. There are two fallbacks: bytes that do not parse give
  // a default Response, a missing holder gives `none`.
  NativeCaller guard(CurrentCrashHandler(), operation);
  Request request;
  if (!ParseRequest(bytes, &request)) return Response();
  const std::shared_ptr<DynamicLmWrapper> wrapper = CurrentDynamicLmWrapper();
  if (wrapper == nullptr) return none;
  // If `descriptor_of` returns by value, the temporary lives until the end of this full
  // expression, hence until `operate` has returned. `operate` must not keep the descriptor, the
  // request or the raw holder pointer beyond that.
  return operate(wrapper.get(), descriptor_of(request), request);
}

// The `descriptor_of` for natives whose request is itself the descriptor. It returns the same
// object by reference, so `operate` receives one message under two parameters and the wrappers
// ignore the second.
const decoder::LanguageModelDescriptor& Itself(const decoder::LanguageModelDescriptor& d) {
  return d;
}

// What the factory would refuse with a fatal check, refused here with the
// same text as an error.
bool CheckDecoderParams(const decoder::KeyboardDecoderParams& params) {
  if (params.language_params_size() == 0) {
    LOG(ERROR) << "Check failed: keyboard_decoder_params.language_params_size() > 0 "
                  "No language_params entry in KeyboardDecoderParams";
    return false;
  }
  // One entry without a language code refuses the whole request, even if the others are complete.
  // The region is not checked, so an empty one passes.
  for (const decoder::KeyboardLanguageParams& language : params.language_params()) {
    if (language.language_code().empty()) {
      LOG(ERROR) << "No language was specified";
      return false;
    }
  }
  return true;
}

}  // namespace

// The acquire load pairs with the release store in CreateCrashHandlerOnce: a thread that sees the
// pointer also sees the fully constructed handler.
CrashHandler* CurrentCrashHandler() { return g_crash_handler.load(std::memory_order_acquire); }

std::shared_ptr<Decoders> CurrentDecoders() { return LoadHolder(*g_decoders); }

std::shared_ptr<DynamicLmWrapper> CurrentDynamicLmWrapper() {
  return LoadHolder(*g_dynamic_lm_wrapper);
}

void EnableMetrics() { decoder::metrics::GetOrCreateMetricsManager()->Enable(); }

void CreateCrashHandlerOnce(const std::string& crash_directory) {
  // The mutex is a function-local static, initialised once even when two threads arrive together,
  // and it is never destroyed, so a late call during process exit can still lock it.
  static base::Mutex* const creating = new base::Mutex;
  base::MutexLock lock(creating);
  // Checked under the mutex, so of two threads arriving together the second finds the handler of
  // the first and creates none. Checking before taking the lock alone would allow two handlers.
  if (g_crash_handler.load(std::memory_order_acquire) != nullptr) return;
  g_crash_handler.store(new CrashHandler(crash_directory), std::memory_order_release);
}

// The new registry is constructed as an argument, before ExchangeHolder takes the spin lock, so
// calls in other threads wait only for the pointer swap. Decoders set up in the old registry are
// not carried over; CreateOrResetDecoder has to run again.
void InstallNewDecoders() {
  // The old registry goes when `old` and the calls still holding it do.
  std::shared_ptr<Decoders> old = ExchangeHolder(g_decoders, std::make_shared<Decoders>());
}

// Same exchange as for the registry. Calls already running finish on the old holder, later ones
// see the new one, and models opened through the old holder are not transferred here.
void InstallNewDynamicLmWrapper() {
  std::shared_ptr<DynamicLmWrapper> old =
      ExchangeHolder(g_dynamic_lm_wrapper, std::make_shared<DynamicLmWrapper>());
}

// The result is 0 on success and on each refusal alike, so a caller cannot tell them apart.
int64_t CreateOrResetDecoder(const std::string& bytes) {
  decoder::KeyboardDecoderParams params;
  if (!ParseRequest(bytes, &params)) return 0;
  NativeCaller guard(CurrentCrashHandler(), kCreateOrResetDecoder);
  const std::shared_ptr<Decoders> decoders = CurrentDecoders();
  // The check has to come before the factory call, because the factory would end the process on
  // the same input. A missing registry also stops here, before a decoder is built that nothing
  // could own.
  if (decoders == nullptr || !CheckDecoderParams(params)) return 0;
  auto wrapper = decoder::runtime5::CreateAndroidDecoderWrapper(
      params, decoder::android::DefaultAndroidDecoderParams(),
      decoder::runtime5::CreateFstAndroidDecoder);
  std::vector<std::string> languages;
  for (const decoder::KeyboardLanguageParams& language : params.language_params()) {
    // Tags keep the order of the request: language "en" with region "US" gives "en-US". The hyphen
    // is added even for an empty region, so "en" alone becomes "en-".
    languages.push_back(language.language_code() + "-" + language.region());
  }
  // The finished wrapper is moved in only after it has been built, so the registry stays as it was
  // during construction. If an initialisation swaps registries meanwhile, the wrapper still goes
  // to the one fetched above.
  decoders->CreateOrReset(std::move(languages), std::move(wrapper));
  return 0;
}

void SetKeyboardLayout(const std::string& bytes) {
  CallRegistryVoid(kSetKeyboardLayout, bytes, &Decoders::SetKeyboardLayout);
}

void SetRuntimeParams(const std::string& bytes) {
  CallRegistryVoid(kSetRuntimeParams, bytes, &Decoders::SetRuntimeParams);
}

void SetDecoderExperimentParams(const std::string& bytes) {
  CallRegistryVoid(kSetDecoderExperimentParams, bytes, &Decoders::SetDecoderExperimentParams);
}

// Reads the version from the file named by the descriptor and needs no registry, so it works
// before initialisation.
int64_t GetLmContentVersion(const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kGetLmContentVersion);
  decoder::LanguageModelDescriptor descriptor;
  if (!ParseRequest(bytes, &descriptor)) return -1;
  const int32_t version = decoder::fst::FstModel::ReadContentVersion(descriptor.file_path());
  // Negative results collapse into one value: -3 becomes -1, while 0 and 7 are returned unchanged.
  // Bytes that do not parse also give -1, so a caller cannot tell the two cases apart.
  return version < 0 ? -1 : version;
}

// Works on the file path alone, without the registry. False means either that the request did not
// parse or that DecompressFile answered false.
bool DecompressFstLanguageModel(const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kDecompressFstLanguageModel);
  decoder::LanguageModelDescriptor descriptor;
  if (!ParseRequest(bytes, &descriptor)) return false;
  return decoder::fst::FstModel::DecompressFile(descriptor.file_path());
}

// True means only that the map was parsed. It is also the answer when no registry exists and the
// map is dropped, so a caller that starts too early gets no sign of it.
bool LoadShortcutMap(const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kLoadShortcutMap);
  decoder::ShortcutMap map;
  if (!ParseRequest(bytes, &map)) return false;
  if (const auto decoders = CurrentDecoders()) decoders->LoadShortcutMap(map);
  return true;
}

bool LoadEmojiShortcutMap(const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kLoadEmojiShortcutMap);
  decoder::ShortcutMap map;
  if (!ParseRequest(bytes, &map)) return false;
  // Same contract as LoadShortcutMap: the answer reports parsing, not whether a registry took the
  // map.
  if (const auto decoders = CurrentDecoders()) decoders->LoadEmojiShortcutMap(map);
  return true;
}

bool LoadLanguageModel(const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kLoadLanguageModel);
  decoder::LanguageModelDescriptor descriptor;
  if (!ParseRequest(bytes, &descriptor)) return false;
  const std::shared_ptr<Decoders> decoders = CurrentDecoders();
  // Only a MAIN model reports the registry's own result, and without a registry it answers true.
  // Other types answer true once the request has parsed, whatever comes of the load.
  if (descriptor.type() == decoder::MAIN) {
    return decoders == nullptr || decoders->AddLexiconAndLm(descriptor);
  }
  if (decoders != nullptr) decoders->LoadLanguageModel(descriptor);
  return true;
}

void UnloadLanguageModel(const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kUnloadLanguageModel);
  decoder::LanguageModelDescriptor descriptor;
  if (!ParseRequest(bytes, &descriptor)) return;
  // A request to unload a MAIN model is ignored without an error; only the other types reach the
  // registry.
  if (descriptor.type() == decoder::MAIN) return;
  if (const auto decoders = CurrentDecoders()) decoders->UnloadLanguageModel(descriptor);
}

bool FlushPersonalizedDataToDisk() {
  return CallRegistryNoRequest(kFlushPersonalizedData, false,
                               &Decoders::FlushPersonalizedData);
}

decoder::CheckSpellingResponse CheckSpelling(const std::string& bytes) {
  return CallRegistry(kCheckSpelling, bytes, &Decoders::CheckSpelling);
}

decoder::KeyboardDecoderResponse Decode(const std::string& bytes) {
  return CallRegistry(kDecode, bytes, &Decoders::Decode);
}

decoder::KeyPressResponse OnKeyPress(const std::string& bytes) {
  return CallRegistry(kOnKeyPress, bytes, &Decoders::OnKeyPress);
}

decoder::RecapitalizeSelectionResponse RecapitalizeSelection(const std::string& bytes) {
  return CallRegistry(kRecapitalizeSelection, bytes, &Decoders::RecapitalizeSelection);
}

decoder::ScrubDeleteResponse OnScrubDelete(const std::string& bytes) {
  return CallRegistry(kOnScrubDelete, bytes, &Decoders::OnScrubDelete);
}

decoder::SuggestionPressResponse OnSuggestionPress(const std::string& bytes) {
  return CallRegistry(kOnSuggestionPress, bytes, &Decoders::OnSuggestionPress);
}

decoder::VoiceTranscriptionResponse OnVoiceTranscription(const std::string& bytes) {
  return CallRegistry(kOnVoiceTranscription, bytes, &Decoders::OnVoiceTranscription);
}

// Does not use CallRegistry because the registry is asked term by term and the response is
// assembled here. It holds one result per requested term, in request order and with repeats kept:
// terms a, b, a give three results.
decoder::GetLanguageModelsContainingTermsResponse GetLanguageModelsContainingTerms(
    const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kGetLanguageModelsContainingTerms);
  decoder::GetLanguageModelsContainingTermsRequest request;
  decoder::GetLanguageModelsContainingTermsResponse response;
  if (!ParseRequest(bytes, &request)) return response;
  // Fetched once for the whole loop, so all terms are answered by the same registry even if
  // another is installed meanwhile.
  const std::shared_ptr<Decoders> decoders = CurrentDecoders();
  for (const std::string& term : request.terms()) {
    decoder::LanguageModelsContainingSearchTerm* result = response.add_results();
    result->set_term(term);
    // Without a registry each term still gets its result, with no models listed, so results and
    // terms keep matching by position.
    if (decoders == nullptr) continue;
    for (const std::string& model : decoders->GetLanguageModelsContainingTerms(term)) {
      result->add_language_models()->set_file_path(model);
    }
  }
  return response;
}

decoder::ParseInputContextResponse ParseInputContext(const std::string& bytes) {
  return CallRegistry(kParseInputContext, bytes, &Decoders::ParseInputContext);
}

decoder::PruneInputContextResponse PruneInputContext(const std::string& bytes) {
  return CallRegistry(kPruneInputContext, bytes, &Decoders::PruneInputContext);
}

decoder::AbortComposingResponse AbortComposing(const std::string& bytes) {
  return CallRegistry(kAbortComposing, bytes, &Decoders::AbortComposing);
}

decoder::GetBlacklistedWordsResponse GetBlacklistedWords() {
  return CallRegistryNoRequest(kGetBlacklistedWords, decoder::GetBlacklistedWordsResponse(),
                               &Decoders::GetBlacklistedWords);
}

decoder::GetDebugInputContextResponse GetDebugInputContext() {
  return CallRegistryNoRequest(kGetDebugInputContext, decoder::GetDebugInputContextResponse(),
                               &Decoders::GetDebugInputContext);
}

decoder::GetInputContextResponse GetInputContext(const std::string& bytes) {
  return CallRegistry(kGetInputContext, bytes, &Decoders::GetInputContext);
}

decoder::OverrideDecodedCandidatesResponse OverrideDecodedCandidates(const std::string& bytes) {
  return CallRegistry(kOverrideDecodedCandidates, bytes, &Decoders::OverrideDecodedCandidates);
}

decoder::GetDebugStateResponse GetDebugState() {
  return CallRegistryNoRequest(kGetDebugState, decoder::GetDebugStateResponse(),
                               &Decoders::GetDebugState);
}

std::string GetSpatialModelVersion() {
  return CallRegistryNoRequest(kGetSpatialModelVersion, std::string(),
                               &Decoders::GetSpatialModelVersion);
}

// Uses the same metrics manager that EnableMetrics switches on, and needs no registry. The call
// can wait for a long time and is not marked with an operation number, so it does not show as a
// native in flight.
decoder::metrics::MetricsInfo GetMetricsInfoBlocking() {
  return decoder::metrics::GetOrCreateMetricsManager()->TakeMetricsInfo();
}

decoder::BatchDeleteResponse OnBatchDelete(const std::string& bytes) {
  return CallRegistry(kOnBatchDelete, bytes, &Decoders::OnBatchDelete);
}

// False has three causes that look alike to the caller: the request did not parse, no holder is
// installed, or the holder's Open answered false.
bool OpenDynamicLm(const std::string& bytes) {
  return CallDynamicLm<decoder::LanguageModelDescriptor>(
      kOpenDynamicLm, bytes, false, Itself,
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::LanguageModelDescriptor&) { return w->Open(d); });
}

void CloseDynamicLm(const std::string& bytes) {
  // The 0 here and in the lambda only gives the template a Response type, int; the value is
  // discarded. The same pattern serves the other user-model natives that return nothing.
  CallDynamicLm<decoder::LanguageModelDescriptor>(
      kCloseDynamicLm, bytes, 0, Itself,
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::LanguageModelDescriptor&) {
        w->Close(d);
        return 0;
      });
}

void FlushDynamicLm(const std::string& bytes) {
  CallDynamicLm<decoder::LanguageModelDescriptor>(
      kFlushDynamicLm, bytes, 0, Itself,
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::LanguageModelDescriptor&) {
        w->Flush(d);
        return 0;
      });
}

void ClearDynamicLm(const std::string& bytes) {
  CallDynamicLm<decoder::LanguageModelDescriptor>(
      kClearDynamicLm, bytes, 0, Itself,
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::LanguageModelDescriptor&) {
        w->Clear(d);
        return 0;
      });
}

decoder::DynamicLmGetNgramResponse GetNgramFromDynamicLm(const std::string& bytes) {
  return CallDynamicLm<decoder::DynamicLmGetNgramRequest>(
      kGetNgramFromDynamicLm, bytes, decoder::DynamicLmGetNgramResponse(),
      [](const decoder::DynamicLmGetNgramRequest& r) -> const decoder::LanguageModelDescriptor& {
        return r.language_model();
      },
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::DynamicLmGetNgramRequest& r) { return w->GetNgram(d, r); });
}

void SetNgramInDynamicLm(const std::string& bytes) {
  CallDynamicLm<decoder::DynamicLmSetNgramRequest>(
      kSetNgramInDynamicLm, bytes, 0,
      [](const decoder::DynamicLmSetNgramRequest& r) -> const decoder::LanguageModelDescriptor& {
        return r.language_model();
      },
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::DynamicLmSetNgramRequest& r) {
        w->SetNgram(d, r);
        return 0;
      });
}

decoder::DynamicLmIncrementNgramResponse IncrementNgramInDynamicLm(const std::string& bytes) {
  return CallDynamicLm<decoder::DynamicLmIncrementNgramRequest>(
      kIncrementNgramInDynamicLm, bytes, decoder::DynamicLmIncrementNgramResponse(),
      [](const decoder::DynamicLmIncrementNgramRequest& r)
          -> const decoder::LanguageModelDescriptor& { return r.language_model(); },
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::DynamicLmIncrementNgramRequest& r) { return w->IncrementNgram(d, r); });
}

void PruneDynamicLmIfNeeded(const std::string& bytes) {
  // The descriptor is a temporary here, unlike in the other user-model natives, and lives until
  // the wrapper has returned.
  CallDynamicLm<decoder::DynamicLmPruneRequest>(
      kPruneDynamicLmIfNeeded, bytes, 0,
      // The wrapper works on a copy of the descriptor.
      [](const decoder::DynamicLmPruneRequest& r) { return r.language_model(); },
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::DynamicLmPruneRequest& r) {
        w->PruneIfNeeded(d, r);
        return 0;
      });
}

decoder::DynamicLmIterateResponse IterateOverDynamicLm(const std::string& bytes) {
  // Built up front because CallDynamicLm takes its fallback by value. It is returned only when no
  // holder is installed; bytes that do not parse give a default response instead.
  decoder::DynamicLmIterateResponse not_open;
  not_open.set_term("");
  return CallDynamicLm<decoder::DynamicLmIterateRequest>(
      kIterateOverDynamicLm, bytes, not_open,
      [](const decoder::DynamicLmIterateRequest& r) -> const decoder::LanguageModelDescriptor& {
        return r.language_model();
      },
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::DynamicLmIterateRequest& r) { return w->IterateOver(d, r); });
}

decoder::DynamicLmStats GetDynamicLmStats(const std::string& bytes) {
  return CallDynamicLm<decoder::LanguageModelDescriptor>(
      kGetDynamicLmStats, bytes, decoder::DynamicLmStats(), Itself,
      [](DynamicLmWrapper* w, const decoder::LanguageModelDescriptor& d,
         const decoder::LanguageModelDescriptor&) { return w->GetStats(d); });
}

bool IdentifyLanguage(const std::string& bytes,
                      decoder::LanguageIdentificationResponse* response) {
  NativeCaller guard(CurrentCrashHandler(), kIdentifyLanguage);
  // Held until the function returns, so neither ReadLanguageIdentifier nor
  // ReleaseLanguageIdentifier can change or delete the identifier during the call.
  decoder::ReaderRwLock lock(g_language_identifier_lock);
  // Tested before parsing: without an identifier the answer is false, the response is left
  // untouched and malformed bytes are not logged.
  if (g_language_identifier == nullptr) return false;
  decoder::LanguageIdentificationRequest request;
  if (ParseRequest(bytes, &request)) {
    *response = g_language_identifier->IdentifyLanguage(request);
  } else {
    // With an identifier present, malformed bytes still answer true. Clearing removes whatever the
    // caller's response held before, so it cannot pass for a result.
    response->Clear();
  }
  return true;
}

void ReadLanguageIdentifier(const std::string& bytes) {
  NativeCaller guard(CurrentCrashHandler(), kReadLanguageIdentifier);
  decoder::RawFileReadRequest request;
  if (!ParseRequest(bytes, &request)) return;
  // Taken after parsing, so a malformed request neither waits for the lock nor creates an
  // identifier. The read itself runs under it, and IdentifyLanguage calls wait until the read is
  // done.
  decoder::WriterRwLock lock(g_language_identifier_lock);
  // The first read creates the identifier and later reads reuse it. It stays in place whatever
  // Read achieves, so from here on IdentifyLanguage answers true until a release.
  if (g_language_identifier == nullptr) g_language_identifier = new LanguageIdentifierWrapper;
  g_language_identifier->Read(request.file_path(), request.offset());
}

// Waits for running identifications, then deletes. Deleting null does nothing, so a repeated
// release or one before the first read is harmless. Resetting the pointer is what makes
// IdentifyLanguage answer false again and lets the next read create a new identifier.
void ReleaseLanguageIdentifier() {
  decoder::WriterRwLock lock(g_language_identifier_lock);
  delete g_language_identifier;
  g_language_identifier = nullptr;
}

}  // namespace velmo5
}  // namespace client
}  // namespace keyboard
