// The natives of com.quorrel.android.libraries.handwriting.classifiers.
// SingleCharRecognizerJNI, bound by their exported names. A recognizer lives
// behind the handle an initialiser returns (its address, sign-extended);
// the natives keep no state of their own.
//
// Every argument comes from the application: a null array, stroke or point,
// a short point, a handle of 0 and unequal candidate and score arrays raise
// a Java exception instead of reaching the recognizer, and the native
// returns at once with it pending. Labels cross as standard UTF-8, not as
// JNI's modified UTF-8, so that characters outside the BMP survive.

#include <fcntl.h>
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/logging.h"
#include "platform/java_io.h"
#include "research/handwriting/mobile/jni/single_char_recognizer.h"
#include "research/handwriting/proto/portable_inkfeatures.pb.h"

namespace research_handwriting {
namespace {

// Deletes a local reference when it leaves scope, so that loops over long
// arrays never exhaust the JVM's local reference table.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject object) : env_(env), object_(object) {}
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  // DeleteLocalRef is one of the JNI calls permitted while an exception is pending, so the helpers
  // can return early after a failed call and still drop their references here.
  ~LocalRef() {
    if (object_ != nullptr) env_->DeleteLocalRef(object_);
  }
  jobject get() const { return object_; }
  // Hands the reference to the caller and forgets it. LabelArray needs this for the array it
  // returns, which the destructor would otherwise delete on the way out.
  jobject release() {
    jobject object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  JNIEnv* env_;
  jobject object_;
};

// Leaves an exception pending and returns normally; C++ execution goes on, so the caller has to
// return right after it. When the class is not found, FindClass has already raised an error of its
// own, and that one stays pending instead. Must not be called with an exception already pending,
// because FindClass is not allowed then.
void ThrowJava(JNIEnv* env, const char* class_name, const char* message) {
  LocalRef type(env, env->FindClass(class_name));
  if (type.get() != nullptr) env->ThrowNew(static_cast<jclass>(type.get()), message);
}

// Turns a handle back into the pointer HandleOf made it from. A value other than 0 is taken as the
// address of a live recognizer, so Java may pass only a handle that an initialiser returned and
// deinitJNI has not yet deleted. Ownership stays with the handle.
SingleCharRecognizer* RecognizerOf(JNIEnv* env, jlong handle) {
  if (handle == 0) {
    ThrowJava(env, "java/lang/IllegalStateException", "no recognizer: handle 0");
    return nullptr;
  }
  return reinterpret_cast<SingleCharRecognizer*>(static_cast<intptr_t>(handle));
}

// Gives up ownership: after release() only the handle leads to the recognizer, and deinitJNI has
// to delete it. A null recognizer becomes 0, which is how a failed load reaches Java. On a 32-bit
// platform the address 0x80001000 widens to 0xFFFFFFFF80001000, and the cast through intptr_t in
// RecognizerOf drops the upper half again.
jlong HandleOf(std::unique_ptr<SingleCharRecognizer> recognizer) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(recognizer.release()));
}

// The bytes of a Java string's standard UTF-8; false for null (then *out is
// empty) and when the conversion failed (then an exception is pending).
bool StringToUtf8(JNIEnv* env, jstring text, std::string* out) {
  out->clear();
  if (text == nullptr) return false;
  LocalRef string_class(env, env->FindClass("java/lang/String"));
  if (string_class.get() == nullptr) return false;
  // String.getBytes with a named charset yields standard UTF-8. GetStringUTFChars would give
  // modified UTF-8, where U+1F600 comes out as two surrogates of three bytes each instead of the
  // four bytes F0 9F 98 80.
  jmethodID get_bytes = env->GetMethodID(static_cast<jclass>(string_class.get()), "getBytes",
                                         "(Ljava/lang/String;)[B");
  if (get_bytes == nullptr) return false;
  LocalRef charset(env, env->NewStringUTF("UTF-8"));
  if (charset.get() == nullptr) return false;
  LocalRef bytes(env, env->CallObjectMethod(text, get_bytes, charset.get()));
  if (env->ExceptionCheck() || bytes.get() == nullptr) return false;
  const jsize length = env->GetArrayLength(static_cast<jbyteArray>(bytes.get()));
  out->resize(length);
  if (length > 0) {
    env->GetByteArrayRegion(static_cast<jbyteArray>(bytes.get()), 0, length,
                            reinterpret_cast<jbyte*>(&(*out)[0]));
  }
  return true;
}

