// libvelmodecoder hosted in a JVM, as the application runs it: decodeNative
// with an empty request while a decoder exists, in ns per call, beside a
// no-op native of the same shape (it answers a new empty array) and beside
// parsing the same bytes and serializing the same response in C++; and the
// handwriting natives' recognizeJNI round trip on a held-out ink of the
// digits model beside the same recognition called in C++.
//
// The JVM comes from the build's JDK; the library and the Java classes from
// the build tree. The JDK's libjsig is linked first, so that the library's
// crash handlers chain behind the JVM's own, as on the device.

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "proto/keyboard-decoder.pb.h"
#include "research/handwriting/mobile/jni/single_char_recognizer.h"
#include "tools/handwriting/heldout_inks.h"

namespace {

// The JVM and the handles the benchmarks share. The classes and the empty array are global
// references, so they do not depend on any local reference. `env` belongs to the thread that
// created the JVM, so the benchmarks must call through it on that same thread.
struct Jvm {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jclass decoder = nullptr;
  jmethodID decode = nullptr;
  jclass noop = nullptr;
  jmethodID noop_method = nullptr;
  jbyteArray empty = nullptr;
};

// Returns a new local reference, which the calling loop has to delete.
jbyteArray EmptyAnswer(JNIEnv* env, jclass, jbyteArray) { return env->NewByteArray(0); }

// Does not return. Callers count on this: GlobalClass goes on to use the class right after its
// null check.
void Fail(const char* what) {
  std::fprintf(stderr, "velmodecoder_jni_bench: %s\n", what);
  std::exit(1);
}

// FindClass gives only a local reference, so the class is promoted to a global one and the local
// is dropped. The name is written with slashes, and a class that is not found ends the process
// with that name as the message.
jclass GlobalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (local == nullptr) Fail(name);
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

// The set-up runs once, inside the initialiser of a static, when the first benchmark asks for it;
// later calls return the same pointer. The order inside matters: the JVM first, then JniUtil's
// init, then a decoder, since decodeNative is to be timed while one exists. Nothing is torn down,
// so the pointer stays valid until the process exits.
Jvm* GetJvm() {
  static Jvm* const jvm = [] {
    auto* made = new Jvm;
    // Both strings have to outlive JNI_CreateJavaVM, because the options hold only pointers into
    // them. The const_cast is needed because the JNI option field is a plain char*.
    std::string class_path = std::string("-Djava.class.path=") + NL_JAVA_CLASSES;
    std::string library_path = std::string("-Djava.library.path=") + NL_LIBRARY_DIR;
    JavaVMOption options[] = {{const_cast<char*>(class_path.c_str()), nullptr},
                              {const_cast<char*>(library_path.c_str()), nullptr}};
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = 2;
    args.options = options;
    // With this false, an option the JVM does not know makes its creation fail instead of being
    // skipped silently.
    args.ignoreUnrecognized = JNI_FALSE;
    if (JNI_CreateJavaVM(&made->vm, reinterpret_cast<void**>(&made->env), &args) != JNI_OK) {
      Fail("cannot create a JVM");
    }
    JNIEnv* env = made->env;
    jclass util = GlobalClass(env, "com/quorrel/android/keyboard/client/velmo5/JniUtil");
    jmethodID init = env->GetStaticMethodID(util, "init", "([B)I");
    const std::string crash_directory = "/tmp";
    jbyteArray directory = env->NewByteArray(static_cast<jsize>(crash_directory.size()));
    env->SetByteArrayRegion(directory, 0, static_cast<jsize>(crash_directory.size()),
                            reinterpret_cast<const jbyte*>(crash_directory.data()));
    if (env->CallStaticIntMethod(util, init, directory) != 0x10004) Fail("init failed");

    made->decoder = GlobalClass(env, "com/quorrel/android/keyboard/client/velmo5/Decoder");
    // The signature takes a byte array and returns a long. That result is dropped below, because
    // decodeNative takes just the request bytes and no handle.
    jmethodID create = env->GetStaticMethodID(made->decoder, "createOrResetDecoderNative", "([B)J");
    keyboard::decoder::KeyboardDecoderParams params;
    params.add_language_params()->set_language_code("en");
    params.mutable_language_params(0)->set_region("US");
    const std::string bytes = params.SerializeAsString();
    jbyteArray request = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(request, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<const jbyte*>(bytes.data()));
    env->CallStaticLongMethod(made->decoder, create, request);
    made->decode = env->GetStaticMethodID(made->decoder, "decodeNative", "([B)[B");

    made->noop = GlobalClass(env, "bench/NoopNative");
    // Binds the Java method to EmptyAnswer directly, so no exported symbol is looked up by name.
    // The name and signature must match the native method declared in the Java class, or the
    // registration fails.
    JNINativeMethod method = {const_cast<char*>("emptyAnswer"), const_cast<char*>("([B)[B"),
                              reinterpret_cast<void*>(EmptyAnswer)};
    if (env->RegisterNatives(made->noop, &method, 1) != JNI_OK) Fail("RegisterNatives");
    made->noop_method = env->GetStaticMethodID(made->noop, "emptyAnswer", "([B)[B");
    made->empty = static_cast<jbyteArray>(env->NewGlobalRef(env->NewByteArray(0)));
    // A method lookup that fails returns null and leaves an exception pending, so this check stops
    // the run before a benchmark can call through a null method ID.
    if (env->ExceptionCheck()) Fail("setting up");
    return made;
  }();
  return jvm;
}

// Passes the same shared empty array, through the same kind of static call, as BM_NoopNative does.
// Subtracting that benchmark's time therefore leaves roughly what the library itself spends on a
// request.
void BM_DecodeNativeEmptyRequest(benchmark::State& state) {
  Jvm* jvm = GetJvm();
  JNIEnv* env = jvm->env;
  for (auto _ : state) {
    jobject answer = env->CallStaticObjectMethod(jvm->decoder, jvm->decode, jvm->empty);
    benchmark::DoNotOptimize(answer);
    // The loop never returns to Java, which is when local references are normally released.
    // Without this line they would pile up by one per iteration.
    env->DeleteLocalRef(answer);
  }
  if (env->ExceptionCheck()) state.SkipWithError("exception");
}
BENCHMARK(BM_DecodeNativeEmptyRequest);

void BM_NoopNative(benchmark::State& state) {
  Jvm* jvm = GetJvm();
  JNIEnv* env = jvm->env;
  for (auto _ : state) {
    jobject answer = env->CallStaticObjectMethod(jvm->noop, jvm->noop_method, jvm->empty);
    benchmark::DoNotOptimize(answer);
    env->DeleteLocalRef(answer);
  }
}
BENCHMARK(BM_NoopNative);

// Builds both messages afresh in each iteration, so their construction and destruction count
// towards the time, along with the parsing and the serializing.
void BM_ParseAndSerializeInCpp(benchmark::State& state) {
  const std::string request_bytes;
  char buffer[16];
  for (auto _ : state) {
    keyboard::decoder::KeyboardDecoderRequest request;
    benchmark::DoNotOptimize(request.ParseFromString(request_bytes));
    keyboard::decoder::KeyboardDecoderResponse response;
    // Has to come before the next call: ByteSizeLong stores the sizes that
    // SerializeWithCachedSizesToArray then relies on. The response has no field set, so the small
    // buffer is enough.
    const size_t size = response.ByteSizeLong();
    response.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(buffer));
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ParseAndSerializeInCpp);


// The first held-out "7" of the digits model.
const handwriting_models::HeldOutInk& BenchSeven() {
  // Reads the file once and keeps a heap copy of the matching ink, because the list being walked
  // is destroyed when the lambda returns.
  static const auto* seven = [] {
    for (const auto& ink : handwriting_models::ReadHeldOutInks(
             std::string(NL_HANDWRITING_MODELS_DIR) + "/digits/heldout_inks.txt")) {
      if (ink.label == "7") return new handwriting_models::HeldOutInk(ink);
    }
    Fail("no held-out 7: build the handwriting_models target");
    // Not reached, since Fail exits. The cast gives this return the same type as the one in the
    // loop, which the lambda's deduced return type requires.
    return static_cast<handwriting_models::HeldOutInk*>(nullptr);
  }();
  return *seven;
}

void BM_RecognizeJNIRoundTrip(benchmark::State& state) {
  Jvm* jvm = GetJvm();
  JNIEnv* env = jvm->env;
  jclass natives =
      GlobalClass(env, "com/quorrel/android/libraries/handwriting/classifiers/SingleCharRecognizerJNI");
  jmethodID init = env->GetStaticMethodID(natives, "initJNIFromFile", "(Ljava/lang/String;)J");
  // In order: the handle, strokes as float[][][], two ints and a float[] for the scores; the
  // result is a String[].
  jmethodID recognize = env->GetStaticMethodID(natives, "recognizeJNI", "(J[[[FII[F)[Ljava/lang/String;");
  jmethodID deinit = env->GetStaticMethodID(natives, "deinitJNI", "(J)V");
  jstring path = env->NewStringUTF((std::string(NL_HANDWRITING_MODELS_DIR) + "/digits/bundle.pb").c_str());
  const jlong handle = env->CallStaticLongMethod(natives, init, path);
  if (handle == 0) {
    state.SkipWithError("the digits bundle did not load");
    return;
  }
  const auto& seven = BenchSeven();
  // Element classes for the nested arrays: `strokes` holds float[][] values, one per stroke, and
  // each of those holds one float[4] per point. A stroke of 20 points thus becomes a float[20][4].
  jclass points_class = env->FindClass("[[F");
  jclass point_class = env->FindClass("[F");
  jobjectArray strokes = env->NewObjectArray(static_cast<jsize>(seven.strokes.size()), points_class, nullptr);
  for (size_t s = 0; s < seven.strokes.size(); ++s) {
    jobjectArray points = env->NewObjectArray(static_cast<jsize>(seven.strokes[s].size()), point_class, nullptr);
    for (size_t i = 0; i < seven.strokes[s].size(); ++i) {
      const auto& p = seven.strokes[s][i];
      const float xytp[4] = {p.x, p.y, p.t, p.p};
      jfloatArray point = env->NewFloatArray(4);
      env->SetFloatArrayRegion(point, 0, 4, xytp);
      env->SetObjectArrayElement(points, static_cast<jsize>(i), point);
      // The outer array now keeps the point alive, so the local reference can go. Otherwise a long
      // ink would hold one local reference for each of its points.
      env->DeleteLocalRef(point);
    }
    env->SetObjectArrayElement(strokes, static_cast<jsize>(s), points);
    env->DeleteLocalRef(points);
  }
  jfloatArray scores = env->NewFloatArray(10);
  for (auto _ : state) {
    // The ink and the two 300s match those in BM_RecognizeInCpp, so the difference between the two
    // is the cost of the JNI round trip. The Java arrays were built before the loop and are not
    // part of it.
    jobject labels = env->CallStaticObjectMethod(natives, recognize, handle, strokes, 300, 300, scores);
    benchmark::DoNotOptimize(labels);
    env->DeleteLocalRef(labels);
  }
  if (env->ExceptionCheck()) state.SkipWithError("exception");
  env->CallStaticVoidMethod(natives, deinit, handle);
}
BENCHMARK(BM_RecognizeJNIRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_RecognizeInCpp(benchmark::State& state) {
  std::FILE* file = std::fopen((std::string(NL_HANDWRITING_MODELS_DIR) + "/digits/bundle.pb").c_str(), "rb");
  if (file == nullptr) {
    state.SkipWithError("the digits bundle is missing");
    return;
  }
  // Seeking to the end makes ftell give the file's length, which is passed with offset 0 to cover
  // the whole file. The descriptor is valid only until fclose, so loading comes first.
  std::fseek(file, 0, SEEK_END);
  auto recognizer = research_handwriting::LoadSingleCharRecognizer(fileno(file), 0, std::ftell(file));
  std::fclose(file);
  const auto& seven = BenchSeven();
  std::vector<std::string> labels(10);
  std::vector<float> costs(10);
  for (auto _ : state) {
    recognizer->Recognize(seven.strokes, 300, 300, &labels, &costs);
    benchmark::DoNotOptimize(costs.data());
  }
}
BENCHMARK(BM_RecognizeInCpp)->Unit(benchmark::kMicrosecond);

}  // namespace
