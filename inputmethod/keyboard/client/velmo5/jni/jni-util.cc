// The JNI side of libvelmodecoder: JniUtil_init, the one exported symbol,
// registers the 43 natives of the decoder, user-model and language-
// identifier classes from one table and creates the process-wide objects.
// Each native copies its request bytes, calls its counterpart in natives.h
// and turns the answer into the Java result; message answers are
// serialized straight into the new Java array.
//
// No C++ exception leaves a native: an allocation failure raises
// OutOfMemoryError, anything else is logged and answered with the native's
// empty answer.

#include <jni.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/client/velmo5/jni/natives.h"

namespace keyboard {
namespace client {
namespace velmo5 {
namespace {

// Connects the Java classes to byte-level functions chosen at compile time. JniUtil_init has to be
// called first: it binds the rows of kNatives to their Java classes, and since those natives have
// no exported names, Java cannot reach them before that. After this a call enters an adapter,
// which copies the Java array into a string, passes it to its function and converts the result,
// with Guarded wrapped around the whole body. The code here keeps no mutable state of its own; the
// constant tables kNatives and kNativeClasses are its shared data and must agree with each other.
constexpr jint kJniVersion = 0x10004;  // JNI_VERSION_1_4

// A null array is an empty request.
std::string RequestBytes(JNIEnv* env, jbyteArray array) {
  if (array == nullptr) return std::string();
  const jsize length = env->GetArrayLength(array);
  // The bytes go into a string owned by the native, so there is nothing to release afterwards, and
  // later changes to the Java array do not reach the request.
  std::string bytes(static_cast<size_t>(length), '\0');
  if (length > 0) {
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(&bytes[0]));
  }
  return bytes;
}

void ThrowOutOfMemory(JNIEnv* env) {
  // An exception that is already pending is kept. FindClass and ThrowNew must not be called while
  // one is pending, and the earlier error is the more exact one.
  if (env->ExceptionCheck()) return;
  jclass error = env->FindClass("java/lang/OutOfMemoryError");
  if (error == nullptr) return;  // FindClass left its own error pending
  // ThrowNew only marks the exception as pending; C++ execution goes on, so callers still have to
  // return. Java sees the error once the native returns.
  env->ThrowNew(error, "libvelmodecoder");
  env->DeleteLocalRef(error);
}

// A new Java array holding the serialized message, written in place through
// critical access; null (with an error pending) when it cannot be made.
template <typename Message>
jbyteArray MessageToArray(JNIEnv* env, const Message& message) {
  // ByteSizeLong also stores the sizes of nested messages, which the serialization below reads
  // back. The message must not change between the two calls.
  const size_t size = message.ByteSizeLong();
  // Java array lengths are signed 32-bit numbers. A size of 2147483648 would turn negative in the
  // cast to jsize, so anything above INT_MAX is answered with an error first.
  if (size > static_cast<size_t>(INT_MAX)) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  // NewByteArray has already left its own OutOfMemoryError pending here.
  if (array == nullptr) return nullptr;
  // From here to the release the thread is in a critical region: no other JNI call and no blocking
  // work may be added between the two, as the VM may hold back garbage collection meanwhile.
  void* memory = env->GetPrimitiveArrayCritical(array, nullptr);
  if (memory == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  // Writes exactly `size` bytes with no bounds check, which is why the array was made from the
  // same ByteSizeLong result.
  message.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(memory));
  // Mode 0 copies the bytes back if the VM handed out a copy and then frees that copy; JNI_ABORT
  // would drop the message in that case.
  env->ReleasePrimitiveArrayCritical(array, memory, 0);
  return array;
}

// For answers that are plain bytes and not a message: the data already exists in a string, so one
// region copy is enough and no critical access is needed.
jbyteArray StringToArray(JNIEnv* env, const std::string& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// Runs a native's body; exceptions become an OutOfMemoryError or a log line,
// and the native answers `fallback`.
template <typename Result, typename Body>
Result Guarded(JNIEnv* env, Result fallback, Body body) {
  // Unwinding a C++ exception through the VM's frames is undefined, so the body runs inside this
  // block. The bad_alloc handler has to stand before the std::exception one, its base class, or it
  // would not be reached.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // The fallback is still returned after this, but Java ignores it because the pending error is
    // thrown instead.
    ThrowOutOfMemory(env);
  } catch (const std::exception& e) {
    // Nothing is raised in Java on this path: the caller sees just the fallback, such as null or
    // false.
    LOG(ERROR) << "Native call failed: " << e.what();
  }
  return fallback;
}

// Adapters from the byte-level natives to the JNI shapes of the table.
template <typename Response, Response (*Native)(const std::string&)>
jbyteArray MessageNative(JNIEnv* env, jobject, jbyteArray request) {
  // Native is a template argument, so each instantiation is a separate plain function whose
  // address can go into the table. Result is spelled out because nullptr alone would have it
  // deduced as nullptr_t.
  return Guarded<jbyteArray>(env, nullptr, [&] {
    return MessageToArray(env, Native(RequestBytes(env, request)));
  });
}

template <typename Response, Response (*Native)()>
jbyteArray MessageNativeNoRequest(JNIEnv* env, jobject) {
  // A separate adapter is needed because a "()[B" native receives no array argument from the VM.
  return Guarded<jbyteArray>(env, nullptr, [&] { return MessageToArray(env, Native()); });
}

template <void (*Native)(const std::string&)>
void VoidNative(JNIEnv* env, jobject, jbyteArray request) {
  // Guarded must return something, so the body yields a dummy 0 that is dropped here.
  Guarded<int>(env, 0, [&] {
    Native(RequestBytes(env, request));
    return 0;
  });
}

template <bool (*Native)(const std::string&)>
jboolean BoolNative(JNIEnv* env, jobject, jbyteArray request) {
  // False has two meanings for Java: the function answered false, or it threw and the exception
  // was logged.
  return Guarded<jboolean>(env, JNI_FALSE, [&] {
    return Native(RequestBytes(env, request)) ? JNI_TRUE : JNI_FALSE;
  });
}

// The extra fallback parameter means this is not a JNI shape and must not be put in the table. The
// two wrappers below supply the fallback and are registered in its place.
template <int64_t (*Native)(const std::string&)>
jlong LongNative(JNIEnv* env, jobject, jbyteArray request, jlong fallback) {
  return Guarded<jlong>(env, fallback,
                        [&] { return static_cast<jlong>(Native(RequestBytes(env, request))); });
}

jlong CreateOrResetDecoderNative(JNIEnv* env, jobject object, jbyteArray request) {
  // A call that throws is answered with 0.
  return LongNative<CreateOrResetDecoder>(env, object, request, 0);
}

jlong GetLmContentVersionNative(JNIEnv* env, jobject object, jbyteArray request) {
  // Here a call that throws is answered with -1, not 0.
  return LongNative<GetLmContentVersion>(env, object, request, -1);
}

jboolean FlushPersonalizedDataToDiskNative(JNIEnv* env, jobject) {
  return Guarded<jboolean>(env, JNI_FALSE,
                           [] { return FlushPersonalizedDataToDisk() ? JNI_TRUE : JNI_FALSE; });
}

jbyteArray GetSpatialModelVersionNative(JNIEnv* env, jobject) {
  return Guarded<jbyteArray>(env, nullptr,
                             [&] { return StringToArray(env, GetSpatialModelVersion()); });
}

jbyteArray IdentifyLanguageNative(JNIEnv* env, jobject, jbyteArray request) {
  // The lambda's return type is written out because its two returns, nullptr and a jbyteArray,
  // would otherwise deduce different types.
  return Guarded<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
    decoder::LanguageIdentificationResponse response;
    // False from IdentifyLanguage becomes a null array with no exception pending, so Java callers
    // have to expect null.
    if (!IdentifyLanguage(RequestBytes(env, request), &response)) return nullptr;
    return MessageToArray(env, response);
  });
}

void ReleaseLanguageIdentifierNative(JNIEnv* env, jobject) {
  Guarded<int>(env, 0, [] {
    ReleaseLanguageIdentifier();
    return 0;
  });
}

// The cast to void* removes the function's type, so the compiler cannot compare it with the
// signature: "([B)J" must belong to a function taking one jbyteArray and returning jlong. A
// function argument with a comma between its template arguments needs its own parentheses, or the
// preprocessor splits it. The const_casts suit jni.h headers that declare these fields as plain
// char*.
#define NATIVE(name, signature, function) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(function) }

// One table, registered in three slices: natives 0-29 on the decoder class,
// 30-39 on the user-model class, 40-42 on the language-identifier class.
const JNINativeMethod kNatives[] = {
    NATIVE("createOrResetDecoderNative", "([B)J", CreateOrResetDecoderNative),
    NATIVE("setKeyboardLayoutNative", "([B)V", VoidNative<SetKeyboardLayout>),
    NATIVE("setRuntimeParamsNative", "([B)V", VoidNative<SetRuntimeParams>),
    NATIVE("setDecoderExperimentParamsNative", "([B)V", VoidNative<SetDecoderExperimentParams>),
    NATIVE("getLmContentVersionNative", "([B)J", GetLmContentVersionNative),
    NATIVE("decompressFstLanguageModelNative", "([B)Z", BoolNative<DecompressFstLanguageModel>),
    NATIVE("loadShortcutMapNative", "([B)Z", BoolNative<LoadShortcutMap>),
    NATIVE("loadEmojiShortcutMapNative", "([B)Z", BoolNative<LoadEmojiShortcutMap>),
    NATIVE("loadLanguageModelNative", "([B)Z", BoolNative<LoadLanguageModel>),
    NATIVE("unloadLanguageModelNative", "([B)V", VoidNative<UnloadLanguageModel>),
    NATIVE("flushPersonalizedDataToDiskNative", "()Z", FlushPersonalizedDataToDiskNative),
    NATIVE("checkSpellingNative", "([B)[B",
           (MessageNative<decoder::CheckSpellingResponse, CheckSpelling>)),
    NATIVE("decodeNative", "([B)[B", (MessageNative<decoder::KeyboardDecoderResponse, Decode>)),
    NATIVE("onKeyPressNative", "([B)[B", (MessageNative<decoder::KeyPressResponse, OnKeyPress>)),
    NATIVE("recapitalizeSelectionNative", "([B)[B",
           (MessageNative<decoder::RecapitalizeSelectionResponse, RecapitalizeSelection>)),
    NATIVE("onScrubDeleteNative", "([B)[B",
           (MessageNative<decoder::ScrubDeleteResponse, OnScrubDelete>)),
    NATIVE("onSuggestionPressNative", "([B)[B",
           (MessageNative<decoder::SuggestionPressResponse, OnSuggestionPress>)),
    NATIVE("onVoiceTranscriptionNative", "([B)[B",
           (MessageNative<decoder::VoiceTranscriptionResponse, OnVoiceTranscription>)),
    NATIVE("getLanguageModelsContainingTermsNative", "([B)[B",
           (MessageNative<decoder::GetLanguageModelsContainingTermsResponse,
                          GetLanguageModelsContainingTerms>)),
    NATIVE("parseInputContextNative", "([B)[B",
           (MessageNative<decoder::ParseInputContextResponse, ParseInputContext>)),
    NATIVE("pruneInputContextNative", "([B)[B",
           (MessageNative<decoder::PruneInputContextResponse, PruneInputContext>)),
    NATIVE("abortComposingNative", "([B)[B",
           (MessageNative<decoder::AbortComposingResponse, AbortComposing>)),
    NATIVE("getBlacklistedWordsNative", "()[B",
           (MessageNativeNoRequest<decoder::GetBlacklistedWordsResponse, GetBlacklistedWords>)),
    NATIVE("getDebugInputContextNative", "()[B",
           (MessageNativeNoRequest<decoder::GetDebugInputContextResponse,
                                   GetDebugInputContext>)),
    NATIVE("getInputContextNative", "([B)[B",
           (MessageNative<decoder::GetInputContextResponse, GetInputContext>)),
    NATIVE("overrideDecodedCandidatesNative", "([B)[B",
           (MessageNative<decoder::OverrideDecodedCandidatesResponse,
                          OverrideDecodedCandidates>)),
    NATIVE("getDebugStateNative", "()[B",
           (MessageNativeNoRequest<decoder::GetDebugStateResponse, GetDebugState>)),
    NATIVE("getSpatialModelVersionNative", "()[B", GetSpatialModelVersionNative),
    NATIVE("getMetricsInfoBlockingNative", "()[B",
           (MessageNativeNoRequest<decoder::metrics::MetricsInfo, GetMetricsInfoBlocking>)),
    NATIVE("onBatchDeleteNative", "([B)[B",
           (MessageNative<decoder::BatchDeleteResponse, OnBatchDelete>)),

    NATIVE("openDynamicLmNative", "([B)Z", BoolNative<OpenDynamicLm>),
    NATIVE("closeDynamicLmNative", "([B)V", VoidNative<CloseDynamicLm>),
    NATIVE("flushDynamicLmNative", "([B)V", VoidNative<FlushDynamicLm>),
    NATIVE("clearDynamicLmNative", "([B)V", VoidNative<ClearDynamicLm>),
    NATIVE("getNgramFromDynamicLmNative", "([B)[B",
           (MessageNative<decoder::DynamicLmGetNgramResponse, GetNgramFromDynamicLm>)),
    NATIVE("setNgramInDynamicLmNative", "([B)V", VoidNative<SetNgramInDynamicLm>),
    NATIVE("incrementNgramInDynamicLmNative", "([B)[B",
           (MessageNative<decoder::DynamicLmIncrementNgramResponse, IncrementNgramInDynamicLm>)),
    NATIVE("pruneDynamicLmIfNeededNative", "([B)V", VoidNative<PruneDynamicLmIfNeeded>),
    NATIVE("iterateOverDynamicLmNative", "([B)[B",
           (MessageNative<decoder::DynamicLmIterateResponse, IterateOverDynamicLm>)),
    NATIVE("getDynamicLmStatsNative", "([B)[B",
           (MessageNative<decoder::DynamicLmStats, GetDynamicLmStats>)),

    NATIVE("identifyLanguageNative", "([B)[B", IdentifyLanguageNative),
    NATIVE("readLanguageIdentifierNative", "([B)V", VoidNative<ReadLanguageIdentifier>),
    NATIVE("releaseLanguageIdentifierNative", "()V", ReleaseLanguageIdentifierNative),
};

#undef NATIVE

// A slice of kNatives, `count` rows from index `first`, and the class it belongs to. The path uses
// slashes, the form FindClass expects.
struct NativeClass {
  const char* path;
  int first;
  int count;
};

// The slices must follow each other without gaps: 0 + 30 = 30, 30 + 10 = 40, 40 + 3 = 43. One more
// decoder row would need the count 31 here and the starts 31 and 41 for the other two classes.
constexpr NativeClass kNativeClasses[] = {
    {"com/quorrel/android/keyboard/client/velmo5/Decoder", 0, 30},
    {"com/quorrel/android/keyboard/client/velmo5/DynamicLm", 30, 10},
    {"com/quorrel/android/keyboard/client/velmo5/LanguageIdentifier", 40, 3},
};

// Guards just the total. A row placed in the wrong slice still compiles and shows up at run time,
// when RegisterNatives does not find that method in the class.
static_assert(sizeof(kNatives) / sizeof(kNatives[0]) == 43, "one table of 43 natives");

// Stops at the first class that fails; classes handled before it stay registered.
bool RegisterNativeClasses(JNIEnv* env) {
  for (const NativeClass& native_class : kNativeClasses) {
    // FindClass searches with the class loader of the Java method that called in, so the
    // application's classes are found because this runs under JniUtil_init.
    jclass java_class = env->FindClass(native_class.path);
    if (java_class == nullptr) {
      // The pending error is cleared so that init can answer 0 and Java gets a return value, not
      // an exception.
      env->ExceptionClear();
      LOG(ERROR) << "Native registration unable to find class " << native_class.path;
      return false;
    }
    const jint registered =
        env->RegisterNatives(java_class, kNatives + native_class.first, native_class.count);
    if (registered != JNI_OK) {
      env->ExceptionClear();
      LOG(ERROR) << "RegisterNatives failed for methods in " << native_class.path;
      env->DeleteLocalRef(java_class);
      return false;
    }
    env->DeleteLocalRef(java_class);
  }
  return true;
}

}  // namespace
}  // namespace velmo5
}  // namespace client
}  // namespace keyboard

// Bound by its name: package, class and method are spelled into the symbol, so renaming or moving
// the Java class breaks the lookup. The jclass parameter shows that the Java method is static.
// Returns the JNI version on success and 0 on failure.
extern "C" JNIEXPORT jint JNICALL Java_com_quorrel_android_keyboard_client_velmo5_JniUtil_init(
    JNIEnv* env, jclass, jbyteArray crash_directory) {
  using namespace keyboard::client::velmo5;  // NOLINT
  return Guarded<jint>(env, 0, [&]() -> jint {
    // Registration comes first, so a missing class or method ends the call before any of the
    // process-wide objects below are created.
    if (!RegisterNativeClasses(env)) return 0;
    EnableMetrics();
    // A null crash_directory arrives here as an empty string.
    CreateCrashHandlerOnce(RequestBytes(env, crash_directory));
    InstallNewDecoders();
    InstallNewDynamicLmWrapper();
    // Reached only if nothing above threw. If a later step throws a standard exception, the answer
    // is 0 although the natives are already registered.
    return kJniVersion;
  });
}