// A new Java string of the UTF-8 bytes through String(byte[], charset), or
// null with an exception pending.
jstring Utf8ToString(JNIEnv* env, jclass string_class, jmethodID constructor, jstring charset,
                     const std::string& text) {
  LocalRef bytes(env, env->NewByteArray(static_cast<jsize>(text.size())));
  if (bytes.get() == nullptr) return nullptr;
  env->SetByteArrayRegion(static_cast<jbyteArray>(bytes.get()), 0,
                          static_cast<jsize>(text.size()),
                          reinterpret_cast<const jbyte*>(text.data()));
  return static_cast<jstring>(env->NewObject(string_class, constructor, bytes.get(), charset));
}

// A String[] of the labels (entries past the labels empty), or null with an
// exception pending. The class, constructor and charset name are looked up
// once per array.
jobjectArray LabelArray(JNIEnv* env, const std::vector<std::string>& labels, jsize length) {
  LocalRef string_class(env, env->FindClass("java/lang/String"));
  if (string_class.get() == nullptr) return nullptr;
  jclass strings = static_cast<jclass>(string_class.get());
  jmethodID constructor = env->GetMethodID(strings, "<init>", "([BLjava/lang/String;)V");
  if (constructor == nullptr) return nullptr;
  LocalRef charset(env, env->NewStringUTF("UTF-8"));
  if (charset.get() == nullptr) return nullptr;
  LocalRef array(env, env->NewObjectArray(length, strings, nullptr));
  if (array.get() == nullptr) return nullptr;
  const std::string empty;
  for (jsize i = 0; i < length; ++i) {
    // The array can be longer than the labels: with 6 labels and a length of 10, elements 6 to 9
    // become empty strings, so Java finds no null entry in the result.
    const std::string& label = static_cast<size_t>(i) < labels.size() ? labels[i] : empty;
    LocalRef element(env, Utf8ToString(env, strings, constructor,
                                       static_cast<jstring>(charset.get()), label));
    if (element.get() == nullptr) return nullptr;
    env->SetObjectArrayElement(static_cast<jobjectArray>(array.get()), i, element.get());
  }
  return static_cast<jobjectArray>(array.release());
}

// Copies the bytes, so the result does not depend on the Java array afterwards. A null array and
// an empty one both give an empty string and raise nothing.
std::string ByteArrayToString(JNIEnv* env, jbyteArray array) {
  std::string bytes;
  if (array == nullptr) return bytes;
  const jsize length = env->GetArrayLength(array);
  bytes.resize(length);
  if (length > 0) {
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(&bytes[0]));
  }
  return bytes;
}

// The strokes of a float[][][]; false with an exception pending for a null
// array, stroke or point and for a point of fewer than four floats.
bool ReadStrokes(JNIEnv* env, jobjectArray strokes, std::vector<InkPointStroke>* out) {
  if (strokes == nullptr) {
    ThrowJava(env, "java/lang/NullPointerException", "strokes");
    return false;
  }
  const jsize stroke_count = env->GetArrayLength(strokes);
  out->resize(stroke_count);
  for (jsize s = 0; s < stroke_count; ++s) {
    LocalRef stroke(env, env->GetObjectArrayElement(strokes, s));
    // This check has to precede the null check: a failed fetch also returns null, and ThrowJava
    // may not run with an exception already pending.
    if (env->ExceptionCheck()) return false;
    if (stroke.get() == nullptr) {
      ThrowJava(env, "java/lang/NullPointerException", "stroke");
      return false;
    }
    const jsize point_count = env->GetArrayLength(static_cast<jobjectArray>(stroke.get()));
    InkPointStroke& points = (*out)[s];
    points.resize(point_count);
    for (jsize i = 0; i < point_count; ++i) {
      LocalRef point(env, env->GetObjectArrayElement(static_cast<jobjectArray>(stroke.get()), i));
      if (env->ExceptionCheck()) return false;
      if (point.get() == nullptr) {
        ThrowJava(env, "java/lang/NullPointerException", "point");
        return false;
      }
      // A point may be longer than four floats; the rest is ignored. The buffer is not
      // initialised, so it may be read only after the check below has ruled out a failed copy.
      float xytp[4];
      // A point shorter than four floats raises ArrayIndexOutOfBoundsException.
      env->GetFloatArrayRegion(static_cast<jfloatArray>(point.get()), 0, 4, xytp);
      if (env->ExceptionCheck()) return false;
      points[i] = InkPoint{xytp[0], xytp[1], xytp[2], xytp[3]};
    }
  }
  return true;
}

