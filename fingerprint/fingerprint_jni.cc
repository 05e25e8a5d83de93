// libvuskjni: the audio fingerprint native of JNIConnectorCommon.
//
// Every call builds its own engine, runs it over the block once and destroys
// it: nothing is kept between calls, nothing is logged, no file is opened.

#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "fingerprint/fingerprint_config.h"
#include "fingerprint/fingerprint_engine.h"

namespace {

using fingerprint::FingerprintConfig;
using fingerprint::FingerprintEngine;

// Blocks of this many samples or fewer give null.
constexpr jsize kMinimumSamples = 1000;
// Samples read from the Java array per JNI call.
constexpr jsize kReadChunk = 4096;

static_assert(sizeof(jint) == sizeof(int32_t), "jint is 32 bits");

// Keeps the low 16 bits as a signed sample: 65536 gives 0, 32768 gives
// -32768. Written out rather than relying on a narrowing conversion.
int16_t LowSixteenBits(jint value) {
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFu);
  return static_cast<int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}

void Throw(JNIEnv* env, const char* class_name, const char* message) {
  jclass type = env->FindClass(class_name);
  if (type != nullptr) {
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
  }
}

// Field readers: a missing field (or one of another type) leaves the JVM's
// NoSuchFieldError pending and returns false.
class ConfigReader {
 public:
  ConfigReader(JNIEnv* env, jobject object, jclass type)
      : env_(env), object_(object), type_(type) {}

  bool Int(const char* name, int32_t* out) {
    jfieldID id = env_->GetFieldID(type_, name, "I");
    if (id == nullptr) return false;
    *out = env_->GetIntField(object_, id);
    return true;
  }
  bool Float(const char* name, float* out) {
    jfieldID id = env_->GetFieldID(type_, name, "F");
    if (id == nullptr) return false;
    *out = env_->GetFloatField(object_, id);
    return true;
  }
  bool Short(const char* name, int16_t* out) {
    jfieldID id = env_->GetFieldID(type_, name, "S");
    if (id == nullptr) return false;
    *out = env_->GetShortField(object_, id);
    return true;
  }
  bool Boolean(const char* name, bool* out) {
    jfieldID id = env_->GetFieldID(type_, name, "Z");
    if (id == nullptr) return false;
    *out = env_->GetBooleanField(object_, id) != JNI_FALSE;
    return true;
  }

 private:
  JNIEnv* env_;
  jobject object_;
  jclass type_;
};

// Reads the 26 fields in the order the format's readers use.
bool ReadConfig(JNIEnv* env, jobject object, FingerprintConfig* config) {
  jclass type = env->GetObjectClass(object);
  if (type == nullptr) return false;
  ConfigReader r(env, object, type);
  int32_t pre_filt = 0;
  const bool ok =
      r.Int("preFilt", &pre_filt) && r.Int("sampleRate", &config->sample_rate) &&
      r.Int("algo", &config->algo) && r.Int("lengthOfFft", &config->fft_length) &&
      r.Int("fftWindowHop", &config->fft_hop) &&
      r.Float("bandStartFreq", &config->band_start_freq) &&
      r.Float("bandEndFreq", &config->band_end_freq) &&
      r.Int("noOfFramesInImage", &config->frames_in_image) &&
      r.Int("imageHop", &config->image_hop) &&
      r.Int("clusterLength", &config->cluster_length) &&
      r.Int("clusterHop", &config->cluster_hop) &&
      r.Int("pointsPerCluster", &config->points_per_cluster) &&
      r.Float("bandCount", &config->band_count) &&
      r.Int("noOfTopCoeffs", &config->top_coeffs) &&
      r.Int("noOfMinHashPerm", &config->min_hash_perm) &&
      r.Int("elementsPermutation", &config->elements_permutation) &&
      r.Int("noOfLshKeys", &config->lsh_keys) &&
      r.Int("noOfPreFiltHash", &config->pre_filter_per_image) &&
      r.Short("windowType", &config->window_type) &&
      r.Boolean("isHuffmanRequired", &config->is_huffman_required) &&
      r.Boolean("fftAveragingReq", &config->fft_averaging_req) &&
      r.Int("avgFftTarget", &config->avg_fft_target) &&
      r.Boolean("imageSkipForMatcher", &config->image_skip_for_matcher) &&
      r.Int("noofPreFilteringCoeff2Sided", &config->pre_filter_2_sided) &&
      r.Int("noofPreFilteringCoeff3Sided", &config->pre_filter_3_sided) &&
      r.Int("noofPreFilteringCoeff4Sided", &config->pre_filter_4_sided);
  env->DeleteLocalRef(type);
  config->pre_filt = pre_filt != 0;
  return ok;
}

jintArray GetMessage(JNIEnv* env, jintArray samples, jobject config) {
  const jsize length = env->GetArrayLength(samples);
  if (length <= kMinimumSamples) return nullptr;

  std::vector<int16_t> narrowed(static_cast<size_t>(length));
  {
    std::vector<jint> chunk(static_cast<size_t>(std::min(length, kReadChunk)));
    for (jsize start = 0; start < length; start += kReadChunk) {
      const jsize count = std::min(kReadChunk, length - start);
      env->GetIntArrayRegion(samples, start, count, chunk.data());
      for (jsize i = 0; i < count; ++i) narrowed[start + i] = LowSixteenBits(chunk[i]);
    }
  }

  // The engine and its buffers live on the heap: blocks can be long.
  std::unique_ptr<FingerprintEngine> engine(new FingerprintEngine());
  FingerprintConfig record;
  if (!ReadConfig(env, config, &record)) return nullptr;
  record.sample_count = length;
  std::vector<int32_t> output;
  if (engine->Configure(record)) output = engine->Run(narrowed.data(), narrowed.size());
  engine.reset();

  const jsize size = static_cast<jsize>(output.size());
  jintArray result = env->NewIntArray(size);
  if (result == nullptr) return nullptr;
  if (size > 0) env->SetIntArrayRegion(result, 0, size, reinterpret_cast<const jint*>(output.data()));
  return result;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    return -1;
  }
  return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT jintArray JNICALL
Java_com_mardlow_vuskSdkBase_jni_JNIConnectorCommon_getMessage(
    JNIEnv* env, jclass /*type*/, jintArray samples, jobject config) {
  if (samples == nullptr || config == nullptr) {
    Throw(env, "java/lang/NullPointerException",
          samples == nullptr ? "samples" : "config");
    return nullptr;
  }
  // No C++ exception may cross into the JVM: a block too large for memory
  // becomes the JVM's OutOfMemoryError.
  try {
    return GetMessage(env, samples, config);
  } catch (const std::bad_alloc&) {
    Throw(env, "java/lang/OutOfMemoryError", "fingerprint buffers");
    return nullptr;
  }
}
