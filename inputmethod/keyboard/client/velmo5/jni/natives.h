// What each native of the keyboard decoder library does between the JNI
// conversions: request bytes in, the native's answer out. The JNI layer
// (jni-util.cc) copies the Java byte array into a string, calls one of these
// and turns the answer into the Java result; tests and the fuzz target call
// them directly.
//
// Every function with an operation number marks it in flight with the
// process-wide crash handler for its whole duration. Requests are parsed
// and checked: bytes that do not parse run no handler, log an error naming
// the request's type (never its bytes) and answer the native's empty
// answer: the empty response, nothing, false, 0 or -1. Natives that run
// before the process-wide objects exist answer as with no decoder, or as
// for a user model that is not open.

#ifndef INPUTMETHOD_KEYBOARD_CLIENT_VELMO5_JNI_NATIVES_H_
#define INPUTMETHOD_KEYBOARD_CLIENT_VELMO5_JNI_NATIVES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/runtime5/crash/crash_handler.h"
#include "inputmethod/keyboard/decoder/runtime5/decoders.h"
#include "inputmethod/keyboard/decoder/runtime5/dynamic-lm-wrapper.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/metrics.pb.h"

namespace keyboard {
namespace client {
namespace velmo5 {

// The process-wide objects; null until created. The crash handler is never
// destroyed. A registry or user-model holder replaced by a later
// initialisation lives on while a reference to it does: hold the one
// returned for as long as it is used.
decoder::runtime5::crash::CrashHandler* CurrentCrashHandler();
std::shared_ptr<decoder::runtime5::Decoders> CurrentDecoders();
std::shared_ptr<decoder::runtime5::DynamicLmWrapper> CurrentDynamicLmWrapper();

// The steps of JniUtil_init after the natives are registered, in its order.
void EnableMetrics();
// Creates the crash handler over `crash_directory` unless one exists; later
// calls keep the first handler and its directory.
void CreateCrashHandlerOnce(const std::string& crash_directory);
// A new empty registry and a new user-model holder become the process-wide
// ones.
void InstallNewDecoders();
void InstallNewDynamicLmWrapper();

// The decoder natives, in the order of their Java table.
int64_t CreateOrResetDecoder(const std::string& request);  // always 0
void SetKeyboardLayout(const std::string& request);
void SetRuntimeParams(const std::string& request);
void SetDecoderExperimentParams(const std::string& request);
int64_t GetLmContentVersion(const std::string& request);  // -1 when negative
bool DecompressFstLanguageModel(const std::string& request);
bool LoadShortcutMap(const std::string& request);
bool LoadEmojiShortcutMap(const std::string& request);
bool LoadLanguageModel(const std::string& request);
void UnloadLanguageModel(const std::string& request);
bool FlushPersonalizedDataToDisk();
decoder::CheckSpellingResponse CheckSpelling(const std::string& request);
decoder::KeyboardDecoderResponse Decode(const std::string& request);
decoder::KeyPressResponse OnKeyPress(const std::string& request);
decoder::RecapitalizeSelectionResponse RecapitalizeSelection(const std::string& request);
decoder::ScrubDeleteResponse OnScrubDelete(const std::string& request);
decoder::SuggestionPressResponse OnSuggestionPress(const std::string& request);
decoder::VoiceTranscriptionResponse OnVoiceTranscription(const std::string& request);
decoder::GetLanguageModelsContainingTermsResponse GetLanguageModelsContainingTerms(
    const std::string& request);
decoder::ParseInputContextResponse ParseInputContext(const std::string& request);
decoder::PruneInputContextResponse PruneInputContext(const std::string& request);
decoder::AbortComposingResponse AbortComposing(const std::string& request);
decoder::GetBlacklistedWordsResponse GetBlacklistedWords();
decoder::GetDebugInputContextResponse GetDebugInputContext();
decoder::GetInputContextResponse GetInputContext(const std::string& request);
decoder::OverrideDecodedCandidatesResponse OverrideDecodedCandidates(const std::string& request);
decoder::GetDebugStateResponse GetDebugState();
// The version string's bytes, no message around them.
std::string GetSpatialModelVersion();
// Blocks until at least one event is recorded (and metrics are on).
decoder::metrics::MetricsInfo GetMetricsInfoBlocking();
decoder::BatchDeleteResponse OnBatchDelete(const std::string& request);

// The user-model natives.
bool OpenDynamicLm(const std::string& request);
void CloseDynamicLm(const std::string& request);
void FlushDynamicLm(const std::string& request);
void ClearDynamicLm(const std::string& request);
decoder::DynamicLmGetNgramResponse GetNgramFromDynamicLm(const std::string& request);
void SetNgramInDynamicLm(const std::string& request);
decoder::DynamicLmIncrementNgramResponse IncrementNgramInDynamicLm(const std::string& request);
void PruneDynamicLmIfNeeded(const std::string& request);
decoder::DynamicLmIterateResponse IterateOverDynamicLm(const std::string& request);
decoder::DynamicLmStats GetDynamicLmStats(const std::string& request);

// The language-identifier natives. IdentifyLanguage answers false (Java:
// null) while no identifier slot exists: before the first read and after a
// release.
bool IdentifyLanguage(const std::string& request, decoder::LanguageIdentificationResponse* response);
void ReadLanguageIdentifier(const std::string& request);
void ReleaseLanguageIdentifier();

}  // namespace velmo5
}  // namespace client
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_CLIENT_VELMO5_JNI_NATIVES_H_