// The strings of a String[] (null entries absent); false with an exception
// pending.
bool ReadStrings(JNIEnv* env, jobjectArray array,
                 std::vector<std::optional<std::string>>* out) {
  if (array == nullptr) {
    ThrowJava(env, "java/lang/NullPointerException", "strings");
    return false;
  }
  const jsize count = env->GetArrayLength(array);
  // Null entries keep their place as nullopt instead of being dropped, because gestureSearchJNI
  // pairs candidate i with score i. The array "x", null, "y" gives three entries with the middle
  // one absent.
  out->assign(count, std::nullopt);
  for (jsize i = 0; i < count; ++i) {
    LocalRef element(env, env->GetObjectArrayElement(array, i));
    if (env->ExceptionCheck()) return false;
    std::string bytes;
    // The result is false both for a null entry and for a failed conversion; the pending exception
    // is what tells them apart.
    if (StringToUtf8(env, static_cast<jstring>(element.get()), &bytes)) {
      (*out)[i] = std::move(bytes);
    } else if (env->ExceptionCheck()) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace research_handwriting

using research_handwriting::InkPointStroke;
using research_handwriting::LocalRef;
using research_handwriting::SingleCharRecognizer;

// The JVM finds a native method by this exact symbol, built from package, class and method name,
// so extern "C" has to keep C++ from mangling it. Renaming any of them in Java alone makes the
// call fail with UnsatisfiedLinkError.
#define HANDWRITING_NATIVE(result, name)   \
  extern "C" JNIEXPORT result JNICALL       \
      Java_com_quorrel_android_libraries_handwriting_classifiers_SingleCharRecognizerJNI_##name

// A proto that does not parse is logged and gives handle 0 without a Java exception, so the Java
// side has to test the result. Using that 0 later raises IllegalStateException in the natives that
// go through RecognizerOf.
HANDWRITING_NATIVE(jlong, initJNI)(JNIEnv* env, jclass, jbyteArray ink_reader_bytes,
                                   jbyteArray classifier_bytes, jint result_limit) {
  research_handwriting::InkReaderProto ink_reader;
  const std::string settings = research_handwriting::ByteArrayToString(env, ink_reader_bytes);
  if (!ink_reader.ParseFromString(settings)) {
    LOG(ERROR) << "initJNI: Parsing inkreader failed!";
    return 0;
  }
  return research_handwriting::HandleOf(SingleCharRecognizer::FromParts(
      ink_reader, research_handwriting::ByteArrayToString(env, classifier_bytes), result_limit));
}

// Loads the whole file as one bundle. A null path raises nothing here: it leaves path empty, open
// fails on it, and the result is 0 as for a file that cannot be opened.
HANDWRITING_NATIVE(jlong, initJNIFromFile)(JNIEnv* env, jclass, jstring path_string) {
  std::string path;
  research_handwriting::StringToUtf8(env, path_string, &path);
  if (env->ExceptionCheck()) return 0;
  LOG(INFO) << "Initializing recognizer from file " << path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << "Error opening the bundle from: " << path;
    return 0;
  }
  struct stat st;
  std::unique_ptr<SingleCharRecognizer> recognizer;
  if (fstat(fd, &st) == 0) {
    recognizer = research_handwriting::LoadSingleCharRecognizer(fd, 0, st.st_size);
  } else {
    LOG(ERROR) << "Error opening the bundle from: " << path;
  }
  // The descriptor was opened by this native, so it is closed here whether or not the load
  // succeeded.
  close(fd);
  return research_handwriting::HandleOf(std::move(recognizer));
}

// Loads a bundle from the region given by start and length, as an asset may sit in the middle of a
// larger package file. The descriptor is borrowed: Java still owns it, it is not closed here, and
// the Java object has to stay open until this call returns.
HANDWRITING_NATIVE(jlong, initJNIFromAssetFileDescriptor)(JNIEnv* env, jclass, jobject afd,
                                                          jlong start, jlong length) {
  // A missing class or member leaves its exception pending for the caller.
  LocalRef afd_class(env, env->FindClass("android/content/res/AssetFileDescriptor"));
  if (afd_class.get() == nullptr) {
    LOG(ERROR) << "Check failed: afd_class != nullptr ";
    return 0;
  }
  jmethodID afd_class_getFileDescriptor = env->GetMethodID(
      static_cast<jclass>(afd_class.get()), "getFileDescriptor", "()Ljava/io/FileDescriptor;");
  if (afd_class_getFileDescriptor == nullptr) {
    LOG(ERROR) << "Check failed: afd_class_getFileDescriptor != nullptr ";
    return 0;
  }
  LocalRef fd_class(env, env->FindClass("java/io/FileDescriptor"));
  if (fd_class.get() == nullptr) {
    LOG(ERROR) << "Check failed: fd_class != nullptr ";
    return 0;
  }
  // The descriptor number is read straight from an int field of java.io.FileDescriptor. A name the
  // class lacks gives null here and leaves NoSuchFieldError pending.
  jfieldID fd_class_descriptor = env->GetFieldID(static_cast<jclass>(fd_class.get()),
                                                 platform::kFileDescriptorIntField, "I");
  if (fd_class_descriptor == nullptr) {
    LOG(ERROR) << "Check failed: fd_class_descriptor != nullptr ";
    return 0;
  }
  if (afd == nullptr) {
    research_handwriting::ThrowJava(env, "java/lang/NullPointerException", "asset file descriptor");
    return 0;
  }
  LocalRef file_descriptor(env, env->CallObjectMethod(afd, afd_class_getFileDescriptor));
  if (env->ExceptionCheck()) return 0;
  if (file_descriptor.get() == nullptr) {
    research_handwriting::ThrowJava(env, "java/lang/NullPointerException", "file descriptor");
    return 0;
  }
  const int fd = env->GetIntField(file_descriptor.get(), fd_class_descriptor);
  return research_handwriting::HandleOf(
      research_handwriting::LoadSingleCharRecognizer(fd, start, length));
}

// Ends the life of the handle, which no native may use afterwards or be using meanwhile. Unlike
// the other natives that take a handle, this one accepts 0 without raising, since deleting a null
// pointer does nothing; the result of a failed initialisation can be passed as it is.
HANDWRITING_NATIVE(void, deinitJNI)(JNIEnv*, jclass, jlong handle) {
  delete reinterpret_cast<SingleCharRecognizer*>(static_cast<intptr_t>(handle));
}

// The arguments are checked before the recognizer runs, and scores is written only after the label
// array exists, so a failure on the way leaves scores unchanged.
HANDWRITING_NATIVE(jobjectArray, recognizeJNI)(JNIEnv* env, jclass, jlong handle,
                                               jobjectArray strokes, jint width, jint height,
                                               jfloatArray scores) {
  SingleCharRecognizer* recognizer = research_handwriting::RecognizerOf(env, handle);
  if (recognizer == nullptr) return nullptr;
  std::vector<InkPointStroke> ink;
  if (!research_handwriting::ReadStrokes(env, strokes, &ink)) return nullptr;
  if (scores == nullptr) {
    research_handwriting::ThrowJava(env, "java/lang/NullPointerException", "scores");
    return nullptr;
  }
  const jint limit = recognizer->result_limit();
  // Only as many entries as there are classes can be ranked.
  const size_t ranked = std::min<size_t>(limit, recognizer->labels().size());
  // Recognize fills entries from the front and leaves the rest alone, for example when fewer
  // classes are allowed than ranked. Such entries reach Java as an empty label with cost 0.
  std::vector<std::string> labels(ranked);
  std::vector<float> costs(ranked, 0.0f);
  recognizer->Recognize(ink, width, height, &labels, &costs);
  jobjectArray result = research_handwriting::LabelArray(env, labels, limit);
  if (result == nullptr) return nullptr;
  // The scores array may be shorter or longer than the limit. With a limit of 10, 6 classes and 8
  // scores, costs grows from 6 to 8 entries by two zeros and 8 floats are written; an array of 12
  // would get 10 and keep its last 2.
  const jsize written = std::min<jsize>(env->GetArrayLength(scores), limit);
  costs.resize(written, 0.0f);
  if (written > 0) env->SetFloatArrayRegion(scores, 0, written, costs.data());
  return result;
}

HANDWRITING_NATIVE(void, gestureSearchJNI)(JNIEnv* env, jclass, jlong handle,
                                           jobjectArray strokes, jint width, jint height,
                                           jobjectArray candidates, jfloatArray scores,
                                           jboolean normalize) {
  SingleCharRecognizer* recognizer = research_handwriting::RecognizerOf(env, handle);
  if (recognizer == nullptr) return;
  std::vector<InkPointStroke> ink;
  if (!research_handwriting::ReadStrokes(env, strokes, &ink)) return;
  if (candidates == nullptr || scores == nullptr) {
    research_handwriting::ThrowJava(env, "java/lang/NullPointerException",
                                    candidates == nullptr ? "candidates" : "scores");
    return;
  }
  const jsize num_candidates = env->GetArrayLength(candidates);
  const jsize num_scores = env->GetArrayLength(scores);
  // GestureSearch returns one value per candidate, and num_scores of them are copied below, so the
  // lengths have to agree or the copy would run past the results.
  if (num_candidates != num_scores) {
    const std::string message = "Check failed: numCandidates == numScores (" +
                                std::to_string(num_candidates) + " vs. " +
                                std::to_string(num_scores) + ")";
    research_handwriting::ThrowJava(env, "java/lang/IllegalArgumentException", message.c_str());
    return;
  }
  std::vector<std::optional<std::string>> labels;
  if (!research_handwriting::ReadStrings(env, candidates, &labels)) return;
  const std::vector<float> results = recognizer->GestureSearch(
      research_handwriting::InkFromStrokes(ink, width, height), labels, normalize == JNI_TRUE);
  if (num_scores > 0) env->SetFloatArrayRegion(scores, 0, num_scores, results.data());
}

HANDWRITING_NATIVE(jobjectArray, supportedClassesJNI)(JNIEnv* env, jclass, jlong handle) {
  SingleCharRecognizer* recognizer = research_handwriting::RecognizerOf(env, handle);
  if (recognizer == nullptr) return nullptr;
  return research_handwriting::LabelArray(env, recognizer->labels(),
                                          static_cast<jsize>(recognizer->labels().size()));
}

HANDWRITING_NATIVE(void, clearAllowedClassesJNI)(JNIEnv* env, jclass, jlong handle) {
  SingleCharRecognizer* recognizer = research_handwriting::RecognizerOf(env, handle);
  if (recognizer != nullptr) recognizer->ClearAllowedClasses();
}

// Returns how many classes the labels matched, not how many labels were passed; 0 also comes back
// with an exception pending. Null entries are skipped, and the set folds duplicates.
HANDWRITING_NATIVE(jint, addAllowedClassesJNI)(JNIEnv* env, jclass, jlong handle,
                                               jobjectArray labels) {
  SingleCharRecognizer* recognizer = research_handwriting::RecognizerOf(env, handle);
  if (recognizer == nullptr) return 0;
  std::vector<std::optional<std::string>> strings;
  if (!research_handwriting::ReadStrings(env, labels, &strings)) return 0;
  std::set<std::string> allowed;
  for (auto& label : strings) {
    if (label.has_value()) allowed.insert(std::move(*label));
  }
  return recognizer->AllowLabels(allowed);
}

// Both ends are inclusive: 0x41 for first and last allows the class "A" alone. A range that
// matches no class returns 0 and adds no restriction.
HANDWRITING_NATIVE(jint, addAllowedClassesRangeJNI)(JNIEnv* env, jclass, jlong handle,
                                                    jint first, jint last) {
  SingleCharRecognizer* recognizer = research_handwriting::RecognizerOf(env, handle);
  if (recognizer == nullptr) return 0;
  return recognizer->AllowCodepointRange(first, last);
}

// Returns the number of classes allowed, 0 for a language the bundle does not know. A null
// language raises nothing here and is looked up as an empty string; only a failed conversion
// returns early.
HANDWRITING_NATIVE(jint, addAllowedClassesForLanguageJNI)(JNIEnv* env, jclass, jlong handle,
                                                          jstring language_string) {
  SingleCharRecognizer* recognizer = research_handwriting::RecognizerOf(env, handle);
  if (recognizer == nullptr) return 0;
  std::string language;
  research_handwriting::StringToUtf8(env, language_string, &language);
  if (env->ExceptionCheck()) return 0;
  return recognizer->AllowLanguage(language);
}
